// Text helpers of the parsers: a stream over a text, and trimming.
#pragma once

#include <string>

#include "KvHandle.h"
#include "KvInputStream.h"

// A null text reads as empty.
KvHandle<KvInputStream> kvSipTextStream(const char* text);
// Without the spaces, tabs, CRs and LFs at both ends.
std::string kvSipTrimmed(const std::string& text);
