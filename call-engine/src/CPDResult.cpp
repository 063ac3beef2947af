/*
 * Turns the outcome of a call attempt into a short fixed text, and an answer's text back into its
 * value. A failure that carries an ISDN cause is worded from that cause, an overload gets one
 * fixed text, and other failures go by their enum value. Answers use one table in both directions,
 * while failure texts cannot be parsed back. The returned texts are string literals, so callers
 * must not free them and may keep the pointers.
 */
#include <quorvel/CPDResult>

#include <strings.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/IsdnConnectionFailureType>
#include <quorvel/OverloadConnectionFailureType>

QUORVEL_FILE_LOGGER(cpdResultLogger, "quorvel.calleng.CPDResult")

namespace Quorvel::Call {

namespace {

// Shared by the enum and the ISDN switch, so that the same kind of failure reads alike whichever
// way it was reported.
const char* const s_szBusy = "Busy";
const char* const s_szReject = "Reject";
const char* const s_szNoAnswer = "No-Answer";
const char* const s_szInvalidNumber = "Invalid-Number";
const char* const s_szServiceUnavailable = "Service-Unavailable";
// For failures only; an answer without a text reads "Unknown" instead.
const char* const s_szUnknownResult = "???";

// The texts of the answers that have one; each parses back to its value.
const struct {
  // Must stay unique regardless of case, since parsing takes the first row that matches.
  const char* text;
  ConnectionType type;
} s_answerTexts[] = {
    {"CPD Not Enabled", NOTENABLED_CONNECT},
    {"Voice", PVD_CONNECT},
    {"Answering-Machine", PAMD_CONNECT},
    {"Dropped", DISCARDED_CONNECT},
    {"Fax", FAX1_CONNECT},
};

}  // namespace

// Several reasons can share one text, so the reason cannot be recovered from it: a missing dial
// tone and a server shutting down both read "Service-Unavailable".
const char* getCPDResultString(ConnectionFailureEnum reason) {
  switch (reason) {
    case BUSY_CONN_FAILURE: return s_szBusy;
    case NO_RESOURCE_CONN_FAILURE: return "All-Trunks-Busy";
    case REJECT_CONN_FAILURE: return s_szReject;
    case NO_ANSWER_CONN_FAILURE: return s_szNoAnswer;
    case INVALID_NUMBER_CONN_FAILURE:
    case NO_MATCHING_RULE_CONN_FAILURE: return s_szInvalidNumber;
    case PHYSICAL_LINK_CONN_FAILURE:
    case SERVER_SHUTTING_DOWN_CONN_FAILURE:
    case NO_DIALTONE_CONN_FAILURE: return s_szServiceUnavailable;
    case GLARE_CONN_FAILURE: return "Glare";
    case NO_RINGBACK_CONN_FAILURE: return "Server-Timeout";
    case CALL_PROGRESS_STOPPED_CONN_FAILURE: return "CPD-Stopped";
    case PSTN_PROTOCOL_CONN_FAILURE: return "PSTN-Protocol-Failure";
    case SIT_NO_CIRCUIT_FOUND_CONN_FAILURE: return "Sit-No-Circuit";
    case SIT_OPERATOR_INTERCEPT_CONN_FAILURE: return "Sit-Intercept";
    case SIT_VACANT_CIRCUIT_CONN_FAILURE: return "Sit-Vacant";
    case SIT_REORDER_CONN_FAILURE: return "Sit-Reorder";
    case SIT_INEFFECTIVE_OTHER_CONN_FAILURE: return "Sit-Ineffective-Other";
    case SIT_UNKNOWN_CONN_FAILURE: return "Sit-Unknown";
    default: return s_szUnknownResult;
  }
}

const char* getCPDResultString(ConnectionType type) {
  // The round trip loses the difference: FAX2_CONNECT gives "Fax", which parses to FAX1_CONNECT.
  if (type == FAX2_CONNECT) type = FAX1_CONNECT;   // both read "Fax"
  for (const auto& answer : s_answerTexts) {
    if (answer.type == type) return answer.text;
  }
  return "Unknown";
}

const char* getCPDResultString(PSTN::ISDN::Q931CauseValue cause) {
  using namespace PSTN::ISDN;
  switch (cause) {
    case Q931_CAUSE_UNASSIGN_NUM:
    case Q931_CAUSE_NO_TRANS_ROUTE:
    case Q931_CAUSE_NO_DEST_ROUTE:
    case Q931_CAUSE_NUMBER_CHANGED:
    case Q931_CAUSE_NONSEL_USER_CLEAR:
    case Q931_CAUSE_BAD_NUMBER: return s_szInvalidNumber;
    case Q931_CAUSE_TOO_MANY_DIGITS:
    case Q931_CAUSE_REJECTED:
    case Q931_CAUSE_FAC_REJECTED:
    case Q931_CAUSE_BEARER_UNAUTH:
    case Q931_CAUSE_BEARER_UNIMPL:
    case Q931_CAUSE_CHAN_UNIMPL:
    case Q931_CAUSE_FAC_UNIMPL:
    case Q931_CAUSE_RESTRICT_DIG_ONLY:
    case Q931_CAUSE_SVC_UNIMPL:
    case Q931_CAUSE_BAD_DIGIT:
    case Q931_CAUSE_INVALID_MSG:
    case Q931_CAUSE_NO_MAND_IE:
    case Q931_CAUSE_BAD_MSG:
    case Q931_CAUSE_BAD_STATE:
    case Q931_CAUSE_IE_UNIMPL:
    case Q931_CAUSE_BAD_IE: return s_szReject;
    case Q931_CAUSE_USER_BUS: return s_szBusy;
    case Q931_CAUSE_NO_RESPONSE:
    case Q931_CAUSE_NO_ANSWER:
    // An unspecified normal clearing counts as no answer, not as an unknown result.
    case Q931_CAUSE_NORMAL_UNSPEC: return s_szNoAnswer;
    case Q931_CAUSE_NO_CHANNEL:
    case Q931_CAUSE_NET_OUT_ORDER:
    case Q931_CAUSE_TEMP_FAILURE:
    case Q931_CAUSE_CONGESTED:
    case Q931_CAUSE_RESOURCE_UNAVAIL:
    case Q931_CAUSE_BEARER_UNAVAIL:
    case Q931_CAUSE_SVC_UNAVAIL:
    case Q931_CAUSE_INCOMP_DEST: return s_szServiceUnavailable;
    case Q931_CAUSE_INVALID_VAL:
    case Q931_CAUSE_NORMAL_CLEARING:
      // No failure has these causes.
      QUORVEL_ASSERT_LOG(false, cpdResultLogger());
      return s_szUnknownResult;
    // A cause not listed above gets the same text as the two before it, but without the assertion.
    default: return s_szUnknownResult;
  }
}

const char* getCPDResultString(const ConnectionFailureType& failure) {
  // Tested first because the cause is more specific than the enum value. A null implementation
  // makes the cast yield null, so such a failure falls through to the checks below.
  if (const auto* isdn = dynamic_cast<const PSTN::ISDN::IsdnConnectionFailureType*>(failure.getImpl())) {
    return getCPDResultString(isdn->getValue());
  }
  // The gateway's own lack of room, not the far end's trunks.
  if (isOverload(failure)) return s_szServiceUnavailable;
  // A NO_RESOURCE_CONN_FAILURE that is not an overload gets here and reads "All-Trunks-Busy".
  return getCPDResultString(failure.getValue());
}

// Matches the whole text in any case: "voice" gives PVD_CONNECT, but "Voice " with a trailing
// space gives an empty result, as do null and failure texts such as "Busy".
Fallible<ConnectionType> parseCPDResult(const char* text) {
  // Has to come before the loop, as strcasecmp must not be given null.
  if (text == nullptr) return {};
  for (const auto& answer : s_answerTexts) {
    if (strcasecmp(text, answer.text) == 0) return answer.type;
  }
  return {};
}

}  // namespace Quorvel::Call
