/*
 * Plays tones onto a CT-bus slot through a media object. A successful initialize has to come
 * first: it stores the engine and its current board opening, makes the media object and takes the
 * slot. The first start binds object and slot, and later starts reuse that binding. Starts, stops
 * and the destructor compare the stored opening with the engine's before they touch the board.
 */
#include "KTCTBusTonePlayer.h"

#include <ios>

#include <quorvel/TraceScope>

#include "KTMediaEngineImpl.h"
#include "KTUtil.h"
#include "RFC1890.h"

namespace Quorvel {

KTCTBusTonePlayer::KTCTBusTonePlayer()
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.media.kt.KTCTBusTonePlayer")) {
  const TraceScope trace(getLogger(), "KTCTBusTonePlayer ctor");
}

bool KTCTBusTonePlayer::initialize(const char* name, KTMediaEngineImpl& engine, const ROConfiguration& config) {
  const TraceScope trace(getLogger(), "KTCTBusTonePlayer::initialize");
  getLogger().clearLoggingIds();
  getLogger().logCallId(name);
  m_pEngine = &engine;
  m_uiBoardOpening = engine.getBoardOpening();
  m_pMedia = CountedObjPtr<KTMediaObject, ReferenceCount>(
      new KTMediaObject(name, &engine, engine.getBoardInstance(), 0));
  if (!m_pMedia->configure(config)) {
    QUORVEL_ERROR(getLogger(), "Error configuring media object");
    return false;
  }
  unsigned int slot = 0;
  // m_uiTimeslot is set only after this succeeds, so after a failure the destructor kills the
  // media object made above and returns no slot.
  if (!engine.acquireCTBusTimeSlot(slot)) {
    QUORVEL_ERROR(getLogger(), "No ct bus timeslot available for tone player");
    return false;
  }
  m_uiTimeslot = slot;
  QUORVEL_DEBUG(getLogger(), "KTCTBusTonePlayer got CT Bus timeslot " << slot);
  return true;
}

bool KTCTBusTonePlayer::onItsBoard(const char* operation) const {
  // A player that was never initialized has no engine and is refused here too, so callers need no
  // null check on m_pMedia.
  if (m_pEngine != nullptr && m_pEngine->isBoardOpening(m_uiBoardOpening)) return true;
  QUORVEL_ERROR(getLogger(), "The Doduredov board of this tone player was closed: " << operation << " not done");
  return false;
}

bool KTCTBusTonePlayer::getCTBusTimeslot(unsigned long& slot) {
  if (!m_uiTimeslot.valid()) return false;
  slot = m_uiTimeslot.getValue();
  return true;
}

bool KTCTBusTonePlayer::bind(const Media::Format& format) {
  const TraceScope trace(getLogger(), "KTCTBusTonePlayer::bind");
  // The first binding lasts until the destructor, so the format counts only until a bind has
  // succeeded.
  if (m_bBound) {
    QUORVEL_DEBUG(getLogger(), "Object already bound with media");
    return true;
  }
  const Fallible<unsigned> payloadType = RFC1890::getPayloadType(format.getType());
  if (!payloadType.valid()) {
    QUORVEL_ERROR(getLogger(), "KTCTBusTonePlayer invalid payload type " << Media::Format::getTypeString(format.getType()));
    return false;
  }
  const unsigned int slot = m_uiTimeslot.getValue();
  // The handle is kept because the unbind in the destructor must name the same one.
  m_hTsst = KTApiTdmTsstHandleGet(KTUtil::getKTStream(slot), KTUtil::getKTTimeSlot(slot),
                                  KTUtil::getKTCodec(payloadType.getValue()));
  QUORVEL_DEBUG(getLogger(), "Tsst Rx handle created: " << std::hex << m_hTsst);
  if (!m_pMedia->bind(KTAPI_MEDIA_PORT_ROUT, m_hTsst, payloadType.getValue())) {
    QUORVEL_DEBUG(getLogger(), "Error Binding TDM with Media Rx direction");
    return false;
  }
  // Set only after success: a failed bind is tried again at the next start, and the destructor
  // unbinds only what was bound.
  m_bBound = true;
  QUORVEL_DEBUG(getLogger(), "Success binding CT Bus timeslot " << slot << " with media object");
  return true;
}

bool KTCTBusTonePlayer::startPlayingTone(int tone, const Media::Format& format) {
  const TraceScope trace(getLogger(), "KTCTBusTonePlayer::startPlayingTone");
  // The board check stands first so that its failure skips bind, which would use the board.
  if (!onItsBoard("start of a tone") || !bind(format)) return false;
  return m_pMedia->processEvent(KTTelephonyEvent(KTEventType::eRTP_EVENT_START, static_cast<unsigned int>(tone)));
}

bool KTCTBusTonePlayer::stopPlayingTone(bool& stopped) {
  const TraceScope trace(getLogger(), "KTCTBusTonePlayer::stopPlayingTone");
  stopped = true;
  if (!onItsBoard("stop of a tone")) return false;
  return m_pMedia->processEvent(KTTelephonyEvent(KTEventType::eRTP_EVENT_STOP, 0));
}

KTCTBusTonePlayer::~KTCTBusTonePlayer() {
  const TraceScope trace(getLogger(), "KTCTBusTonePlayer dtor");
  // After the board's close, its media object and binds are gone and the
  // slot pool was refilled for the next opening: nothing goes back.
  if (m_pEngine != nullptr && !m_pEngine->isBoardOpening(m_uiBoardOpening)) {
    QUORVEL_DEBUG(getLogger(), "Tone player ends after its board was closed");
    if (!m_pMedia.isNull()) m_pMedia->forgetBoard();
    return;
  }
  // The slot goes back last, after the unbind and the kill; returned earlier, it could be handed
  // to another user while this media object was still on it.
  if (m_bBound && !m_pMedia->unbind(KTAPI_MEDIA_PORT_ROUT, m_hTsst))
    QUORVEL_ERROR(getLogger(), "Error unbinding ct bus tone player with media.");
  if (!m_pMedia.isNull()) m_pMedia->kill();
  // A valid slot implies a non-null engine, because initialize stores the engine before it takes
  // the slot.
  if (m_uiTimeslot.valid()) m_pEngine->releaseCTBusTimeSlot(m_uiTimeslot.getValue());
  m_pMedia = nullptr;
}

}  // namespace Quorvel
