#include "KvURI.h"

#include <cstring>
#include <map>

#include <quorvel/AceCleanupLogger>

#include "KvSipHeader.h"
#include "KvSipText.h"
#include "KvSipURL.h"
#include "KvStreamTokenizer.h"
#include "KvTelURL.h"

QUORVEL_FILE_LOGGER(uriLogger, "quorvel.kv.KvURI")

namespace {

struct SchemeLess {
  bool operator()(const char* left, const char* right) const { return KvSipHeader::compare(left, right) < 0; }
};

using SchemeConstructorMap = std::map<const char*, KvURI::Constructor, SchemeLess>;

// Made on first use, so registrations at load find it ready.
SchemeConstructorMap& schemeConstructors() {
  static SchemeConstructorMap map;
  return map;
}

// The first three letters of a URI's text, read as a text (up to a zero
// byte) and compared with a scheme's name in any letter case.
class SchemeLetters {
public:
  void add(int c) {
    // Spaces before or after the '<' are not part of the scheme: the URL
    // parsers skip them, and the URL is written back without them.
    if (c == ' ' || (c == '<' && m_Count == 0)) return;
    m_Text[m_Count++] = static_cast<char>(c);
  }
  bool full() const { return m_Count == 3; }
  bool are(const char* scheme) const {
    auto fold = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    for (unsigned i = 0;; ++i) {
      if (fold(m_Text[i]) != fold(scheme[i])) return false;
      if (m_Text[i] == '\0') return true;
    }
  }

private:
  char m_Text[4] = {};
  unsigned m_Count = 0;
};

enum class Scheme { SIP, TEL, OTHER };

Scheme schemeOf(const SchemeLetters& letters) {
  if (letters.are(KvSipURL::sToken)) return Scheme::SIP;
  if (letters.are(KvTelURL::sToken)) return Scheme::TEL;
  return Scheme::OTHER;
}

// "<"? "sip:", as most URLs are written: known without a step per letter.
bool showsSipScheme(const unsigned char* data, unsigned length) {
  const unsigned at = length != 0 && data[0] == '<' ? 1 : 0;
  return length - at >= 4 && std::memcmp(data + at, "sip:", 4) == 0;
}

// The scheme that the first three letters of the text name, spaces skipped
// and "<" read as the letter after it; the stream is left where it was,
// marked there unless it is a SIP URL shown in place, whose parser marks the
// stream itself.
Scheme peekScheme(KvInputStream& stream) {
  const unsigned char* data = nullptr;
  unsigned length = 0;
  const bool shown = stream.peekBuffer(data, length);
  if (shown && showsSipScheme(data, length)) return Scheme::SIP;
  SchemeLetters letters;
  stream.mark(0);
  if (shown) {
    for (unsigned i = 0; i < length && !letters.full(); ++i) letters.add(data[i]);
    return schemeOf(letters);
  }
  for (int c = stream.read(); c != -1 && !letters.full(); c = stream.read()) letters.add(c);
  stream.reset();
  return schemeOf(letters);
}

// Consumes the byte when it is `expected`, else leaves it unread; whether
// it was there.
bool skipOptional(KvInputStream& stream, int expected) {
  stream.mark(1);
  if (stream.read() == expected) return true;
  stream.reset();
  return false;
}

}  // namespace

KvURI::KvURI(const char* scheme) : m_Scheme(scheme) {}

KvURI::KvURI(const KvURI& other)
    : KvObject(other),
      m_Scheme(other.m_Scheme),
      m_SchemeData(other.m_SchemeData),
      m_bURIParameters(other.m_bURIParameters) {}

bool KvURI::operator==(const KvURI& other) const {
  return m_Scheme == other.m_Scheme && m_SchemeData == other.m_SchemeData;
}

KvString KvURI::getString() const {
  QUORVEL_LOG(uriLogger(), Quorvel::DEBUG,
              "scheme = " << m_Scheme.c_str() << ", scheme data = " << m_SchemeData.c_str() << ", text = "
                          << m_Scheme.c_str() << ":" << m_SchemeData.c_str());
  KvString text(m_Scheme);
  text.append(":");
  text.append(m_SchemeData);
  return text;
}

void KvURI::parse(KvInputStream& stream) {
  const bool opened = skipOptional(stream, '<');
  m_Scheme = KvStreamTokenizer::sGetToken(stream, ":");
  m_Scheme.trim();
  // No URI is written without its scheme.
  if (stream.read() == -1 || m_Scheme.empty()) KvException::sThrow("INVALID URI");
  m_SchemeData = KvStreamTokenizer::sGetToken(stream, ">\r\n");
  m_SchemeData.trim();
  // Headers write a URI between quotes, which one of its own would end.
  if (std::strchr(m_Scheme.c_str(), '"') != nullptr || std::strchr(m_SchemeData.c_str(), '"') != nullptr)
    KvException::sThrow("INVALID URI");
  // A '>' closes only the '<' this URI opened: either one alone would be
  // written back as another text than the one received.
  if (skipOptional(stream, '>') != opened) KvException::sThrow("INVALID URI");
}

void KvURI::parse(const char* text) {
  parse(*kvSipTextStream(text));
}

void KvURI::serialize(KvOutputStream& stream) const { stream << getString().c_str(); }

KvHandle<KvURI> KvURI::sConstructFrom(KvInputStream& stream, bool uriParameters) {
  const Scheme scheme = peekScheme(stream);
  if (scheme == Scheme::SIP) return sConstructSipURL(stream, uriParameters);
  KvHandle<KvURI> uri;
  if (scheme == Scheme::TEL) {
    uri = new KvTelURL();
    uri->setURIParameters(uriParameters);
  } else {
    uri = new KvURI("");
  }
  uri->parse(stream);
  if (dynamic_cast<const KvTelURL*>(uri.get()) != nullptr) {
    QUORVEL_LOG(uriLogger(), Quorvel::DEBUG, "KvURI: parsed tel URL");
  } else {
    QUORVEL_LOG(uriLogger(), Quorvel::DEBUG, "KvURI: parsed URL of unknown scheme");
  }
  return uri;
}

KvHandle<KvURI> KvURI::sConstructSipURL(KvInputStream& stream, bool uriParameters) {
  auto* url = new KvSipURL();
  KvHandle<KvURI> uri(url);
  url->setURIParameters(uriParameters);
  url->KvSipURL::parse(stream);
  QUORVEL_LOG(uriLogger(), Quorvel::DEBUG, "KvURI: parsed sip URL: " << url->getMaskedString().c_str());
  return uri;
}

bool KvURI::sShowsSipScheme(const unsigned char* data, unsigned length) { return showsSipScheme(data, length); }

void KvURI::sAddConstructor(const char* scheme, Constructor constructor) {
  schemeConstructors().emplace(scheme, constructor);
}

KvURI* KvURI::sConstruct(const char* scheme) {
  const SchemeConstructorMap& map = schemeConstructors();
  const auto found = map.find(scheme);
  return found != map.end() ? found->second() : new KvURI(scheme);
}
