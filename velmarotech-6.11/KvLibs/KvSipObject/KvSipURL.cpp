#include "KvSipURL.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipHeader.h"
#include "KvSipParseError.h"
#include "KvTextPieces.h"
#include "KvStreamCursor.h"

QUORVEL_FILE_LOGGER(sipURLLogger, "quorvel.kv.KvSipURL")

const char KvSipURL::sToken[] = "sip";
const char KvSipURL::DEFAULT_PORT_STRING[] = "5060";

namespace {

constexpr unsigned kWorkSize = 1024;
const char kBufferOverflow[] = "Invalid SIP URL - Buffer overflow";
const char kWrongFormat[] = "Sip URL wrong format";
const char kNoUserPart[] = "Sip URL wrong format (\"@\" present without a user part)";

const Quorvel::Logger& unknownTransportLogger() {
  static const Quorvel::Logger logger("quorvel.sip.UAInterop.UnknownTransportInContact");
  return logger;
}

int hexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a URL header's name or value may hold as they are; "%" keeps the
// escapes it was given.
bool isPlainInHeader(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("-_.!~*'()[]/?:+$%", c) != nullptr;
}

void appendEscaped(KvString& text, const char* part) {
  for (const char* c = part; *c != '\0'; ++c) {
    char escaped[4];
    if (isPlainInHeader(*c)) {
      escaped[0] = *c;
      escaped[1] = '\0';
    } else {
      std::snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned char>(*c));
    }
    text.append(escaped);
  }
}

// Whether an at sign stands before the URL's end: the scan stops at the
// first unquoted ">" or ",", so a later address of the same line does not
// count. From stop to stop: a quote's text up to its closing quote at once.
bool hasAtIn(const unsigned char* data, unsigned length) {
  static const KvByteSet stops("\"@>,\n");
  static const KvByteSet quoteEnds("\"\n");
  for (unsigned i = stops.find(data, length); i < length && data[i] != '\n'; i += stops.find(data + i, length - i)) {
    if (data[i] != '"') return data[i] == '@';
    ++i;
    i += quoteEnds.find(data + i, length - i);
    if (i == length || data[i] == '\n') return false;
    ++i;
  }
  return false;
}

// The same, read from a stream that does not show its bytes; the stream is
// left where it was.
bool hasAtAhead(KvInputStream& stream) {
  bool quoted = false;
  bool found = false;
  auto ends = [&](int c) {
    if (c == '"') quoted = !quoted;
    if (quoted) return false;
    if (c == '@') found = true;
    return c == '@' || c == '>' || c == ',';
  };
  stream.mark(0);
  for (int c = stream.read(); c != -1 && c != '\n' && !ends(c); c = stream.read()) {
  }
  stream.reset();
  return found;
}

// The bytes isPlainInURL refuses, besides the end.
constexpr char kNotPlainInURL[] = " \r\n\"<>:@;?,";

// A port's digits: at most five, up to 65535. A port read up to its first
// other character would be written back without the rest, another URL
// than the one received.
bool portValue(std::string_view digits, unsigned& value) {
  if (digits.size() > 5) return false;
  value = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + static_cast<unsigned>(digit - '0');
  }
  return value <= 65535;
}

// A byte that the URL grammar stores in every state, so that it needs no
// step of its own.
bool isPlainInURL(int c) {
  switch (c) {
    case ' ':
    case '\r':
    case '\n':
    case '"':
    case '<':
    case '>':
    case ':':
    case '@':
    case ';':
    case '?':
    case ',':
    case -1:
      return false;
    default:
      return true;
  }
}

}  // namespace

// One parse of a SIP URL's text: the work buffer, its current segment and
// the grammar's state.
class KvSipURLParser {
public:
  KvSipURLParser(KvSipURL& url, KvInputStream& stream) : m_Url(url), m_Stream(stream), m_Cursor(stream) {}

  void parseURL();
  void parseHeaders();

private:
  // The usual URL, read where its bytes lie; false (nothing read, nothing
  // set) for any other, which the byte loop reads.
  bool parsePlain();

