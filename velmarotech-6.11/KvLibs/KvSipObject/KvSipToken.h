// Scanning steps shared by the value parsers of the headers.
#pragma once

#include "KvInputStream.h"
#include "KvString.h"

// The token up to a delimiter (white space before it skipped), trimmed.
// When errorText is given, an empty token raises KvSipParseError with it.
KvString kvSipToken(KvInputStream& stream, const char* delimiters, const char* errorText = nullptr);
// Skips white space; consumes a ";" and returns true when one comes next.
bool kvSipSkipToSemicolon(KvInputStream& stream);
// The rest of the value up to a "," (left unread) or the end of the line,
// trimmed: the parameter text of the headers whose list ends at a comma.
KvString kvSipUpToComma(KvInputStream& stream);
