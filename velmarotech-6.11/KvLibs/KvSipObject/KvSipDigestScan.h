// The scan shared by the digest challenge, the digest credentials and the
// Authentication-Info header: comma-separated name=value pairs, values
// quoted or not, at most 1024 collected characters in all.
#pragma once

#include "KvByteArray.h"
#include "KvHandle.h"
#include "KvInputStream.h"
#include "KvParameters.h"
#include "KvString.h"

// How the name of a pair still pending when the input ends is stored.
enum class KvSipLastDigestName { LowerCase, AsWritten };

// Stores each pair with a value into the list; ends at the input's end or
// at a line feed that ends a pair. "Buffer overflew !!!" past 1024
// collected characters.
void kvSipScanDigestParameters(KvInputStream& stream, KvParameters& parameters, KvSipLastDigestName lastName);

// An authentication header's value: the scheme before the first space and
// the parameter text after it (the whole line, when it has no space).
struct KvSipSchemeAndText {
  KvString scheme;
  KvHandle<KvByteArray> text;
  bool spaced;  // whether a space ended the scheme
};
KvSipSchemeAndText kvSipReadSchemeAndText(KvInputStream& stream);
