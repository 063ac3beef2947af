// Scanning steps shared by the value parsers of the headers.
#pragma once

#include "KvConstString.h"
#include "KvInputStream.h"
#include "KvParameters.h"
#include "KvString.h"

// The token up to a delimiter (white space before it skipped), trimmed.
// When errorText is given, an empty token raises KvSipParseError with it.
KvString kvSipToken(KvInputStream& stream, const char* delimiters, const char* errorText = nullptr);
// The same token's text up to any zero byte, as a text of it would read, into
// a value; no string is made for it when the stream holds its bytes. An empty
// token with errorText leaves the value as it was.
void kvSipTokenInto(KvConstString& value, KvInputStream& stream, const char* delimiters,
                    const char* errorText = nullptr);
// Parses the rest of the value up to a "," (left unread) or the end of the
// line, trimmed and up to any zero byte, into a list: the parameter text of
// the headers whose list ends at a comma. In place when the stream holds
// its bytes.
void kvSipParametersUpToComma(KvParameters& parameters, KvInputStream& stream);
// Skips white space; consumes a ";" and returns true when one comes next.
bool kvSipSkipToSemicolon(KvInputStream& stream);
