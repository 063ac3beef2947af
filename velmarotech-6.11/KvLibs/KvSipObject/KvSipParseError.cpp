/*
 * Allocates the parse error and throws it through KvException::sThrow.
 */
#include "KvSipParseError.h"

void KvSipParseError::sThrow(const char* message) { KvException::sThrow(new KvSipParseError(message)); }
