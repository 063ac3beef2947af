/*
 * Builds a SIP message from a stream, holds its headers and body, and writes it back.
 * sConstructFrom picks the class by the first token, then parse reads start line, headers and body
 * and checks the result. Headers are kept as one chain per HeaderID: m_Firsts holds the first of
 * each chain and m_Slots gives the position of an id in it, so the two must change together.
 * Faults end up in m_Status, and the first one marked wins. The message's mutex guards changes;
 * functions named unlocked or asynch leave taking it to the caller.
 */
#include "KvSipMessage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include <quorvel/AceCleanupLogger>
#include <quorvel/DynCastAssert>
#include <quorvel/TraceScope>

#include "KvByteArrayInputStream.h"
#include "KvByteSet.h"
#include "KvErrorStream.h"
#include "KvException.h"
#include "KvSipBufferedOutput.h"
#include "KvSipCSeqHeader.h"
#include "KvSipCallIdHeader.h"
#include "KvSipContactHeader.h"
#include "KvSipContentEncodingHeader.h"
#include "KvSipContentLengthHeader.h"
#include "KvSipContentTypeHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipParseError.h"
#include "KvSipParseKeepAliveException.h"
#include "KvSipRequest.h"
#include "KvSipRequireHeader.h"
#include "KvSipSessionExpiresHeader.h"
#include "KvSipSubjectHeader.h"
#include "KvSipSupportedHeader.h"
#include "KvSipToHeader.h"
#include "KvSipURL.h"
#include "KvSipUnknownRequest.h"
#include "KvSipViaHeader.h"
#include "KvSipTokenHeader.h"
#include "KvStreamTokenizer.h"
#include "KvTelURL.h"

QUORVEL_FILE_LOGGER(sipMessageLogger, "quorvel.kv.KvSipMessage")

namespace {

// A method token may have 1 to 32 characters.
// A method is a token of any length up to the request line's limit.
constexpr unsigned kMethodTokenSize = 1023;
// A body is read in steps of at most this much beyond what the stream says
// it holds.
constexpr unsigned kBodyChunk = 64 * 1024;
// Starting room for the text that createKey puts together.
constexpr unsigned kKeyReserve = 96;
// Kinds of header in a parsed message: most messages have fewer, so their
// list of first headers is allocated once.
constexpr unsigned kHeaderKindsReserve = 16;

// Looked up by a view of the token: no string made for it.
using MessageConstructorMap = std::map<std::string, KvSipMessage::Constructor, std::less<>>;

// Built on first use, so a registration made during static initialisation finds the map ready. No
// lock guards it: registrations have to be over before other threads parse messages.
MessageConstructorMap& messageConstructors() {
  static MessageConstructorMap map;
  return map;
}

// The header as its class: a test of the exact type before a run-time cast.
template <class T>
const T* heldAs(const KvHandle<KvSipHeader>& header) {
  // Gives a pointer without taking a count, valid only while the message goes on holding the
  // header.
  const KvSipHeader* held = header.get();
  if (held != nullptr && typeid(*held) == typeid(T)) return static_cast<const T*>(held);
  // Reached for a null pointer, which stays null, and for a class derived from T.
  return dynamic_cast<const T*>(held);
}

bool namesMatch(const char* left, const char* right) { return KvSipHeader::compare(left, right) == 0; }

// The start line's first token, as the tokenizer copies it into a buffer of
// kMethodTokenSize bytes and a terminator: read where it lies when the stream
// shows its bytes, its delimiters' set made once. False when it is longer.
bool startToken(KvInputStream& stream, char (&token)[kMethodTokenSize + 1]) {
  // The slash ends the token too, so a response line "SIP/2.0 200 OK" gives the token "SIP".
  static const char kDelimiters[] = " /\t\r\n";
  static const KvByteSet delimiters(kDelimiters);
  const char* text = nullptr;
  unsigned length = 0;
  if (!KvStreamTokenizer::sGetTokenInPlace(stream, delimiters, text, length)) {
    return KvStreamTokenizer::sGetToken(stream, kDelimiters, token, kMethodTokenSize);
  }
  // A token of 1023 bytes still fits, with its terminator at index 1023; one of 1024 is refused.
  if (length > kMethodTokenSize) return false;
  std::memcpy(token, text, length);
  token[length] = '\0';
  return true;
}

// The first byte of what follows a header line, read with the mark before
// it; -1 at the end. A stream of the byte-array type itself (a received
// datagram) is stepped directly, not through its table.
class LineStart {
public:
  explicit LineStart(KvInputStream& stream)
      : m_Stream(stream),
        m_pBytes(typeid(stream) == typeid(KvByteArrayInputStream) ? static_cast<KvByteArrayInputStream*>(&stream)
                                                                   : nullptr) {}