  enum State { START, HOST_PORT, AFTER_AT, PARAMS };
  // ENDED: the URL ended at a ";" whose segment is already taken.
  enum Step { GO_ON, END_URL, ENDED, HEADERS };

  bool open() const { return m_bBracket || m_Url.getURIParameters(); }
  // Up to a zero byte, as a text would read it.
  std::string_view segmentView() const {
    const char* start = m_Work + m_SegmentStart;
    return {start, strnlen(start, m_Count - m_SegmentStart)};
  }
  KvString segment() const {
    const std::string_view text = segmentView();
    return text.empty() ? KvString() : KvString(text.data(), static_cast<unsigned>(text.size()));
  }
  void takeScheme(std::string_view scheme);
  void newSegment() { m_SegmentStart = m_Count; }
  void store(int c) { m_Work[m_Count++] = static_cast<char>(c); }

  Step handle(int c);
  Step handleSemicolon(int c);
  // The segment before ";" or "?" in HostPort and AfterAt: host or port.
  void takeHostOrPort();
  void takeHost();
  void takeParameters();
  // Uses the last segment by state.
  void finishSegment();
  void checkHost() const {
    if (m_Url.m_Host.empty()) KvSipParseError::sThrow(kWrongFormat);
  }
  void skipAfterBracket();
  bool hasAt() {
    if (!m_bAtKnown) {
      m_bHasAt = hasAtIn(m_pStart, m_StartLength);
      m_bAtKnown = true;
    }
    return m_bHasAt;
  }
  void closeHeaderPair(std::size_t nameStart, std::size_t valueStart, bool atEnd);

  KvSipURL& m_Url;
  KvInputStream& m_Stream;
  // The URL's own bytes are read through it; m_Stream only after a sync.
  KvStreamCursor m_Cursor;
  char m_Work[kWorkSize];
  unsigned m_Count = 0;
  unsigned m_SegmentStart = 0;
  State m_State = START;
  bool m_bQuoted = false;
  bool m_bHostSet = false;
  bool m_bBracket = false;
  // Whether the URL has a user part, known once hasAt() is first asked;
  // most URLs reach their "@" before the grammar needs to know.
  bool m_bAtKnown = false;
  bool m_bHasAt = false;
  // The URL's bytes from its start, where the cursor holds them.
  const unsigned char* m_pStart = nullptr;
  unsigned m_StartLength = 0;
  bool m_bUserSet = false;
};

void KvSipURLParser::parseURL() {
  if (!m_Cursor.rest(m_pStart, m_StartLength)) {
    m_bHasAt = hasAtAhead(m_Stream);
    m_bAtKnown = true;
  } else if (parsePlain()) {
    return;
  }
  for (;;) {
    if (m_Count == kWorkSize) KvSipParseError::sThrow(kBufferOverflow);
    m_Cursor.mark();
    const int c = m_Cursor.read();
    // A quote left open would take the line end into the URL, which is then
    // written back as a broken line.
    if (m_bQuoted && (c == '\r' || c == '\n')) KvSipParseError::sThrow(kWrongFormat);
    if (m_bQuoted && c != -1) {
      store(c);
      if (c == '"') m_bQuoted = false;
      continue;
    }
    if (isPlainInURL(c)) {
      store(c);
      // The plain bytes after it, at once.
      static const KvByteSet notPlain(kNotPlainInURL);
      m_Count += m_Cursor.readRun(notPlain, m_Work + m_Count, kWorkSize - m_Count);
      continue;
    }
    const Step step = handle(c);
    if (step == HEADERS) {
      m_Cursor.sync();
      m_Url.parseHeader(m_Stream);
      checkHost();
      return;
    }
    if (step == ENDED) return;
    if (step == END_URL) break;
  }
  finishSegment();
  checkHost();
}

