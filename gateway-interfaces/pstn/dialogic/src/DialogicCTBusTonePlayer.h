// Plays a tone of the device manager's tone bank on the line's signalling
// voice device; the line listens to that device's CT-bus transmit slot.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dlgsim/dx.h>

#include <quorvel/CTBusTonePlayer>
#include <quorvel/CountedObjPtr>
#include <quorvel/Fallible>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/TSReferenceCount>

#include "DialogicDeviceHandleDefs.h"
#include "DialogicMediaTone.h"

namespace Quorvel {

class DialogicDeviceManager;

class DialogicCTBusTonePlayer : public CTBusTonePlayer, public ObjectWithLogger<LoggingIdLogger> {
public:
  using DeviceManagerPtr = CountedObjPtr<DialogicDeviceManager, TSReferenceCount>;

  DialogicCTBusTonePlayer();
  DialogicCTBusTonePlayer(const DialogicCTBusTonePlayer&) = delete;
  DialogicCTBusTonePlayer& operator=(const DialogicCTBusTonePlayer&) = delete;
  ~DialogicCTBusTonePlayer() override;

  // Takes the line's signalling voice device ("Line Dev" of the
  // configuration); false leaves the player unusable.
  bool initialize(const DeviceManagerPtr& deviceManager, const char* name, const ROConfiguration& line);

  bool getCTBusTimeslot(unsigned long& out_timeslot) override;
  // The play runs asynchronously, once to the tone's end (TDX_PLAY).
  bool startPlayingTone(int toneId, const Media::Format& format) override;
  bool stopPlayingTone(bool& out_bStopped) override;
  // The voice device stays while the board still reads a play of it.
  void releaseResource() override;

private:
  // A play's samples and transfer record, which the board reads while the
  // play runs.
  struct Play {
    std::unique_ptr<DialogicMediaTone> m_pTone;
    DX_IOTT m_iott{};
  };

  // The board stops reading a play only at its TDX_PLAY, when the device
  // is idle again: until then a stopped or replaced play is kept.
  void retire(std::unique_ptr<Play> play);
  bool boardReads() const;
  void dropEndedPlays();

  // The plays of players that went while the board still read them, by the
  // board's device handle; each goes once its device plays no more.
  struct ParkedPlays {
    std::mutex m_mutex;
    std::vector<std::pair<int, std::unique_ptr<Play>>> m_plays;
  };
  static ParkedPlays& parkedPlays();
  static void park(int device, std::vector<std::unique_ptr<Play>> plays);
  static void dropParkedPlays();

  DeviceManagerPtr m_pDeviceManager;
  VoiceDeviceHandle m_hDialogicVoiceDevice;
  MediaDeviceHandle m_hSignalingDevice;
  Fallible<long> m_lTimeslot;
  // The tone last asked for, until the next start or the stop.
  std::unique_ptr<Play> m_pPlay;
  std::vector<std::unique_ptr<Play>> m_endingPlays;
};

}  // namespace Quorvel
