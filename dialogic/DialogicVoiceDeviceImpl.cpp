/*
 * Drives one voice channel through the dx_ library: setup, event mask, caller ID, tones, and
 * asynchronous playback or record of in-memory audio. setHandle comes first, as it stores the
 * channel and reads its features, which configure consults before it sets gain and buffer sizes.
 * Event mask changes are made in a stored copy that is then sent whole to the board. Playback and
 * record share one transfer table and format block, and two active flags keep startPlayback and
 * startRecord from overlapping. Library failures are logged with the device's last error and
 * returned as false.
 */
#include "DialogicVoiceDeviceImpl.h"

#include <dlgsim/srl.h>

#include <iomanip>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/Parameter>
#include <quorvel/TraceScope>

#include "DialogicGTD.h"
#include "DialogicHelperMethods.h"

namespace Quorvel {

namespace {

constexpr const char* kReadFrameSize = "quorvel.media.inmemory.readFrameSize";
constexpr const char* kWriteFrameSize = "quorvel.media.inmemory.writeFrameSize";
constexpr const char* kInputAGC = "quorvel.pstn.input.AGC";
constexpr const char* kOutputGain = "quorvel.pstn.output.gain.dB";
constexpr const char* kOutputAGC = "quorvel.pstn.output.AGC";
constexpr const char* kInputGain = "quorvel.pstn.input.gain.dB";

constexpr long kStateIdle = 1;
// isIdle accepts this state as well as kStateIdle.
constexpr long kStateHook = 11;
constexpr unsigned short kPlayModeMuLaw = EV_ASYNC | PM_SR8;
// Differs from the mu-law mode only by PM_ALAW; without that bit the play is mu-law. EV_ASYNC
// makes the call return at once and report its end as an event.
constexpr unsigned short kPlayModeALaw = EV_ASYNC | PM_SR8 | PM_ALAW;
constexpr unsigned short kRecordModeAGC = EV_ASYNC;
constexpr unsigned short kRecordModeNoAGC = EV_ASYNC | RM_SIM_NOAGC;
// The transmit-slot query's answers for a channel without one.
constexpr long kNoXmitSlotErrors[] = {102, 106};
// A tone id, unrelated to the error code of the same number above.
constexpr int kRingBackToneId = 102;

bool assertThat(bool condition, const char* text, const Logger& logger) {
  if (!condition) Assertion::report(text, logger, QUORVEL_FILE, __LINE__);
  return condition;
}

}  // namespace

DialogicVoiceDeviceImpl::DialogicVoiceDeviceImpl()
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.pstn.dialogic.DialogicVoiceDevice")) {
  QUORVEL_TRACE(getLogger(), "DialogicVoiceDeviceImpl ctor");
  initUserTransfer(m_iott, m_xpb);
}

// Fills what stays the same for all transfers. IO_UIO makes the library move data through user I/O
// functions instead of a file, IO_EOT marks this as the last table entry, and length -1 sets no
// byte limit. The audio object and the A-law or mu-law choice are filled in per transfer.
void DialogicVoiceDeviceImpl::initUserTransfer(DX_IOTT& table, DX_XPB& format) {
  table.io_type = IO_UIO | IO_EOT;
  table.io_length = -1;
  format.wFileFormat = FILE_FORMAT_VOX;
  format.wDataFormat = DATA_FORMAT_MULAW;
  format.nSamplesPerSec = DRT_8KHZ;
  format.wBitsPerSample = 8;
}

DialogicVoiceDeviceImpl::~DialogicVoiceDeviceImpl() {
  QUORVEL_TRACE(getLogger(), "DialogicVoiceDeviceImpl dtor");
  closeHandle();
}

void DialogicVoiceDeviceImpl::closeHandle() {
  if (m_hVoiceDev.isValid()) m_hVoiceDev.close();
}

// Fails with an assertion when setHandle found no transmit slot, which is a legal state for a
// channel, and leaves the output untouched.
bool DialogicVoiceDeviceImpl::getXmitSlot(long& slot) const {
  if (!assertThat(m_lXmitTimeSlot.valid(), "m_lXmitTimeSlot.valid()", getLogger())) return false;
  slot = m_lXmitTimeSlot.getValue();
  return true;
}

// -1 is the library's failure answer, not a state. The output is written only on success.
bool DialogicVoiceDeviceImpl::getState(long& state) const {
  const long answer = ATDX_STATE(m_hVoiceDev);
  if (answer == -1) return false;
  QUORVEL_DEBUG(getLogger(), "State of voice device: " << answer);
  state = answer;
  return true;
}

