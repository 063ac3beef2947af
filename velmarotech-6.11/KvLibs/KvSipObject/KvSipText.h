// Text helpers of the parsers: a stream over a text, trimming, the rest of a
// line.
#pragma once

#include <string>

#include "KvHandle.h"
#include "KvInputStream.h"

// A null text reads as empty.
KvHandle<KvInputStream> kvSipTextStream(const char* text);
// Without the spaces, tabs, CRs and LFs at both ends.
std::string kvSipTrimmed(const std::string& text);
// The bytes up to the first CR or LF, which is consumed, or up to the end.
std::string kvSipLine(KvInputStream& stream);
