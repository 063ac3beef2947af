// The channel's GlobalCall requests. Each is written on the GlobalCall API
// logger before it is issued; its immediate failure is logged here and
// answered false, and its outcome arrives later as a board event for the
// current state.
#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_set>

#include <ace/OS_NS_sys_time.h>

#include <quorvel/Assertion>
#include <quorvel/Parameter>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicDeviceManager.h"
#include "DialogicHelperMethods.h"

namespace Quorvel::Dialogic {

namespace {

constexpr const char* kNumRingKey = "quorvel.pstn.dialogic.gc_AcceptCall.numRing";
constexpr const char* kPhoneNumberKey = "pstn.out.phoneNumber";
constexpr int kCallRejected = 21;

const Logger& gcOperationsLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.ChannelImplBase");
  return *logger;
}

// Both ends belong to the band.
bool inSitBand(long value, long low, long high) { return value >= low && value <= high; }

// The user attribute of a line: a copy of its name that lives as long as the
// process. An event of the line can still be fetched by the board thread
// after the channel that opened it is gone (the stop destroys the channels on
// the task while the board thread runs on), and the board thread reads the
// name. One copy per name, so the configuration's names bound the memory.
char* lineUserAttribute(const char* name) {
  // Channels may be opened from different threads, so the shared set is changed only under this
  // lock.
  static std::mutex s_mutex;
  static auto* const s_names = new std::unordered_set<std::string>;
  const std::lock_guard<std::mutex> lock(s_mutex);
  // Elements of an unordered_set keep their address when it grows, so a pointer handed out earlier
  // stays valid. Inserting a known name returns the existing copy. The const is cast away for the
  // library's parameter type only: writing through the pointer would corrupt the set.
  return const_cast<char*>(s_names->insert(name).first->c_str());
}

}  // namespace

// Tells a request that came in the wrong call state from a real failure. acceptCall_i and
// answerCall_i log the first at debug level, the second as an error; both still answer false.
bool ChannelImplBase::isInvalidState(const GcErrorInfo& error) {
  return error.isValid() && (error.getValue() == EGC_INVSTATE || error.getValue() == EGC_ILLSTATE);
}

// Forgets the call direction and the pending wait of an earlier opening, then asks for the line.
// True means only that the request was taken: the opening is asynchronous and its result comes as
// an event. The event mask needs the line device, so it is set only once that is valid.
bool ChannelImplBase::open(const PSTNEvent& /*event*/) {
  TraceScope scope(getLogger(), "ChannelImplBase::open");
  m_eCallDirection = NO_CALL;
  m_bWaitCallIssued = false;
  m_lineDev = gcOpen(getName(), EV_ASYNC);
  return m_lineDev.valid() && setEventMask();
}

// Answers an empty value on failure, so callers must test valid() before using the line device.
Fallible<long> ChannelImplBase::gcOpen(const char* deviceName, int mode) {
  if (mode != EV_SYNC && mode != EV_ASYNC) {
    Assertion::report("(in_iMode == 0x0000) || (in_iMode == 0x8000)", getLogger(), QUORVEL_FILE, __LINE__);
    return Fallible<long>();
  }
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_OpenEx(" << deviceName << ")");
  LINEDEV lineDev = 0;
  // The device name is also the line's user attribute: the board thread
  // finds the channel of an event by it.
  if (gc_OpenEx(&lineDev, deviceName, mode, lineUserAttribute(deviceName)) != 0) {
    QUORVEL_ERROR(getLogger(), "Error opening Dialogic device " << deviceName << " " << GcErrorInfo());
    return Fallible<long>();
  }
  QUORVEL_DEBUG(getLogger(), "Dialogic channel " << deviceName << " has linedev " << lineDev);
  return static_cast<long>(lineDev);
}

// Answers true even when the mask is refused, because the channel works without the GCEV_DETECTED
// notice. The result of open therefore depends on the device alone.
bool ChannelImplBase::setEventMask() {
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_SetEvtMsk(m_lineDev, GCMSK_DETECTED, GCACT_ADDMSK)");
  if (gc_SetEvtMsk(m_lineDev.getValue(), GCMSK_DETECTED, GCACT_ADDMSK) != 0) {
    QUORVEL_INFO(getLogger(), "Failed to configure GCEV_DETECTED notification. This is benign.");
  }
  return true;
}

