/*
 * Holds the method and Request-URI of a SIP request, whether built here or read from a stream. The
 * constructors set the method first, because the CSeq header copies it, then add address headers,
 * Call-ID, CSeq and body. For incoming text, parse() settles the method and parseStartLine() reads
 * the URI and version that follow it. Some problems in that line are recorded as a status and
 * reading goes on, while a line that cannot be read throws.
 */
#include "KvSipRequest.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <typeinfo>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/TraceScope>

#include "KvByteArrayInputStream.h"
#include "KvException.h"
#include "KvParameters.h"
#include "KvSipAuthorizationHeader.h"
#include "KvSipCSeq.h"
#include "KvSipCSeqHeader.h"
#include "KvSipCallIdHeader.h"
#include "KvSipCallid.h"
#include "KvSipContactHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipParseError.h"
#include "KvSipProxyAuthorizationHeader.h"
#include "KvSipResponse.h"
#include "KvSipText.h"
#include "KvSipToHeader.h"
#include "KvSipViaHeader.h"

QUORVEL_FILE_LOGGER(sipRequestLogger, "quorvel.kv.KvSipRequest")

namespace {

// The request line, CR included, may hold at most 1023 bytes.
constexpr unsigned kRequestLineSize = 1024;
// The length of "SIP/2.0".
constexpr unsigned kVersionWordLength = 7;

// Kinds that a URL header never sets: they make a request's identity and
// framing.
constexpr std::array kIdentityKinds{
    FROM_HEADER,         TO_HEADER,    CALL_ID_HEADER, CSEQ_HEADER,         VIA_HEADER,
    RECORD_ROUTE_HEADER, ROUTE_HEADER, CONTACT_HEADER, MAX_FORWARDS_HEADER, CONTENT_LENGTH_HEADER};

// Passes over the rest of an over-long request line; one that never ends is
// no message.
void skipOverlongRequestLine(KvInputStream& stream) {
  // Stops just past the newline, which leaves the stream at the first header.
  for (int c = stream.read(); c != '\n'; c = stream.read()) {
    if (c == -1) KvSipParseError::sThrow("Invalid Start-Line for SIP request: too long");
  }
}

// Whether the URI of a request line reads as a SIP URL: "sip:" in any letter
// case after spaces and an optional "<".
bool startsAsSipURL(std::string_view text) {
  // For "  <SIP:a@b" this finds 2, the "<" moves it to 3, and "SIP:" is compared from there.
  std::size_t first = text.find_first_not_of(' ');
  if (first != std::string_view::npos && text[first] == '<') ++first;
  constexpr std::string_view kSip = "sip:";
  // Keeps the indexing below in range, also when "<" is the last character and nothing is left
  // after it.
  if (first == std::string_view::npos || text.size() - first < kSip.size()) return false;
  for (std::size_t i = 0; i < kSip.size(); ++i) {
    const char c = text[first + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kSip[i]) return false;
  }
  return true;
}

}  // namespace

void KvSipRequest::sCheckMethod(const char* method) {
  if (method == nullptr || *method == '\0') KvException::sThrow("The SIP Method cannot be NULL or EMPTY");
}

// m_URI gets an object at once, so the nil tests elsewhere pass even before a start line is read.
KvSipRequest::KvSipRequest(const KvString& method) : m_Method(method), m_URI(new KvURI(nullptr)) {
  if (method.empty()) KvException::sThrow("KvSipRequest constructor expects a Method Name");
}

// The Request-URI is a clone of the To header's URI. A null or empty contact adds no Contact
// header.
KvSipRequest::KvSipRequest(const char* method, const char* from, const char* to, const char* contact,
                           const char* callId, unsigned cseq, const char* contentType, const void* body,
                           unsigned bodyLength) {
  Quorvel::TraceScope scope(sipRequestLogger(), "KvSipRequest ctor 2");
  sCheckMethod(method);
  m_Method = method;
  KvHandle<KvSipToHeader> toHeader(new KvSipToHeader(to));
  addHeader(KvHandle<KvSipHeader>(new KvSipFromHeader(from)), false);
  addHeader(toHeader, false);
  setURI(toHeader->getNameAddress()->getURI());
  if (contact != nullptr && *contact != '\0') addHeader(KvHandle<KvSipHeader>(new KvSipContactHeader(contact)), false);
  addSequenceAndBody(callId, cseq, contentType, body, bodyLength);
}