// " "* "<"? "sip:" [user "@"] host [":" port] [";" parameters], then '>', ',',
// a line end or the end, each part a run of plain bytes: what the byte
// loop makes of it, without a step per byte. Other spaces, quotes, a password,
// headers, zero bytes, a part the loop refuses or a URL near the work
// buffer's size are the loop's.
bool KvSipURLParser::parsePlain() {
  static const KvByteSet partEnds(kNotPlainInURL, "", KvByteSet::WithZero{});
  static const KvByteSet parameterEnds(" \r\n\"<>?,", "", KvByteSet::WithZero{});
  const unsigned char* data = m_pStart;
  const unsigned length = m_StartLength;
  const unsigned window = length < kWorkSize ? length : kWorkSize - 1;
  const auto view = [data](unsigned from, unsigned to) {
    return std::string_view(reinterpret_cast<const char*>(data) + from, to - from);
  };
  unsigned at = 0;
  while (at < window && data[at] == ' ') ++at;  // a request line's
  const bool bracket = at < window && data[at] == '<';
  if (bracket) ++at;
  if (window - at < 4 || view(at, at + 4) != "sip:") return false;
  at += 4;
  unsigned end = at + partEnds.find(data + at, window - at);
  std::string_view user;
  if (end < window && data[end] == '@') {
    user = view(at, end);
    if (user.empty()) return false;
    at = end + 1;
    end = at + partEnds.find(data + at, window - at);
  }
  const std::string_view host = view(at, end);
  if (host.empty()) return false;
  unsigned port = 0;
  const bool hasPort = end < window && data[end] == ':';
  if (hasPort) {
    at = end + 1;
    end = at + partEnds.find(data + at, window - at);
    if (end == at || !portValue(view(at, end), port)) return false;
  }
  const bool hasParameters = end < window && data[end] == ';';
  if (hasParameters) {
    if (!bracket && !m_Url.getURIParameters()) return false;
    at = end + 1;
    end = at + parameterEnds.find(data + at, window - at);
    // Without a user part, an "@" before the end would make the text before
    // it one (hasAt): only the parameters may hold one here.
    if (user.empty() && std::memchr(data + at, '@', end - at) != nullptr) return false;
  }
  if (end == window && window != length) return false;
  const int stop = end < length ? data[end] : -1;
  if (stop != '>' && stop != ',' && stop != '\n' && stop != -1) return false;
  // A '>' only closes a '<', which only a '>' closes (or a ',' after it).
  if (stop != ',' && (stop == '>') != bracket) return false;

  // A URL made for the parse already holds the shared "sip".
  if (m_Url.getScheme().c_str() != KvSipHeader::sTokenString<KvSipURL::sToken>().c_str()) takeScheme(KvSipURL::sToken);
  if (!user.empty()) m_Url.m_User = KvString(user.data(), static_cast<unsigned>(user.size()));
  m_Url.m_Host = KvString(host.data(), static_cast<unsigned>(host.size()));
  if (hasPort) {
    m_Url.m_Port = port;
    m_Url.m_bHasPort = true;
  }
  // The stream as the loop leaves it: the mark on the last byte read.
  if (stop == -1) {
    m_Cursor.advance(end);
    m_Cursor.mark();
  } else {
    m_Cursor.advance(end + 1);
    if (stop == '>') skipAfterBracket();
    if (stop == ',') m_Cursor.reset();
  }
  if (hasParameters) m_Url.m_Parameters.list()->parse(reinterpret_cast<const char*>(data) + at, end - at);
  return true;
}

