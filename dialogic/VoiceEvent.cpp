/*
 * Narrows SRL events to the voice ones and translates a finished call-progress analysis into a
 * connection type or a failure reason. One table of type numbers decides both the printed name and
 * validity: a type without a name is not a voice event. onTDX_CALLP asks the voice library about
 * the event's device, first for the termination code and then, for a connect, an intercept or a
 * fax tone, for the detail through a helper.
 */
#include "VoiceEvent.h"

#include <cstring>

#include <dlgsim/dx.h>

#include <quorvel/Logger>
#include <quorvel/TraceScope>

#include "DialogicBuild.h"
#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

// Doubles as the marker for an unknown type: isValid and initFrom compare names with this text, so
// no table entry may carry it.
constexpr const char* kUnknownVoiceEvent = "???VoiceEvent?";
constexpr const char* kCallpScope = "Dialogic::VoiceEvent::onTDX_CALLP";

struct TdxName {
  long value;
  const char* name;
  // Such a type counts as unknown unless kHmp200Build is set, so the same event can be valid in
  // one build and invalid in another.
  bool hmpOnly;
};

constexpr TdxName kTdxNames[] = {
    {0x81, "TDX_PLAY", false},           {0x82, "TDX_RECORD", false},
    {0x83, "TDX_GETDIG", false},         {0x84, "TDX_DIAL", false},
    {0x85, "TDX_CALLP", false},          {0x86, "TDX_CST", false},
    {0x87, "TDX_SETHOOK", false},        {0x88, "TDX_WINK", false},
    {0x89, "TDX_ERROR", false},          {0x8A, "TDX_PLAYTONE", false},
    {0x8B, "TDX_GETR2MF", false},        {0x8C, "TDX_BARGEIN", false},
    {0x8D, "TDX_NOSTOP", false},         {0x90, "TDX_TXDATA", false},
    {0x91, "TDX_RXDATA", false},         {0x92, "TDX_CACHEPROMPT", true},
    {0x93, "TDX_UNDERRUN", true},        {0x94, "TDX_LOWWATER", true},
    {0x95, "TDX_HIGHWATER", true},       {0x96, "TDX_QUERYTONE", true},
    {0x97, "TDX_QUERYTONE_FAIL", true},  {0x98, "TDX_DELETETONE", true},
    {0x99, "TDX_DELETETONE_FAIL", true}, {0x9A, "TDX_CREATETONE", true},
    {0x9B, "TDX_CREATETONE_FAIL", true}, {0x9C, "TDX_VAD", true},
    {0x9D, "TDX_LISTEN", true},          {0x9E, "TDX_UNLISTEN", true},
    {0x9F, "TDX_LISTEN_FAIL", true},     {0xA0, "TDX_UNLISTEN_FAIL", true},
    {0xEE, "DX_ATOMIC_ERR", false},
};

// The function-local static is built on first use and so does not depend on the order in which
// globals are initialised.
const Logger& callpScopeLogger() {
  static const Logger logger("quorvel.pstn.dialogic.VoiceEvent");
  return logger;
}

// A digital connect is an expected answer and gives UNKNOWN_CONNECT silently; a code outside the
// list is logged and gives NOTENABLED_CONNECT.
Call::ConnectionType connTypeOf(int device) {
  switch (ATDX_CONNTYPE(device)) {
    case CON_CAD: return Call::CAD_CONNECT;
    case CON_LPC: return Call::LPC_CONNECT;
    case CON_PVD: return Call::PVD_CONNECT;
    case CON_PAMD: return Call::PAMD_CONNECT;
    case CON_DIGITAL: return Call::UNKNOWN_CONNECT;
    default:
      QUORVEL_ERROR(getVoiceApiLogger(),
                    kCallpScope << " : ATDX_CONNTYPE returned an unexpected value : " << ATDX_CONNTYPE(device));
      return Call::NOTENABLED_CONNECT;
  }
}

// Used for CR_CEPT. The interlata tones fold into the same reasons as their plain forms, and an
// unlisted tone is logged and treated like TID_SIT_ANY, so the caller gets a reason in each case.
ConnectionFailureEnum sitFailureOf(int device) {
  switch (ATDX_CRTNID(device)) {
    case TID_SIT_NC:
    case TID_SIT_NC_INTERLATA: return SIT_NO_CIRCUIT_FOUND_CONN_FAILURE;
    case TID_SIT_IC: return SIT_OPERATOR_INTERCEPT_CONN_FAILURE;
    case TID_SIT_VC: return SIT_VACANT_CIRCUIT_CONN_FAILURE;
    case TID_SIT_RO:
    case TID_SIT_RO_INTERLATA: return SIT_REORDER_CONN_FAILURE;
    case TID_SIT_ANY: return SIT_UNKNOWN_CONN_FAILURE;
    case TID_SIT_IO: return SIT_INEFFECTIVE_OTHER_CONN_FAILURE;
    default:
      QUORVEL_ERROR(getVoiceApiLogger(),
                    kCallpScope << " : ATDX_CRTNID returned an unexpected value : " << ATDX_CRTNID(device));
      return SIT_UNKNOWN_CONN_FAILURE;
  }
}

