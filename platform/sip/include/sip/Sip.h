// The SIP support library's small public face: the transport numbers the
// stack's sockets map to, their printable names, the loggers on which the
// stack reports how peers' user agents bend the protocol, and the statuses
// with which the gateway answers for the far leg of a call.
#pragma once

#include <string>

#include <quorvel/ConnectionFailureType>
#include <quorvel/ConnectionType>
#include <quorvel/Fallible>
#include <quorvel/Logger>

namespace Quorvel::Sip {

enum Transport { UDP = 0, TCP = 1 };

// "udp" or "tcp".
const char* getTransportString(Transport transport);
// "udp" or "tcp" in any letter case; invalid for any other text and null.
// Only these two: a leg takes every valid name other than UDP's as TCP.
Fallible<Transport> parseTransportString(const char* text);

// The status that answers an INVITE once its far leg was answered: 200 for
// every detection result but DISCARDED_CONNECT (480: the far end was
// dropped by call-progress detection); 500 for a value off the list.
unsigned getResponseCode(Call::ConnectionType type);
// The final status that refuses an INVITE for a failure kind; always 400
// or above (a kind off the list gives 500). The detail is not looked at.
unsigned getResponseCode(const ConnectionFailureType& failure);

// The body and Subscription-State of a transfer-progress NOTIFY (RFC 3515).
struct NotifyData {
  std::string sipfrag;             // "SIP/2.0 <code> <reason>" and CR LF
  std::string subscriptionState;   // "active" or "terminated;reason=noresource"
};
// For a status 100 to 699 (a provisional one keeps the subscription
// active, a final one ends it); false, data unchanged, for any other.
bool getNotifyData(unsigned statusCode, NotifyData& data);
// For a failure: the status of getResponseCode; always true.
bool getNotifyData(const ConnectionFailureType& failure, NotifyData& data);

// "quorvel.sip.UAInterop"; made on first use and kept until exit.
const Logger& getUAInteropLogger();
// "quorvel.sip.UAInterop.MaxForwards": peers that send requests without a
// usable Max-Forwards.
const Logger& getUAInteropMaxForwardsLogger();

}  // namespace Quorvel::Sip
