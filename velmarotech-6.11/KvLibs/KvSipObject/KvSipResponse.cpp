/*
 * Builds the response to a request and reads and writes the status line. The public constructor
 * checks its arguments, copies the headers to echo from the request, adds the body and has the
 * result graded last. parseStartLine() works in two steps, version with code and then phrase, and
 * tries each on the bytes that the stream can show before it falls back to reading byte by byte.
 * This works because the in-place helpers consume nothing when they return false, so the slower
 * read starts at the same byte.
 */
#include "KvSipResponse.h"

#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <quorvel/DynCastAssert>

#include "KvSipCSeqHeader.h"
#include "KvSipCallIdHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipParseError.h"
#include "KvSipProxyAuthenticateHeader.h"
#include "KvSipRecordRouteHeader.h"
#include "KvSipRequest.h"
#include "KvSipTag.h"
#include "KvSipToken.h"
#include "KvSipToHeader.h"
#include "KvSipViaHeader.h"
#include "KvSipWWWAuthenticateHeader.h"
#include "KvStreamTokenizer.h"

namespace {

constexpr int kLowestCode = 100;
constexpr int kHighestCode = 699;
// Holds for both ways of reading the phrase; buffers add one byte for the closing zero.
constexpr unsigned kReasonPhraseSize = 128;

// Searched from the top by sReasonPhrase(); a code not listed here gets the phrase of its class.
constexpr std::pair<int, const char*> kReasonPhrases[] = {
    {100, "Trying"},
    {180, "Ringing"},
    {181, "Call Is Being Forwarded"},
    {182, "Queued"},
    {183, "Session Progress"},
    {200, "Ok"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {305, "Use Proxy"},
    {380, "Alternative Service"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {413, "Request Message Body Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Unsupported URI Scheme"},
    {420, "Bad Extension"},
    {421, "Extension Required"},
    {422, "Session Timer Too Small"},
    {480, "Temporarily not available"},
    {481, "Call/Transaction Does Not Exist"},
    {482, "Loop Detected"},
    {483, "Too Many Hops"},
    {484, "Address Incomplete"},
    {485, "Ambiguous"},
    {486, "Busy Here"},
    {487, "Transaction Cancelled"},
    {488, "Not Acceptable Here"},
    {491, "Request Pending"},
    {493, "Undecipherable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "SIP Version not supported"},
    {513, "Message Too Large"},
    {600, "Busy Everywhere"},
    {603, "Decline"},
    {604, "Does not exist anywhere"},
    {606, "Not Acceptable"},
};

// Indexed by the hundreds digit less one, so the order matters and no class may be left out.
constexpr const char* kUnknownClassPhrases[] = {
    "Unknown 100 Class Response", "Unknown 200 Class Response", "Unknown 300 Class Response",
    "Unknown 400 Class Response", "Unknown 500 Class Response", "Unknown 600 Class Response",
};

// CR and LF do not count as blank, so skipping blanks before an empty phrase cannot run on into
// the next line.
bool isLineBlank(int c) { return c == ' ' || c == '\t'; }

// A status line's phrase in the stream's memory, with no CR before its end
// and no zero byte, within the limit: copied into phrase where it lies, and
// the line read. False, with nothing read, otherwise.
bool phraseInPlace(KvInputStream& stream, char (&phrase)[kReasonPhraseSize + 1]) {
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (!stream.peekBuffer(data, length)) return false;
  unsigned first = 0;
  while (first < length && isLineBlank(data[first])) ++first;
  // Without a newline the phrase runs to the end of the bytes shown.
  const auto* lineEnd = static_cast<const unsigned char*>(std::memchr(data + first, '\n', length - first));
  const unsigned end = lineEnd == nullptr ? length : static_cast<unsigned>(lineEnd - data);
  unsigned last = end;
  // Drops only the CR that belongs to the line end; a CR further in makes the loop below give up,
  // and readPhrase() then removes it.
  if (last > first && data[last - 1] == '\r') --last;
  // Exactly 128 bytes still fit, with the zero byte going to phrase[128].
  if (last - first > kReasonPhraseSize) return false;
  // The buffer may be partly filled when this loop returns false, so its content counts only after
  // true.
  for (unsigned i = first; i < last; ++i) {
    if (data[i] == '\r' || data[i] == '\0') return false;
    phrase[i - first] = static_cast<char>(data[i]);
  }
  phrase[last - first] = '\0';
  // Comes after every check, so that false leaves the stream untouched. For " Ok\r\n", first is 1,
  // end is 4 and last is 3: two bytes are copied and five skipped, newline included.
  stream.skip(lineEnd == nullptr ? length : end + 1);
  return true;
}

// The usual "/2.0 200" after the status line's first word, where the stream
// shows its bytes: the byte after the word, whatever it is, then numbers of
// at most nine digits, the version's two around a '.'. False, with nothing
// read, for any other form.
bool versionAndCodeInPlace(KvInputStream& stream, unsigned& high, unsigned& low, unsigned& code) {
  using namespace kvSipBytes;
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (!stream.peekBuffer(data, length) || length == 0) return false;
  // Starts at 1 to pass over the byte after the word. For "/2.0 200 Ok" the high number is at 1,
  // the low one at 3 and the code at 5; eight bytes are skipped and " Ok" is left for the phrase.
  unsigned at = 1 + whiteLength(data, 1, length);
  unsigned digits = shortNumber(data, at, length, high);
  // The bound is tested before the '.' is looked at, as the number may end with the last byte
  // shown.
  if (digits == 0 || at + digits >= length || data[at + digits] != '.') return false;
  at += digits + 1;
  at += whiteLength(data, at, length);
  digits = shortNumber(data, at, length, low);
  if (digits == 0) return false;
  at += digits;
  at += whiteLength(data, at, length);
  digits = shortNumber(data, at, length, code);
  if (digits == 0) return false;
  stream.skip(at + digits);
  return true;
}

// The same read byte by byte: CRs dropped, a zero byte or a phrase over the
// limit refused.
std::string readPhrase(KvInputStream& stream) {
  std::string phrase;
  int c = stream.read();
  while (isLineBlank(c)) c = stream.read();
  for (; c != -1 && c != '\n'; c = stream.read()) {
    if (c == '\r') continue;
    // Tested before the byte is added, so 128 bytes pass and one more raises the error. Dropped
    // CRs do not count.
    if (phrase.size() == kReasonPhraseSize) KvSipParseError::sThrow("unexpected end of response start line");
    // The phrase is kept as a text, which a zero byte would end early.
    if (c == '\0') KvSipParseError::sThrow("Invalid response start line");
    phrase.push_back(static_cast<char>(c));
  }
  return phrase;
}

}  // namespace

// Looks for the exact code first, then falls back to the text of its class.
const char* KvSipResponse::sReasonPhrase(int statusCode) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == statusCode) return phrase;
  }
  // Integer division picks the class: 499 / 100 - 1 is 3, the 400 phrase. A code outside 100 to
  // 699 would index outside the array, so callers must check the range first.
  return kUnknownClassPhrases[statusCode / 100 - 1];
}