KvSipURLParser::Step KvSipURLParser::handle(int c) {
  if (!m_bUserSet && (c == ';' || c == '?' || c == ',') && hasAt()) {
    store(c);
    return GO_ON;
  }
  switch (c) {
    case ' ':
    case '\r':
      return GO_ON;
    case '"':
      store(c);
      m_bQuoted = true;
      return GO_ON;
    case '<':
      m_bBracket = true;
      return GO_ON;
    case ':':
      if (m_State == START) {
        takeScheme(segmentView());
      } else if (m_State == HOST_PORT && hasAt()) {
        // An empty user before a password would be written back as no user
        // part at all, and the text after the "@" read as one next time.
        if (m_Count == m_SegmentStart) KvSipParseError::sThrow(kNoUserPart);
        m_Url.m_User = segment();
        m_bUserSet = true;
      } else if (m_State == HOST_PORT || m_State == AFTER_AT) {
        takeHost();
      } else {
        store(c);
        return GO_ON;
      }
      m_State = HOST_PORT;
      newSegment();
      return GO_ON;
    case '@':
      if (m_State == PARAMS) {
        store(c);
      } else if (m_State == AFTER_AT) {
        KvSipParseError::sThrow(kWrongFormat);
      } else if (m_State == HOST_PORT) {
        if (m_bUserSet) {
          m_Url.m_Password = segment();
        } else {
          if (m_Count == m_SegmentStart) KvSipParseError::sThrow(kNoUserPart);
          m_Url.m_User = segment();
          m_bUserSet = true;
        }
        m_State = AFTER_AT;
        newSegment();
      }
      return GO_ON;
    case ';':
      return handleSemicolon(c);
    case '?':
      if (m_State == PARAMS) {
        takeParameters();
      } else if (m_State != START) {
        takeHostOrPort();
      }
      return HEADERS;
    case ',':
      m_Cursor.reset();
      return END_URL;
    case '>':
      // A '>' that closes no '<' would not be written back.
      if (!m_bBracket) KvSipParseError::sThrow(kWrongFormat);
      skipAfterBracket();
      return END_URL;
    case '\n':
    case -1:
      // A '<' the line never closes would be written back without its '>'.
      if (m_bBracket) KvSipParseError::sThrow(kWrongFormat);
      return END_URL;
    default:
      store(c);
      return GO_ON;
  }
}

KvSipURLParser::Step KvSipURLParser::handleSemicolon(int c) {
  if (m_State == START || m_State == PARAMS) {
    if (!open()) KvSipParseError::sThrow("Illegal URL construct");
    store(c);
    return GO_ON;
  }
  takeHostOrPort();
  m_State = PARAMS;
  newSegment();
  checkHost();
  return open() ? GO_ON : ENDED;
}

// Compared where it lies, letters folded as the string comparison folds
// them; the URL keeps the shared scheme text when it is spelled the same.
void KvSipURLParser::takeScheme(std::string_view scheme) {
  const std::string_view sip(KvSipURL::sToken);
  bool same = scheme.size() == sip.size();
  for (std::size_t i = 0; same && i < sip.size(); ++i) {
    const char c = scheme[i];
    same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == sip[i];
  }
  if (!same) KvSipParseError::sThrow("Scheme is not SIP");
  const char* current = m_Url.getScheme().c_str();
  if (current == nullptr || scheme != current) m_Url.setScheme(std::string(scheme).c_str());
}

void KvSipURLParser::takeHostOrPort() {
  if (m_State == AFTER_AT || !m_bHostSet) {
    takeHost();
  } else if (m_Count != m_SegmentStart) {
    unsigned value = 0;
    if (!portValue({m_Work + m_SegmentStart, m_Count - m_SegmentStart}, value)) {
      KvSipParseError::sThrow("Sip URL wrong format (port is not a number up to 65535)");
    }
    m_Url.m_Port = value;
    m_Url.m_bHasPort = true;
  }
}

void KvSipURLParser::takeHost() {
  m_Url.m_Host = segment();
  m_bHostSet = true;
}

void KvSipURLParser::takeParameters() {
  const char* start = m_Work + m_SegmentStart;
  // Read in place, up to a zero byte as a text would be.
  m_Url.m_Parameters.list()->parse(start, static_cast<unsigned>(strnlen(start, m_Count - m_SegmentStart)));
}

void KvSipURLParser::finishSegment() {
  if (m_State == HOST_PORT || m_State == AFTER_AT) takeHostOrPort();
  if (m_State == PARAMS) takeParameters();
}

void KvSipURLParser::skipAfterBracket() {
  for (;;) {
    m_Cursor.mark();
    const int c = m_Cursor.read();
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c != ';') m_Cursor.reset();
    return;
  }
}

void KvSipURLParser::parseHeaders() {
  std::size_t nameStart = 0;
  std::size_t valueStart = std::string::npos;
  for (;;) {
    if (m_Count == kWorkSize) KvSipParseError::sThrow(kBufferOverflow);
    const int c = m_Stream.read();
    if (c == '\n') {
      m_Stream.mark(1);
      const int next = m_Stream.read();
      if (next == ' ' || next == '\t') continue;
      m_Stream.reset();
      break;
    }
    if (c == '>' || c == -1) break;
    if (c == '\r' || (c == ' ' && !m_bQuoted)) continue;
    if (c == '"') m_bQuoted = !m_bQuoted;
    if (c == '=' && valueStart == std::string::npos) {
      valueStart = m_Count;
    } else if (c == '&' || c == ';') {
      // ";" is not part of a header's text; older peers separate with it.
      closeHeaderPair(nameStart, valueStart, false);
      nameStart = m_Count;
      valueStart = std::string::npos;
    } else {
      store(c);
    }
  }
  closeHeaderPair(nameStart, valueStart, true);
}

