#include "KvSipToken.h"

#include <cstring>

#include "KvSipParseError.h"
#include "KvStreamTokenizer.h"

namespace {
bool isTokenWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

KvString kvSipToken(KvInputStream& stream, const char* delimiters, const char* errorText) {
  KvString token = KvStreamTokenizer::sGetToken(stream, delimiters);
  token.trim();
  if (errorText != nullptr && token.empty()) KvSipParseError::sThrow(errorText);
  return token;
}

namespace {

// The token in the stream's memory, trimmed as kvSipToken trims (the white
// space before it is already read) and up to any zero byte, as its text
// reads; false, with nothing read, for a stream that does not show its bytes.
bool tokenInPlace(KvInputStream& stream, const char* delimiters, const char* errorText, const char*& token,
                  unsigned& length) {
  if (!KvStreamTokenizer::sGetTokenInPlace(stream, delimiters, token, length)) return false;
  while (length > 0 && isTokenWhite(token[length - 1])) --length;
  if (errorText != nullptr && length == 0) KvSipParseError::sThrow(errorText);
  length = static_cast<unsigned>(strnlen(token, length));
  return true;
}

constexpr char kUpToComma[] = ",\r\n";

}  // namespace

void kvSipTokenInto(KvConstString& value, KvInputStream& stream, const char* delimiters, const char* errorText) {
  const char* token = nullptr;
  unsigned length = 0;
  if (tokenInPlace(stream, delimiters, errorText, token, length)) {
    value.assign(token, length);
  } else {
    value = kvSipToken(stream, delimiters, errorText).c_str();
  }
}

void kvSipParametersUpToComma(KvParameters& parameters, KvInputStream& stream) {
  const char* text = nullptr;
  unsigned length = 0;
  if (tokenInPlace(stream, kUpToComma, nullptr, text, length)) {
    parameters.parse(text, length);
  } else {
    parameters.parse(kvSipToken(stream, kUpToComma).c_str());
  }
}

bool kvSipSkipToSemicolon(KvInputStream& stream) {
  if (KvStreamTokenizer::sDiscardWhite(stream) != ';') return false;
  stream.read();
  return true;
}