// The To header must not be null and must have a name-address, since the Request-URI is cloned
// from it before any header is added.
KvSipRequest::KvSipRequest(const char* method, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                           KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq,
                           const char* contentType, const void* body, unsigned bodyLength) {
  Quorvel::TraceScope scope(sipRequestLogger(), "KvSipRequest ctor 3");
  sCheckMethod(method);
  m_Method = method;
  setURI(to->getNameAddress()->getURI());
  addAddressHeaders(from, to, contact);
  addSequenceAndBody(callId, cseq, contentType, body, bodyLength);
}

KvSipRequest::KvSipRequest(const char* method, KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from,
                           KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact, const char* callId,
                           unsigned cseq, const char* contentType, const void* body, unsigned bodyLength) {
  Quorvel::TraceScope scope(sipRequestLogger(), "KvSipRequest ctor 4");
  buildAddressedTo(method, requestURI->getURI(), from, to, contact, callId, cseq, contentType, body, bodyLength);
}

KvSipRequest::KvSipRequest(const char* method, KvHandle<KvURI> requestURI, KvHandle<KvSipFromHeader> from,
                           KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact, const char* callId,
                           unsigned cseq, const char* contentType, const void* body, unsigned bodyLength) {
  Quorvel::TraceScope scope(sipRequestLogger(), "KvSipRequest ctor 5");
  buildAddressedTo(method, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength);
}

void KvSipRequest::buildAddressedTo(const char* method, KvHandle<KvURI> uri, KvHandle<KvSipFromHeader> from,
                                    KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact,
                                    const char* callId, unsigned cseq, const char* contentType, const void* body,
                                    unsigned bodyLength) {
  sCheckMethod(method);
  m_Method = method;
  m_URI = uri;
  addAddressHeaders(from, to, contact);
  addSequenceAndBody(callId, cseq, contentType, body, bodyLength);
  // Runs last because a header carried in the URL replaces the message's own of the same name,
  // which must already be there to be removed.
  stripSipURLHeaders(true);
}

// The URI is cloned, so readdressing the copy or stripping its URL leaves the other request alone.
KvSipRequest::KvSipRequest(const KvSipRequest& other)
    : KvSipMessage(other),
      m_Method(other.m_Method),
      m_URI(other.m_URI.isNil() ? nullptr : QUORVEL_DYNCAST_ASSERT(KvURI, other.m_URI->clone())) {}

void KvSipRequest::addAddressHeaders(KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                                     KvHandle<KvSipContactHeader> contact) {
  addHeader(from, false);
  addHeader(to, false);
  addHeader(contact, false);
}

// A null or empty callId and a cseq of 0 both ask for a generated value, so 0 cannot be requested
// as a number; 5 is used as it is. The method must be set before this call, because the CSeq
// header takes it from getMethod().
void KvSipRequest::addSequenceAndBody(const char* callId, unsigned cseq, const char* contentType, const void* body,
                                      unsigned bodyLength) {
  const bool given = callId != nullptr && *callId != '\0';
  // A generated KvSipCallid is a temporary that lives to the end of this statement, long enough
  // for the header to be built from it.
  addHeader(KvHandle<KvSipHeader>(new KvSipCallIdHeader(given ? callId : KvSipCallid().getValue())), false);
  addHeader(
      KvHandle<KvSipHeader>(new KvSipCSeqHeader(cseq != 0 ? cseq : static_cast<unsigned>(KvSipCSeq()), getMethod())),
      false);
  addBody(body, contentType, bodyLength);
}

unsigned KvSipRequest::sCSeqNumberOf(const KvSipMessage& source) {
  const KvHandle<KvSipCSeqHeader> cseq = source.getCSeqHeader();
  if (cseq.isNil()) KvSipParseError::sThrow("The source message has no CSeq header");
  return cseq->getSeqNumber();
}

// Takes over the dialog's identity but pairs the given number with this request's own method. All
// three source headers are checked before the first is added, so a missing one leaves this request
// unchanged.
void KvSipRequest::copyDialogHeaders(const KvSipMessage& source, unsigned cseqNumber) {
  const KvHandle<KvSipFromHeader> from = source.getFromHeader();
  const KvHandle<KvSipToHeader> to = source.getToHeader();
  const KvHandle<KvSipCallIdHeader> callId = source.getCallIdHeader();
  if (from.isNil() || to.isNil() || callId.isNil()) {
    KvSipParseError::sThrow("The source message has no From, To or Call-ID header");
  }
  addHeader(KvHandle<KvSipHeader>(new KvSipFromHeader(*from)), false);
  addHeader(KvHandle<KvSipHeader>(new KvSipToHeader(*to)), false);
  addHeader(KvHandle<KvSipHeader>(new KvSipCallIdHeader(callId->getCallId())), false);
  addHeader(KvHandle<KvSipHeader>(new KvSipCSeqHeader(cseqNumber, getMethod())), false);
}

