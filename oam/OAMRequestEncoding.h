// The character encoding of a request body to the SOAP service, found as
// an XML parser finds it: from a byte order mark, from the NUL bytes
// around the first characters, or from the XML declaration; UTF-8 when
// none says. The shape check reads a body byte by byte, which holds only
// where every character below 128 is one byte of its own: UTF-8 and the
// ISO-8859 and windows-125x encodings. A body in any other is refused
// before a parser reads it (the SOAP engine reads none of them anyway).
#pragma once

#include <cstddef>
#include <string>

namespace Quorvel {

class OAMRequestEncoding {
public:
  explicit OAMRequestEncoding(const std::string& body);

  // The encoding's name as declared, or as the first bytes tell it.
  const std::string& name() const { return m_strName; }
  // Whether the shape check reads text in this encoding.
  bool readable() const { return m_bReadable; }
  // Where the text starts: after a UTF-8 byte order mark.
  std::size_t textStart() const { return m_uiTextStart; }

private:
  std::string m_strName = "UTF-8";
  bool m_bReadable = true;
  std::size_t m_uiTextStart = 0;
};

}  // namespace Quorvel