KvSipResponse::KvSipResponse(int statusCode, KvHandle<KvSipRequest> request, const void* body, const char* contentType,
                             unsigned bodyLength) {
  // Must come before sReasonPhrase(), which relies on this range.
  if (statusCode < kLowestCode || statusCode > kHighestCode) KvSipParseError::sThrow("Invalid Response code");
  if (request.isNil()) KvSipParseError::sThrow("Handle to request is NIL");
  m_StatusCode = statusCode;
  m_ReasonPhrase = sReasonPhrase(statusCode);
  // The temporary handle lives until copyChain() returns, so the raw pointer stays valid for the
  // whole walk.
  copyChain(request->getHeaderByID(VIA_HEADER).get());
  // From, To, Call-ID and CSeq become new objects, not the request's own. One that the request
  // lacks is skipped here without an error and left to the validity check.
  if (auto from = request->getFromHeader(); !from.isNil()) addHeader(new KvSipFromHeader(*from), false);
  if (auto to = request->getToHeader(); !to.isNil()) addHeader(new KvSipToHeader(*to), false);
  if (auto callId = request->getCallIdHeader(); !callId.isNil()) addHeader(new KvSipCallIdHeader(*callId), false);
  if (auto cseq = request->getCSeqHeader(); !cseq.isNil()) {
    // A CSeq whose method is null or empty is completed with the request's method.
    const bool hasMethod = cseq->getMethod() != nullptr && *cseq->getMethod() != '\0';
    addHeader(new KvSipCSeqHeader(cseq->getSeqNumber(), hasMethod ? cseq->getMethod() : request->getMethod()), false);
  }
  const char* method = request->getMethod();
  // Letter case counts: only these exact names drop the caller's body and the Record-Routes.
  if (std::strcmp(method, "BYE") == 0 || std::strcmp(method, "CANCEL") == 0) {
    addBody(nullptr, nullptr, 0);
  } else {
    addBody(body, contentType, bodyLength);
    // Provisional answers with a To tag make early dialogs too; a 100 never.
    if (statusCode > 100 && statusCode < 300) copyChain(request->getHeader(KvSipRecordRouteHeader::sToken).get());
  }
  takeTcpConnection(*request);
  // Has to stay last, so that the headers and body added above are there to be graded.
  checkValidity();
}