  int markAndRead() {
    if (m_pBytes == nullptr) {
      m_Stream.mark(1);
      return m_Stream.read();
    }
    // The qualified calls pass over virtual dispatch. That is right only because the constructor
    // tested for the exact type: the overrides of a derived stream would be skipped.
    m_pBytes->KvByteArrayInputStream::mark(1);
    const unsigned char* data = nullptr;
    unsigned length = 0;
    m_pBytes->KvByteArrayInputStream::peekBuffer(data, length);
    // At the end nothing is skipped, and the mark is already set.
    if (length == 0) return -1;
    m_pBytes->KvByteArrayInputStream::skip(1);
    return data[0];
  }
  void reset() {
    if (m_pBytes != nullptr) {
      m_pBytes->KvByteArrayInputStream::reset();
    } else {
      m_Stream.reset();
    }
  }

private:
  KvInputStream& m_Stream;
  KvByteArrayInputStream* m_pBytes;
};

KvOutputStream& exceptionDebugStream() {
  return KvErrorStream::sGetDefault().getDebugStream(KvException::sDebugToken, 0);
}

}  // namespace

const KvHandle<KvSipHeader> KvSipMessage::s_NoHeader;

// Takes a mutex from KvMutex, which the destructor hands back through sRecycle.
KvSipMessage::KvSipMessage() : m_pMutex(KvMutex::sAllocate()) {}

// The copy has a mutex of its own and shares no header with the other message. A cloned header
// comes without its chain, so each chain is walked and its members are added one by one at the
// back, which keeps their order. The other's mutex is held meanwhile; the new message needs no
// lock, as nobody else can reach it yet.
KvSipMessage::KvSipMessage(const KvSipMessage& other)
    : KvObject(other),
      m_pMutex(KvMutex::sAllocate()),
      m_VersionHigh(other.m_VersionHigh),
      m_VersionLow(other.m_VersionLow),
      m_ConnectionAddress(other.m_ConnectionAddress),
      m_ConnectionPort(other.m_ConnectionPort),
      m_LocalAddress(other.m_LocalAddress),
      m_LocalPort(other.m_LocalPort),
      m_ConnectionTransport(other.m_ConnectionTransport),
      m_Status(other.m_Status) {
  std::lock_guard<KvMutex> lock(other.mutex());
  for (const KvHandle<KvSipHeader>& first : other.m_Firsts) {
    for (const KvSipHeader* header = first.get(); header != nullptr; header = header->getNext()) {
      asynchAddHeader(KvHandle<KvSipHeader>(QUORVEL_DYNCAST_ASSERT(KvSipHeader, header->clone())), false);
    }
  }
  if (other.hasBody() && !other.getContentLengthHeader().isNil()) {
    // The smaller of the stated and the held size: a Content-Length of 10 over 4 bytes copies 4,
    // one of 3 over 8 bytes copies 3.
    const std::size_t size = std::min<std::size_t>(other.getBodyLength(), other.m_Body.size());
    m_Body.assign(other.m_Body.begin(), other.m_Body.begin() + static_cast<std::ptrdiff_t>(size));
  }
}

KvSipMessage::~KvSipMessage() { KvMutex::sRecycle(m_pMutex); }

void KvSipMessage::sAddConstructor(const char* name, Constructor construct) {
  // emplace leaves an existing entry alone, so the first constructor registered for a name stays.
  messageConstructors().emplace(name, construct);
}

// Null for a null token or a name nobody registered; unlike sConstructFrom it does not fall back
// on the unknown request.
KvSipMessage* KvSipMessage::sCreateEmpty(const char* token) {
  const MessageConstructorMap& map = messageConstructors();
  const auto found = token != nullptr ? map.find(std::string_view(token)) : map.end();
  return found != map.end() ? found->second() : nullptr;
}

// ---------------------------------------------------------------- look-ups

HeaderID KvSipMessage::mTokenToID(const char* name) const {
  // Most names differ from the asked one in their first letter: that test,
  // made here, spares the whole comparison (a message is asked for about
  // thirty headers by name, each compared with every kind it holds).
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The name must not be null, as its first character is read at once.
  const char lead = fold(*name);
  const auto same = [&](const char* candidate) { return fold(*candidate) == lead && namesMatch(candidate, name); };
  for (const KvHandle<KvSipHeader>& held : m_Firsts) {
    const KvSipHeader* first = held.get();
    const HeaderID id = first->getHeaderID();
    // Headers of unknown kind share one id under different names, so the first one's name says
    // nothing about the rest. Callers search that chain themselves.
    if (id == UNKNOWN_HEADER) continue;
    // The header's own name, and the full and compact names of its class,
    // so that "k" is found by "Supported" and "Supported" by "k".
    if (same(first->getToken()) || same(first->getExpandedToken().c_str()) || same(first->getCompactToken().c_str())) {
      return id;
    }
  }
  // Means that no known kind held here has the name, not that a header of unknown kind was found.
  return UNKNOWN_HEADER;
}

