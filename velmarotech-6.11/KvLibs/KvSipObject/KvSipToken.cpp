#include "KvSipToken.h"

#include "KvSipParseError.h"
#include "KvStreamTokenizer.h"

KvString kvSipToken(KvInputStream& stream, const char* delimiters, const char* errorText) {
  KvString token = KvStreamTokenizer::sGetToken(stream, delimiters);
  token.trim();
  if (errorText != nullptr && token.empty()) KvSipParseError::sThrow(errorText);
  return token;
}

bool kvSipSkipToSemicolon(KvInputStream& stream) {
  if (KvStreamTokenizer::sDiscardWhite(stream) != ';') return false;
  stream.read();
  return true;
}

KvString kvSipUpToComma(KvInputStream& stream) { return kvSipToken(stream, ",\r\n"); }