void KvSipURLParser::closeHeaderPair(std::size_t nameStart, std::size_t valueStart, bool atEnd) {
  if (valueStart == std::string::npos || valueStart == nameStart) {
    KvSipParseError::sThrow(atEnd ? "SIP URL Header doesn't have Key/Value pair (1)\n"
                                  : "SIP URL Header doesn't have Key/Value pair (2)\n");
  }
  if (valueStart == m_Count) {
    KvSipParseError::sThrow(atEnd ? "SIP URL Header key doesn't have a value (1)\n"
                                  : "SIP URL Header key doesn't have a value (2)\n");
  }
  const std::string name(m_Work + nameStart, valueStart - nameStart);
  const std::string value(m_Work + valueStart, m_Count - valueStart);
  m_Url.m_Headers.list()->setValue(name.c_str(), value.c_str());
}

KvSipURL::KvSipURL() : KvURI(KvSipHeader::sTokenString<sToken>()) { setSipURL(); }

KvSipURL::KvSipURL(const char* text) : KvSipURL() {
  setURIParameters(true);
  parse(text);
}

KvSipURL::KvSipURL(const KvSipURL& other)
    : KvURI(other),
      m_User(other.m_User),
      m_Password(other.m_Password),
      m_Host(other.m_Host),
      m_Port(other.m_Port),
      m_bHasPort(other.m_bHasPort),
      m_Parameters(other.m_Parameters),
      m_Headers(other.m_Headers) {
  setSipURL();
}

void KvSipURL::parse(KvInputStream& stream) {
  KvSipURLParser(*this, stream).parseURL();
}

void KvSipURL::parseHeader(KvInputStream& stream) {
  Quorvel::TraceScope scope(sipURLLogger(), "KvSipURL::parseHeader");
  KvSipURLParser(*this, stream).parseHeaders();
}

KvString KvSipURL::getString() const { return mWrite(m_Password.c_str()); }

// Most URLs have no headers: their text is written without building it.
void KvSipURL::serialize(KvOutputStream& stream) const {
  if (hasHeaders()) {
    stream << getString().c_str();
    return;
  }
  KvTextPieces text(stream);
  // By their lengths: parsed parts hold no zero byte.
  text << "sip:";
  if (!m_User.empty()) {
    text.append(m_User);
    if (!m_Password.empty()) {
      text << ':';
      text.append(m_Password);
    }
    text << '@';
  }
  text.append(m_Host);
  if (m_bHasPort) text << ':' << m_Port;
  if (hasParameters()) text << ';';
  text.flush();
  if (hasParameters()) m_Parameters.held()->serialize(stream);
}

KvString KvSipURL::getMaskedString() const { return mWrite(m_Password.empty() ? nullptr : "****"); }

KvString KvSipURL::mWrite(const char* password) const {
  KvString text = KvString::sWithCapacity(80);
  text.append("sip:");
  if (!m_User.empty()) {
    text.append(m_User);
    if (password != nullptr && *password != '\0') text.append(":").append(password);
    text.append("@");
  }
  text.append(m_Host);
  if (m_bHasPort) text.append(":").append(std::to_string(m_Port).c_str());
  if (hasParameters()) text.append(";").append(m_Parameters.held()->getString());
  if (!hasHeaders()) return text;
  // Newest first in the list: written oldest first, so in the order read.
  std::vector<std::pair<const char*, const char*>> headers;
  for (ParIterator header(m_Headers.held()); header; header.next()) headers.emplace_back(header.key(), header.value());
  const char* separator = "?";
  for (auto header = headers.rbegin(); header != headers.rend(); ++header) {
    text.append(separator);
    separator = "&";
    appendEscaped(text, header->first);
    text.append("=");
    appendEscaped(text, header->second);
  }
  return text;
}

