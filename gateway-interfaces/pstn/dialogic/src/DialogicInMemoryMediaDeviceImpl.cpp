#include "DialogicInMemoryMediaDeviceImpl.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

const DialogicInMemoryMediaDeviceImpl::Direction DialogicInMemoryMediaDeviceImpl::kPlayback{
    &DialogicInMemoryMediaDeviceImpl::m_hPlayStatusCallback, &DialogicInMemoryMediaDeviceImpl::m_hPlayAudioCallback,
    "playback"};
const DialogicInMemoryMediaDeviceImpl::Direction DialogicInMemoryMediaDeviceImpl::kRecord{
    &DialogicInMemoryMediaDeviceImpl::m_hRecordStatusCallback,
    &DialogicInMemoryMediaDeviceImpl::m_hRecordAudioCallback, "record"};

DialogicInMemoryMediaDeviceImpl::DialogicInMemoryMediaDeviceImpl() {
  useLogger("quorvel.pstn.dialogic.DialogicInMemoryMediaDeviceImpl");
}

DialogicInMemoryMediaDeviceImpl::~DialogicInMemoryMediaDeviceImpl() = default;

void DialogicInMemoryMediaDeviceImpl::useLogger(const char* name) {
  setLogger(CachedLLLogger(name));
}

bool DialogicInMemoryMediaDeviceImpl::startPlayback(const AudioCallbackPtr& audio, OpStatusCallback* status) {
  TraceScope scope(getLogger(), "DialogicInMemoryMediaDeviceImpl::startPlayback");
  return start(kPlayback, audio, status, &DialogicInMemoryMediaDeviceImpl::startPlayback_i);
}

bool DialogicInMemoryMediaDeviceImpl::startRecord(const AudioCallbackPtr& audio, OpStatusCallback* status) {
  TraceScope scope(getLogger(), "DialogicInMemoryMediaDeviceImpl::startRecord");
  return start(kRecord, audio, status, &DialogicInMemoryMediaDeviceImpl::startRecord_i);
}

bool DialogicInMemoryMediaDeviceImpl::stopPlayback(OpStatusCallback* status) {
  TraceScope scope(getLogger(), "DialogicInMemoryMediaDeviceImpl::stopPlayback");
  return stop(kPlayback, status, &DialogicInMemoryMediaDeviceImpl::stopPlayback_i);
}

bool DialogicInMemoryMediaDeviceImpl::stopRecord(OpStatusCallback* status) {
  TraceScope scope(getLogger(), "DialogicInMemoryMediaDeviceImpl::stopRecord");
  return stop(kRecord, status, &DialogicInMemoryMediaDeviceImpl::stopRecord_i);
}

bool DialogicInMemoryMediaDeviceImpl::playbackStopped() {
  TraceScope scope(getLogger(), "DialogicInMemoryMediaDeviceImpl::playbackStopped");
  return stopped(kPlayback, true);
}

bool DialogicInMemoryMediaDeviceImpl::recordStopped() {
  TraceScope scope(getLogger(), "DialogicInMemoryMediaDeviceImpl::recordStopped");
  return stopped(kRecord, false);
}

bool DialogicInMemoryMediaDeviceImpl::dtmfDetected(int telephonyEvent) {
  TraceScope scope(getLogger(), "DialogicInMemoryMediaDeviceImpl::dtmfDetected");
  AudioCallbackPtr sink;
  {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sink = m_hRecordAudioCallback;
  }
  return sink.isNull() || sink->takeDtmf(telephonyEvent) == 0;
}

bool DialogicInMemoryMediaDeviceImpl::toneDetected(int toneId) {
  TraceScope scope(getLogger(), "DialogicInMemoryMediaDeviceImpl::toneDetected");
  AudioCallbackPtr sink;
  {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sink = m_hRecordAudioCallback;
  }
  return sink.isNull() || sink->takeTone(toneId);
}

bool DialogicInMemoryMediaDeviceImpl::start(
    const Direction& direction, const AudioCallbackPtr& audio, OpStatusCallback* status,
    bool (DialogicInMemoryMediaDeviceImpl::*primitive)(const AudioCallbackPtr&)) {
  StatusPtr replaced;
  StatusPtr answered;
  bool ok = false;
  {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    this->*direction.audio = audio;
    replaced = replaceStatus(direction, status);
    ok = (this->*primitive)(audio);
    // A start is answered at once: nothing stays pending, whatever the outcome.
    answered = std::move(this->*direction.status);
  }
  failReplaced(direction, std::move(replaced));
  return notifyOpResult(std::move(answered), ok);
}

bool DialogicInMemoryMediaDeviceImpl::stop(const Direction& direction, OpStatusCallback* status,
                                           bool (DialogicInMemoryMediaDeviceImpl::*primitive)()) {
  StatusPtr replaced;
  bool ok = false;
  {
    // The status is in place before the voice device is asked, so the stop
    // notification that follows always finds it.
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    replaced = replaceStatus(direction, status);
    ok = (this->*primitive)();
  }
  failReplaced(direction, std::move(replaced));
  return ok;
}

bool DialogicInMemoryMediaDeviceImpl::stopped(const Direction& direction, bool byItself) {
  StatusPtr pending;
  {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    this->*direction.audio = AudioCallbackPtr();
    pending = std::move(this->*direction.status);
  }
  if (pending == nullptr) {
    // A playback ends by itself at the end of its audio: nobody asked.
    if (byItself)
      QUORVEL_DEBUG(getLogger(), "The " << direction.name << " ended without a stop request");
    else
      Assertion::report("!m_hRecordStatusCallback.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return true;
  }
  return notifyOpResult(std::move(pending), true);
}

DialogicInMemoryMediaDeviceImpl::StatusPtr DialogicInMemoryMediaDeviceImpl::replaceStatus(const Direction& direction,
                                                                                         OpStatusCallback* status) {
  StatusPtr replaced = std::move(this->*direction.status);
  this->*direction.status = StatusPtr(status);
  return replaced;
}

void DialogicInMemoryMediaDeviceImpl::failReplaced(const Direction& direction, StatusPtr replaced) const {
  if (replaced == nullptr) return;
  QUORVEL_WARN(getLogger(), "A new " << direction.name << " request replaces a pending one, which fails");
  replaced->opFailure();
}

bool DialogicInMemoryMediaDeviceImpl::notifyOpResult(StatusPtr status, bool ok) {
  if (status == nullptr) return ok;
  return ok ? status->opSuccess() : status->opFailure();
}

}  // namespace Quorvel
