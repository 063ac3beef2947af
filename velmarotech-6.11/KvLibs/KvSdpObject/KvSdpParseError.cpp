/*
 * Throws a heap-made KvSdpParseError through the base class's pointer overload.
 */
#include "KvSdpParseError.h"

void KvSdpParseError::sThrow(const char* message) { KvException::sThrow(new KvSdpParseError(message)); }
