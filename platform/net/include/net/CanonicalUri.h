// The canonical form of a URI, under which the gateway records the URIs of
// a call: the scheme and host in lower case and the host name replaced by
// its first IPv4 address, everything else kept as written. A look-up never
// holds the caller longer than its time limit.
#pragma once

#include <string>

class ACE_Time_Value;

namespace Net {

// True and the canonical text in canonicalUri; false, canonicalUri
// unchanged, when the URI has no scheme or no host, or the host name did
// not resolve within timeLimit. IP literals, "localhost" (127.0.0.1) and
// names under "invalid" (kept as names) need no look-up; a URI without an
// authority (tel:) only gets its scheme in lower case.
bool canonicalizeURI(const std::string& uri, std::string& canonicalUri, const ACE_Time_Value& timeLimit);

}  // namespace Net