std::string DialogicVoiceDeviceImpl::getStateString() const {
  long state = 0;
  return getState(state) ? getMediaDeviceStateAsString(state) : "UNDEFINED";
}

// Gives the code and the text, separated by a space. It reads the device's latest error, so it has
// to be called before another library call on the device can replace that.
std::string DialogicVoiceDeviceImpl::lastError() const {
  std::ostringstream text;
  const char* message = ATDV_ERRMSGP(m_hVoiceDev);
  text << ATDV_LASTERR(m_hVoiceDev) << " " << (message != nullptr ? message : "");
  return text.str();
}

bool DialogicVoiceDeviceImpl::isIdle() const {
  long state = 0;
  // A state that cannot be read counts as busy.
  if (!assertThat(getState(state), "getState(state)", getLogger())) return false;
  return state == kStateIdle || state == kStateHook;
}

// Works once per object, as both masks must still be unset. It only stores the mask; nothing
// reaches the board until a later call goes through setEventMask. It has to precede addToEventMask
// and clearFromEventMask, which build on the stored value.
bool DialogicVoiceDeviceImpl::setDefaultEventMask(unsigned mask) {
  if (!assertThat(!m_uiDxEventMask.valid(), "!m_uiDxEventMask.valid()", getLogger())) return false;
  if (!assertThat(!m_uiDxDefaultEventMask.valid(), "!m_uiDxDefaultEventMask.valid()", getLogger())) return false;
  m_uiDxDefaultEventMask = mask;
  m_uiDxEventMask = mask;
  return true;
}

