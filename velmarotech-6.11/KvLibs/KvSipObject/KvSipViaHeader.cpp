#include "KvSipViaHeader.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipParseError.h"
#include "KvTextPieces.h"
#include "KvSipToken.h"
#include "KvSipURL.h"
#include "KvStreamTokenizer.h"
#include "UUID.h"

QUORVEL_FILE_LOGGER(viaHeaderLogger, "quorvel.kv.KvSipViaHeader")

const char KvSipViaHeader::sToken[] = "Via";
const char KvSipViaHeader::sCompactToken[] = "v";
const char KvSipViaHeader::sProtocolVersion[] = "2.0";
const char KvSipViaHeader::sHidden[] = "hidden";
const char KvSipViaHeader::sTTL[] = "ttl";
const char KvSipViaHeader::sMAddr[] = "maddr";
const char KvSipViaHeader::sReceived[] = "received";
const char KvSipViaHeader::sBranch[] = "branch";
const char KvSipViaHeader::sSentBy[] = "sent-by";
const char KvSipViaHeader::sRPort[] = "rport";
const char KvSipViaHeader::sBranchCookie[] = "z9hG4bK";

namespace {

// A default text of a Via made with its sent-by.
KvConstString viaDefault(const char* text) {
  return {text, static_cast<unsigned>(std::strlen(text)), KvConstString::Untraced{}};
}

// The usual sent protocol and sent-by, "SIP/2.0/UDP host[:port]", read
// straight from the bytes: each part a plain token ended by the byte that
// the token scans stop at, a port of at most nine digits. Where the bytes
// take another form nothing is read and the scans go their general way.
struct SentBy {
  const unsigned char* data = nullptr;
  unsigned name = 0, nameLength = 0;
  unsigned version = 0, versionLength = 0;
  unsigned transport = 0, transportLength = 0;
  unsigned host = 0, hostLength = 0;
  unsigned port = 0;
  bool portPresent = false;
  unsigned end = 0;

  const char* text(unsigned at) const { return reinterpret_cast<const char*>(data + at); }

  bool read(const unsigned char* bytes, unsigned length) {
    using namespace kvSipBytes;
    data = bytes;
    name = whiteLength(data, 0, length);
    nameLength = plainLength(data, name, length);
    version = name + nameLength + 1;
    if (version > length || data[version - 1] != '/') return false;
    versionLength = plainLength(data, version, length);
    transport = version + versionLength + 1;
    if (transport > length || data[transport - 1] != '/') return false;
    transport += whiteLength(data, transport, length);
    transportLength = plainLength(data, transport, length);
    host = transport + transportLength;
    if (transportLength == 0 || host >= length || !isWhite(data[host])) return false;
    host += whiteLength(data, host, length);
    hostLength = plainLength(data, host, length);
    end = host + hostLength;
    if (hostLength == 0 || end >= length || !isDelimiter(data[end])) return false;
    // A port of more digits, or none, is for the general scan to take or refuse.
    if (data[end] != ':') return true;
    const unsigned digits = shortNumber(data, end + 1, length, port);
    if (digits == 0) return true;
    portPresent = true;
    end += 1 + digits;
    return true;
  }
};

// Whether the list has an item of the name (ASCII case folded), looked for
// without its lock: for the list of a Via being made, not yet shared.
bool namedUnlocked(const KvParameters& parameters, const char* name) {
  for (ParIterator item(&parameters); item; item.next()) {
    if (KvSipHeader::compare(item.key(), name) == 0) return true;
  }
  return false;
}

}  // namespace

KvSipViaHeader::KvSipViaHeader()
    : KvSipHeader(sTokenString<sToken>()), m_Parameters(new KvParameters), m_Port(KvSipURL::DEFAULT_PORT) {
  setHeaderID(VIA_HEADER);
}

KvSipViaHeader::KvSipViaHeader(const char* host, unsigned int port, const char* transport) : KvSipViaHeader() {
  Quorvel::TraceScope scope(viaHeaderLogger(), "KvSipViaHeader ctor");
  m_ProtocolName = viaDefault(sSIP);
  m_ProtocolVersion = viaDefault(sProtocolVersion);
  m_Transport = transport;
  m_Transport.toUpper();
  m_Host = host;
  m_Port = port;
  m_PortPresent = true;
  checkValidity();
}

KvSipViaHeader::KvSipViaHeader(const KvSipViaHeader& other)
    : KvSipHeader(other),
      m_Parameters(static_cast<KvParameters*>(other.m_Parameters->clone())),
      m_ProtocolName(other.m_ProtocolName),
      m_ProtocolVersion(other.m_ProtocolVersion),
      m_Transport(other.m_Transport),
      m_Host(other.m_Host),
      m_Port(other.m_Port),
      m_PortPresent(other.m_PortPresent),
      m_Comment(other.m_Comment) {
  Quorvel::TraceScope scope(viaHeaderLogger(), "KvSipViaHeader copy ctor");
}

