// Reads a routing-rules document. The text comes from files, the network
// and users: there is no network access, and a document that declares a
// document type is refused as soon as its declaration begins, so none of
// its entities is ever defined, let alone expanded.
#pragma once

#include "xml_rules.h"

namespace Quorvel {

// The XML library is set up for one reading and closed after it.
class XmlLibraryUse {
public:
  XmlLibraryUse() { XML::initializeLibrary(); }
  ~XmlLibraryUse() { XML::closeLibrary(); }
  XmlLibraryUse(const XmlLibraryUse&) = delete;
  XmlLibraryUse& operator=(const XmlLibraryUse&) = delete;
};

class GWRulesDocumentReader {
public:
  // The reason given for a refused document.
  static constexpr const char* DTD_REFUSED = "document type declarations are not accepted";

  // Null when the text is not well-formed XML or was refused; `refused`
  // tells the two apart.
  static OwnedXmlDoc readMemory(const char* text, int length, bool& refused);
  static OwnedXmlDoc readFile(const char* path, bool& refused);
};

}  // namespace Quorvel
