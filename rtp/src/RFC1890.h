// The static RTP payload types of RFC 1890 that the gateway handles, with
// their names and media formats.
#pragma once

#include <vector>

#include <quorvel/Fallible>
#include <quorvel/MediaFormat>

namespace Quorvel::RFC1890 {

using PayloadTypeVector = std::vector<unsigned>;

// The table's name, or "RFC1890_payload_???".
const char* getPayloadTypeString(unsigned payloadType);
// Any letter case; invalid for null, empty or unknown names.
Fallible<unsigned> parsePayloadTypeString(const char* name);
// Appends the payload types of a list separated by white space and commas.
// False at the first unknown name (what came before stays) and for a list
// without names.
bool parsePayloadTypeListString(const char* in_szTypeList, PayloadTypeVector& out);
Fallible<unsigned> getPayloadType(Media::Format::Type format);
Fallible<Media::Format::Type> getMediaFormat(unsigned payloadType);

}  // namespace Quorvel::RFC1890
