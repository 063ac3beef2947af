/*
 * Runs one media object of the board for a call: opens it, connects its four ports, detects tones,
 * changes its echo canceller and plays tones. configure must succeed first, as it fills the
 * parameters with which the first bind opens the object. After that bind and unbind connect the
 * ports, while processEvent turns fax tones into echo changes and telephony events into tones on
 * ROUT. These paths share the media handle and the bind and detection counts, which decide whether
 * a board call is due. kill or the destructor closes the object and returns its internal time
 * slot.
 */
#include "KTMediaObject.h"

#include <strings.h>

#include <ios>
#include <memory>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KTMediaEngineImpl.h"
#include "KTUtil.h"
#include "RFC1890.h"

namespace Quorvel {

namespace {

constexpr const char* s_szToneDisablerMode = "quorvel.media.kt.ec.toneDisabler.mode";
constexpr const char* s_szUseInternalSlot = "quorvel.media.kt.useInternalCTBusTimeslot";

std::string echoText(const KTAPI_ECHO_PARAMS& echo) {
  std::ostringstream os;
  KTMediaOpenParameters::writeEcho(os, echo);
  return os.str();
}

}  // namespace

KTMediaObject::KTMediaObject(const char* callId, KTMediaEngineImpl* engine, KTAPI_HANDLE board, std::uint32_t mediaId)
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.media.kt.KTMediaObject")),
      m_pEngine(engine),
      m_pKTBoardInstance(board),
      m_uiMediaId(mediaId) {
  getLogger().clearLoggingIds();
  getLogger().logCallId(callId);
}

// After kill or forgetBoard this does nothing, as both leave the handle at 0 and the time slot
// invalid. Otherwise it still calls the board and the engine, so the engine must outlive this
// object.
KTMediaObject::~KTMediaObject() { releaseRessources(); }

// The tone disabler mode is read first because later steps depend on it: the action table is read
// in software mode alone, and the open parameters are built for the mode. A refused key returns
// false at once, with the members set before it already changed.
bool KTMediaObject::configure(const ROConfiguration& config) {
  const TraceScope trace(getLogger(), "KTMediaObject::configure");
  std::string mode;
  if (!config.getStringParameter(s_szToneDisablerMode, mode)) {
    Assertion(false, "false", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (::strcasecmp(mode.c_str(), "hardware") == 0) {
    m_eToneDisablerMode = TONE_DISABLER_HARDWARE;
  } else if (::strcasecmp(mode.c_str(), "software") == 0) {
    m_eToneDisablerMode = TONE_DISABLER_SOFTWARE;
  } else if (::strcasecmp(mode.c_str(), "disable") == 0) {
    m_eToneDisablerMode = TONE_DISABLER_DISABLED;
  } else {
    QUORVEL_ERROR(getLogger(), "Property " << s_szToneDisablerMode << " set to invalid value " << mode
                                           << ". Valid values are: hardware, software or disable.");
    return false;
  }
  // Indexed by the mode itself, so the names must stand in the order of the enum's values.
  static const char* const s_modeNames[] = {"disabled", "software mode", "hardware mode"};
  QUORVEL_DEBUG(getLogger(), "Tone disabler set to: " << s_modeNames[m_eToneDisablerMode]);
  if (m_eToneDisablerMode == TONE_DISABLER_SOFTWARE) {
    if (!m_toneActionTable.configure(config)) return false;
    QUORVEL_DEBUG(getLogger(), "Resulting tone action table: " << m_toneActionTable);
  }
  // The open parameters keep the address of m_pKTMediaHandle, and KTApiMediaOpen delivers the new
  // handle through it. The object must therefore stay where it is from here on.
  if (!m_openParameters.initFrom(&m_pKTMediaHandle, config, m_eToneDisablerMode)) return false;
  if (!config.getBoolParameter(s_szUseInternalSlot, m_bUseInternalCTBusTimeslot)) return false;
  m_DefaultCTBusMediaFormat = KTUtil::readCtBusAudioFormat(config, getLogger());
  if (!m_DefaultCTBusMediaFormat.valid()) return false;
  // The result is not looked at, so a configuration without this key still succeeds, unlike the
  // keys above.
  config.getBoolParameter("quorvel.media.kt.playerStatistics", m_bPlayerStatistics);
  return true;
}

// Looked up anew from the current media handle at each use, so no port handle is kept that would
// go stale once the media object is closed.
KTAPI_HANDLE KTMediaObject::portHandle(std::uint32_t port) const {
  return KTApiMediaPortHandleGet(m_pKTMediaHandle, port);
}

// Tells whether the port named by a tone event belongs to this object. SOUT and ROUT are the two
// ports on which detection is enabled here. The zero tests come first because an event may name no
// port, and that 0 must not match anything.
bool KTMediaObject::hasTonePort(KTAPI_HANDLE port) const {
  return m_pKTMediaHandle != 0 && port != 0 && (port == portHandle(SOUT) || port == portHandle(ROUT));
}

// Called by the first bind, so an object that is never bound takes up no media object on the
// board.
bool KTMediaObject::createMediaObject() {
  const TraceScope trace(getLogger(), "KTMediaObject::createMediaObject");
  QUORVEL_DEBUG(getLogger(), "Creating media object with the following echo parameters:" << echoText(m_openParameters.echo));
  const KTAPI_RESULT rc = KTApiMediaOpen(m_pKTBoardInstance, &m_openParameters);
  if (rc != 0) {
    QUORVEL_ERROR(getLogger(), "Error getting media object ,rc= " << std::hex << rc);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Success getting media handle: 0x" << std::hex << m_pKTMediaHandle);
  // The fax detectors run in hardware mode as well, although processEvent acts on their tones in
  // software mode only.
  if (m_eToneDisablerMode != TONE_DISABLER_DISABLED) {
    QUORVEL_DEBUG(getLogger(), "Enabling tone disabler detection.");
    enableToneDetection(SOUT, false, KTAPI_TONE_GROUP_FAX);
    enableToneDetection(ROUT, false, KTAPI_TONE_GROUP_FAX);
    QUORVEL_DEBUG(getLogger(), "Success enabling fax tone detection.");
  }
  // This copy stands for the board's state: disableNLP and disableEchoCanceller consult it to skip
  // needless calls.
  m_currentEchoParameters = m_openParameters.echo;
  return true;
}

// Connects the handle to one of the four ports. RIN and SIN take media in, so the handle is the
// source and the port the destination; ROUT and SOUT give media out, so the roles are swapped.
bool KTMediaObject::bind(std::uint32_t port, KTAPI_HANDLE handle, unsigned int payloadType) {
  const TraceScope trace(getLogger(), "KTMediaObject::bind");
  const unsigned int ctBusFormat = m_DefaultCTBusMediaFormat.getValue();
  // The comparison only picks the log text. The payload type influences the connection itself in
  // one case, SOUT over the internal time slot, where it selects the codec.
  if (payloadType == ctBusFormat)
    QUORVEL_DEBUG(getLogger(), "Media bind done with audio format = " << RFC1890::getPayloadTypeString(payloadType)
                                                                      << " on both side.");
  else
    QUORVEL_DEBUG(getLogger(), "Transcoding from ct bus audio format "
                                   << RFC1890::getPayloadTypeString(ctBusFormat) << " to rtp audio format "
                                   << RFC1890::getPayloadTypeString(payloadType));
  // Tested before the opening below, since a bind after kill would otherwise open a new media
  // object for a call that is already over.
  if (m_bKilled) {
    Assertion(false, "!m_bKilled", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_pKTMediaHandle == 0 && !createMediaObject()) {
    QUORVEL_ERROR(getLogger(), "Error creating media object");
    return false;
  }
  switch (port) {
    case RIN:
      QUORVEL_DEBUG(getLogger(), "Binding RIN port on media");
      return bindObject(handle, portHandle(RIN));
    case ROUT:
      QUORVEL_DEBUG(getLogger(), "Binding ROUT port on media");
      // ROUT takes one destination at a time and must be unbound before the next bind. The count
      // also tells startPlayingTone whether a tone played here would reach anything.
      if (m_ROUTPort.m_iBindCount != 0) {
        Assertion(false, "m_ROUTPort.m_iBindCount == 0", getLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      if (!bindObject(portHandle(ROUT), handle)) return false;
      ++m_ROUTPort.m_iBindCount;
      return true;
    case SIN:
      QUORVEL_DEBUG(getLogger(), "Binding SIN port on media");
      if (m_SINPort.m_iBindCount >= 1) {
        // SIN listens to one source: a user of that same source only counts,
        // another source would be left silently unconnected.
        if (handle != m_hSINSource) {
          QUORVEL_ERROR(getLogger(), "Media SIN already binded to 0x" << std::hex << m_hSINSource
                                                                      << ", refusing to bind it to 0x" << handle);
          return false;
        }
        ++m_SINPort.m_iBindCount;
        QUORVEL_DEBUG(getLogger(), "Media SIN already binded incrementing bind count to " << m_SINPort.m_iBindCount);
        return true;
      }
      if (m_SINPort.m_iBindCount < 0) {
        Assertion(false, "m_SINPort.m_iBindCount == 0", getLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      if (!bindObject(handle, portHandle(SIN))) return false;
      // Two binds from the same source take the count to 1 and then 2 with one board call; two
      // unbinds take it to 1 and then 0, and only the second reaches the board.
      m_SINPort.m_iBindCount = 1;
      m_hSINSource = handle;
      return true;
    case SOUT:
      return bindSOUT(handle, payloadType);
    default:
      QUORVEL_ERROR(getLogger(), "Unknown media port: " << port);
      return false;
  }
}

// Connects SOUT to the given handle, either directly or through a CT-bus time slot. With the slot,
// SOUT is bound to it once and each user binds the slot to its own handle, so several users can
// share the one output. Three users make four bindings: one from SOUT to the slot and three from
// the slot onwards.
bool KTMediaObject::bindSOUT(KTAPI_HANDLE handle, unsigned int payloadType) {
  if (!m_bUseInternalCTBusTimeslot) {
    QUORVEL_DEBUG(getLogger(), "Binding SOUT port on media.No internal timeslot used.");
    if (!bindObject(portHandle(SOUT), handle)) return false;
    QUORVEL_DEBUG(getLogger(), "Success binding SOUT to destination");
    m_SOUTPort.m_iBindCount = 1;
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "Binding SOUT port on media. Using internal timeslot");
  // A slot left from earlier binds is used again: unbindSOUT keeps it, and releaseRessources hands
  // it back to the engine.
  if (!m_SOUTPort.m_uiTimeslot.valid()) {
    unsigned int slot = 0;
    if (!m_pEngine->acquireCTBusTimeSlot(slot)) {
      QUORVEL_ERROR(getLogger(), "Error getting a CT Bus Tx slot");
      return false;
    }
    m_SOUTPort.m_uiTimeslot = slot;
    QUORVEL_DEBUG(getLogger(), "Got internal CT Bus timeslot " << slot);
  }
  const unsigned int slot = m_SOUTPort.m_uiTimeslot.getValue();
  if (m_SOUTPort.m_iBindCount < 1) {
    QUORVEL_DEBUG(getLogger(), "Binding SOUT to internal timeslot " << slot);
    // The slot number is split into a high part and a low part of 0 to 127: slot 300 gives 2 and
    // 44, since 2 * 128 + 44 = 300. The handle is made by the first user and shared by those that
    // follow, so the count must be 0 here.
    m_hInternalTsst = KTApiTdmTsstHandleGet((slot >> 7) & 0xFF, slot & 0x7F, KTUtil::getKTCodec(payloadType));
    QUORVEL_DEBUG(getLogger(), "Internal Tsst handle created: " << std::hex << m_hInternalTsst);
    if (!bindObject(portHandle(SOUT), m_hInternalTsst)) return false;
    QUORVEL_DEBUG(getLogger(), "Success binding media object with internal timeslot.");
  }
  QUORVEL_DEBUG(getLogger(), "Binding internal timeslot to RTP ");
  if (!bindObject(m_hInternalTsst, handle)) return false;
  QUORVEL_DEBUG(getLogger(), "Success binding internal timeslot to RTP.");
  ++m_SOUTPort.m_iBindCount;
  return true;
}

bool KTMediaObject::unbind(std::uint32_t port, KTAPI_HANDLE handle) {
  const TraceScope trace(getLogger(), "KTMediaObject::unbind");
  if (m_bKilled) {
    Assertion(false, "!m_bKilled", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_pKTMediaHandle == 0) {
    QUORVEL_ERROR(getLogger(), "Cannot unbind as media handle does not exists");
    return false;
  }
  switch (port) {
    case RIN:
      QUORVEL_DEBUG(getLogger(), "Unbinding RIN port on media");
      return unbindObject(handle, portHandle(RIN));
    case ROUT: {
      QUORVEL_DEBUG(getLogger(), "Unbinding ROUT port on media");
      // The tone player works on ROUT, so it is stopped while the port is still connected. Left
      // alone, it would keep m_bPlayingTone set and the next startPlayingTone would be refused.
      // The 0 only appears in log text.
      stopPlayingTone(0);
      const bool result = unbindObject(portHandle(ROUT), handle);
      // Reset even when the board refused, so that ROUT can be bound again; the caller learns of
      // the failure from the result.
      m_ROUTPort.m_iBindCount = 0;
      return result;
    }
    case SIN: {
      if (m_SINPort.m_iBindCount == 0) {
        QUORVEL_ERROR(getLogger(), "Media SIN already unbinded");
        return false;
      }
      if (m_SINPort.m_iBindCount >= 2) {
        QUORVEL_DEBUG(getLogger(), "Current bind count on SIN is " << m_SINPort.m_iBindCount << ", decreasing it by one");
        --m_SINPort.m_iBindCount;
        return true;
      }
      QUORVEL_DEBUG(getLogger(), "Performing final unbind on SIN");
      // The source that was bound, whichever user unbinds last.
      const bool result = unbindObject(m_hSINSource, portHandle(SIN));
      m_SINPort.m_iBindCount = 0;
      m_hSINSource = 0;
      return result;
    }
    case SOUT:
      return unbindSOUT(handle);
    default:
      QUORVEL_ERROR(getLogger(), "Unknown media port: " << port);
      return false;
  }
}

// Takes back one bindSOUT. With the internal slot the handle must be the one its user bound,
// because the binding from the slot to that handle is removed first, and the shared one from SOUT
// to the slot only with the last user.
bool KTMediaObject::unbindSOUT(KTAPI_HANDLE handle) {
  if (!m_bUseInternalCTBusTimeslot) {
    QUORVEL_DEBUG(getLogger(), "Unbinding SOUT. No internal timeslot used");
    Assertion(m_SOUTPort.m_iBindCount == 1, "m_SOUTPort.m_iBindCount == 1", getLogger(), QUORVEL_FILE, __LINE__);
    const bool result = unbindObject(portHandle(SOUT), handle);
    m_SOUTPort.m_iBindCount = 0;
    return result;
  }
  QUORVEL_DEBUG(getLogger(), "Unbinding SOUT port on media, current bind count is " << m_SOUTPort.m_iBindCount);
  if (m_SOUTPort.m_iBindCount < 1) {
    // Nothing is bound any more: going on would unbind from a TSST that is
    // gone and take the count below zero.
    QUORVEL_ERROR(getLogger(), "Media SOUT already unbinded");
    return false;
  }
  if (!m_SOUTPort.m_uiTimeslot.valid()) {
    Assertion(false, "m_SOUTPort.m_uiTimeslot.valid() == 1", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const bool result = unbindObject(m_hInternalTsst, handle);
  --m_SOUTPort.m_iBindCount;
  // Other users still listen to the slot, so SOUT stays bound to it. Starting from 2, the first
  // unbind ends here with 1; the second reaches 0 and goes on to part SOUT from the slot.
  if (m_SOUTPort.m_iBindCount >= 1) return result;
  QUORVEL_DEBUG(getLogger(), "Unbinding SOUT to internal timeslot " << m_SOUTPort.m_uiTimeslot.getValue());
  const bool last = unbindObject(portHandle(SOUT), m_hInternalTsst);
  // The slot number itself stays in m_uiTimeslot, so the next bindSOUT makes a new TSST handle for
  // the same slot without asking the engine.
  m_hInternalTsst = 0;
  return result && last;
}

// Media flows from source to destination. As with the other board calls here, the Def function
// fills the whole parameter block, so it must run before the fields are set or it would overwrite
// them.
bool KTMediaObject::bindObject(KTAPI_HANDLE source, KTAPI_HANDLE destination) {
  KTAPI_TDM_BIND_PARAMS params;
  KTApiTdmBindDef(&params);
  params.source = source;
  params.destination = destination;
  const KTAPI_RESULT rc = KTApiTdmBind(m_pKTBoardInstance, &params);
  if (rc == 0) {
    QUORVEL_DEBUG(getLogger(), "Success binding media object.");
    return true;
  }
  if (rc == KTAPI_RESULT_INTERNAL_BUS_FULL)
    QUORVEL_ERROR(getLogger(), "No more space available on internal bus. Ensure that the Doduredov board has enough "
                               "capacity for the system.  If relevant, set "
                                   << s_szUseInternalSlot << " to true to improve density.");
  else
    QUORVEL_ERROR(getLogger(), "Error binding object ,rc= " << std::hex << rc);
  return false;
}

bool KTMediaObject::unbindObject(KTAPI_HANDLE source, KTAPI_HANDLE destination) {
  KTAPI_TDM_UNBIND_PARAMS params;
  KTApiTdmUnbindDef(&params);
  params.source = source;
  params.destination = destination;
  const KTAPI_RESULT rc = KTApiTdmUnbind(m_pKTBoardInstance, &params);
  if (rc == 0) {
    QUORVEL_DEBUG(getLogger(), "Success unbinding media object.");
    return true;
  }
  QUORVEL_ERROR(getLogger(), "Error unbinding object ,rc= " << std::hex << rc);
  return false;
}

// Common gate of the two DTMF calls: the object must be alive and open, and the port must be SOUT,
// the one port whose DTMF users are counted.
bool KTMediaObject::dtmfPortUsable(std::uint32_t port) {
  if (m_bKilled) {
    Assertion(false, "!m_bKilled", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_pKTMediaHandle == 0) {
    Assertion(false, "m_pKTMediaHandle != (0)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (port != SOUT) {
    Assertion(false, "in_mediaPort == ((0x2))", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  return true;
}

// DTMF detection on SOUT is shared and counted. Three users take the count to 1, 2 and 3, but only
// the first makes a board call; in disableDTMFToneDetection only the last one does.
bool KTMediaObject::enableDTMFToneDetection(std::uint32_t port, bool clamping) {
  const TraceScope trace(getLogger(), "KTMediaObject::enableDTMFToneDetection");
  if (!dtmfPortUsable(port)) return false;
  // Cleared when disableAllToneDetection takes running DTMF detection away; no method here sets it
  // again, so later requests are refused.
  if (!m_SOUTPort.m_bToneDetectionAllowed) {
    QUORVEL_DEBUG(getLogger(), "Tone detection not allowed on this port has nlp has been disabled");
    return false;
  }
  if (m_SOUTPort.m_iToneDetectionCount > 0) {
    QUORVEL_DEBUG(getLogger(),
                  "DTMF Tone detection already enabled on port SOUT, count=" << m_SOUTPort.m_iToneDetectionCount);
    ++m_SOUTPort.m_iToneDetectionCount;
    return true;
  }
  if (!enableToneDetection(SOUT, clamping, KTAPI_TONE_GROUP_DTMF)) return false;
  m_SOUTPort.m_iToneDetectionCount = 1;
  return true;
}

bool KTMediaObject::disableDTMFToneDetection(std::uint32_t port) {
  const TraceScope trace(getLogger(), "KTMediaObject::disableDTMFToneDetection");
  if (!dtmfPortUsable(port)) return false;
  if (m_SOUTPort.m_iToneDetectionCount == 0) {
    QUORVEL_DEBUG(getLogger(), "DTMF tone detection is already disabled on SOUT port");
    return true;
  }
  if (m_SOUTPort.m_iToneDetectionCount > 1) {
    QUORVEL_DEBUG(getLogger(),
                  "Tone detection still enabled by  " << m_SOUTPort.m_iToneDetectionCount << " RTP connections");
    --m_SOUTPort.m_iToneDetectionCount;
    return true;
  }
  // The count changes only after the board has agreed, so after a failure it is still 1 and the
  // call can be repeated.
  if (!disableToneDetection(SOUT, KTAPI_TONE_GROUP_DTMF)) return false;
  m_SOUTPort.m_iToneDetectionCount = 0;
  return true;
}

bool KTMediaObject::enableToneDetection(std::uint32_t port, bool, std::uint32_t toneId) {
  const TraceScope trace(getLogger(), "KTMediaObject::enableToneDetection");
  KTAPI_MEDIA_TONE_DETECTION_ENABLE_PARAMS params;
  KTApiMediaToneDetectionEnableDef(&params);
  params.portHandle = portHandle(port);
  params.toneId = toneId;
  params.userId = m_uiMediaId;
  params.clamping = 0;
  const KTAPI_RESULT rc = KTApiMediaToneDetectionEnable(m_pKTBoardInstance, &params);
  if (rc != 0) {
    QUORVEL_ERROR(getLogger(), "Error enabling tone detection for tone ID " << toneId << " for port " << port
                                                                           << ", rc=0x" << std::hex << rc);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Succesfully enabled tone detection for tone ID "
                                 << toneId << " on port " << port << " with clamping "
                                 << (params.clamping != 0 ? "on" : "off") << " and media Call ID " << m_uiMediaId);
  return true;
}

bool KTMediaObject::disableToneDetection(std::uint32_t port, std::uint32_t toneId) {
  const TraceScope trace(getLogger(), "KTMediaObject::disableToneDetection");
  KTAPI_MEDIA_TONE_DETECTION_DISABLE_PARAMS params;
  KTApiMediaToneDetectionDisableDef(&params);
  params.portHandle = portHandle(port);
  params.toneId = toneId;
  params.fixed8 = 0;
  const KTAPI_RESULT rc = KTApiMediaToneDetectionDisable(m_pKTBoardInstance, &params);
  if (rc != 0) {
    QUORVEL_ERROR(getLogger(), "Error disabling tone detection for tone ID " << toneId << " on port " << port
                                                                            << ", rc=0x" << std::hex << rc);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Succesfully disable tone detection for tone ID " << toneId << " on port " << port);
  return true;
}

// Setting the mode to disabled makes processEvent ignore fax tones that arrive later and makes a
// second call return at once. The results of the two board calls are not passed on.
void KTMediaObject::stopToneDisabler() {
  if (m_eToneDisablerMode == TONE_DISABLER_DISABLED) return;
  disableToneDetection(SOUT, KTAPI_TONE_GROUP_FAX);
  disableToneDetection(ROUT, KTAPI_TONE_GROUP_FAX);
  m_eToneDisablerMode = TONE_DISABLER_DISABLED;
}

// Clears the way for an echo change. DTMF detection ends for its users together, whatever the
// count: from 3 it drops straight to 0, and their own later disable calls find 0 and succeed. If
// the board refuses, the method returns before touching the fax detectors.
bool KTMediaObject::disableAllToneDetection() {
  const TraceScope trace(getLogger(), "KTMediaObject::disableAllToneDetection");
  if (m_SOUTPort.m_iToneDetectionCount > 0) {
    QUORVEL_DEBUG(getLogger(), "Disabling DTMF Tone detection on port SOUT, count=" << m_SOUTPort.m_iToneDetectionCount);
    if (!disableToneDetection(SOUT, KTAPI_TONE_GROUP_DTMF)) return false;
    m_SOUTPort.m_bToneDetectionAllowed = false;
    m_SOUTPort.m_iToneDetectionCount = 0;
  }
  // DTMF detection is counted on SOUT alone; a count on another port would mean detection that
  // this method does not take down.
  Assertion(m_ROUTPort.m_iToneDetectionCount == 0, "m_ROUTPort.m_iToneDetectionCount == 0", getLogger(), QUORVEL_FILE,
            __LINE__);
  Assertion(m_RINPort.m_iToneDetectionCount == 0, "m_RINPort.m_iToneDetectionCount == 0", getLogger(), QUORVEL_FILE,
            __LINE__);
  Assertion(m_SINPort.m_iToneDetectionCount == 0, "m_SINPort.m_iToneDetectionCount == 0", getLogger(), QUORVEL_FILE,
            __LINE__);
  stopToneDisabler();
  QUORVEL_DEBUG(getLogger(), "Success disabling all tone detection.");
  return true;
}

bool KTMediaObject::disableEchoCanceller() {
  const TraceScope trace(getLogger(), "KTMediaObject::disableEchoCanceller");
  // Mode 1 is the switched-off canceller. releaseRessources writes it too, so a request after the
  // close ends here without a board call.
  if (m_currentEchoParameters.ulEchoCancellationMode == 1) {
    QUORVEL_DEBUG(getLogger(), "No need to disable echo canceller, it is already disabled");
    return true;
  }
  return modifyEcho(1, "Success disabling echo canceller.");
}

// Keeps the canceller's current mode and turns off the NLP alone, whereas disableEchoCanceller
// loses both, because modifyEcho clears the NLP flag in either case.
bool KTMediaObject::disableNLP() {
  const TraceScope trace(getLogger(), "KTMediaObject::disableNLP");
  if (m_currentEchoParameters.fEchoNlpEnabled == 0) {
    QUORVEL_DEBUG(getLogger(), "No need to disable NLP, it is already disabled");
    return true;
  }
  return modifyEcho(m_currentEchoParameters.ulEchoCancellationMode, "Success disabling nlp.");
}

bool KTMediaObject::modifyEcho(std::uint32_t echoCancellationMode, const char* successText) {
  // Detection has to be down before the echo settings change; if it cannot be stopped, the echo
  // settings stay as they were.
  if (!disableAllToneDetection()) return false;
  KTAPI_MEDIA_ECHO_MODIFY_PARAMS params;
  KTApiMediaEchoModifyDef(&params);
  params.mediaHandle = m_pKTMediaHandle;
  params.echo.fEchoNlpEnabled = 0;
  params.echo.ulEchoCancellationMode = echoCancellationMode;
  QUORVEL_DEBUG(getLogger(), "New modified echo parameters:" << echoText(params.echo));
  const KTAPI_RESULT rc = KTApiMediaEchoModify(m_pKTBoardInstance, &params);
  if (rc != 0) {
    QUORVEL_ERROR(getLogger(), "Error modifying echo canceller, rc=0x" << std::hex << rc);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), successText);
  // Taken over only once the board has accepted, so a refused change is not mistaken for a
  // finished one by the early returns of the callers.
  m_currentEchoParameters = params.echo;
  return true;
}

// Plays the tone of a telephony event on ROUT until stopPlayingTone. Generation switched off, no
// media handle and an unbound ROUT count as success without sound; m_bPlayingTone then stays
// false, so the matching stop also succeeds without a board call.
bool KTMediaObject::startPlayingTone(unsigned int event) {
  const TraceScope trace(getLogger(), "KTMediaObject::startPlayingTone");
  if (!m_pEngine->isDtmfInbandToneGenerationEnabled()) {
    QUORVEL_DEBUG(getLogger(), "Bypassing actual DTMF inbound tone generation following global configuration");
    return true;
  }
  // One tone at a time: a second start without a stop in between is refused, not queued.
  if (m_bPlayingTone) {
    Assertion(false, "m_bPlayingTone==false", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!m_DefaultCTBusMediaFormat.valid()) {
    Assertion(false, "m_DefaultCTBusMediaFormat.valid()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_pKTMediaHandle == 0) {
    QUORVEL_DEBUG(getLogger(), "Trying to play tone " << event << " while media handle is invalid");
    return true;
  }
  if (m_ROUTPort.m_iBindCount < 1) {
    QUORVEL_DEBUG(getLogger(), "Trying to start playing tone while ROUT port not bound");
    return true;
  }
  // The tone bank is asked for the event in the CT bus's audio format. If the payload type has no
  // known format, tone stays null and is reported below as not available.
  const Fallible<Media::Format::Type> format = RFC1890::getMediaFormat(m_DefaultCTBusMediaFormat.getValue());
  const std::unique_ptr<MediaTone> tone(
      format.valid() ? m_pEngine->getToneBank().getTone(event, format.getValue()) : nullptr);
  if (!tone) {
    if (event == 16)
      QUORVEL_ERROR(getLogger(), "Error trying to handle RTP telephony event 16. Flash event is not supported");
    else
      QUORVEL_ERROR(getLogger(), "Error trying to handle RTP telephony event " << event
                                                                               << ". Associated tone not available");
    return false;
  }
  const auto* ktTone = dynamic_cast<const KTMediaTone*>(tone.get());
  if (ktTone == nullptr) return false;
  if (m_bPlayerStatistics) {
    KTAPI_MEDIA_STATS_PARAMS stats;
    KTApiMediaStatsGetDef(&stats);
    stats.mediaHandle = m_pKTMediaHandle;
    const KTAPI_RESULT rc = KTApiMediaStatsGet(m_pKTBoardInstance, &stats);
    if (rc == 0)
      QUORVEL_DEBUG(getLogger(), "Media stats, buffer available size = "
                                     << stats.bufferAvailableSize << ", Sout player state = " << stats.soutPlayerState
                                     << ", Rout player state = " << stats.routPlayerState);
    else
      QUORVEL_ERROR(getLogger(), "Error getting media stats, rc =" << std::hex << rc);
  }
  // Repeats without end because the length of the tone is not known yet; the peer's stop event
  // ends it.
  const KTAPI_MEDIA_TONE_PLAYER_ENTRY entry{0, KTAPI_PLAYER_REPEAT_FOREVER, ktTone->getBufferIndex()};
  KTAPI_MEDIA_TONE_PLAYER_QUEUE_PARAMS queue;
  KTApiMediaTonePlayerQueueDef(&queue);
  queue.portHandle = portHandle(ROUT);
  queue.entryCount = 1;
  queue.pEntries = &entry;
  // Queued before the start, as the player plays what its port's list holds.
  KTAPI_RESULT rc = KTApiMediaTonePlayerQueue(m_pKTBoardInstance, &queue);
  if (rc != 0) {
    QUORVEL_ERROR(getLogger(), "Error adding tone " << event << " to Doduredov play list, rc =" << std::hex << rc);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Start playing tone " << event);
  KTAPI_MEDIA_TONE_PLAYER_START_PARAMS start;
  KTApiMediaTonePlayerStartDef(&start);
  start.portHandle = portHandle(ROUT);
  rc = KTApiMediaTonePlayerStart(m_pKTBoardInstance, &start);
  if (rc != 0) {
    QUORVEL_ERROR(getLogger(), "Error start playing tone " << event << ", rc =" << std::hex << rc);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Successfully started playing tone " << event);
  m_bPlayingTone = true;
  return true;
}

bool KTMediaObject::stopPlayingTone(unsigned int event) {
  const TraceScope trace(getLogger(), "KTMediaObject::stopPlayingTone");
  if (!m_bPlayingTone) {
    QUORVEL_DEBUG(getLogger(), "No tone playing (might already be stopped).");
    return true;
  }
  // Cleared before the board call, so a failed stop does not block the next startPlayingTone.
  m_bPlayingTone = false;
  if (m_pKTMediaHandle == 0) {
    QUORVEL_DEBUG(getLogger(), "Trying to stop tone " << event << " while media handle is invalid");
    return true;
  }
  KTAPI_MEDIA_TONE_PLAYER_STOP_PARAMS stop;
  KTApiMediaTonePlayerStopDef(&stop);
  stop.portHandle = portHandle(ROUT);
  stop.fixed4 = 1;
  const KTAPI_RESULT rc = KTApiMediaTonePlayerStop(m_pKTBoardInstance, &stop);
  if (rc != 0) {
    QUORVEL_ERROR(getLogger(), "Error stop playing tone " << event << ", rc = " << std::hex << rc);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Successfully stopped playing tone " << event);
  return true;
}

// Entry point for what the board and the peers report. False means the event was refused or its
// action failed; an event that simply needs no action returns true.
bool KTMediaObject::processEvent(const KTMediaEvent& event) {
  const TraceScope trace(getLogger(), "KTMediaObject::processEvent");
  if (m_bKilled) {
    Assertion(false, "!m_bKilled", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  switch (event.getType()) {
    case KTEventType::eKILL:
      return releaseRessources();
    case KTEventType::eTONE_START: {
      // The mode also falls to disabled with the first echo change, through stopToneDisabler, so
      // later fax tones end here as successes.
      if (m_eToneDisablerMode != TONE_DISABLER_SOFTWARE) return true;
      const auto* pEvent = dynamic_cast<const KTToneEvent*>(&event);
      if (pEvent == nullptr) {
        Assertion(false, "pEvent != 0", getLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      KTMediaToneActionTable::Action action = KTMediaToneActionTable::NO_ACTION;
      if (!m_toneActionTable.getAction(pEvent->getToneId(), action)) {
        QUORVEL_WARN(getLogger(),
                     "No action associated with tone event: " << event << ", action table: " << m_toneActionTable);
        return false;
      }
      if (!pEvent->isFaxTone()) {
        Assertion(false, "pEvent->isAFaxTone()", getLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      switch (action) {
        case KTMediaToneActionTable::NO_ACTION:
          QUORVEL_DEBUG(getLogger(), "Nothing to do for tone " << event);
          return true;
        case KTMediaToneActionTable::DISABLE_NLP:
          // For example, tone 0x10001 mapped to DISABLE_NLP while the NLP is on: the fax test
          // holds, disableNLP stops the detection, and modifyEcho clears the NLP flag with the
          // canceller's mode unchanged.
          return disableNLP();
        case KTMediaToneActionTable::DISABLE_EC:
          return disableEchoCanceller();
        default:
          Assertion(false, "false", getLogger(), QUORVEL_FILE, __LINE__);
          return false;
      }
    }
    // The end of a tone takes nothing back: an echo change made at its start lasts as long as the
    // media object stays open.
    case KTEventType::eTONE_STOP:
      return true;
    case KTEventType::eRTP_EVENT_START:
    case KTEventType::eRTP_EVENT_STOP: {
      const auto* pEvent = dynamic_cast<const KTTelephonyEvent*>(&event);
      if (pEvent == nullptr) {
        Assertion(false, "pEvent != 0", getLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      return event.getType() == KTEventType::eRTP_EVENT_START ? startPlayingTone(pEvent->getEvent())
                                                               : stopPlayingTone(pEvent->getEvent());
    }
    default:
      QUORVEL_WARN(getLogger(), "Unexepected event received in Doduredov media object: " << event);
      return false;
  }
}

// The flag is set after the event, because processEvent refuses everything once m_bKilled is true
// and the media object would stay open.
void KTMediaObject::kill() {
  processEvent(KTMediaEvent(KTEventType::eKILL, MediaEndpoint::UNDEF_DIRECTION));
  m_bKilled = true;
}

// Lets go of the media object and the slot without calling the board or the engine. The destructor
// then finds nothing to release, and m_bKilled turns away later binds and events.
void KTMediaObject::forgetBoard() {
  m_pKTMediaHandle = 0;
  m_bPlayingTone = false;
  m_SOUTPort.m_uiTimeslot.invalidate();
  m_bKilled = true;
}

// May run more than once: each of its two parts is guarded by a member that it clears, so a
// repeated call does nothing and returns true.
bool KTMediaObject::releaseRessources() {
  const TraceScope trace(getLogger(), "KTMediaObject::releaseRessources");
  bool result = true;
  if (m_pKTMediaHandle != 0) {
    // The player and the detectors are addressed through port handles, which need the open media
    // object, so they are stopped before the close.
    stopPlayingTone(0);
    stopToneDisabler();
    QUORVEL_DEBUG(getLogger(), "Closing media object");
    KTAPI_MEDIA_CLOSE_PARAMS close;
    KTApiMediaCloseDef(&close);
    close.mediaHandle = m_pKTMediaHandle;
    close.force = 0;
    KTAPI_RESULT rc = KTApiMediaClose(m_pKTBoardInstance, &close);
    if (rc != 0) {
      QUORVEL_WARN(getLogger(), "Error closing media object rc=0x" << std::hex << rc);
      // Forced only after the ordinary close was refused; the result turns false only if this
      // second attempt fails as well.
      close.force = 1;
      rc = KTApiMediaClose(m_pKTBoardInstance, &close);
      if (rc != 0) {
        QUORVEL_ERROR(getLogger(), "Error force close on media rc=0x" << std::hex << rc);
        result = false;
      }
    }
    // Dropped even if both attempts failed, so the close is not tried again and a later unbind is
    // refused.
    m_pKTMediaHandle = 0;
    m_currentEchoParameters.ulEchoCancellationMode = 1;
    m_currentEchoParameters.fEchoNlpEnabled = 0;
  }
  if (m_SOUTPort.m_uiTimeslot.valid()) {
    QUORVEL_DEBUG(getLogger(), "Releasing CT Bus internal timeslot " << m_SOUTPort.m_uiTimeslot.getValue());
    // Handed back only after the close, so that the slot cannot go to another call while SOUT
    // still feeds it.
    m_pEngine->releaseCTBusTimeSlot(m_SOUTPort.m_uiTimeslot.getValue());
    m_SOUTPort.m_uiTimeslot.invalidate();
  }
  return result;
}

}  // namespace Quorvel