// Accepts only a response whose CSeq names INVITE, and throws with the notInvite text otherwise.
// The step is added to the INVITE's number: from 5, a step of 0 keeps 5, as an ACK needs, and 1
// gives 6, as the next request in the dialog needs.
void KvSipRequest::answerInviteResponse(const KvSipResponse& response, unsigned cseqStep, const char* notInvite,
                                        const void* body, const char* contentType, unsigned bodyLength) {
  const KvHandle<KvSipCSeqHeader> cseq = response.getCSeqHeader();
  if (cseq.isNil() || cseq->getMethod() == nullptr || std::strcmp(cseq->getMethod(), "INVITE") != 0) {
    KvSipParseError::sThrow(notInvite);
  }
  copyDialogHeaders(response, cseq->getSeqNumber() + cseqStep);
  const KvHandle<KvSipContactHeader> contact = response.getContactHeader();
  // Integer division groups the codes: 200 and 202 give 2 and use the Contact, while 180 gives 1
  // and 486 gives 4, so these go to the To address even if a Contact is present.
  if (!contact.isNil() && response.getStatusCode() / 100 == 2) {
    const KvHandle<KvSipURL> url = contact->getURL();
    // Cloned so that changes to this request's URI do not reach the response's Contact. A nil URL
    // is passed on as it is for addressTo() to refuse.
    addressTo(url.isNil() ? url : KvHandle<KvSipURL>(QUORVEL_DYNCAST_ASSERT(KvSipURL, url->clone())));
  } else {
    // Reads this request's own To header, which copyDialogHeaders() has just added.
    addressTo(getToHeader()->getNameAddress()->getURL());
  }
  addBody(body, contentType, bodyLength);
}

void KvSipRequest::addressTo(KvHandle<KvSipURL> url) {
  if (url.isNil()) KvSipParseError::sThrow("The source message has no SIP URL to address the request to");
  m_URI = url;
}

// Needs a clean status and a CSeq method equal to the request's, letter case included: an INVITE
// with a CSeq of "4 invite" is not valid. A status set while reading the start line therefore
// counts here too.
bool KvSipRequest::isValid() const {
  if (getStatus() != KV_VALID) return false;
  const KvHandle<KvSipCSeqHeader> cseq = getCSeqHeader();
  return !cseq.isNil() && cseq->getMethod() != nullptr && std::strcmp(cseq->getMethod(), getMethod()) == 0;
}

// Without a URI this asserts and returns a null handle. The host and port getters instead test
// quietly for a missing or non-SIP URI.
KvHandle<KvSipURL> KvSipRequest::getURL() {
  Quorvel::TraceScope scope(sipRequestLogger(), "KvSipRequest::getURL");
  KvURI* pObject = m_URI.get();
  if (pObject == nullptr) {
    Quorvel::Assertion(false, "pObject", sipRequestLogger(), QUORVEL_FILE, __LINE__);
    return {};
  }
  return KvHandle<KvSipURL>(QUORVEL_DYNCAST_ASSERT(KvSipURL, pObject));
}

// The URI must not be null. It is cloned before the brackets are stripped, so the caller's object
// keeps its own.
void KvSipRequest::setURI(KvHandle<KvURI> uri) {
  Quorvel::TraceScope scope(sipRequestLogger(), "KvSipRequest::setURI");
  std::lock_guard<KvMutex> lock(mutex());
  m_URI = QUORVEL_DYNCAST_ASSERT(KvURI, uri->clone());
  sStripBrackets(*m_URI);
}

// An exception while wrapping the URI is turned into a null handle, so callers test the result
// instead of catching.
KvHandle<KvSipNameAddress> KvSipRequest::getNameAddress() const {
  try {
    return KvHandle<KvSipNameAddress>(new KvSipNameAddress("", m_URI));
  } catch (KvHandle<KvException>&) {
    return {};
  }
}

// Null when there is no URI or it is not a SIP URL; that test is also what makes the static_cast
// below valid.
const char* KvSipRequest::getRequestURIHost() const {
  if (m_URI.isNil() || !m_URI->isSipURL()) return nullptr;
  return static_cast<const KvSipURL*>(m_URI.get())->getHost().c_str();
}

// Returns 0 when there is no SIP URL to take a port from.
unsigned KvSipRequest::getRequestURIPort() const {
  if (m_URI.isNil() || !m_URI->isSipURL()) return 0;
  return static_cast<const KvSipURL*>(m_URI.get())->getPort();
}