// The caller holds the mutex. A known kind is answered with the first header of its chain; any
// other name is looked for along the chain of unknown headers.
KvHandle<KvSipHeader> KvSipMessage::mFindUnlocked(const char* name) const {
  const HeaderID id = mTokenToID(name);
  if (id != UNKNOWN_HEADER) return firstOf(id);
  for (KvSipHeader* header = firstOf(UNKNOWN_HEADER).get(); header != nullptr; header = header->getNext().get()) {
    if (std::strcmp(header->getToken(), name) == 0) return KvHandle<KvSipHeader>(header);
  }
  return {};
}

// Hands out the message's own header, not a copy, so a change made through the handle shows in the
// message.
KvHandle<KvSipHeader> KvSipMessage::getHeader(const char* name) const {
  std::lock_guard<KvMutex> lock(mutex());
  return mFindUnlocked(name);
}

// The typed look-ups go by id instead of by name and give the first header of the kind; further
// values are reached through getNext.
KvHandle<KvSipViaHeader> KvSipMessage::getViaHeader() const { return KvHandle<KvSipViaHeader>(firstOf(VIA_HEADER)); }
KvHandle<KvSipFromHeader> KvSipMessage::getFromHeader() const {
  return KvHandle<KvSipFromHeader>(firstOf(FROM_HEADER));
}
KvHandle<KvSipToHeader> KvSipMessage::getToHeader() const { return KvHandle<KvSipToHeader>(firstOf(TO_HEADER)); }
KvHandle<KvSipCSeqHeader> KvSipMessage::getCSeqHeader() const {
  return KvHandle<KvSipCSeqHeader>(firstOf(CSEQ_HEADER));
}
KvHandle<KvSipCallIdHeader> KvSipMessage::getCallIdHeader() const {
  return KvHandle<KvSipCallIdHeader>(firstOf(CALL_ID_HEADER));
}
KvHandle<KvSipContentLengthHeader> KvSipMessage::getContentLengthHeader() const {
  return KvHandle<KvSipContentLengthHeader>(firstOf(CONTENT_LENGTH_HEADER));
}
KvHandle<KvSipContactHeader> KvSipMessage::getContactHeader() const {
  return KvHandle<KvSipContactHeader>(firstOf(CONTACT_HEADER));
}
KvHandle<KvSipContentEncodingHeader> KvSipMessage::getContentEncodingHeader() const {
  return KvHandle<KvSipContentEncodingHeader>(firstOf(CONTENT_ENCODING_HEADER));
}
KvHandle<KvSipContentTypeHeader> KvSipMessage::getContentTypeHeader() const {
  return KvHandle<KvSipContentTypeHeader>(firstOf(CONTENT_TYPE_HEADER));
}
KvHandle<KvSipSessionExpiresHeader> KvSipMessage::getSessionExpiresHeader() const {
  return KvHandle<KvSipSessionExpiresHeader>(firstOf(SESSION_EXPIRES_HEADER));
}
KvHandle<KvSipSubjectHeader> KvSipMessage::getSubjectHeader() const {
  return KvHandle<KvSipSubjectHeader>(firstOf(SUBJECT_HEADER));
}
KvHandle<KvSipSupportedHeader> KvSipMessage::getSupportedHeader() const {
  return KvHandle<KvSipSupportedHeader>(firstOf(SUPPORTED_HEADER));
}

// Walks all values of the header, since a list header has one object per tag. An absent header, a
// header of another class, a null tag and a null optionTag all count as no match.
bool KvSipMessage::hasOptionTag(const char* headerName, const char* optionTag) const {
  const KvHandle<KvSipHeader> first = getHeader(headerName);
  for (const KvSipHeader* header = first.get(); header != nullptr; header = header->getNext()) {
    const auto* tagged = dynamic_cast<const KvSipOptionTagHeader*>(header);
    const char* tag = tagged == nullptr ? nullptr : tagged->getOptionTag();
    if (tag != nullptr && optionTag != nullptr && std::strcmp(tag, optionTag) == 0) return true;
  }
  return false;
}

bool KvSipMessage::isSupported(const char* optionTag) const {
  return hasOptionTag(KvSipSupportedHeader::sToken, optionTag);
}

bool KvSipMessage::isRequired(const char* optionTag) const {
  return hasOptionTag(KvSipRequireHeader::sToken, optionTag);
}

