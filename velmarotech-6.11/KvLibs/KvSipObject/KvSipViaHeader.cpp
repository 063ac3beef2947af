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

// A default text of a new Via, which a parse replaces.
KvConstString viaDefault(const char* text) {
  return {text, static_cast<unsigned>(std::strlen(text)), KvConstString::Untraced{}};
}

}  // namespace

KvSipViaHeader::KvSipViaHeader()
    : KvSipHeader(sTokenString<sToken>()),
      m_Parameters(new KvParameters),
      m_ProtocolName(viaDefault(sSIP)),
      m_ProtocolVersion(viaDefault(sProtocolVersion)),
      m_Transport(viaDefault(sUDP)),
      m_Port(KvSipURL::DEFAULT_PORT) {
  setHeaderID(VIA_HEADER);
}

KvSipViaHeader::KvSipViaHeader(const char* host, unsigned int port, const char* transport) : KvSipViaHeader() {
  Quorvel::TraceScope scope(viaHeaderLogger(), "KvSipViaHeader ctor");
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
  if (getTTL() > 255) KvSipParseError::sThrow("Invalid value for ttl parameter in Via header");
}

void KvSipViaHeader::doParse(KvInputStream& stream) {
  kvSipTokenInto(m_ProtocolName, stream, "/");
  stream.read();
  kvSipTokenInto(m_ProtocolVersion, stream, "/");
  stream.read();
  kvSipTokenInto(m_Transport, stream, sDelimeters);
  m_Transport.toUpper();
  kvSipTokenInto(m_Host, stream, sDelimeters);
  for (;;) {
    const int next = KvStreamTokenizer::sDiscardWhite(stream);
    if (next == ':') {
      stream.read();
      m_Port = KvStreamTokenizer::sGetUnsigned(stream);
      m_PortPresent = true;
    } else if (next == '(') {
      stream.read();
      m_Comment = KvStreamTokenizer::sGetToken(stream, ")").c_str();
      stream.read();
    } else if (next == ';') {
      stream.read();
      kvSipParametersUpToComma(*m_Parameters, stream);
    } else {
      break;
    }
  }
  checkValidity();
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
