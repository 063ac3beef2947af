/*
 * Reads and writes the "k=" line as a method with an optional key after a colon. Reading accepts
 * four forms and refuses the rest; writing joins what the fields hold without checking the
 * method's name again.
 */
#include "KvSdpKeyField.h"

#include <cstring>

#include "KvException.h"
#include "KvSdpText.h"

namespace {
const char* const kInvalidKey = "KvSdpKeyField::parse() Invalid Key Field";
}

KvSdpKeyField::KvSdpKeyField(const char* value) : KvSdpField("k") { sParseText(*this, value); }

void KvSdpKeyField::setMethod(const char* method) {
  m_Method = method;
  setChangedFlag();
}

void KvSdpKeyField::setKey(const char* key) {
  m_Key = key;
  setChangedFlag();
}

void KvSdpKeyField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) KvException::sThrow("KvSdpKeyField::parse() Incomplete Key Field");
  const std::string_view line = text.line();
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    if (line != "prompt") KvException::sThrow(kInvalidKey);
    m_Method = KvSdpText::string(line);
    return;
  }
  const std::string_view method = line.substr(0, colon);
  if (method == "clear" || method == "base64") {
    m_Method = KvSdpText::string(method);
    // Split at the first colon, so later ones stay in the key: "clear:a:b" gives "clear" and
    // "a:b".
    m_Key = KvSdpText::string(line.substr(colon + 1));
  } else if (line.substr(0, 7) == "http://") {
    // The first colon belongs to the URI, so the line is not split.
    m_Method = KvSdpText::string(line);
  } else {
    KvException::sThrow(kInvalidKey);
  }
}

void KvSdpKeyField::write(KvSdpText::Writer& out) const {
  if (m_Method.empty()) KvException::sThrow("KvSdpKeyField::serialize() Incomplete Key Field");
  writeHead(out);
  out << m_Method;
  // With an empty key the colon is left out too, as "prompt" needs.
  if (!m_Key.empty()) out << ':' << m_Key;
  out << KvSdpText::kCrLf;
}
