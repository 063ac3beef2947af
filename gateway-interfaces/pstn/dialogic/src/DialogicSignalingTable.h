// The open channels, by GlobalCall line device: who owns the line and how it
// signals. Written at channel open and close, read by acquisitions on other
// threads, so it locks itself.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include <quorvel/CachedLLLogger>
#include <quorvel/Fallible>
#include <quorvel/ObjectWithLogger>

#include "DialogicDefs.h"
#include "PSTNSignalingType.h"

namespace Quorvel {

class DialogicSignalingTable : public ObjectWithLogger<CachedLLLogger> {
public:
  DialogicSignalingTable();

  // False, keeping the first row, when the line device has one already.
  bool insertEntry(int lineDev, const char* channelName, Dialogic::BoardFamily family, PSTN::SignalingType signaling,
                   int networkHandle, Fallible<long> networkTimeSlot);
  // False, the outputs untouched, when the line device has no row.
  bool getEntry(int lineDev, std::string& channelName, Dialogic::BoardFamily& family, PSTN::SignalingType& signaling,
                int& networkHandle, Fallible<long>& networkTimeSlot) const;
  // True also for a line device without a row (a gateway stopped while its
  // channels were still starting).
  bool removeEntry(int lineDev);
  std::size_t size() const;

private:
  struct Row {
    std::string channelName;
    Dialogic::BoardFamily family;
    PSTN::SignalingType signaling;
    int networkHandle;
    Fallible<long> networkTimeSlot;
  };

  mutable std::mutex m_mutex;
  std::unordered_map<int, Row> m_table;
};

}  // namespace Quorvel