// ---------------------------------------------------------------- changes

void KvSipMessage::addUnlocked(KvHandle<KvSipHeader> header, bool atFront, const char* operation) {
  // A nil handle is ignored without a trace, so callers can pass on what they got.
  if (header.isNil()) return;
  const HeaderID id = header->getHeaderID();
  // A reference, so that the assignment below records the new position. Via and then From added to
  // an empty message get slots 0 and 1.
  uint8_t& slot = m_Slots[id];
  if (slot == kNoSlot) {
    // The position is taken before the push, when the size is still the index of the new entry. It
    // has to fit a byte and differ from kNoSlot.
    slot = static_cast<uint8_t>(m_Firsts.size());
    m_Firsts.push_back(std::move(header));
    return;
  }
  KvHandle<KvSipHeader>& first = m_Firsts[slot];
  // An object already anywhere in the chain would make it circular.
  for (const KvSipHeader* member = first.get(); member != nullptr; member = member->getNext()) {
    if (member == header.get()) {
      QUORVEL_DEBUG(sipMessageLogger(), operation << " : adding a header twice : " << header->getToken());
      return;
    }
  }
  if (atFront) {
    // The old first header is linked behind the new one before its slot is overwritten, or the
    // chain would be lost. A chain the new header carried itself is replaced here, so at the front
    // just this one value goes in.
    header->m_Next = first;
    first = std::move(header);
    return;
  }
  first->addNext(std::move(header));
}

// Stores the caller's object itself, which the message then shares; addSingleHeader stores a clone
// instead.
void KvSipMessage::addHeader(const KvHandle<KvSipHeader>& header, bool atFront) {
  std::lock_guard<KvMutex> lock(mutex());
  addUnlocked(header, atFront, "KvSipMessage::addHeader");
}

// The same without the lock, for a caller that holds the mutex or a message no other thread can
// reach yet, as in the copy constructor and parseBody.
void KvSipMessage::asynchAddHeader(const KvHandle<KvSipHeader>& header, bool atFront) {
  addUnlocked(header, atFront, "KvSipMessage::asynchAddHeader");
}

void KvSipMessage::addSingleHeader(KvHandle<KvSipHeader> header, bool atFront) {
  Quorvel::TraceScope scope(sipMessageLogger(), "KvSipMessage::addSingleHeader");
  if (header.isNil()) return;
  // Only this one value is added. Cloning leaves the caller's header and the chain behind it
  // untouched.
  KvHandle<KvSipHeader> copy(QUORVEL_DYNCAST_ASSERT(KvSipHeader, header->clone()));
  copy->m_Next = KvHandle<KvSipHeader>();
  // The clone is a new object that addUnlocked could not recognise as a repeat, so the original is
  // compared with the first header held under its name. getHeader takes the mutex itself, which is
  // why the lock follows later.
  if (getHeader(header->getToken()).get() == header.get()) {
    QUORVEL_DEBUG(sipMessageLogger(), "KvSipMessage::addSingleHeader : adding a header twice : " << header->getToken());
    return;
  }
  std::lock_guard<KvMutex> lock(mutex());
  addUnlocked(std::move(copy), atFront, "KvSipMessage::addSingleHeader");
}

// Removes one header per call: the first of a known kind, or the first unknown header of that
// name. The next one in the chain takes its place. False means that nothing was found.
bool KvSipMessage::removeHeader(const char* name) {
  std::lock_guard<KvMutex> lock(mutex());
  const HeaderID id = mTokenToID(name);
  const uint8_t slot = m_Slots[id];
  if (slot == kNoSlot) return false;
  KvHandle<KvSipHeader>& first = m_Firsts[slot];
  // Points at the handle that leads to the header, be it the entry in m_Firsts or the m_Next of
  // the header before, so both cases are unlinked the same way.
  KvHandle<KvSipHeader>* link = &first;
  if (id == UNKNOWN_HEADER) {
    while (!link->isNil() && !namesMatch((*link)->getToken(), name)) link = &(*link)->m_Next;
    if (link->isNil()) return false;
  }
  // The removed header keeps its own next handle.
  const KvHandle<KvSipHeader> removed = *link;
  *link = removed->m_Next;
  if (first.isNil()) {
    m_Firsts.erase(m_Firsts.begin() + slot);
    m_Slots[id] = kNoSlot;
    // Entries behind the erased one moved down by one, and their slots must follow. With Via, From
    // and To at 0, 1 and 2, removing the last From puts To at 1.
    for (uint8_t& later : m_Slots) {
      if (later != kNoSlot && later > slot) --later;
    }
  }
  return true;
}

