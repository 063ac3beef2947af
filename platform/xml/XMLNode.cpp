/*
 * Turns the text of XML attributes into fields and handles libxml2's set-up and messages. The
 * readers pass their raw value to takeText, which owns it from then on and settles the absent
 * case; numbers are then converted by parseNumber, and strings are copied. GenericErrorScope swaps
 * the message handler and puts the previous one back.
 */
#include "xml/XMLNode.h"

#include <libxml/parser.h>

#include <charconv>
#include <memory>
#include <mutex>

namespace Quorvel {

namespace {

// libxml2 allocates the text itself, so it must be released with xmlFree and not with delete.
struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using OwnedText = std::unique_ptr<xmlChar, XmlFree>;

// The attribute's text, or null after storing the default of an absent
// optional attribute; throws for an absent required one.
template <typename T>
OwnedText takeText(xmlChar* value, bool required, T& field, const T& defaultValue) {
  // Owned before anything can throw, so the text is freed on every way out.
  OwnedText text(value);
  if (!text) {
    if (required)
      throw XMLAttributeException("required attribute is missing");
    field = defaultValue;
  }
  return text;
}

template <typename T>
void parseNumber(T& field, xmlChar* value, bool required, T defaultValue, const char* typeName) {
  OwnedText text = takeText(value, required, field, defaultValue);
  if (!text)
    return;
  const std::string_view view(reinterpret_cast<const char*>(text.get()));
  T parsed{};
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), parsed);
  // from_chars stops at the first character it cannot use, so "12x" ends early and is refused, as
  // are a leading space and a number out of range. The field then keeps its old value.
  if (view.empty() || error != std::errc() || end != view.data() + view.size())
    throw XMLAttributeException("\"" + std::string(view) + "\" is not " + typeName);
  field = parsed;
}

std::once_flag g_parserInitialized;

}  // namespace

void xml_parsestring(std::string& field, xmlChar* value, bool required, const std::string& defaultValue) {
  OwnedText text = takeText(value, required, field, defaultValue);
  if (text)
    field = reinterpret_cast<const char*>(text.get());
}

void xml_parseunsigned(std::uint32_t& field, xmlChar* value, bool required, std::uint32_t defaultValue) {
  parseNumber(field, value, required, defaultValue, "an unsigned number");
}

void xml_parsesigned(std::int32_t& field, xmlChar* value, bool required, std::int32_t defaultValue) {
  parseNumber(field, value, required, defaultValue, "a signed number");
}

void xml_parsefloat(float& field, xmlChar* value, bool required, float defaultValue) {
  parseNumber(field, value, required, defaultValue, "a number");
}

namespace XML {

void initializeLibrary() {
  // Every caller returns only once libxml2 is set up, also when several
  // threads come first together.
  std::call_once(g_parserInitialized, xmlInitParser);
}

void closeLibrary() {}

GenericErrorScope::GenericErrorScope(xmlGenericErrorFunc handler, void* context)
    : m_previousHandler(xmlGenericError), m_pPreviousContext(xmlGenericErrorContext) {
  xmlSetGenericErrorFunc(context, handler);
}

GenericErrorScope::~GenericErrorScope() {
  // Scopes on one thread must end in reverse order, or an outdated handler would be put back.
  xmlSetGenericErrorFunc(m_pPreviousContext, m_previousHandler);
}

}  // namespace XML

}  // namespace Quorvel
