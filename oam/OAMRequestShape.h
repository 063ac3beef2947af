// Limits on the shape of a request body to the SOAP service, checked in
// one pass over its text before any XML parser reads it: both parsers
// behind it take time that grows with the square of an element's
// attributes, or of the namespaces declared, and no real OAM request or
// routing-rules document comes near these limits. The pass reads bytes:
// a body in an encoding where that does not read its characters is
// refused (see OAMRequestEncoding).
#pragma once

#include <cstddef>
#include <string>

namespace Quorvel {

class OAMRequestShape {
public:
  static constexpr std::size_t MAX_ATTRIBUTES = 64;  // on one element
  static constexpr std::size_t MAX_DEPTH = 64;       // elements nested
  static constexpr std::size_t MAX_NAME_BYTES = 256;  // of an element or an attribute, with its prefix
  static constexpr std::size_t MAX_NAMESPACES = 64;  // declared in the whole body

  // Why the body is over a limit, in an encoding the check does not read,
  // or holds markup the check cannot read through (an attribute without a
  // quoted value, an end tag with more than its name; an attribute value,
  // comment, CDATA section, processing instruction or declaration never
  // closed), which a lenient parser would read on past, unchecked; empty
  // when none of these. Other text that
  // does not read as XML is left to the parser to refuse.
  static std::string problem(const std::string& body);
};

}  // namespace Quorvel