KvString KvSipURL::getParameter(const char* name) const {
  const KvParameters* parameters = m_Parameters.held();
  return parameters != nullptr ? parameters->getValue(name) : KvString();
}

void KvSipURL::removeParameter(const char* name) { removeParameters({name}); }

void KvSipURL::removeParameters(std::initializer_list<const char*> names) {
  if (KvParameters* parameters = m_Parameters.held()) parameters->removeValues(names);
}

void KvSipURL::clearParameters() {
  if (KvParameters* parameters = m_Parameters.held()) parameters->clear();
}

KvString KvSipURL::getHeader(const char* name) const {
  const KvParameters* headers = m_Headers.held();
  const KvString value = headers != nullptr ? headers->getValue(name) : KvString();
  return KvString(sUnescaped(value.c_str() != nullptr ? value.c_str() : "").c_str());
}

std::string KvSipURL::sUnescaped(const char* text) {
  std::string plain;
  for (const char* c = text; *c != '\0'; ++c) {
    const int high = *c == '%' ? hexDigit(c[1]) : -1;
    const int low = high >= 0 ? hexDigit(c[2]) : -1;
    if (low < 0) {
      plain.push_back(*c);
      continue;
    }
    plain.push_back(static_cast<char>(high * 16 + low));
    c += 2;
  }
  return plain;
}

void KvSipURL::setTransportParam(KvSocketImpl::Transport transport) {
  setParameter("transport", transport == KvSocketImpl::KV_TCP ? "tcp" : "udp");
}

KvSocketImpl::Transport KvSipURL::getTransportParam() const {
  Quorvel::TraceScope scope(sipURLLogger(), "KvSipURL::getTransportParam");
  if (!isParameterPresent("transport")) return KvSocketImpl::UDP;
  const KvString transport = getParameter("transport");
  if (transport.compareNoCase("udp") == 0) return KvSocketImpl::UDP;
  if (transport.compareNoCase("tcp") == 0) return KvSocketImpl::KV_TCP;
  QUORVEL_LOG(unknownTransportLogger(), Quorvel::WARN,
              "Contact header contains unknown transport : " << transport.c_str() << ". Using default UDP transport");
  return KvSocketImpl::UDP;
}

int KvSipURL::getTTL() const {
  if (!isParameterPresent("ttl")) return 1;
  const KvString ttl = getParameter("ttl");
  return ttl.empty() ? 0 : std::atoi(ttl.c_str());
}

KvUserParam KvSipURL::getUserParam() const {
  return getParameter("user") == "phone" ? KV_USER_PHONE : KV_USER_OTHER;
}

bool KvSipURL::operator==(const KvSipURL& other) const {
  if (!(m_User == other.m_User) || !(m_Host == other.m_Host) || getPort() != other.getPort()) return false;
  if (getTransportParam() != other.getTransportParam() || !(m_Password == other.m_Password)) return false;
  const bool thisLonger = numParameters() >= other.numParameters();
  const KvSipURL& longer = thisLonger ? *this : other;
  const KvSipURL& shorter = thisLonger ? other : *this;
  if (longer.m_Parameters.size() > shorter.m_Parameters.size() + 1) return false;
  if (shorter.hasParameters()) {
    for (ParIterator parameter(shorter.m_Parameters.held()); parameter; parameter.next()) {
      if (KvString(parameter.key()).compareNoCase("transport") == 0) continue;
      if (longer.getParameter(parameter.key()).compareNoCase(parameter.value()) != 0) return false;
    }
  }
  if (hasHeaders() != other.hasHeaders()) return false;
  if (!hasHeaders()) return true;
  const bool thisFewer = numHeaders() < other.numHeaders();
  const KvParameters& fewer = thisFewer ? *m_Headers.held() : *other.m_Headers.held();
  const KvParameters& more = thisFewer ? *other.m_Headers.held() : *m_Headers.held();
  for (ParIterator header(&fewer); header; header.next()) {
    if (!(more.getValue(header.key()) == header.value())) return false;
  }
  return true;
}