// Authorization wins when both headers are present. The proxy header fits the same handle because
// its class derives from KvSipAuthorizationHeader.
KvHandle<KvSipAuthorizationHeader> KvSipRequest::getAuthorizationHeader() {
  KvHandle<KvSipHeader> header = getHeader(KvSipAuthorizationHeader::sToken);
  if (header.isNil()) header = getHeader(KvSipProxyAuthorizationHeader::sToken);
  return KvHandle<KvSipAuthorizationHeader>(header);
}

void KvSipRequest::insertViaHeader(const char* host, unsigned port, const char* transport) {
  addHeader(KvHandle<KvSipHeader>(new KvSipViaHeader(host, port, transport)), true);
}

void KvSipRequest::parse(const char* token, KvInputStream& stream) {
  // The same name keeps the text it has (a method class's shared one).
  const std::string_view method(m_Method.c_str() == nullptr ? "" : m_Method.c_str(), m_Method.length());
  // Null is tested first, because a string_view must not be compared with a null pointer.
  if (token == nullptr || method != token) m_Method = token;
  KvSipMessage::parse(token, stream);
}

// Finds the line, cuts the version off at the last space, reads what precedes it as the URI, and
// then drops the URL's headers and brackets. setStatus() alone grades the request and lets reading
// continue; sThrow() gives up on it.
void KvSipRequest::parseStartLine(KvInputStream& stream) {
  // A whole line within the limit in the stream's memory is looked at where
  // it lies; otherwise it is collected byte by byte, which finds the end or
  // the overflow.
  const unsigned char* data = nullptr;
  unsigned length = 0;
  const void* end = stream.peekBuffer(data, length) ? std::memchr(data, '\n', length) : nullptr;
  const auto size = end == nullptr ? 0 : static_cast<std::size_t>(static_cast<const unsigned char*>(end) - data);
  // The size leaves out the newline but counts the CR: 1023 passes, while 1024 goes to the byte
  // loop, which detects the overflow.
  const bool whole = end != nullptr && size < kRequestLineSize;
  std::string collected;
  std::string_view line;
  if (whole) {
    line = {reinterpret_cast<const char*>(data), size};
    // Marks the line's start before skipping it, so that reset() can come back to it below.
    stream.mark(0);
    stream.skip(static_cast<unsigned>(size) + 1);
  } else {
    collected.reserve(kRequestLineSize);
    for (;;) {
      const int c = stream.read();
      if (c == '\n') break;
      if (c == -1) {
        setStatus(KV_INVALID);
        KvSipParseError::sThrow("Invalid Start-Line for SIP request: reached end of message looking for end-of-line");
      }
      // Tested before the byte is stored, so 1023 bytes fit and the next one that is not a newline
      // is the overflow.
      if (collected.size() == kRequestLineSize - 1) {
        // Graded and delivered without its line, unless the line never ends.
        setStatus(KV_REQUEST_URI_TOO_LARGE);
        skipOverlongRequestLine(stream);
        return;
      }
      collected.push_back(static_cast<char>(c));
    }
    line = collected;
  }
  // The CR goes first because it stands after any trailing spaces; those must go too, or the last
  // space would leave an empty version word.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  // Searching from the end keeps any spaces inside the URI with the URI. In "sip:a@b SIP/2.0" the
  // result is 7.
  const std::size_t lastSpace = line.rfind(' ');
  // A zero byte would end the URI's texts early.
  if (lastSpace == std::string_view::npos || lastSpace == 0 || line.find('\0') != std::string_view::npos) {
    KvSipParseError::sThrow("Invalid Start-Line for SIP request");
  }
  const std::string_view version = line.substr(lastSpace + 1);
  // "SIP/3.0" has the right shape and is only graded below; "SIP/10.0" has eight characters and
  // throws.
  if (version.size() != kVersionWordLength || version.compare(0, 4, "SIP/") != 0) {
    KvSipParseError::sThrow("Invalid SIP Version");
  }
  // Another version is graded; the rest of the line must still read.
  if (version.compare(4, 3, "2.0") != 0) setStatus(KV_SIP_VERSION_NOT_SUPPORTED);
  // Stored as 2.0 even when the line named another version.
  setVersion(2, 0);
  // An unclosed quote would take the line end into the URI, and the request
  // line would be written broken: the URL parser refuses it, other schemes
  // are checked here.
  const bool quoted = line.find('"') != std::string_view::npos;
  const std::string_view uriText = line.substr(0, lastSpace);
  // A SIP URL ends at the end of its bytes as at a line end: one in the
  // stream's array is read there, lent; any other URI, or one with a quote,
  // from a copy ended by CR LF.
  KvByteArrayInputStream lent(nullptr, 0, 0);
  KvHandle<KvInputStream> copy;
  KvInputStream* uriStream = &lent;
  // The exact type is required for the static_cast, and a whole line because only that path set
  // the mark. A line collected byte by byte is always read from a copy.
  if (whole && !quoted && startsAsSipURL(uriText) && typeid(stream) == typeid(KvByteArrayInputStream)) {
    auto& bytes = static_cast<KvByteArrayInputStream&>(stream);
    bytes.reset();  // to the line's start
    bytes.lendInto(lent, static_cast<unsigned>(lastSpace));
    // For "sip:a@b SIP/2.0" with CR LF, size is 16 and lastSpace 7, so 10 bytes are skipped: the
    // space, the version, CR and LF. The stream then stands at the first header.
    bytes.skip(static_cast<unsigned>(size + 1 - lastSpace));
  } else {
    copy = kvSipTextStream((std::string(uriText) + "\r\n").c_str());
    // The copy handle is declared outside this block so that the stream outlives the pointer to
    // it.
    uriStream = copy.get();
  }
  try {
    m_URI = KvURI::sConstructFrom(*uriStream, true);
  } catch (KvHandle<KvException>&) {
    // With a quote in the line, the parser's own error is replaced by this one; otherwise it
    // passes through unchanged.
    if (quoted) KvSipParseError::sThrow("Invalid SIP URI");
    throw;
  }
  if (m_URI.isNil() || (quoted && std::strpbrk(m_URI->getString().c_str(), "\r\n") != nullptr)) {
    KvSipParseError::sThrow("Invalid SIP URI");
  }
  // compare() gives 0 for equal names, so a scheme that is neither sip nor tel is graded here
  // while the URI is kept.
  if (KvSipHeader::compare(m_URI->getScheme().c_str(), "sip") != 0 &&
      KvSipHeader::compare(m_URI->getScheme().c_str(), "tel") != 0) {
    setStatus(KV_UNSUPPORTED_URI_SCHEME);
  }
  // With false the URL's headers are dropped unread, so a received Request-URI cannot change the
  // message's headers.
  stripSipURLHeaders(false);
  sStripBrackets(*m_URI);
}

