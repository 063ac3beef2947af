/*
 * Lets a network device hear a tone by joining it to the bus slot of a CT bus player and then
 * starting the tone on that player. After initialize, startTone looks up the bus encoding, routes
 * the line and starts the player; continueTone repeats the stored tone on the same route, and
 * stopTone undoes both. m_bPlaying is true only between a complete start and the next stop, and
 * the other methods decide by it what they may do.
 */
#include "DialogicTonePlayer.h"

#include <dlgsim/dt.h>
#include <dlgsim/srl.h>

#include <utility>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicHelperMethods.h"
#include "DialogicObjects.h"

namespace Quorvel {

namespace {

// Returns the condition so that callers can report and leave in one statement. The line reported
// is the one in this helper, so the text is what tells the checks apart.
bool playerAssert(bool condition, const char* text, const Logger& logger) {
  if (!condition) Assertion::report(text, logger, QUORVEL_FILE, __LINE__);
  return condition;
}

const char* playerErrorText(int handle) {
  const char* message = ATDV_ERRMSGP(handle);
  return message != nullptr ? message : "";
}

}  // namespace

DialogicTonePlayer::DialogicTonePlayer()
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.pstn.dialogic.DialogicTonePlayer")) {
  QUORVEL_TRACE(getLogger(), "DialogicTonePlayer ctor");
}

DialogicTonePlayer::~DialogicTonePlayer() {
  QUORVEL_TRACE(getLogger(), "DialogicTonePlayer dtor");
  if (m_bPlaying) {
    QUORVEL_WARN(getLogger(), "Destroying DialogicTonePlayer while playing.");
    bool bCompletedSynch = true;
    // A stop that would finish later is reported, since the object is gone by then. completedSynch
    // means something only when stopTone succeeded, hence the outer test.
    if (stopTone(bCompletedSynch)) playerAssert(bCompletedSynch, "bCompletedSynch", getLogger());
  }
}

bool DialogicTonePlayer::initialize(const std::string& id, int networkHandle, CTBusTonePlayer* player,
                                    LineRouted lineRouted) {
  TraceScope scope(getLogger(), "DialogicTonePlayer::initialize");
  // A null player is accepted here and refused later by startTone and continueTone. An empty
  // lineRouted is allowed, as it is tested before each call.
  m_pPlayer = CountedObjPtr<CTBusTonePlayer, ReferenceCount>(player);
  m_iNetworkHandle = networkHandle;
  m_lineRouted = std::move(lineRouted);
  getLogger().logCallId(id.c_str());
  return true;
}

bool DialogicTonePlayer::startTone(int toneId) {
  TraceScope scope(getLogger(), "DialogicTonePlayer::startTone");
  if (!playerAssert(!m_bPlaying, "m_bPlaying == false", getLogger())) return false;
  if (!playerAssert(!m_pPlayer.isNull(), "!m_pPlayer.isNull()", getLogger())) return false;
  ct_devinfo info{};
  if (!getDialogicNetworkDeviceCTInfo(m_iNetworkHandle, info)) return false;
  // The tone has to be in the encoding the bus carries, so mu-law selects pcmu and A-law pcma,
  // both at 8000 Hz with one channel. Another encoding ends the start before anything is routed.
  if (info.ct_busencoding == CT_BEULAW) {
    m_format = Media::Format(Media::Format::pcmu, 8000, 1);
  } else if (info.ct_busencoding == CT_BEALAW) {
    m_format = Media::Format(Media::Format::pcma, 8000, 1);
  } else {
    QUORVEL_ERROR(getLogger(), "Unknown dialogic ct bus encoding format: "
                                   << static_cast<int>(info.ct_busencoding) << ", unable to play ringback tone.");
    return false;
  }
  unsigned long playerSlot = 0;
  if (!m_pPlayer->getCTBusTimeslot(playerSlot)) {
    QUORVEL_ERROR(getLogger(), "Error retrieving tone player ct bus timeslot");
    return false;
  }
  QUORVEL_DEBUG(Dialogic::getApiLogger(), "dt_listen(" << m_iNetworkHandle << ", &l_sctsinfo)");
  long slot = static_cast<long>(playerSlot);
  SC_TSINFO slots{1, &slot};
  if (dt_listen(m_iNetworkHandle, &slots) == -1) {
    QUORVEL_ERROR(getLogger(), "DialogicTonePlayer: Error calling "
                               "dt_listen on network device handle "
                                   << m_iNetworkHandle << " timeslot: " << slot
                                   << " Lasterror = " << ATDV_LASTERR(m_iNetworkHandle)
                                   << " Err Msg = " << playerErrorText(m_iNetworkHandle));
    return false;
  }
  // Told only once dt_listen has succeeded, and before the tone starts.
  if (m_lineRouted) m_lineRouted();
  m_iToneId = toneId;
  if (!m_pPlayer->startPlayingTone(toneId, m_format)) {
    // Left joined, the line would hear whatever plays on that slot next.
    unlistenNetworkDevice();
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Success starting a ringing tone on CT bus timeslot = "
                                 << slot << ", network handle = " << m_iNetworkHandle);
  m_bPlaying = true;
  return true;
}

// Needs a running tone: it asks the player for the tone and format kept by startTone and leaves
// the routing alone. A failure does not clear m_bPlaying.
bool DialogicTonePlayer::continueTone() {
  TraceScope scope(getLogger(), "DialogicTonePlayer::continueTone");
  if (!playerAssert(!m_pPlayer.isNull(), "!m_pPlayer.isNull()", getLogger())) return false;
  if (!playerAssert(m_bPlaying, "m_bPlaying == true", getLogger())) return false;
  return m_pPlayer->startPlayingTone(m_iToneId, m_format);
}

bool DialogicTonePlayer::stopTone(bool& completedSynch) {
  TraceScope scope(getLogger(), "DialogicTonePlayer::stopTone");
  completedSynch = true;
  // Stopping twice is harmless: the second call reports success, completed at once.
  if (!m_bPlaying) return true;
  QUORVEL_DEBUG(getLogger(), "Stopping listen and tone playing");
  m_bPlaying = false;
  const bool unlistened = unlistenNetworkDevice();
  // The line is taken off the slot before the player stops. The player's stop stands left of &&,
  // so it runs and fills completedSynch even when the unlisten failed; the other way round, the
  // tone would go on playing.
  return m_pPlayer->stopPlayingTone(completedSynch) && unlistened;
}

bool DialogicTonePlayer::unlistenNetworkDevice() {
  QUORVEL_DEBUG(Dialogic::getApiLogger(), "dt_unlisten(" << m_iNetworkHandle << ")");
  // Here the notice goes out before the library call, so it is given even when dt_unlisten then
  // fails.
  if (m_lineRouted) m_lineRouted();
  if (dt_unlisten(m_iNetworkHandle) == -1) {
    QUORVEL_ERROR(getLogger(), "DialogicTonePlayer: Error calling "
                               "dt_unlisten on network device handle "
                                   << m_iNetworkHandle << " Lasterror = " << ATDV_LASTERR(m_iNetworkHandle)
                                   << " Err Msg = " << playerErrorText(m_iNetworkHandle));
    return false;
  }
  return true;
}

void DialogicTonePlayer::releaseResource() {
  TraceScope scope(getLogger(), "DialogicTonePlayer::releaseResource");
  if (!m_pPlayer.isNull()) m_pPlayer->releaseResource();
}

}  // namespace Quorvel