bool DialogicVoiceDeviceImpl::setHandle(const Dialogic::VoiceDeviceH& handle) {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::setHandle");
  // A device takes one handle; a second is refused while the first is held, so that an open
  // channel is not replaced.
  if (!assertThat(!m_hVoiceDev.isValid(), "! m_hVoiceDev.isValid()", getLogger())) return false;
  m_hVoiceDev = handle;
  if (!m_featureTable.initFrom(m_hVoiceDev)) return false;
  std::ostringstream id;
  id << "Handle " << m_hVoiceDev;
  getLogger().addLoggingId(id.str().c_str());
  long slot = 0;
  SC_TSINFO slots{1, &slot};
  if (dx_getxmitslot(m_hVoiceDev, &slots) == -1) {
    const long error = ATDV_LASTERR(m_hVoiceDev);
    // A channel without a transmit slot is still usable, so these codes end the setup with success
    // and leave m_lXmitTimeSlot unset. Other errors fail it.
    for (long noSlot : kNoXmitSlotErrors)
      if (error == noSlot) return true;
    QUORVEL_ERROR(getLogger(), "dx_getxmitslot: Error getting xmit timeslot of voice device handle "
                                   << m_hVoiceDev << " : Error " << lastError());
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Voice device " << m_hVoiceDev << " uses Xmit timeslot " << slot);
  m_lXmitTimeSlot = slot;
  return true;
}

bool DialogicVoiceDeviceImpl::configureCommonParams(const TSHandle<ROConfiguration>& config) {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::configureCommonParams");
  // Both frame sizes are required: a missing one is logged as undefined and ends the
  // configuration. The parameters after them are optional.
  if (!config->getIntParameter(kReadFrameSize, m_iReadFrameSize)) {
    Parameter::logUndefinedParameter(kReadFrameSize, ParameterValue::INT_TYPE);
    return false;
  }
  if (!config->getIntParameter(kWriteFrameSize, m_iWriteFrameSize)) {
    Parameter::logUndefinedParameter(kWriteFrameSize, ParameterValue::INT_TYPE);
    return false;
  }
  // Reset first, so that a configuration without the parameter turns AGC off instead of keeping an
  // earlier setting.
  m_bInputAGC = false;
  config->getBoolParameter(kInputAGC, m_bInputAGC);
  QUORVEL_DEBUG(getLogger(), "PSTN Input Automatic Gain Control (AGC) is " << (m_bInputAGC ? "on" : "off"));

  int gain = 0;
  config->getIntParameter(kOutputGain, gain);
  // Only even values from -8 to 8 pass. The remainder test also catches negative odd values, as -3
  // % 2 is -1 in C++, which is not 0.
  if (gain < -8 || gain > 8 || gain % 2 != 0) {
    QUORVEL_ERROR(getLogger(), "Valid values for parameter " << kOutputGain
                                                             << " are -8, -6, -4, -2, 0 (default), 2, 4, 6, 8");
    return false;
  }
  // The volume table is addressed in steps of 2 dB from its origin: 6 dB becomes position 3, -8 dB
  // becomes -4. SV_ABSPOS sets the position outright, so configuring again does not add up.
  if (dx_adjsv(m_hVoiceDev, SV_VOLUMETBL, SV_ABSPOS, static_cast<short>(gain / 2)) == -1) {
    QUORVEL_ERROR(getLogger(), "Error calling dx_adjsv on voice device " << m_hVoiceDev << " Error " << lastError()
                                                                         << " State: " << getStateString());
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "PSTN Output (playback) gain set to " << gain << " dB");

  bool outputAGC = false;
  // This and the input gain below are unsupported on the boards. Asking for them only brings a
  // warning, and the configuration goes on.
  if (config->getBoolParameter(kOutputAGC, outputAGC) && outputAGC)
    QUORVEL_WARN(getLogger(), "Cannot enable Automatic Gain Control for playback "
                              "on Intel/Dialogic boards: ignoring parameter "
                                  << kOutputAGC);
  int inputGain = 0;
  if (config->getIntParameter(kInputGain, inputGain) && inputGain != 0)
    QUORVEL_WARN(getLogger(), "Cannot control input (record) gain on Dialogic: "
                              "ignoring parameter "
                                  << kInputGain);

  QUORVEL_DEBUG(getLogger(), "dx_setparm(m_iHandle, DXCH_TXDATABUFSIZE, &m_iReadFrameSize) m_iReadFrameSize = "
                                 << m_iReadFrameSize);
  // The transmit buffer takes the read frame size, because playback reads from the audio object.
  // The receive buffer is left to configure, which pairs it with the write frame size.
  return setBufferSize(DXCH_TXDATABUFSIZE, "DXCH_TXDATABUFSIZE", m_iReadFrameSize);
}

bool DialogicVoiceDeviceImpl::setBufferSize(unsigned long parameter, const char* name, int& size) {
  if (dx_setparm(m_hVoiceDev, parameter, &size) == -1) {
    QUORVEL_ERROR(getLogger(), "Error calling dx_setparm to set " << name << " " << size << " on voice device "
                                                                  << m_hVoiceDev << " Error " << lastError()
                                                                  << " State: " << getStateString());
    return false;
  }
  return true;
}

bool DialogicVoiceDeviceImpl::configure(const TSHandle<ROConfiguration>& config) {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::configure");
  // A channel with none of these abilities has no media settings to make, so it succeeds without
  // reading the configuration, even if required parameters are absent.
  if (!m_featureTable.canPlay() && !m_featureTable.canRecord() && !m_featureTable.supportsCSP()) return true;
  if (!configureCommonParams(config)) return false;
  return setBufferSize(DXCH_RXDATABUFSIZE, "DXCH_RXDATABUFSIZE", m_iWriteFrameSize);
}

// dx_setevtmsk replaces the channel's whole mask, so the complete stored value is sent and not
// just the changed bits. The stored mask is changed before this call and is not rolled back when
// the board refuses it.
bool DialogicVoiceDeviceImpl::setEventMask() {
  const unsigned mask = m_uiDxEventMask.getValue();
  QUORVEL_DEBUG(Dialogic::getVoiceApiLogger(), "dx_setevtmsk(" << m_hVoiceDev << ", 0x" << std::hex
                                                               << std::setw(8) << std::setfill('0') << mask << ")");
  if (dx_setevtmsk(m_hVoiceDev, mask) == -1) {
    QUORVEL_ERROR(getLogger(), "(DialogicVoiceDeviceImpl::setEventMask) Error "
                               "calling dx_setevtmsk on voice device "
                                   << m_hVoiceDev << " Error: " << lastError() << " State: " << getStateString());
    return false;
  }
  return true;
}

bool DialogicVoiceDeviceImpl::addToEventMask(unsigned bits) {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::addToEventMask");
  m_uiDxEventMask = m_uiDxEventMask.getValue() | bits;
  return setEventMask();
}

bool DialogicVoiceDeviceImpl::clearFromEventMask(unsigned bits) {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::clearFromEventMask");
  // Clears only the given bits: 0x0D with 0x04 cleared gives 0x09. Bits that are not set make no
  // difference.
  m_uiDxEventMask = m_uiDxEventMask.getValue() & ~bits;
  return setEventMask();
}

bool DialogicVoiceDeviceImpl::resetEventMask() {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::resetEventMask");
  // Drops all additions and removals since setDefaultEventMask, including a DTMF switch.
  m_uiDxEventMask = m_uiDxDefaultEventMask;
  return setEventMask();
}

bool DialogicVoiceDeviceImpl::enableDTMFNotification() {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::enableDTMFNotification");
  // DM_DIGITS and DM_DIGOFF are opposite requests, so one is removed as the other is set;
  // disableDTMFNotification does the reverse.
  m_uiDxEventMask = (m_uiDxEventMask.getValue() & ~static_cast<unsigned>(DM_DIGOFF)) | DM_DIGITS;
  if (!assertThat(isIdle(), "isIdle()", getLogger())) return false;
  return setEventMask();
}

bool DialogicVoiceDeviceImpl::disableDTMFNotification() {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::disableDTMFNotification");
  m_uiDxEventMask = (m_uiDxEventMask.getValue() & ~static_cast<unsigned>(DM_DIGITS)) | DM_DIGOFF;
  if (!setEventMask()) return false;
  // Digits already collected would otherwise stay in the channel's buffer and turn up in a later
  // digit read.
  if (dx_clrdigbuf(m_hVoiceDev) == -1) {
    QUORVEL_ERROR(getLogger(), "(DialogicVoiceDeviceImpl::disableDTMFNotification)"
                               "Error calling dx_clrdigbuf on voice device "
                                   << m_hVoiceDev << " Error: " << lastError() << " State: " << getStateString());
    return false;
  }
  return true;
}

bool DialogicVoiceDeviceImpl::getCallerID(std::string& callerId) const {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::getCallerID");
  unsigned char buffer[32] = {};
  // The reasons for a missing caller ID differ only in the log; the caller sees false in each
  // case, and callerId keeps its old value.
  if (dx_gtcallid(m_hVoiceDev, buffer) == -1) {
    const long error = ATDV_LASTERR(m_hVoiceDev);
    if (error == EDX_CLIDINFO)
      QUORVEL_DEBUG(getLogger(), "CALLERID: Not Available");
    else if (error == EDX_CLIDBLK)
      QUORVEL_DEBUG(getLogger(), "CALLERID: Blocked");
    else if (error == EDX_CLIDOOA)
      QUORVEL_DEBUG(getLogger(), "CALLERID: Out Of Area");
    else
      QUORVEL_DEBUG(getLogger(), "CALLERID: Unknown error: " << error);
    return false;
  }
  // The library writes a terminated text; the last byte stays a terminator.
  buffer[sizeof buffer - 1] = 0;
  const std::string text(reinterpret_cast<const char*>(buffer));
  // A successful query may still bring no text, which is treated as no caller ID.
  if (text.empty()) {
    QUORVEL_DEBUG(getLogger(), "CALLERID string is empty");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "CALLERID: " << text);
  callerId = text;
  return true;
}

bool DialogicVoiceDeviceImpl::buildTone(int toneId, const std::string& cdpText) {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::buildTone");
  // Ringback is the one tone that can be built here; any other id is reported as an assertion and
  // refused.
  if (toneId != kRingBackToneId) return assertThat(false, "false", getLogger());
  const char* name = "TONE_RINGBACK";
  if (!buildToneFromCDP(m_hVoiceDev, kRingBackToneId, name, cdpText)) {
    QUORVEL_ERROR(getLogger(), "Unable to build tone " << name << " from .cdp"
                                                       << " file on voice device " << m_hVoiceDev);
    return false;
  }
  return true;
}

bool DialogicVoiceDeviceImpl::addTones(const Dialogic::GTDHash& tones) {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::addTones");
  const Dialogic::VoiceDeviceH handle = getHandle();
  bool all = true;
  // addTone stands left of &&, so the remaining tones are still added after one fails, and the
  // result is true only if all succeeded.
  for (const auto& entry : tones) all = entry.second.addTone(handle) && all;
  return all;
}

// Puts the audio object's address where a file handle would go, which is how the user I/O
// functions can find it. The table holds a raw pointer and no reference, so the object must be
// kept alive separately. The table is a member because an asynchronous transfer outlives the call
// that started it.
DX_IOTT* DialogicVoiceDeviceImpl::transferTable(const AudioCallbackPtr& audio) {
  m_iott.io_fhandle = reinterpret_cast<intptr_t>(audio.get());
  return &m_iott;
}

DX_XPB* DialogicVoiceDeviceImpl::transferFormat(Media::Format::Type type) {
  // Set anew for each transfer, as the previous one may have used the other law. A type other than
  // pcma is treated as mu-law.
  m_xpb.wDataFormat = type == Media::Format::pcma ? DATA_FORMAT_ALAW : DATA_FORMAT_MULAW;
  return &m_xpb;
}

// Leaves m_bPlaybackActive for the caller to set after success, and does not look at
// m_bRecordActive; startPlayback does both.
bool DialogicVoiceDeviceImpl::startPlaybackCommon(const AudioCallbackPtr& audio) {
  if (!assertThat(!audio.isNull(), "! in_pAudioCallback.isNull()", getLogger())) return false;
  if (!assertThat(!m_bPlaybackActive, "!m_bPlaybackActive", getLogger())) return false;
  const Media::Format::Type type = audio->getPlaybackFormat();
  // The law is given twice, in the mode bits here and in the format block, and both come from the
  // same type so that they agree.
  const unsigned short mode = type == Media::Format::pcma ? kPlayModeALaw : kPlayModeMuLaw;
  if (!startFunction(TDX_PLAY, [&] {
        return dx_playiottdata(m_hVoiceDev, transferTable(audio), nullptr, transferFormat(type), mode);
      })) {
    QUORVEL_ERROR(getLogger(), "Error calling dx_playiottdata on voice device "
                                   << m_hVoiceDev << " Error " << lastError() << " State: " << getStateString());
    return false;
  }
  keepAudio(audio);
  return true;
}

bool DialogicVoiceDeviceImpl::startPlayback(const AudioCallbackPtr& audio) {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::startPlayback");
  if (!assertThat(!m_bRecordActive, "!m_bRecordActive", getLogger())) return false;
  if (!startPlaybackCommon(audio)) return false;
  m_bPlaybackActive = true;
  return true;
}

bool DialogicVoiceDeviceImpl::startRecord(const AudioCallbackPtr& audio) {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::startRecord");
  // Record and playback exclude each other here, since both would fill the same transfer table and
  // format block.
  if (!assertThat(!m_bRecordActive, "!m_bRecordActive", getLogger())) return false;
  if (!assertThat(!m_bPlaybackActive, "!m_bPlaybackActive", getLogger())) return false;
  if (!assertThat(!audio.isNull(), "!in_pAudioCallback.isNull()", getLogger())) return false;
  // Input AGC is chosen per record through the mode bits, so the value read by
  // configureCommonParams takes effect at the next start.
  const unsigned short mode = m_bInputAGC ? kRecordModeAGC : kRecordModeNoAGC;
  if (!startFunction(TDX_RECORD, [&] {
        return dx_reciottdata(m_hVoiceDev, transferTable(audio), nullptr, transferFormat(audio->getRecordFormat()),
                              mode);
      })) {
    QUORVEL_ERROR(getLogger(), "Error calling dx_reciottdata on voice device "
                                   << m_hVoiceDev << " Error " << lastError() << " State: " << getStateString());
    return false;
  }
  // The board goes on using the audio after this method returns, while the transfer table holds
  // only its address.
  keepAudio(audio);
  m_bRecordActive = true;
  return true;
}

// Asks for an asynchronous stop, so true means that the request was taken, not that the channel is
// already idle. The flag is cleared at that moment; after a failure it stays set and the stop can
// be tried again.
bool DialogicVoiceDeviceImpl::stop(bool& active, const char* what) {
  if (dx_stopch(m_hVoiceDev, EV_ASYNC) == -1) {
    QUORVEL_ERROR(getLogger(), "Error calling dx_stopch on voice device ("
                                   << what << ") " << m_hVoiceDev << " Error " << lastError()
                                   << " State: " << getStateString());
    return false;
  }
  active = false;
  return true;
}

bool DialogicVoiceDeviceImpl::stopPlayback() {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::stopPlayback");
  if (!assertThat(m_bPlaybackActive, "m_bPlaybackActive", getLogger())) return false;
  return stop(m_bPlaybackActive, "playback");
}

bool DialogicVoiceDeviceImpl::stopRecord() {
  TraceScope scope(getLogger(), "DialogicVoiceDeviceImpl::stopRecord");
  // dx_stopch names only the channel and not the kind of transfer, so this check is what keeps
  // stopRecord from ending a playback.
  if (!assertThat(m_bRecordActive, "m_bRecordActive", getLogger())) return false;
  return stop(m_bRecordActive, "record");
}

}  // namespace Quorvel
