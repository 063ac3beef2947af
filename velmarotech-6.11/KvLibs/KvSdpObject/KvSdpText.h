// Small text helpers shared by the SDP readers.
#pragma once

#include "KvHandle.h"
#include "KvInputStream.h"
#include "KvString.h"

namespace KvSdpText {
// Null, empty, or only SP, HT, CR and LF.
bool isBlank(const char* text);
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }
// The part of text from start up to end (exclusive), clamped.
KvString part(const KvString& text, int start, int end);
// The value of the leading decimal digits (0 when there are none).
unsigned leadingNumber(const char* text);
// A stream that reads the text and supports mark and reset.
KvHandle<KvInputStream> streamOf(const char* text);
}  // namespace KvSdpText
