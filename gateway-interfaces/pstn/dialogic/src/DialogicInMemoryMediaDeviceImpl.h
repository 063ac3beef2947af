// What the three kinds of in-memory media device share: the status callbacks
// of the pending operations, the stop notifications of the board, and the
// relay of heard digits and tones to the record sink. A kind only says how
// its voice devices start and stop.
//
// Starts and stops run on the media engine's task, the notifications on the
// board thread: the device's own mutex keeps the two apart. A status callback
// is answered outside that mutex, so that it may start the next operation on
// this device from inside its answer.
#pragma once

#include <memory>
#include <mutex>

#include <quorvel/CachedLLLogger>
#include <quorvel/ObjectWithLogger>

#include "DialogicInMemoryMediaDevice.h"

namespace Quorvel {

class DialogicInMemoryMediaDeviceImpl : public virtual DialogicInMemoryMediaDevice,
                                        public ObjectWithLogger<CachedLLLogger> {
public:
  DialogicInMemoryMediaDeviceImpl(const DialogicInMemoryMediaDeviceImpl&) = delete;
  DialogicInMemoryMediaDeviceImpl& operator=(const DialogicInMemoryMediaDeviceImpl&) = delete;
  ~DialogicInMemoryMediaDeviceImpl() override;

  // Answered inside the call: success when the voice device took the request.
  bool startPlayback(const AudioCallbackPtr& audio, OpStatusCallback* status) override;
  bool startRecord(const AudioCallbackPtr& audio, OpStatusCallback* status) override;
  // The status is answered by the stop notification that follows.
  bool stopPlayback(OpStatusCallback* status) override;
  bool stopRecord(OpStatusCallback* status) override;

  bool playbackStopped() override;
  bool recordStopped() override;
  bool dtmfDetected(int telephonyEvent) override;
  bool toneDetected(int toneId) override;

protected:
  // The class logger until the kind installs its own.
  DialogicInMemoryMediaDeviceImpl();

  // True when the voice device took the request.
  virtual bool startPlayback_i(const AudioCallbackPtr& audio) = 0;
  virtual bool stopPlayback_i() = 0;
  virtual bool startRecord_i(const AudioCallbackPtr& audio) = 0;
  virtual bool stopRecord_i() = 0;

  // Installs the kind's logger with its level cached.
  void useLogger(const char* name);
  // Held around every use of the device's members, the kinds' voice-device
  // handles included; recursive, as a half-duplex record stop notifies
  // itself.
  std::recursive_mutex& mutex() const { return m_mutex; }

private:
  using StatusPtr = std::unique_ptr<OpStatusCallback>;
  // One direction's members, for the steps both directions share.
  struct Direction {
    StatusPtr DialogicInMemoryMediaDeviceImpl::*status;
    AudioCallbackPtr DialogicInMemoryMediaDeviceImpl::*audio;
    const char* name;  // "playback" or "record", for the log
  };
  static const Direction kPlayback;
  static const Direction kRecord;

  bool start(const Direction& direction, const AudioCallbackPtr& audio, OpStatusCallback* status,
             bool (DialogicInMemoryMediaDeviceImpl::*primitive)(const AudioCallbackPtr&));
  bool stop(const Direction& direction, OpStatusCallback* status,
            bool (DialogicInMemoryMediaDeviceImpl::*primitive)());
  // The end of a transfer: its audio goes and its pending stop is answered
  // with success. `byItself` says the board may end it unasked.
  bool stopped(const Direction& direction, bool byItself);
  // Takes the status in place of a pending one, which comes back: its
  // requester is answered opFailure rather than left waiting for ever.
  StatusPtr replaceStatus(const Direction& direction, OpStatusCallback* status);
  void failReplaced(const Direction& direction, StatusPtr replaced) const;
  // Answers and lets go of the status; the outcome itself when there is none.
  static bool notifyOpResult(StatusPtr status, bool ok);

  mutable std::recursive_mutex m_mutex;
  StatusPtr m_hPlayStatusCallback;
  StatusPtr m_hRecordStatusCallback;
  AudioCallbackPtr m_hPlayAudioCallback;
  AudioCallbackPtr m_hRecordAudioCallback;
};

}  // namespace Quorvel