// Both checks come before any output, so a request without a method or URI writes no part of the
// line.
void KvSipRequest::serializeStartLine(KvOutputStream& stream) const {
  if (m_Method.empty()) {
    Quorvel::Assertion(false, "!m_Method.empty()", sipRequestLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (m_URI.isNil()) {
    Quorvel::Assertion(false, "!m_URI.isNil()", sipRequestLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  m_URI->serialize(stream << m_Method.c_str() << ' ');
  stream << " SIP/" << getVersionHigh() << '.' << getVersionLow() << "\r\n";
}

// Empties the header part of a SIP Request-URI, first turning it into message headers if apply is
// true. With apply, "sip:a@b?Subject=Hi" becomes "sip:a@b" and the message gains a Subject of
// "Hi".
void KvSipRequest::stripSipURLHeaders(bool apply) {
  if (m_URI.isNil() || !m_URI->isSipURL()) return;
  auto* url = static_cast<KvSipURL*>(m_URI.get());
  if (!url->hasHeaders()) return;
  const KvHandle<KvParameters> headers = url->getHeaders();
  // With apply false the condition fails at once, and control goes straight to clearHeaders().
  for (ParIterator entry(headers.get()); apply && entry; entry.next()) {
    // Unescaping turns "a%20b" into "a b"; the CR LF gives the parser a line end to stop at.
    const std::string value = KvSipURL::sUnescaped(entry.value()) + "\r\n";
    KvHandle<KvInputStream> valueStream = kvSipTextStream(value.c_str());
    // "body" is no header name: its value goes to the message body.
    if (KvSipHeader::compare(entry.key(), "body") == 0) {
      parseBody(*valueStream);
      continue;
    }
    KvHandle<KvSipHeader> header(KvSipHeader::sConstruct(entry.key()));
    // Compares the ID of the constructed header, not the text of the key.
    if (std::find(kIdentityKinds.begin(), kIdentityKinds.end(), header->getHeaderID()) != kIdentityKinds.end()) {
      continue;
    }
    header->doParse(*valueStream);
    // Removed only after the new value has parsed, so a throw from doParse() leaves the existing
    // header in place.
    removeHeader(entry.key());
    addHeader(header, false);
  }
  url->clearHeaders();
}
