// A voice channel of a board: event mask, DTMF, caller ID, tones, and
// playback and record of in-memory audio.
#pragma once

#include <memory>

#include <string>

#include <quorvel/CountedObjPtr>
#include <quorvel/InMemoryAudioCallback>
#include <quorvel/TSReferenceCount>

#include "DialogicFunctionObserver.h"
#include "DialogicSignalingDevice.h"

namespace Quorvel {

namespace Dialogic {
class GTDHash;
}

class DialogicVoiceDevice : public virtual DialogicSignalingDevice {
public:
  using AudioCallbackPtr = CountedObjPtr<InMemoryAudioCallback, TSReferenceCount>;

  // Never owning: the device keeps its channel open.
  virtual Dialogic::VoiceDeviceH getHandle() const = 0;
  virtual bool isFullDuplex() const = 0;
  virtual bool addToEventMask(unsigned bits) = 0;
  virtual bool clearFromEventMask(unsigned bits) = 0;
  virtual bool resetEventMask() = 0;
  virtual bool enableDTMFNotification() = 0;
  virtual bool disableDTMFNotification() = 0;
  virtual bool isIdle() const = 0;
  virtual bool getCallerID(std::string& callerId) const = 0;
  virtual bool buildTone(int toneId, const std::string& cdpText) = 0;
  virtual bool addTones(const Dialogic::GTDHash& tones) = 0;
  // True when the board took the request; the end comes as a board event.
  virtual bool startPlayback(const AudioCallbackPtr& audio) = 0;
  virtual bool startRecord(const AudioCallbackPtr& audio) = 0;
  virtual bool stopPlayback() = 0;
  virtual bool stopRecord() = 0;
  // Told of every playback and record the device starts from now on.
  virtual void setFunctionObserver(std::shared_ptr<DialogicFunctionObserver> observer) = 0;
};

}  // namespace Quorvel