// Follows the getNext() links and adds a clone of each header in that order. The walk reads the
// links of the originals, so adding the clones does not disturb it; a null start adds nothing.
void KvSipResponse::copyChain(const KvSipHeader* first) {
  for (const KvSipHeader* header = first; header != nullptr; header = header->getNext()) {
    addHeader(QUORVEL_DYNCAST_ASSERT(KvSipHeader, header->clone()), false);
  }
}

void KvSipResponse::setReasonPhrase(const char* phrase) {
  std::lock_guard<KvMutex> lock(mutex());
  m_ReasonPhrase = phrase;
}

// Does nothing without a To header. Once a tag is set, calling it again changes nothing.
void KvSipResponse::tagTo() {
  const KvHandle<KvSipToHeader> to = getToHeader();
  if (!to.isNil() && to->getTag().empty()) to->setTag(KvSipTag("kv"));
}

void KvSipResponse::removeViaHeader() { removeHeader(KvSipViaHeader::sToken); }

void KvSipResponse::removeRecordRouteHeader() { removeHeader(KvSipRecordRouteHeader::sToken); }

// WWW-Authenticate wins when both headers are present; Proxy-Authenticate is looked up only when
// the first is missing.
KvHandle<KvSipAuthenticateHeader> KvSipResponse::getAuthenticateHeader() {
  KvHandle<KvSipHeader> header = getHeader(KvSipWWWAuthenticateHeader::sToken);
  if (header.isNil()) header = getHeader(KvSipProxyAuthenticateHeader::sToken);
  return KvHandle<KvSipAuthenticateHeader>(header);
}

// Called with the first word of the line already read, so the stream stands at the byte after
// "SIP".
void KvSipResponse::parseStartLine(KvInputStream& stream) {
  unsigned high = 0;
  unsigned low = 0;
  unsigned code = 0;
  if (versionAndCodeInPlace(stream, high, low, code)) {
    setVersion(high, low);
  } else {
    // Drops the one byte after the word without checking it, just as the in-place read does.
    stream.read();
    high = KvStreamTokenizer::sGetUnsigned(stream);
    if (stream.read() != '.') KvSipParseError::sThrow("'.' expected in response start line");
    low = KvStreamTokenizer::sGetUnsigned(stream);
    setVersion(high, low);
    code = KvStreamTokenizer::sGetUnsigned(stream);
  }
  m_StatusCode = static_cast<int>(code);
  // The phrase is the rest of this line only: a status line that ends after
  // the code has an empty phrase.
  char inPlace[kReasonPhraseSize + 1];
  if (phraseInPlace(stream, inPlace)) {
    m_ReasonPhrase = inPlace;
  } else {
    m_ReasonPhrase = readPhrase(stream).c_str();
  }
  // A code out of range does not raise an error: the line is read to its end, the code stays
  // available through getStatusCode() and the message is marked invalid.
  if (code < kLowestCode || code > kHighestCode) setStatus(KV_INVALID);
}

// Gives for example "SIP/2.0 200 Ok". With an empty phrase the space after the code is still
// written.
void KvSipResponse::serializeStartLine(KvOutputStream& stream) const {
  stream << "SIP/" << getVersionHigh() << '.' << getVersionLow() << ' ' << m_StatusCode << ' ' << m_ReasonPhrase.c_str()
         << "\r\n";
}
