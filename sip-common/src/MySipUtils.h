// Checks of SIP texts that people write (configuration values, routing
// parameters): each parses the text with the stack's own classes and answers
// whether it is acceptable. A parse error is logged, never thrown.
#pragma once

#include <ostream>

#include "KvHandle.h"
#include "KvSipMessage.h"

namespace Quorvel {

class MySipUtils {
public:
  static bool sIsValidSipUrl(const char* text);
  // Tried only when the text holds "tel" somewhere.
  static bool sIsValidTelUrl(const char* text);
  // A SIP URL, or else a Tel URL.
  static bool sIsValidUrl(const char* text);
  static bool sIsValidToHeader(const char* text);
  static bool sIsValidFromHeader(const char* text);
  static bool sIsValidContact(const char* text);
  // A SIP URL of a proxy or registrar: no user, password, parameter or header.
  static bool sIsValidServerURI(const char* text);
  // A SIP URL without headers.
  static bool sIsValidRequestURI(const char* text);

  // The body bytes as they are: no escaping, no end of line.
  static void serializeSipMsgBody(std::ostream& stream, const void* data, unsigned length);
  // Hooks the SIP plug-in calls for every message it receives or sends;
  // they print nothing.
  static void sPrintReceivedMsg(const KvHandle<KvSipMessage>& message);
  static void sPrintSentMsg(const KvHandle<KvSipMessage>& message);

private:
  static bool sIsValidNameAddress(const char* text);
};

}  // namespace Quorvel
