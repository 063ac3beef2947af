/*
 * Decides whether a text is an acceptable URL, name address or URI by letting the stack's classes
 * parse it. Those classes can report bad text by an exception, so each parse runs as a lambda
 * inside mySipUtilsParses, which turns a KvException into false. The To, From and Contact checks
 * share sIsValidNameAddress, which takes the URI out of the name address and hands it to
 * sIsValidUrl. A null text is refused before a parse starts.
 */
#include "MySipUtils.h"

#include <cstring>
#include <functional>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipNameAddress.h"
#include "KvSipStreamOutput.h"
#include "KvSipURL.h"
#include "KvTelURL.h"

namespace Quorvel {

QUORVEL_LOGGER_MADE_AT_LOAD(mySipUtilsLogger, "quorvel.voip.MySipUtils")

namespace {

// Runs a parse; a stack exception is logged and makes it false.
bool mySipUtilsParses(const std::function<bool()>& parse) {
  try {
    return parse();
  } catch (KvHandle<KvException>& exception) {
    QUORVEL_ERROR(mySipUtilsLogger(), "Kv Exception occured: " << exception);
    return false;
  }
}

}  // namespace

bool MySipUtils::sIsValidSipUrl(const char* text) {
  TraceScope scope(mySipUtilsLogger(), "MySipUtils::sIsValidSipUrl");
  if (text == nullptr) return false;
  return mySipUtilsParses([text] { return KvSipURL(text).isSipURL(); });
}

bool MySipUtils::sIsValidTelUrl(const char* text) {
  TraceScope scope(mySipUtilsLogger(), "MySipUtils::sIsValidTelUrl");
  if (text == nullptr || std::strstr(text, KvTelURL::sToken) == nullptr) return false;
  return mySipUtilsParses([text] {
    // Constructing the object is the whole check: true means that the constructor did not throw.
    KvTelURL url(text);
    return true;
  });
}

bool MySipUtils::sIsValidUrl(const char* text) {
  TraceScope scope(mySipUtilsLogger(), "MySipUtils::sIsValidUrl");
  // Null needs no test here, as both checks refuse it. A Tel URL that makes KvSipURL throw leaves
  // an error in the log and can still be accepted by the second check.
  return sIsValidSipUrl(text) || sIsValidTelUrl(text);
}

bool MySipUtils::sIsValidNameAddress(const char* text) {
  TraceScope scope(mySipUtilsLogger(), "MySipUtils::sIsValidNameAddress");
  if (text == nullptr) return false;
  KvString uri;
  const bool parsed = mySipUtilsParses([text, &uri] {
    KvSipNameAddress nameAddress(text);
    if (nameAddress.getURI().isNil()) return false;
    // Copied out because nameAddress ends with the lambda, while sIsValidUrl runs after it with
    // parse guards of its own.
    uri = nameAddress.getURI()->getString();
    return true;
  });
  return parsed && sIsValidUrl(uri.empty() ? "" : uri.c_str());
}

bool MySipUtils::sIsValidToHeader(const char* text) {
  TraceScope scope(mySipUtilsLogger(), "MySipUtils::sIsValidToHeader");
  return sIsValidNameAddress(text);
}

bool MySipUtils::sIsValidFromHeader(const char* text) {
  TraceScope scope(mySipUtilsLogger(), "MySipUtils::sIsValidFromHeader");
  return sIsValidNameAddress(text);
}

bool MySipUtils::sIsValidContact(const char* text) {
  TraceScope scope(mySipUtilsLogger(), "MySipUtils::sIsValidContact");
  return sIsValidNameAddress(text);
}

bool MySipUtils::sIsValidServerURI(const char* text) {
  TraceScope scope(mySipUtilsLogger(), "MySipUtils::sIsValidServerURI");
  if (text == nullptr) return false;
  return mySipUtilsParses([text] {
    KvSipURL url(text);
    // "sip:host:5060" passes; "sip:bob@host" fails on the user and "sip:host;transport=tcp" on the
    // parameters.
    return url.isSipURL() && url.getUser().empty() && url.getUserPassword().empty() && !url.hasHeaders() &&
           !url.hasParameters();
  });
}

bool MySipUtils::sIsValidRequestURI(const char* text) {
  TraceScope scope(mySipUtilsLogger(), "MySipUtils::sIsValidRequestURI");
  if (text == nullptr) return false;
  return mySipUtilsParses([text] {
    if (!KvSipURL(text).hasHeaders()) return true;
    QUORVEL_ERROR(mySipUtilsLogger(), "--> " << text << " <-- is NOT a valid request uri  because it has headers");
    return false;
  });
}

void MySipUtils::serializeSipMsgBody(std::ostream& stream, const void* data, unsigned length) {
  const auto* bytes = static_cast<const char*>(data);
  // put is unformatted output, so zero bytes in a binary body go out like the others. A length of
  // 0 never touches data.
  for (unsigned i = 0; i < length; ++i) stream.put(bytes[i]);
}

void MySipUtils::sPrintReceivedMsg(const KvHandle<KvSipMessage>&) {}

void MySipUtils::sPrintSentMsg(const KvHandle<KvSipMessage>&) {}

}  // namespace Quorvel