// ---------------------------------------------------------------- body

void KvSipMessage::setBody(const void* body, const char* contentType, unsigned length) {
  // Sets the Content-Length, then the bytes, then the Content-Type. Each step takes the mutex for
  // itself, and addHeader does so on its own, so none of them may be called with a lock assumed to
  // span the whole change.
  Quorvel::TraceScope scope(sipMessageLogger(), "KvSipMessage::setBody");
  KvHandle<KvSipContentLengthHeader> contentLength = getContentLengthHeader();
  if (contentLength.isNil()) {
    addHeader(KvHandle<KvSipHeader>(new KvSipContentLengthHeader(length)), false);
  } else {
    std::lock_guard<KvMutex> lock(mutex());
    // Changed in place, so a handle to this header obtained earlier shows the new length.
    contentLength->setContentLength(length);
  }
  if (length != 0) {
    // A non-zero length needs both a body and a content type; with length 0 either may be null.
    if (body == nullptr) KvSipParseError::sThrow("Can't build SIP request with NULL body pointer");
    if (contentType == nullptr) KvSipParseError::sThrow("Can't build SIP request(with body) with no content-type");
    const auto* bytes = static_cast<const unsigned char*>(body);
    std::lock_guard<KvMutex> lock(mutex());
    m_Body.assign(bytes, bytes + length);
  } else {
    // An old body would outlive the Content-Length of 0.
    std::lock_guard<KvMutex> lock(mutex());
    m_Body.clear();
  }
  KvHandle<KvSipContentTypeHeader> type = getContentTypeHeader();
  if (type.isNil()) {
    addHeader(KvHandle<KvSipHeader>(new KvSipContentTypeHeader(contentType)), false);
  } else if (contentType != nullptr) {
    // A null contentType leaves the header already held as it is.
    std::lock_guard<KvMutex> lock(mutex());
    type->setMediaType(contentType);
  }
}

void KvSipMessage::setBody(const char* text, const char* contentType) {
  // The length ends at the first zero byte. A null text has length 0 and so clears the body.
  setBody(text, contentType, text == nullptr ? 0 : static_cast<unsigned>(std::strlen(text)));
}

void KvSipMessage::addBody(const void* body, const char* contentType, unsigned bodyLength) {
  if (bodyLength != 0) {
    setBody(body, contentType, bodyLength);
  } else {
    // Adds a Content-Length of 0 without looking for one already held, and touches neither body
    // nor Content-Type. It suits a message that has no Content-Length yet.
    addHeader(KvHandle<KvSipHeader>(new KvSipContentLengthHeader(0)), false);
  }
}

// The length the header states, not the number of bytes held. Code that reads m_Body has to cap
// it, as serializeBody and the copy constructor do.
unsigned KvSipMessage::getBodyLength() const {
  const KvHandle<KvSipContentLengthHeader> contentLength = getContentLengthHeader();
  return contentLength.isNil() ? 0 : contentLength->getContentLength();
}

KvString KvSipMessage::getBodyType() const {
  const KvHandle<KvSipContentTypeHeader> type = getContentTypeHeader();
  return type.isNil() ? KvString() : type->getMediaType();
}

// ---------------------------------------------------------------- network data

void KvSipMessage::setConnectionAddress(const KvInetAddress& address) {
  std::lock_guard<KvMutex> lock(mutex());
  m_ConnectionAddress = address;
}

void KvSipMessage::setConnectionPort(unsigned port) {
  std::lock_guard<KvMutex> lock(mutex());
  m_ConnectionPort = port;
}

void KvSipMessage::setLocalAddress(const KvInetAddress& address) {
  std::lock_guard<KvMutex> lock(mutex());
  m_LocalAddress = address;
}

void KvSipMessage::setLocalPort(unsigned port) {
  std::lock_guard<KvMutex> lock(mutex());
  m_LocalPort = port;
}

void KvSipMessage::setConnectionTransport(KvSocketImpl::Transport transport) {
  std::lock_guard<KvMutex> lock(mutex());
  m_ConnectionTransport = transport;
}

// Does nothing unless the other message came over TCP. The local address and port are not taken
// along.
void KvSipMessage::takeTcpConnection(const KvSipMessage& other) {
  if (other.getConnectionTransport() != KvSocketImpl::KV_TCP) return;
  setConnectionAddress(other.getConnectionAddress());
  setConnectionPort(other.getConnectionPort());
  setConnectionTransport(other.getConnectionTransport());
}

void KvSipMessage::setVersion(unsigned high, unsigned low) {
  // Keeps the low eight bits of each number, so 256 would become 0.
  m_VersionHigh = static_cast<uint8_t>(high);
  m_VersionLow = static_cast<uint8_t>(low);
}

