/*
 * Runs a voice channel on which an echo-cancelled record and a playback may overlap. configure()
 * sends the echo settings one at a time through setEcParameter() and gives up at the first that
 * fails. Each direction has its own active flag, raised only once its start was accepted and
 * lowered only once its stop was accepted, so a second start or a stop without a start is refused.
 * ecStop() asks for an asynchronous stop: true means that the request was taken, not that the
 * stream has ended.
 */
#include "DialogicCSPVoiceDeviceImpl.h"

#include <dlgsim/ec.h>
#include <dlgsim/srl.h>

#include <type_traits>

#include <quorvel/Assertion>
#include <quorvel/Parameter>
#include <quorvel/TraceScope>

namespace Quorvel {

namespace {

constexpr const char* kEcEnable = "quorvel.media.dialogic.ec.enable";
constexpr const char* kEcEnableNLP = "quorvel.media.dialogic.ec.enableNLP";
constexpr const char* kEcNumTaps = "quorvel.media.dialogic.ec.numTaps";
// DM3 boards cancel echo over a fixed length.
constexpr int kDm3TapLength = 128;
constexpr int kDefaultTaps = 128;
// EV_ASYNC is in both modes: ec_reciottdata returns once the record is under way, and its end
// arrives later as an event.
constexpr unsigned short kEcRecordModeAGC = EV_ASYNC;
constexpr unsigned short kEcRecordModeNoAGC = EV_ASYNC | RM_SIM_NOAGC;

const Logger& cspLogger() {
  static const Logger logger("quorvel.pstn.dialogic.DialogicCSPVoiceDeviceImpl");
  return logger;
}

// Hands the condition back so that the caller can leave with false after the report. The line
// reported is the one in this helper, so the text is what tells one check from another.
bool cspAssert(bool condition, const char* text, const Logger& logger) {
  if (!condition) Assertion::report(text, logger, QUORVEL_FILE, __LINE__);
  return condition;
}

// A parameter read with its catalogue default when absent; false when present but unreadable.
template <class T>
bool readEcParameter(const ROConfiguration& config, const char* name, T fallback, T& out) {
  // Set before the lookup, so that an absent parameter counts as success and leaves the fallback
  // in the caller's member.
  out = fallback;
  if (!config.parameterDefined(name)) return true;
  bool read = false;
  // Decided at compile time: each getter is compiled only for the type of output it can fill.
  if constexpr (std::is_same_v<T, bool>)
    read = config.getBoolParameter(name, out);
  else
    read = config.getIntParameter(name, out);
  if (!read)
    Parameter::logUndefinedParameter(name,
                                     std::is_same_v<T, bool> ? ParameterValue::BOOL_TYPE : ParameterValue::INT_TYPE);
  return read;
}

}  // namespace

DialogicCSPVoiceDeviceImpl::DialogicCSPVoiceDeviceImpl() {
  QUORVEL_TRACE(getLogger(), "DialogicCSPVoiceDeviceImpl ctor");
  // Done once for the object's life; startRecord() then changes only the audio address and the
  // data format in these two structures.
  initUserTransfer(m_ecIott, m_ecXpb);
}

DialogicCSPVoiceDeviceImpl::~DialogicCSPVoiceDeviceImpl() {
  QUORVEL_TRACE(getLogger(), "DialogicCSPVoiceDeviceImpl dtor");
  // The stream's audio goes with this object: the channel is closed first.
  closeHandle();
}

// ec_setparm takes the address of the value even when setting it, so the by-value argument serves
// as the storage for the call.
bool DialogicCSPVoiceDeviceImpl::setEcParameter(unsigned long parameter, const char* name, int value) {
  const int handle = getHandle();
  if (ec_setparm(handle, parameter, &value) == -1) {
    QUORVEL_ERROR(getLogger(), "Error calling ec_setparm to set " << name << "on voice device " << getHandle()
                                                                  << " Error " << lastError()
                                                                  << " State: " << getStateString());
    return false;
  }
  return true;
}

bool DialogicCSPVoiceDeviceImpl::configure(const TSHandle<ROConfiguration>& config) {
  TraceScope scope(getLogger(), "DialogicCSPVoiceDeviceImpl::configure");
  if (!configureCommonParams(config)) return false;
  if (!readEcParameter(*config, kEcEnable, true, m_bEchoCancel)) return false;
  // With echo cancelling off, the NLP and tap settings are not read and keep their earlier values.
  if (m_bEchoCancel) {
    if (!readEcParameter(*config, kEcEnableNLP, false, m_bNLP) ||
        !readEcParameter(*config, kEcNumTaps, kDefaultTaps, m_iNumTaps))
      return false;
    // A family other than DM3, the undefined one included, is sent the configured length. On DM3 a
    // setting of 256 only draws the warning and configuration goes on; 128 passes silently.
    if (getBoardFamily() != Dialogic::DM3) {
      QUORVEL_DEBUG(cspLogger(), "Setting DXCH_EC_TAP_LENGTH to " << m_iNumTaps << " on voice channel " << getHandle());
      if (!setEcParameter(DXCH_EC_TAP_LENGTH, "DXCH_EC_TAP_LENGTH", m_iNumTaps)) return false;
    } else if (m_iNumTaps != kDm3TapLength) {
      QUORVEL_WARN(getLogger(), "DM3 CSP echo-cancellation resources have a fixed tap "
                                "length of 128");
    }
    const int nlp = m_bNLP ? 0 : 1;
    QUORVEL_DEBUG(cspLogger(), "Setting ECCH_NLP to " << nlp << " on voice channel " << getHandle()
                                                      << ". Reverse logic is used for that parameter: 0 means"
                                                         " on, 1 means off.");
    if (!setEcParameter(ECCH_NLP, "ECCH_NLP", nlp)) return false;
  } else {
    QUORVEL_DEBUG(cspLogger(), "Setting ECCH_ECHOCANCELLER to false");
    if (!setEcParameter(ECCH_ECHOCANCELLER, "ECCH_ECHOCANCELLER", 0)) return false;
  }
  // The last two settings are sent whether echo cancelling is on or off.
  if (!setEcParameter(ECCH_XFERBUFFERSIZE, "ECCH_XFERBUFFERSIZE", m_iWriteFrameSize)) return false;
  return setEcParameter(ECCH_VADINITIATED, "ECCH_VADINITIATED", m_bVADInitiated ? 1 : 0);
}

bool DialogicCSPVoiceDeviceImpl::startPlayback(const AudioCallbackPtr& audio) {
  TraceScope scope(getLogger(), "DialogicCSPVoiceDeviceImpl::startPlayback");
  if (!cspAssert(!m_bPlaybackActive, "!m_bPlaybackActive", getLogger())) return false;
  if (!cspAssert(!audio.isNull(), "!in_pAudioCallback.isNull()", getLogger())) return false;
  if (!startPlaybackCommon(audio)) return false;
  // Raised only after the start succeeded, so a refused playback can be tried again.
  m_bPlaybackActive = true;
  return true;
}

// The type picks the direction to stop, which lets a playback end while the record beside it goes
// on, and the reverse.
bool DialogicCSPVoiceDeviceImpl::ecStop(int type, const char* what) {
  if (ec_stopch(getHandle(), type, EV_ASYNC) == -1) {
    QUORVEL_ERROR(getLogger(), "Error calling ec_stopch with " << what << " "
                                                               << "on voice device " << getHandle() << " Error "
                                                               << lastError() << " State: " << getStateString());
    return false;
  }
  return true;
}

bool DialogicCSPVoiceDeviceImpl::stopPlayback() {
  TraceScope scope(getLogger(), "DialogicCSPVoiceDeviceImpl::stopPlayback");
  if (!cspAssert(m_bPlaybackActive, "m_bPlaybackActive", getLogger())) return false;
  if (!ecStop(SENDING, "SENDING")) return false;
  m_bPlaybackActive = false;
  return true;
}

bool DialogicCSPVoiceDeviceImpl::startRecord(const AudioCallbackPtr& audio) {
  TraceScope scope(getLogger(), "DialogicCSPVoiceDeviceImpl::startRecord");
  if (!cspAssert(!m_bRecordActive, "!m_bRecordActive", getLogger())) return false;
  if (!cspAssert(!audio.isNull(), "!in_pAudioCallback.isNull()", getLogger())) return false;
  // Carries the bare address of the audio and holds no reference to it; m_hRecordAudio is what
  // keeps the object alive while the stream runs.
  m_ecIott.io_fhandle = reinterpret_cast<intptr_t>(audio.get());
  // Only pcma selects A-law; a callback with another record format is recorded as mu-law.
  m_ecXpb.wDataFormat = audio->getRecordFormat() == Media::Format::pcma ? DATA_FORMAT_ALAW : DATA_FORMAT_MULAW;
  const unsigned short mode = m_bInputAGC ? kEcRecordModeAGC : kEcRecordModeNoAGC;
  // The two structures are members, not locals, because the asynchronous record goes on after this
  // method has returned.
  if (!startFunction(TEC_STREAM, [&] { return ec_reciottdata(getHandle(), &m_ecIott, nullptr, &m_ecXpb, mode); })) {
    QUORVEL_ERROR(getLogger(), "Error calling ec_reciottdata on voice device "
                                   << getHandle() << " Error " << lastError() << " State: " << getStateString());
    return false;
  }
  // Up to here the caller's reference kept the audio alive. stopRecord() does not drop this one,
  // since the stream may still deliver data after an asynchronous stop was accepted.
  m_hRecordAudio = audio;
  m_bRecordActive = true;
  return true;
}

// A refused stop leaves the stream writing into its audio: the flag stays.
bool DialogicCSPVoiceDeviceImpl::stopRecord() {
  TraceScope scope(getLogger(), "DialogicCSPVoiceDeviceImpl::stopRecord");
  if (!cspAssert(m_bRecordActive, "m_bRecordActive", getLogger())) return false;
  if (!ecStop(RECEIVING, "RECEIVING")) return false;
  m_bRecordActive = false;
  return true;
}

}  // namespace Quorvel
