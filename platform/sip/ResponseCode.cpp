/*
 * Maps call outcomes to SIP status codes, and status codes to the body and subscription state of a
 * NOTIFY. A failure kind goes through codeOf to its status, and the NOTIFY overload for failures
 * passes that status on to the one for plain numbers, which adds a reason phrase from reasonOf.
 */
#include <string>

#include "sip/Sip.h"

namespace Quorvel::Sip {

namespace {

// Follows the ISUP mapping of RFC 3398 where the kind names a PSTN cause.
unsigned codeOf(ConnectionFailureEnum kind) {
  // Several kinds share a status, so a kind cannot be told from its code: an invalid number and a
  // vacant circuit both give 404.
  switch (kind) {
    case BUSY_CONN_FAILURE: return 486;
    case NO_RESOURCE_CONN_FAILURE: return 503;
    case REJECT_CONN_FAILURE: return 603;
    case NO_ANSWER_CONN_FAILURE: return 480;
    case INVALID_NUMBER_CONN_FAILURE: return 404;
    case NO_MATCHING_RULE_CONN_FAILURE: return 404;
    case PHYSICAL_LINK_CONN_FAILURE: return 502;
    case SERVER_SHUTTING_DOWN_CONN_FAILURE: return 503;
    case GLARE_CONN_FAILURE: return 503;
    case NO_DIALTONE_CONN_FAILURE: return 503;
    case NO_RINGBACK_CONN_FAILURE: return 480;
    case CALL_PROGRESS_STOPPED_CONN_FAILURE: return 480;
    case PSTN_PROTOCOL_CONN_FAILURE: return 502;
    case SIT_NO_CIRCUIT_FOUND_CONN_FAILURE: return 503;
    case SIT_OPERATOR_INTERCEPT_CONN_FAILURE: return 404;
    case SIT_VACANT_CIRCUIT_CONN_FAILURE: return 404;
    case SIT_REORDER_CONN_FAILURE: return 503;
    case SIT_INEFFECTIVE_OTHER_CONN_FAILURE: return 503;
    case TRANSFER_LEG_A_HUNGUP_CONN_FAILURE: return 487;
    case UNDEF_CONN_FAILURE:
    case SIT_UNKNOWN_CONN_FAILURE:
    case UNKNOWN_CONN_FAILURE: return 500;
  }
  // Reached by a number cast to the enum that matches no label, such as -1.
  return 500;
}

// The sipfrag needs a reason phrase: the usual one, else one for the class.
const char* reasonOf(unsigned code) {
  switch (code) {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 181: return "Call Is Being Forwarded";
    case 182: return "Queued";
    case 183: return "Session Progress";
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 480: return "Temporarily Unavailable";
    case 484: return "Address Incomplete";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 500: return "Server Internal Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Server Time-out";
    case 600: return "Busy Everywhere";
    case 603: return "Decline";
    case 604: return "Does Not Exist Anywhere";
    // Codes without a phrase of their own, such as 405, go on to the class table.
    default: break;
  }
  static const char* const byClass[] = {"Provisional", "Success", "Redirection", "Client Error", "Server Error",
                                        "Global Failure"};
  // The hundreds digit picks the entry: 405 / 100 - 1 is 3, "Client Error". The code must lie in
  // 100 to 699, which getNotifyData checks before it calls.
  return byClass[code / 100 - 1];
}

}  // namespace

unsigned getResponseCode(Call::ConnectionType type) {
  switch (type) {
    case Call::NOTENABLED_CONNECT:
    case Call::CAD_CONNECT:
    case Call::LPC_CONNECT:
    case Call::PVD_CONNECT:
    case Call::PAMD_CONNECT:
    case Call::INPROGRESS_CONNECT:
    case Call::UNKNOWN_CONNECT:
    case Call::FAX1_CONNECT:
    case Call::FAX2_CONNECT: return 200;
    case Call::DISCARDED_CONNECT: return 480;
  }
  // No label matched: the value came from a cast and names no listed detection result.
  return 500;
}

unsigned getResponseCode(const ConnectionFailureType& failure) { return codeOf(failure.getValue()); }

bool getNotifyData(unsigned statusCode, NotifyData& data) {
  // This bound also protects the class table in reasonOf: 700 would index entry 6 of six, and 99
  // would wrap below zero.
  if (statusCode < 100 || statusCode > 699) return false;
  data.sipfrag = "SIP/2.0 " + std::to_string(statusCode) + ' ' + reasonOf(statusCode) + "\r\n";
  // 183 leaves the subscription active; 200 and 486 alike end it.
  data.subscriptionState = statusCode < 200 ? "active" : "terminated;reason=noresource";
  return true;
}

bool getNotifyData(const ConnectionFailureType& failure, NotifyData& data) {
  // The statuses codeOf gives run from 404 to 603, so the range check passes and the subscription
  // is terminated.
  return getNotifyData(getResponseCode(failure), data);
}

}  // namespace Quorvel::Sip
