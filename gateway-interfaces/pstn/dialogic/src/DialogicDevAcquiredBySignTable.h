// The pooled devices that channels hold for their signalling, by device
// name, with the holder's channel name.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include <quorvel/CachedLLLogger>
#include <quorvel/ObjectWithLogger>

#include "DialogicDeviceHandleDefs.h"

namespace Quorvel {

class DialogicDevAcquiredBySignTable : public ObjectWithLogger<CachedLLLogger> {
public:
  DialogicDevAcquiredBySignTable();

  // False, keeping the first row, when the name has one already.
  bool insertEntry(const char* devname, const char* channelName, const MediaDeviceHandle& handle);
  bool getEntry(const char* devname, std::string& channelName) const;
  // True when a row was removed; its copy of the handle goes with it.
  bool removeEntry(const char* devname);
  std::size_t size() const;

  std::ostream& write(std::ostream& os) const;

private:
  struct Row {
    std::string channelName;
    MediaDeviceHandle handle;
  };

  mutable std::mutex m_mutex;
  // Ordered, so that the dumps read in name order.
  std::map<std::string, Row> m_table;
};

inline std::ostream& operator<<(std::ostream& os, const DialogicDevAcquiredBySignTable& table) {
  return table.write(os);
}

}  // namespace Quorvel
