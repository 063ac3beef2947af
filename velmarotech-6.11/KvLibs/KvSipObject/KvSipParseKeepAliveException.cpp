/*
 * Allocates the keep-alive exception and throws it through KvException::sThrow.
 */
#include "KvSipParseKeepAliveException.h"

void KvSipParseKeepAliveException::sThrow(const char* message) { KvException::sThrow(new KvSipParseKeepAliveException(message)); }
