/*
 * Raises a new parse error, which handlers catch as a KvHandle<KvException>.
 */
#include "KvMimeParseError.h"

void KvMimeParseError::sThrow(const char* message) { KvException::sThrow(new KvMimeParseError(message)); }
