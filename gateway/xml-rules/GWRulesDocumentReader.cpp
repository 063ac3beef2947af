/*
 * Parses XML through a libxml2 context whose internal-subset hook is replaced, so that a document
 * type ends the parse and comes back as a refusal instead of a document. The two readers supply
 * just the libxml2 call; the shared helper owns the context and sets the flag.
 */
#include "GWRulesDocumentReader.h"

#include <functional>
#include <memory>

#include <libxml/parser.h>

namespace Quorvel {
namespace {

struct ParserFree {
  void operator()(xmlParserCtxtPtr parser) const { xmlFreeParserCtxt(parser); }
};

// libxml2 calls this for every <!DOCTYPE, before it reads any declaration.
void refuseDocumentType(void* context, const xmlChar* /*name*/, const xmlChar* /*externalId*/,
                        const xmlChar* /*systemId*/) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  *static_cast<bool*>(parser->_private) = true;
  xmlStopParser(parser);
}

OwnedXmlDoc readRefusingDocumentType(bool& refused, const std::function<xmlDocPtr(xmlParserCtxtPtr)>& read) {
  refused = false;
  const std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
  if (!parser || parser->sax == nullptr) return OwnedXmlDoc();
  parser->sax->internalSubset = &refuseDocumentType;
  // The hook is handed nothing but the context, so the caller's flag travels in _private.
  parser->_private = &refused;
  OwnedXmlDoc doc(read(parser.get()));
  // A refusal gives null whatever the read returned, so no partial document gets out.
  if (refused) doc.reset();
  return doc;
}

}  // namespace

OwnedXmlDoc GWRulesDocumentReader::readMemory(const char* text, int length, bool& refused) {
  return readRefusingDocumentType(refused, [&](xmlParserCtxtPtr parser) {
    return xmlCtxtReadMemory(parser, text, length, nullptr, nullptr, XML_PARSE_NONET);
  });
}

OwnedXmlDoc GWRulesDocumentReader::readFile(const char* path, bool& refused) {
  return readRefusingDocumentType(
      refused, [&](xmlParserCtxtPtr parser) { return xmlCtxtReadFile(parser, path, nullptr, XML_PARSE_NONET); });
}

}  // namespace Quorvel
