// Detection of the global tones on a voice device, relayed to the PSTN
// media engine with an event number shared by every detector.
#pragma once

#include <list>
#include <mutex>

#include <quorvel/CountedObjPtr>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSReferenceCount>
#include <quorvel/ToneDetector>

#include "DialogicVoiceDevice.h"
#include "ManagedHandle.h"

namespace Quorvel {

namespace Dialogic {
class GTDHash;
}

class DialogicToneDetector : public ToneDetector {
public:
  // The lender's releaser, when it carries one, gives the device back once
  // the detector and every other holder let it go.
  using VoiceDevicePtr = ManagedHandle<DialogicVoiceDevice, TSReferenceCount>;

  DialogicToneDetector();
  ~DialogicToneDetector() override;
  DialogicToneDetector(const DialogicToneDetector&) = delete;
  DialogicToneDetector& operator=(const DialogicToneDetector&) = delete;

  QUORVEL_STATIC_MEM_ACCOUNT("DialogicToneDetector")

  // The tones of the table; any held callback is dropped.
  void initialize(const Dialogic::GTDHash& tones);
  void setVoiceDeviceHandle(const VoiceDevicePtr& device);
  const VoiceDevicePtr& getVoiceDeviceHandle() const { return m_hVoiceDevice; }
  void setEventMask(int mask) { m_iEventMask = mask; }
  int getEventMask() const { return m_iEventMask; }

  bool startToneDetection(ToneDetectionCallback* callback) override;
  bool stopToneDetection() override;
  // The board reported one of the device's tones. The callback runs under
  // this detector's lock and the event-number lock: it must not wait.
  bool toneDetected(unsigned toneId);

private:
  bool stopToneDetection_i();
  void dropCallback();

  std::mutex m_mutex;
  bool m_bDetecting = false;
  VoiceDevicePtr m_hVoiceDevice;
  std::list<unsigned> m_toneIds;
  int m_iEventMask = 1;
  ToneDetectionCallback* m_pCallback = nullptr;

  static std::mutex s_toneIdMutex;
  static unsigned s_uiToneEvtId;
};

}  // namespace Quorvel