void KvSipMessage::markFault(KvStatus status) {
  // The first fault stays: a message marked KV_INVALID does not turn into KV_MALFORMED later.
  // parseBody and checkValidity assign the status directly instead.
  if (m_Status == KV_VALID) m_Status = status;
}

void KvSipMessage::sStripBrackets(KvURI& uri) {
  // A text without a bracket (and without a zero byte) would be set to
  // itself: it keeps its buffer (a scheme its shared text) instead of a copy.
  // An empty text with a buffer is set again, as that may let the buffer go.
  auto cleared = [](const KvString& text) -> std::optional<std::string> {
    const char* chars = text.c_str();
    if (chars == nullptr) return std::nullopt;
    if (!text.empty() && std::strpbrk(chars, "<>") == nullptr && std::strlen(chars) == text.length()) {
      return std::nullopt;
    }
    // Read as a C string, so whatever follows a zero byte is dropped; the length test above sends
    // such a text here. "<bob>" becomes "bob".
    std::string stripped(chars);
    std::erase_if(stripped, [](char c) { return c == '<' || c == '>'; });
    return stripped;
  };
  // An empty optional means that the text can stay, and the setter is not called.
  if (const auto scheme = cleared(uri.getScheme())) uri.setScheme(scheme->c_str());
  if (const auto data = cleared(uri.getSchemeData())) uri.setSchemeData(data->c_str());
}

// ---------------------------------------------------------------- writing

void KvSipMessage::serialize(KvOutputStream& stream) const {
  KvSipBufferedOutput out(stream);
  try {
    // Written before the mutex is taken. Headers and body then share one lock, so no change
    // through a locking method can fall between them.
    serializeStartLine(out);
    std::lock_guard<KvMutex> lock(mutex());
    serializeHeaders(out);
    serializeBody(out);
  } catch (...) {
    // The stream gets what was written before the fault, as written directly.
    out.flush();
    throw;
  }
  // The gathered bytes have to reach the stream before the stream itself is flushed.
  out.flush();
  stream.flush();
}

void KvSipMessage::serializeHeaders(KvOutputStream& stream) const {
  // The first header of a chain writes the whole chain, so output is grouped by kind in the order
  // of m_Firsts: Via, From, Via comes out as Via, Via, From.
  for (const KvHandle<KvSipHeader>& first : m_Firsts) first->serialize(stream);
  // The empty line that divides the headers from the body, written even when no body follows.
  stream << "\r\n";
}

void KvSipMessage::serializeBody(KvOutputStream& stream) const {
  // Without a Content-Length header the body is not written, even if bytes are held.
  if (m_Body.empty() || getContentLengthHeader().isNil()) return;
  // Never past the buffer, whatever the Content-Length says.
  stream.write(m_Body.data(), std::min(getBodyLength(), static_cast<unsigned>(m_Body.size())), 0);
}

// ---------------------------------------------------------------- key and checks

void KvSipMessage::appendAddressPart(KvString& key, const KvURI& uri, const KvString* tag) const {
  // Appends the parts without separators: user "bob", host "pbx", port 5060 and tag "a1" add
  // "bobpbx5060a1". The tag counts for SIP URLs only; a telephone URL gives its number, and any
  // other URI its whole text.
  if (const auto* url = dynamic_cast<const KvSipURL*>(&uri)) {
    key.append(url->getUser());
    key.append(url->getHost());
    key.append(std::to_string(url->getPort()).c_str());
    if (tag != nullptr) key.append(*tag);
  } else if (const auto* tel = dynamic_cast<const KvTelURL*>(&uri)) {
    key.append(tel->getPhoneNumber());
  } else {
    key.append(uri.getString());
  }
}

KvString KvSipMessage::createKey() {
  // A message marked KV_MALFORMED still gets a key, provided the four headers tested below are
  // there.
  if (m_Status == KV_INVALID) KvException::sThrow("Unable to create transaction key for INVALID SIP Message");
  KvHandle<KvSipToHeader> to;
  KvHandle<KvSipFromHeader> from;
  KvHandle<KvSipCallIdHeader> callId;
  KvHandle<KvSipCSeqHeader> cseq;
  KvHandle<KvSipViaHeader> via;
  {
    // All five handles are taken under one lock, so they belong to the same state of the message;
    // the text is put together after its release.
    std::lock_guard<KvMutex> lock(mutex());
    to = getToHeader();
    from = getFromHeader();
    callId = getCallIdHeader();
    cseq = getCSeqHeader();
    via = getViaHeader();
  }
  if (to.isNil() || from.isNil() || callId.isNil() || cseq.isNil()) {
    KvException::sThrow("Unable to create transaction key for INVALID SIP Message");
  }
  KvString key = KvString::sWithCapacity(kKeyReserve);
  // The To tag is left out. In SIP the answering side adds it, so with it a request and its
  // response would get different keys.
  appendAddressPart(key, *to->getNameAddress()->getURI(), nullptr);
  const KvString fromTag = from->getTag();
  appendAddressPart(key, *from->getNameAddress()->getURI(), &fromTag);
  // A missing Via shortens the key but is no error here. Only the first Via counts, with its host,
  // port and branch.
  if (!via.isNil()) {
    if (via->getHost() != nullptr) key.append(via->getHost());
    key.append(std::to_string(via->getPort()).c_str());
    key.append(via->getBranch());
  }
  key.append(callId->getCallId());
  // Of the CSeq header only the number goes in, so messages that differ in nothing but the method
  // share a key.
  key.append(std::to_string(cseq->getSeqNumber()).c_str());
  return key;
}