KvSocketImpl::Transport KvSipViaHeader::getTransportParam() const {
  if (m_Transport.empty()) return KvSocketImpl::MULTICAST;
  if (KvSipHeader::compare(m_Transport, sTCP) == 0) return KvSocketImpl::KV_TCP;
  if (KvSipHeader::compare(m_Transport, sUDP) == 0) return KvSocketImpl::UDP;
  return KvSocketImpl::MULTICAST;
}

unsigned int KvSipViaHeader::getTTL() const {
  const KvString ttl = getParameter(sTTL);
  if (ttl.empty()) return 1;
  // As atoi reads it, but without its undefined overflow: a negative value
  // wraps to a large one and so fails the check.
  const long long value = std::strtoll(ttl.c_str(), nullptr, 10);
  return static_cast<unsigned int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
}

void KvSipViaHeader::setBranchRFC3261() {
  char uuid[UUID::TEXT_LENGTH + 1];
  UUID::uuid_create_string(uuid);
  KvString branch(sBranchCookie);
  branch.append(uuid);
  setBranch(branch);
}

bool KvSipViaHeader::compare(const KvHandle<KvSipViaHeader>& other) const {
  return !other.isNil() && m_ProtocolName == other->m_ProtocolName && m_ProtocolVersion == other->m_ProtocolVersion &&
         m_Host == other->m_Host && m_Port == other->m_Port && m_Transport == other->m_Transport;
}

void KvSipViaHeader::checkValidity() const {
  if (m_ProtocolName.empty() || m_ProtocolVersion.empty() || m_Transport.empty() || m_Host.empty()) {
    KvSipParseError::sThrow("Invalid Via header");
  }
  // Its value looked up only when present: most Vias have none.
  if (namedUnlocked(*m_Parameters, sTTL) && getTTL() > 255) {
    KvSipParseError::sThrow("Invalid value for ttl parameter in Via header");
  }
}

void KvSipViaHeader::doParse(KvInputStream& stream) {
  if (!parseSentByInPlace(stream)) {
    kvSipTokenInto(m_ProtocolName, stream, "/");
    stream.read();
    kvSipTokenInto(m_ProtocolVersion, stream, "/");
    stream.read();
    kvSipTokenInto(m_Transport, stream, sDelimeters);
    m_Transport.toUpper();
    kvSipTokenInto(m_Host, stream, sDelimeters);
  }
  for (;;) {
    const int next = KvStreamTokenizer::sDiscardWhite(stream);
    if (next == ':') {
      stream.read();
      m_Port = KvStreamTokenizer::sGetUnsigned(stream);
      m_PortPresent = true;
    } else if (next == '(') {
      stream.read();
      m_Comment = KvStreamTokenizer::sGetToken(stream, ")").c_str();
      // An unclosed comment would be written closed, after the line's end.
      if (stream.read() != ')') KvSipParseError::sThrow("Invalid Via header");
    } else if (next == ';') {
      stream.read();
      kvSipParametersUpToComma(*m_Parameters, stream);
    } else {
      break;
    }
  }
  checkValidity();
}

bool KvSipViaHeader::parseSentByInPlace(KvInputStream& stream) {
  const unsigned char* data = nullptr;
  unsigned length = 0;
  SentBy sentBy;
  if (!stream.peekBuffer(data, length) || !sentBy.read(data, length)) return false;
  m_ProtocolName.assign(sentBy.text(sentBy.name), sentBy.nameLength, KvConstString::Untraced{});
  m_ProtocolVersion.assign(sentBy.text(sentBy.version), sentBy.versionLength, KvConstString::Untraced{});
  m_Transport.assign(sentBy.text(sentBy.transport), sentBy.transportLength, KvConstString::Untraced{});
  m_Transport.toUpper();
  m_Host.assign(sentBy.text(sentBy.host), sentBy.hostLength, KvConstString::Untraced{});
  if (sentBy.portPresent) {
    m_Port = sentBy.port;
    m_PortPresent = true;
  }
  // Parameters right after the sent-by are read here, as the general loop
  // would take them first.
  const bool parameters = sentBy.end < length && data[sentBy.end] == ';';
  stream.skip(parameters ? sentBy.end + 1 : sentBy.end);
  if (parameters) kvSipParametersUpToComma(*m_Parameters, stream);
  return true;
}

void KvSipViaHeader::doSerialize(KvOutputStream& stream) const {
  KvTextPieces sentBy(stream);
  sentBy << m_ProtocolName.c_str() << '/' << m_ProtocolVersion.c_str() << '/' << m_Transport.c_str() << ' '
         << m_Host.c_str();
  if (m_PortPresent) sentBy << ':' << m_Port;
  if (!m_Parameters->empty()) sentBy << ';';
  sentBy.flush();
  if (!m_Parameters->empty()) m_Parameters->serialize(stream);
  if (!m_Comment.empty()) stream << " (" << m_Comment.c_str() << ")";
}