// A slot outside the range is still stored and only brings a warning: 4095 is accepted silently,
// while 4096 and -1 are reported.
void ChannelImplBase::setNetworkTimeSlot(long timeSlot) {
  m_lNetworkTimeSlot = timeSlot;
  QUORVEL_DEBUG(getLogger(), "ChannelImplBase::setNetworkTimeSlot : m_lNetworkTimeSlot=" << timeSlot);
  if (timeSlot < 0 || timeSlot > 4095) {
    QUORVEL_WARN(getLogger(), "Ctbus xmit timeslot for channel " << getName()
                                                                  << " is NOT in the [0,4095] range. Ctbus "
                                                                     "configuration problem?");
  }
}

bool ChannelImplBase::waitForCall_i() {
  TraceScope scope(getLogger(), "ChannelImplBase::waitForCall_i");
  // A wait already issued is not issued again, so repeated calls do no harm. The flag is set only
  // after the board took the request, which leaves a failed attempt free to be repeated. open and
  // reset_i clear it; clearCallData does not.
  if (m_bWaitCallIssued) return true;
  if (getDirection() == OUT) {
    QUORVEL_ERROR(getLogger(), "Cannot waitForCall() on an output channel");
    return false;
  }
  if (m_eCallDirection == OUTBOUND_CALL) {
    QUORVEL_ERROR(getLogger(), "invoking waitForCall during an OUTBOUND call");
    return false;
  }
  const long lineDev = m_lineDev.getValue();
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_WaitCall(" << lineDev << ", NULL, NULL, -1, EV_ASYNC)");
  if (gc_WaitCall(lineDev, nullptr, nullptr, -1, EV_ASYNC) != 0) {
    QUORVEL_ERROR(getLogger(), "Error waiting for call on line device " << lineDev << " " << GcErrorInfo());
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Waiting for call on line device " << lineDev);
  m_bWaitCallIssued = true;
  return true;
}

// Needs an inbound call with a valid call reference and a configuration that defines the number of
// rings. There is no built-in default: a missing parameter is logged and the call is not accepted.
// The ring type plays no part.
bool ChannelImplBase::acceptCall_i(RingType /*ringType*/) {
  TraceScope scope(getLogger(), "ChannelImplBase::acceptCall_i");
  if (getDirection() == OUT) {
    QUORVEL_ERROR(getLogger(), "Cannot acceptCall() on an output channel");
    return false;
  }
  if (m_eCallDirection == OUTBOUND_CALL) {
    QUORVEL_ERROR(getLogger(), "invoking acceptCall on an OUT call");
    return false;
  }
  if (!m_crn.valid()) {
    Assertion::report("m_crn.valid() != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_hConfig.isNull()) {
    Assertion::report("! m_hConfig.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  int rings = 0;
  if (!m_hConfig->getIntParameter(kNumRingKey, rings)) {
    Parameter::logUndefinedParameter(kNumRingKey, ParameterValue::INT_TYPE);
    return false;
  }
  const long crn = m_crn.getValue();
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_AcceptCall(" << crn << ", " << rings << ", EV_ASYNC)");
  if (gc_AcceptCall(crn, rings, EV_ASYNC) == 0) return true;
  // Taken directly after the failed request, before another GlobalCall call can replace the error
  // it describes.
  const GcErrorInfo error(crn);
  if (isInvalidState(error)) {
    QUORVEL_DEBUG(getLogger(), "DialogicBoardChannel::acceptCall"
                                   << " - Invalid state while calling gc_AcceptCall on line device "
                                   << m_lineDev.getValue() << " : " << error);
  } else {
    QUORVEL_ERROR(getLogger(),
                  "Error accepting call " << crn << " on line device " << m_lineDev.getValue() << " " << error);
  }
  return false;
}

// Has the same guards as acceptCall_i, but needs no configuration since the ring count is fixed at
// 0. True means the request was issued; the answer itself is confirmed by a later event.
bool ChannelImplBase::answerCall_i() {
  TraceScope scope(getLogger(), "ChannelImplBase::answerCall_i");
  if (getDirection() == OUT) {
    QUORVEL_ERROR(getLogger(), "Cannot answerCall() on an output channel");
    return false;
  }
  if (m_eCallDirection == OUTBOUND_CALL) {
    QUORVEL_ERROR(getLogger(), "invoking answerCall on an OUT call");
    return false;
  }
  if (!m_crn.valid()) {
    Assertion::report("m_crn.valid() != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const long crn = m_crn.getValue();
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_AnswerCall(" << crn << ", 0, EV_ASYNC)");
  if (gc_AnswerCall(crn, 0, EV_ASYNC) == 0) return true;
  const GcErrorInfo error(crn);
  if (isInvalidState(error)) {
    QUORVEL_DEBUG(getLogger(), "DialogicBoardChannel::answerCall"
                                   << " - Invalid state while calling gc_AnswerCall on line device "
                                   << m_lineDev.getValue() << " : " << error);
  } else {
    QUORVEL_ERROR(getLogger(),
                  "Error answering call " << crn << " on line device " << m_lineDev.getValue() << " " << error);
  }
  return false;
}

// Checks direction and phone number, prepares the make-call block, then issues the request. The
// call reference is stored only when the request was taken, so after a false answer m_crn stays as
// resetCRN left it.
bool ChannelImplBase::makeCall_i(const ParameterTrie& callParameters, const ACE_Time_Value& timeout) {
  TraceScope scope(getLogger(), "ChannelImplBase::makeCall_i");
  if (getDirection() == IN) {
    QUORVEL_ERROR(getLogger(), "Cannot makeCall() on an input channel");
    return false;
  }
  if (m_eCallDirection == INBOUND_CALL) {
    QUORVEL_ERROR(getLogger(), "invoking makeCall on an IN call");
    return false;
  }
  std::string number;
  if (!callParameters.getStringParameter(kPhoneNumberKey, number)) {
    QUORVEL_ERROR(getLogger(), "Call could not be made because the pstn.out.phoneNumber"
                                   << " out leg parameter is not defined. Set this paramter in all your"
                                   << " routing rules having " << "\"pstn\"" << " as the outbound interface");
    return false;
  }
  // The reference of an earlier call must go before the new attempt; otherwise a failure below
  // would leave the old one looking like this call's.
  resetCRN();
  // The library takes whole seconds, so the time-out is rounded to the nearest: 30.5 s becomes 31
  // and 30.499999 s becomes 30. The value max_time, which stands for no limit, is passed as 0 and
  // kept out of the conversion to int.
  int seconds = 0;
  if (timeout != ACE_Time_Value::max_time) {
    seconds = static_cast<int>(timeout.sec()) + (timeout.usec() > 499999 ? 1 : 0);
  }
  const long lineDev = m_lineDev.getValue();
  // A block that cannot be filled as the leg asks would place another call.
  const Fallible<GC_MAKECALL_BLK*> block = gcMakeCallSetup(callParameters);
  // This tests whether the setup succeeded, not whether there is a block: a valid result may hold
  // a null pointer, which is passed on to gc_MakeCall.
  if (!block.valid()) {
    QUORVEL_ERROR(getLogger(), "Call not made on line device " << lineDev << ": its make-call block could not be set up");
    return false;
  }
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_MakeCall(" << lineDev << ", &crn, " << number
                                                      << ", gcMakeCallSetup(in_config), " << seconds << ", EV_ASYNC)");
  // Set before the request, so it is also true for a call that fails at once. clearCallData takes
  // it back.
  m_bMakeCallIssued = true;
  CRN crn = 0;
  const int rv = gc_MakeCall(lineDev, &crn, number.c_str(), block.getValue(), seconds, EV_ASYNC);
  if (rv != 0) {
    QUORVEL_DEBUG(getGlobalCallLogger(), "gc_MakeCall failed synchronously with rv = " << rv << " on linedev " << lineDev);
    QUORVEL_DEBUG(getLogger(), "gc_MakeCall failed synchronously with rv = " << rv << " on linedev " << lineDev);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Assigned crn for the out call : 0x" << std::hex << crn << std::dec);
  // The clock starts when the request is taken. The connect time is zeroed so that a value from
  // the previous call is not read as this one's.
  m_makeCallTime = ACE_OS::gettimeofday();
  m_connectTime = ACE_Time_Value::zero;
  m_crn = static_cast<long>(crn);
  return true;
}

// Succeeds with no block: the value is valid and the pointer inside it is null. An empty Fallible
// would instead make makeCall_i give up.
Fallible<GC_MAKECALL_BLK*> ChannelImplBase::gcMakeCallSetup(const ParameterTrie& /*callParameters*/) {
  return static_cast<GC_MAKECALL_BLK*>(nullptr);
}

// Asks the library how the current call was connected. Without a call reference, or when the query
// fails, the answer is UNKNOWN_CONNECT, so the caller gets no separate sign of an error.
Call::ConnectionType ChannelImplBase::gcGetCallInfoConnType() {
  TraceScope scope(getLogger(), "ChannelImplBase::gcGetCallInfoConnType");
  if (!m_crn.valid()) {
    Assertion::report("m_crn.valid() != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return Call::UNKNOWN_CONNECT;
  }
  const long crn = m_crn.getValue();
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_GetCallInfo(" << crn << ", CONNECT_TYPE, &cConnectType)");
  char connectType = 0;
  if (gc_GetCallInfo(crn, CONNECT_TYPE, &connectType) != 0) {
    QUORVEL_WARN(getLogger(), "gc_GetCallInfo failed on CONNECT_TYPE for channel " << getName());
    return Call::UNKNOWN_CONNECT;
  }
  // The byte is converted to the enumeration without a range check, so the value relies on the
  // library's numbering matching Call::ConnectionType.
  const auto type = static_cast<Call::ConnectionType>(connectType);
  QUORVEL_DEBUG(getLogger(), "CONNECT_TYPE = " << static_cast<int>(connectType) << " : "
                                               << Call::getConnectionTypeString(type));
  return type;
}

// Issues the drop and, for an inbound call that refuses it, answers the call first and tries
// again. False means that there was no call reference or that the answer failed too.
bool ChannelImplBase::dropCall_i(int cause) {
  // With the override on, any cause but normal clearing is replaced: 17 is sent as 21, while
  // normal clearing goes out unchanged.
  if (m_bOverrideCauseCode && cause != kNormalClearing) cause = kCallRejected;
  if (!m_crn.valid()) {
    Assertion::report("m_crn.valid()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const long crn = m_crn.getValue();
  // Kept as a lambda because the drop may be tried twice. It captures by reference and is defined
  // after the override, so both tries send the final cause.
  const auto drop = [&] {
    QUORVEL_DEBUG(getGlobalCallLogger(),
                  "gc_DropCall(" << std::hex << crn << ", " << cause << std::dec << ", EV_ASYNC)");
    if (gc_DropCall(crn, cause, EV_ASYNC) == 0) return true;
    QUORVEL_DEBUG(getLogger(), "Error dropping call " << crn << " on line device " << m_lineDev.getValue() << " "
                                                      << GcErrorInfo(crn));
    return false;
  };
  if (drop()) return true;
  // The state waits for the completion of an outbound drop, or its time-out.
  if (m_eCallDirection != INBOUND_CALL) return true;
  // Some protocols refuse to drop an inbound call that was never answered.
  QUORVEL_DEBUG(getLogger(), "Was unabled to drop the call "
                                 << "(unsupported in some protocols). Trying to answer the call before"
                                 << " dropping it");
  // Synchronous, unlike the other requests here: the call has to be answered before the second
  // drop is issued. The calling thread waits meanwhile.
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_AnswerCall(" << crn << ", 0, EV_SYNC)");
  if (gc_AnswerCall(crn, 0, EV_SYNC) != 0) {
    QUORVEL_ERROR(getLogger(),
                  "Error answering call " << crn << " on line device " << m_lineDev.getValue() << " "
                                          << GcErrorInfo(crn));
    return false;
  }
  // A second refusal is only logged; the method still answers true, as it does for an outbound
  // call.
  drop();
  return true;
}

// The failure kind does not reach the network: the cause is always normal clearing, which the
// override in the other overload leaves alone.
bool ChannelImplBase::dropCall_i(const ConnectionFailureType& /*failure*/) { return dropCall_i(kNormalClearing); }

// Resets the line and forgets the current call. A real error returns before the local data is
// touched, so the call reference, direction and wait flag still describe the line as it was.
bool ChannelImplBase::reset_i() {
  const long lineDev = m_lineDev.getValue();
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_ResetLineDev(" << lineDev << ", EV_ASYNC)");
  if (gc_ResetLineDev(lineDev, EV_ASYNC) != 0) {
    const GcErrorInfo error;
    // EGC_ILLSTATE is tolerated: it is logged, and the local data is cleared as after a successful
    // request. An error without valid information counts as real.
    if (!error.isValid() || error.getValue() != EGC_ILLSTATE) {
      QUORVEL_ERROR(getLogger(), "Error (ChannelImplBase::reset_i) invoking gc_ResetLineDev for "
                                     << "lineDev " << lineDev << " " << error);
      return false;
    }
    QUORVEL_DEBUG(getLogger(), "ChannelImplBase::reset_i"
                                   << " - Invalid state while calling gc_ResetLineDev on line device " << lineDev
                                   << " " << error);
  }
  // Clearing the wait flag lets the next waitForCall_i issue a new gc_WaitCall after the reset.
  resetCRN();
  m_eCallDirection = NO_CALL;
  m_bWaitCallIssued = false;
  return true;
}

bool ChannelImplBase::close_i() {
  // Stopped on the device before the device goes: the board closes the
  // static devices before the channels are deleted.
  m_hDisconnectToneDetector.reset();
  releaseStaticOrFixedMediaDevice();
  // Must come before gcClose, which empties m_lineDev on success; the device manager could not be
  // told the number afterwards.
  getDeviceManager().notifyChannelClose(m_lineDev.getValue(), getName());
  return gcClose(m_lineDev);
}

// Empties the caller's value only when the board closed the line, so after a failure the device
// number is still there. The value must be valid on entry.
bool ChannelImplBase::gcClose(Fallible<long>& lineDev) {
  const long value = lineDev.getValue();
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_Close(" << value << ")");
  if (gc_Close(value) != 0) {
    QUORVEL_ERROR(getLogger(), "Error closing line device " << value << " " << getLastGlobalCallError());
    return false;
  }
  lineDev = Fallible<long>();
  return true;
}

// Loads a parameter file onto an open line and answers whether the library took it. On failure the
// library's own reason is logged beside the GlobalCall error.
bool ChannelImplBase::loadDxParm(const char* file, long lineDev) {
  TraceScope scope(gcOperationsLogger(), "loadDxParm");
  QUORVEL_DEBUG(getGlobalCallLogger(),
                "gc_LoadDxParm(" << lineDev << ", " << file << ", l_strMsgBuffer, MSG_BUFFER_SIZE)");
  // Zeroed so that the log line below reads an empty text if the library fails without writing a
  // reason.
  char message[1024] = {};
  if (gc_LoadDxParm(lineDev, file, message, sizeof message) == 0) return true;
  QUORVEL_ERROR(gcOperationsLogger(), "gc_LoadDxParm(linedev=" << lineDev << ") Failed loading"
                                                               << " file " << file << " reason: " << message << ". "
                                                               << GcErrorInfo());
  return false;
}

// Reads frequency and duration of the first two tones from the voice device and lets
// classifySITTones judge them. A reading of 0 means the tone was not measured, and the result is
// then the unknown SIT kind without asking for the rest.
ConnectionFailureType ChannelImplBase::getSITFailureTypeFromTones(long voiceDevice) const {
  const int device = static_cast<int>(voiceDevice);
  QUORVEL_LOG(getVoiceApiLogger(), ::Quorvel::TRACE, "ATDX_FRQHZ(" << voiceDevice << ")");
  // The order matters: the readings are later passed on by index as frequency 1, duration 1,
  // frequency 2, duration 2.
  const struct {
    long (*query)(int);
    const char* assertion;
  } queries[] = {{ATDX_FRQHZ, "lFreq1!=0"}, {ATDX_FRQDUR, "lDur1!=0"}, {ATDX_FRQHZ2, "lFreq2!=0"},
                 {ATDX_FRQDUR2, "lDur2!=0"}};
  long readings[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    readings[i] = queries[i].query(device);
    if (readings[i] == 0) {
      Assertion::report(queries[i].assertion, getLogger(), QUORVEL_FILE, __LINE__);
      return ConnectionFailureType(SIT_UNKNOWN_CONN_FAILURE);
    }
  }
  // Durations come in units of 10 ms, which is why a literal 0 is printed after them: a reading of
  // 38 appears as 380ms.
  QUORVEL_DEBUG(getLogger(), "SIT detected: freq1 = " << readings[0] << "Hz, duration = " << readings[1]
                                                     << "0ms ; freq2 = " << readings[2] << "Hz, duration = "
                                                     << readings[3] << "0ms");
  return ConnectionFailureType(classifySITTones(readings[0], readings[1], readings[2], readings[3]));
}

// Each tone is put into a low or a high band, and the pair of bands names the failure. With short
// durations, 985 and 1428 Hz give no circuit, 914 and 1371 Hz operator intercept, 985 and 1371 Hz
// vacant circuit, and 914 and 1428 Hz reorder.
ConnectionFailureEnum ChannelImplBase::classifySITTones(long freq1, long dur1, long freq2, long dur2) {
  // The limit is in the same 10 ms units, so 500 means five seconds; a tone that long is not
  // classified.
  if (dur1 >= 500 || dur2 >= 500) return SIT_UNKNOWN_CONN_FAILURE;
  // The bands do not touch: 950 Hz for the first tone and 1400 Hz for the second fall between them
  // and end as unknown.
  const bool highFirst = inSitBand(freq1, 951, 999);
  const bool lowFirst = inSitBand(freq1, 891, 949);
  const bool highSecond = inSitBand(freq2, 1401, 1449);
  const bool lowSecond = inSitBand(freq2, 1326, 1399);
  if (highFirst && highSecond) return SIT_NO_CIRCUIT_FOUND_CONN_FAILURE;
  if (lowFirst && lowSecond) return SIT_OPERATOR_INTERCEPT_CONN_FAILURE;
  if (highFirst && lowSecond) return SIT_VACANT_CIRCUIT_CONN_FAILURE;
  if (lowFirst && highSecond) return SIT_REORDER_CONN_FAILURE;
  return SIT_UNKNOWN_CONN_FAILURE;
}

// Returns the per-call data to its starting values so that nothing carries over into the next
// call. The line device and m_bWaitCallIssued belong to the line rather than the call and are left
// alone. A new per-call field should be reset here too.
void ChannelImplBase::clearCallData() {
  resetCRN();
  m_eCallDirection = NO_CALL;
  m_dropFailure = Fallible<ConnectionFailureType>();
  setEarlyMediaMode(INVALID);
  m_strANI = Fallible<std::string>();
  m_strDNIS = Fallible<std::string>();
  m_bCPAResultReported = false;
  m_bDelayedHangupPending = false;
  m_bCPARequested = false;
  m_bMakeCallIssued = false;
  m_bAnsweringMachineDetected = false;
}

// Both values are set together, so a release never pairs the report choice of one request with the
// following state of another.
void ChannelImplBase::setReleaseOutcome(bool reportCallDropped, const char* stateAfterRelease) {
  m_bReportCallDropped = reportCallDropped;
  m_strStateAfterRelease = stateAfterRelease;
}

// Gives the queue as text, for callers that need a string rather than a stream; writeEventQueue
// does the formatting.
std::string ChannelImplBase::getEventQueueListing() const {
  std::ostringstream listing;
  writeEventQueue(listing);
  return listing.str();
}

}  // namespace Quorvel::Dialogic
