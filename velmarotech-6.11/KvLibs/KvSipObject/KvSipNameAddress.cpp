#include "KvSipNameAddress.h"

#include <cstring>
#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>

#include "KvByteSet.h"
#include "KvSipParseError.h"
#include "KvSipText.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(nameAddressLogger, "quorvel.kv.KvSipNameAddress")

namespace {

constexpr unsigned kNameAddressWorkSize = 1024;

bool isSpaceOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the URI starts in bytes shown in place: on its "<" after the
// display name, or 0 for a text without one (data[start] is '<' exactly
// when there is one). False for a text the byte loop must read (a line end
// or the end before the URI, a quote left open, a display name near the
// loop's room).
bool findURIStart(const unsigned char* data, unsigned length, unsigned& start) {
  static const KvByteSet stops("\"<:\n");
  const unsigned window = length < kNameAddressWorkSize ? length : kNameAddressWorkSize - 1;
  for (unsigned at = stops.find(data, window); at < window; at += stops.find(data + at, window - at)) {
    switch (data[at]) {
      case '<':
        start = at;
        return true;
      case ':':
        start = 0;
        return true;
      case '"':
        // Up to a quote after any other byte than a backslash.
        for (unsigned open = at++;; ++at) {
          if (at == window) return false;
          if (data[at] == '"' && (at == open + 1 || data[at - 1] != '\\')) break;
        }
        ++at;
        break;
      default:
        return false;
    }
  }
  return false;
}

}  // namespace

KvSipNameAddress::KvSipNameAddress() : m_URI(new KvURI("")) {}

KvSipNameAddress::KvSipNameAddress(const char* displayName, KvHandle<KvURI> uri)
    : m_DisplayName(displayName),
      m_URI(static_cast<KvURI*>(uri->clone())),
      m_bBrackets(!m_DisplayName.empty()),
      m_bURIParameters(true) {}

KvSipNameAddress::KvSipNameAddress(const char* text) : m_URI(new KvURI("")), m_bURIParameters(true) { parse(text); }

KvSipNameAddress::KvSipNameAddress(const KvSipNameAddress& rNameAddress)
    : KvObject(rNameAddress),
      m_DisplayName(rNameAddress.m_DisplayName),
      m_URI(QUORVEL_DYNCAST_ASSERT(KvURI, rNameAddress.m_URI->clone())),
      m_bBrackets(rNameAddress.m_bBrackets),
      m_bURIParameters(rNameAddress.m_bURIParameters) {}

KvHandle<KvSipURL> KvSipNameAddress::getURL() const {
  if (m_URI.isNil()) {
    Quorvel::Assertion(false, "pObject", nameAddressLogger(), QUORVEL_FILE, __LINE__);
    return {};
  }
  if (!m_URI->isSipURL()) {
    QUORVEL_LOG(nameAddressLogger(), Quorvel::DEBUG,
                "KvSipNameAddress::getURL returns NULL since " << m_URI->getString().c_str() << " isn't a SIP URL");
    return {};
  }
  return KvHandle<KvSipURL>(m_URI);
}

void KvSipNameAddress::parse(KvInputStream& stream) {
  m_bBrackets = false;
  KvStreamTokenizer::sDiscardWhite(stream);
  const unsigned char* data = nullptr;
  unsigned length = 0;
  unsigned start = 0;
  if (stream.peekBuffer(data, length) && findURIStart(data, length, start)) {
    // What the byte loop makes of it, read in place.
    if (data[start] == '<') {
      // Trimmed at its end only: the white before it is already passed.
      const char* name = reinterpret_cast<const char*>(data);
      unsigned nameLength = start;
      while (nameLength != 0 && isSpaceOrLineEnd(name[nameLength - 1])) --nameLength;
      // Up to a zero byte, as the text would read.
      nameLength = static_cast<unsigned>(strnlen(name, nameLength));
      m_DisplayName = nameLength != 0 ? KvString(name, nameLength) : KvString();
      m_bBrackets = true;
    }
    // A SIP URL's parser marks the stream itself: no mark needed for it.
    const bool sip = KvURI::sShowsSipScheme(data + start, length - start);
    if (!sip) stream.mark(0);
    if (start != 0) stream.skip(start);
    m_URI = sip ? KvURI::sConstructSipURL(stream, m_bURIParameters) : KvURI::sConstructFrom(stream, m_bURIParameters);
    return;
  }
  stream.mark(0);
  std::string stored;
  unsigned read = 0;
  for (;;) {
    if (stored.size() == kNameAddressWorkSize) KvSipParseError::sThrow("Invalid SIP Name Address");
    const int c = stream.read();
    ++read;
    if (c == '"') {
      stored.push_back('"');
      for (int q = stream.read(), previous = 0;; previous = q, q = stream.read()) {
        ++read;
        if (q == -1) KvSipParseError::sThrow("Invalid quote in KvSipNameAddress");
        stored.push_back(static_cast<char>(q));
        if (q == '"' && previous != '\\') break;
      }
    } else if (c == '<') {
      m_DisplayName = kvSipTrimmed(stored).c_str();
      m_bBrackets = true;
      break;
    } else if (c == ':' || c == -1) {
      read = 0;
      break;
    } else if (c == '\n') {
      m_DisplayName = stored.c_str();
      KvSipParseError::sThrow("URL not specified");
    } else {
      stored.push_back(static_cast<char>(c));
    }
  }
  stream.reset();
  if (read > 0) stream.skip(read - 1);
  m_URI = KvURI::sConstructFrom(stream, m_bURIParameters);
}

void KvSipNameAddress::parseUnparsed(KvInputStream& stream) {
  try {
    parse(stream);
  } catch (...) {
    // A refused text leaves the empty URI a default one has.
    if (m_URI.isNil()) m_URI = new KvURI("");
    throw;
  }
}

void KvSipNameAddress::parse(const char* text) {
  QUORVEL_LOG(nameAddressLogger(), Quorvel::DEBUG, "Parsing " << (text != nullptr ? text : "") << " into an KvSipNameAddress");
  parse(*kvSipTextStream(text));
}

void KvSipNameAddress::write(KvOutputStream& stream) const {
  if (!m_DisplayName.empty()) stream << m_DisplayName.c_str() << ' ';
  if (m_bBrackets) stream << '<';
  m_URI->serialize(stream);
  if (m_bBrackets) stream << '>';
}

KvInputStream& operator>>(KvInputStream& stream, KvHandle<KvSipNameAddress>& nameAddress) {
  if (!nameAddress.isNil()) {
    nameAddress->parse(stream);
    return stream;
  }
  nameAddress = new KvSipNameAddress(KvSipNameAddress::Unparsed{});
  nameAddress->parseUnparsed(stream);
  return stream;
}

KvOutputStream& operator<<(KvOutputStream& stream, const KvHandle<KvSipNameAddress>& nameAddress) {
  if (!nameAddress.isNil()) nameAddress->write(stream);
  return stream;
}
