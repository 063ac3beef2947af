// The voice devices of a configured range of voice boards, lent one at a
// time; the last copy of a lent handle gives its device back, on whatever
// thread drops it.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include <quorvel/CachedLLLogger>
#include <quorvel/Interval>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>
#include <quorvel/TSReferenceCount>

#include "DialogicVoiceDevice.h"
#include "ManagedHandle.h"

namespace Quorvel {
class DialogicMediaDeviceFactory;
}

namespace Quorvel::Dialogic {

using VoiceDeviceHandle = ManagedHandle<DialogicVoiceDevice, TSReferenceCount>;

class VoiceDeviceManager : public ObjectWithLogger<CachedLLLogger>, public HandleManager<int> {
public:
  VoiceDeviceManager();
  ~VoiceDeviceManager() override = default;

  virtual bool configure(const TSHandle<ROConfiguration>& in_hConfig);
  // Lends the free device with the lowest SRL handle; false and an empty
  // handle when none is free.
  bool acquireDevice(VoiceDeviceHandle& out_handle);
  // Appends the SRL handles of the free devices.
  void getVoiceDeviceHandles(std::vector<long>& out_handles) const;
  unsigned getNumManagedDevice() const;
  // False when devices were still lent; their later return is an error.
  virtual bool close();

protected:
  // A new device the caller owns, or null; tests put other devices here.
  virtual DialogicMediaDevice* getDevice(DialogicMediaDeviceFactory& factory, const std::string& name);

private:
  bool releaseHandle(int& key) override;
  // False with the assertion reported when the board name cannot be read.
  bool openBoard(const std::string& boardName, std::map<int, VoiceDeviceHandle>& found);
  bool parseRange(const std::string& value);

  Interval<unsigned> m_voiceBoardRange;
  unsigned m_numManagedDevice = 0;
  // Both maps and the count, for returns on a borrower's thread.
  mutable std::mutex m_mutex;
  std::map<int, VoiceDeviceHandle> m_availableVoiceDevice;
  std::map<int, VoiceDeviceHandle> m_inUseVoiceDevice;
};

}  // namespace Quorvel::Dialogic