void KvSipMessage::checkValidity() {
  // Each header that must be there once, with the fault of its absence
  // and of its repetition.
  static const struct {
    HeaderID id;
    const char* missing;
    const char* repeated;
  } kOnce[] = {
      {FROM_HEADER, "Missing From Header", "Multiple From Headers"},
      {TO_HEADER, "Missing To Header", "Multiple To Headers"},
      {CSEQ_HEADER, "Missing CSeq Header", "Multiple CSeq Headers"},
      {CALL_ID_HEADER, "Missing Call-ID Header", "Multiple Call-ID Headers"},
  };
  const char* fault = nullptr;
  // Via must be there but may repeat, one for each hop, so it stays out of the table above.
  if (firstOf(VIA_HEADER).isNil()) fault = "Missing Via Header";
  for (const auto& header : kOnce) {
    // The first fault found is the one reported; later checks are passed over.
    if (fault != nullptr) break;
    // Looked at without a count: the next header's pointer only.
    const KvSipHeader* first = firstOf(header.id).get();
    if (first == nullptr) fault = header.missing;
    else if (first->getNext() != nullptr) fault = header.repeated;
  }
  // Only the request classes say they are requests: no run-time cast.
  if (const auto* request = isRequest() ? static_cast<const KvSipRequest*>(this) : nullptr;
      fault == nullptr && request != nullptr) {
    // Looked at where it is held: no count taken.
    const char* method = heldAs<KvSipCSeqHeader>(firstOf(CSEQ_HEADER))->getMethod();
    // The table's loop found no fault, so the CSeq header is known to be there. A null method
    // counts as a mismatch.
    if (method == nullptr || !namesMatch(method, request->getMethod())) fault = "CSeq Method Does Not Match Request";
  }
  // Content-Length may be absent, but a second one would leave the size of the body open.
  const KvSipHeader* length = firstOf(CONTENT_LENGTH_HEADER).get();
  if (fault == nullptr && length != nullptr && length->getNext() != nullptr) fault = "Multiple Content-Length Headers";
  if (fault != nullptr) {
    // Recorded, not thrown: the message still reaches the caller, who has to look at its status.
    m_Status = KV_INVALID;
    m_pFaultText = fault;
  }
}

// ---------------------------------------------------------------- parsing

KvHandle<KvSipMessage> KvSipMessage::sConstructFrom(KvInputStream& stream) {
  char token[kMethodTokenSize + 1];
  // False stands for a token longer than the buffer takes.
  if (!startToken(stream, token)) KvSipParseError::sThrow("SIP Method Token Expected");
  // An empty token means that no method name stood at the start. The exception class of its own
  // lets a caller tell a keep-alive from a faulty message.
  if (token[0] == '\0') {
    QUORVEL_DEBUG(sipMessageLogger(),
                  "KvSipMessage::sConstructFrom : datagram starting with whitespace: treating as keep-alive ");
    KvSipParseKeepAliveException::sThrow("Keep-alive datagram encountered");
  }
  KvSipMessage* made = nullptr;
  const MessageConstructorMap& map = messageConstructors();
  // The name has to match exactly, letter case included; any other token ends up as an unknown
  // request.
  if (const auto found = map.find(std::string_view(token)); found != map.end()) made = found->second();
  if (made == nullptr) made = new KvSipUnknownRequest();
  // The handle owns the message before parse runs, so it is released if parse throws.
  KvHandle<KvSipMessage> message(made);
  message->parse(token, stream);
  return message;
}