Call::ConnectionType faxConnTypeOf(int device) {
  switch (ATDX_CRTNID(device)) {
    case TID_FAX1: return Call::FAX1_CONNECT;
    case TID_FAX2: return Call::FAX2_CONNECT;
    default:
      QUORVEL_ERROR(getVoiceApiLogger(),
                    kCallpScope << " : ATDX_CRTNID returned an unexpected value : " << ATDX_CRTNID(device));
      // An unlisted tone still yields a connection type, because the termination code has already
      // said that a fax answered.
      return Call::FAX1_CONNECT;
  }
}

void debugLine(const char* term) { QUORVEL_DEBUG(getVoiceApiLogger(), kCallpScope << " : " << term); }

}  // namespace

const char* VoiceEvent::getTypeString(int type) {
  for (const TdxName& entry : kTdxNames) {
    if (entry.value == type) return (!entry.hmpOnly || kHmp200Build) ? entry.name : kUnknownVoiceEvent;
  }
  return kUnknownVoiceEvent;
}

bool VoiceEvent::isValid() const {
  // The type is tested first, so that getValue is not read from a failed one.
  return getType().valid() && std::strcmp(getTypeString(static_cast<int>(getType().getValue())), kUnknownVoiceEvent) != 0;
}

bool VoiceEvent::initialize() {
  // isValid judges the type that the base class has just read, which also turns away SRL events
  // outside the table.
  SRLEvent::initialize();
  return isValid();
}

bool VoiceEvent::initFrom(const SRLEvent& source) {
  // Tested before the assignment, so a refused source leaves this event as it was.
  if (source.getType().failed() ||
      std::strcmp(getTypeString(static_cast<int>(source.getType().getValue())), kUnknownVoiceEvent) == 0) {
    return false;
  }
  SRLEvent::operator=(source);
  return true;
}

void VoiceEvent::onTDX_CALLP(Fallible<ConnectionFailureType>& out_failure,
                             Fallible<Call::ConnectionType>& out_connType) const {
  TraceScope scope(callpScopeLogger(), kCallpScope);
  const int device = static_cast<int>(getDevice().getValue());
  // Both outputs are cleared first, so nothing survives from an earlier call. At most one is then
  // filled: the type for CR_CNCT and CR_FAXTONE, the failure for the other named codes, neither
  // for an unexpected one.
  out_failure = Fallible<ConnectionFailureType>();
  out_connType = Fallible<Call::ConnectionType>();
  const auto fail = [&](ConnectionFailureEnum reason) { out_failure = ConnectionFailureType(reason); };
  switch (ATDX_CPTERM(device)) {
    case CR_BUSY: debugLine("CR_BUSY"); fail(BUSY_CONN_FAILURE); break;
    case CR_NOANS: debugLine("CR_NOANS"); fail(NO_ANSWER_CONN_FAILURE); break;
    case CR_NORB: debugLine("CR_NORB"); fail(NO_RINGBACK_CONN_FAILURE); break;
    case CR_CNCT: debugLine("CR_CNCT"); out_connType = connTypeOf(device); break;
    case CR_CEPT: debugLine("CR_CEPT"); fail(sitFailureOf(device)); break;
    case CR_STOPD: debugLine("CR_STOPD"); fail(CALL_PROGRESS_STOPPED_CONN_FAILURE); break;
    case CR_NODIALTONE: debugLine("CR_NODIALTONE"); fail(NO_DIALTONE_CONN_FAILURE); break;
    // Log watchers match on this line as it has always been written.
    case CR_FAXTONE: debugLine("CR_NOFAXTONE"); out_connType = faxConnTypeOf(device); break;
    // An analysis error gives the caller the same reason as a stopped analysis; only the debug
    // line tells them apart.
    case CR_ERROR: debugLine("CR_ERROR"); fail(CALL_PROGRESS_STOPPED_CONN_FAILURE); break;
    default:
      QUORVEL_ERROR(getVoiceApiLogger(),
                    kCallpScope << ": ATDX_CPTERM() : unexpected return value : " << ATDX_CPTERM(device));
      break;
  }
}

std::ostream& VoiceEvent::write(std::ostream& os) const {
  if (getType().valid()) os << getTypeString(static_cast<int>(getType().getValue())) << ' ';
  return SRLEvent::write(os);
}

}  // namespace Quorvel::Dialogic