// A fault in the start line or in the body is marked and thrown on, so sConstructFrom returns no
// message. A faulty header line is dealt with inside parseHeaders and only leaves the message
// marked KV_MALFORMED. The token argument is not used here.
void KvSipMessage::parse(const char*, KvInputStream& stream) {
  try {
    parseStartLine(stream);
  } catch (KvHandle<KvException>& exception) {
    exceptionDebugStream() << "Exception occurred while parsing start-line of message: "
                           << exception->getExceptionMessage() << endl;
    markFault(KV_INVALID);
    throw;
  }
  parseHeaders(stream);
  try {
    parseBody(stream);
  } catch (KvHandle<KvException>& exception) {
    exceptionDebugStream() << "KvException Occurred while parsing body of message: " << exception->getExceptionMessage()
                           << endl;
    markFault(KV_MALFORMED);
    throw;
  }
  // Skipped once a fault is marked, so the check cannot replace the status or fault text already
  // set.
  if (m_Status == KV_VALID) checkValidity();
}

void KvSipMessage::parseHeaders(KvInputStream& stream) {
  m_Firsts.reserve(kHeaderKindsReserve);
  unsigned values = 0;
  LineStart start(stream);
  for (;;) {
    // One byte decides what the line is. For the closing "\r\n" the carriage return is passed over
    // and the line feed ends the loop, which leaves the stream at the first byte of the body.
    const int c = start.markAndRead();
    if (c == -1 || c == '\n') break;
    if (c == '\r') continue;
    // Puts the byte back, as it is the first letter of the header's name.
    start.reset();
    KvHandle<KvSipHeader> header;
    try {
      // The loop needs this call to move past the line even when it throws; otherwise the same
      // line would be read again and again.
      header = KvSipHeader::sConstructFrom(stream);
    } catch (KvHandle<KvException>& exception) {
      exceptionDebugStream() << "Caught KvException from KvSipHeader::sConstructFrom(): "
                             << exception->getExceptionMessage() << endl;
    }
    for (const KvSipHeader* value = header.get(); value != nullptr && values <= KvSipHeader::MAX_VALUES_PER_MESSAGE;
         value = value->getNext())
      ++values;
    // With 1000 values counted, a line of 30 stops the count at 1025 and is dropped whole. The
    // count never goes down, so later lines are dropped as well, but they are still read so that
    // the body is found.
    if (values > KvSipHeader::MAX_VALUES_PER_MESSAGE) {
      exceptionDebugStream() << "Too many header values in message" << endl;
      header = KvHandle<KvSipHeader>();
    }
    if (header.isNil()) {
      markFault(KV_MALFORMED);
      continue;
    }
    // No lock is taken, as the message has not been handed out yet. A line holding several values
    // goes in as one chain.
    addUnlocked(std::move(header), false, "KvSipMessage::asynchAddHeader");
  }
}

// With a Content-Length exactly that many bytes are read at most, and what follows stays in the
// stream. Without one the body runs to the end of the input.
void KvSipMessage::parseBody(KvInputStream& stream) {
  const auto* contentLength = heldAs<KvSipContentLengthHeader>(firstOf(CONTENT_LENGTH_HEADER));
  const bool framed = contentLength != nullptr;
  const unsigned wanted = framed ? contentLength->getContentLength() : std::numeric_limits<unsigned>::max();
  std::vector<unsigned char> bytes;
  // Grown a step at a time, so that a Content-Length larger than the input
  // fails without allocating its size.
  while (bytes.size() < wanted) {
    const std::size_t offset = bytes.size();
    // The first step for a Content-Length of 200000 is 65536 bytes if the stream reports 1000
    // available, and 100000 if it reports 100000. The outer minimum keeps the read from going past
    // the body.
    const unsigned step = std::min(wanted - static_cast<unsigned>(offset), std::max(stream.available(), kBodyChunk));
    bytes.resize(offset + step);
    const unsigned got = stream.read(bytes.data(), step, static_cast<unsigned>(offset));
    if (got == KvInputStream::END || got == 0) {
      // Takes back the room made for this step, since nothing was read into it.
      bytes.resize(offset);
      // A datagram cut short: the message is kept, so that it can be
      // refused with a status.
      if (framed) {
        // Assigned directly, so it also replaces a KV_MALFORMED left by a header. The bytes that
        // did arrive are kept as the body.
        m_Status = KV_INVALID;
        m_pFaultText = "Content-Length Larger Than Message";
      }
      break;
    }
    // A read may give less than asked for; the unused room is cut off and the loop goes on behind
    // the bytes received.
    bytes.resize(offset + got);
  }
  // Adds the length found, because serializeBody and the copy constructor pass over a body that
  // has no Content-Length.
  if (!framed)
    asynchAddHeader(KvHandle<KvSipHeader>(new KvSipContentLengthHeader(static_cast<unsigned>(bytes.size()))), false);
  m_Body = std::move(bytes);
}
