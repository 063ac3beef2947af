// The XML support library the system links, over libxml2: a base for the
// records read from a document, which collects the reading's errors, and
// readers that turn an attribute's text into a field.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorvel {

// Base of every element record: keeps a reference to the error list of the
// whole reading (owned by the caller).
class XMLNode {
public:
  explicit XMLNode(std::vector<std::string>& errors) : m_errors(errors) {}
  virtual ~XMLNode() = default;

  void parseError(const std::string& text) { m_errors.push_back(text); }

private:
  std::vector<std::string>& m_errors;
};

// What the attribute readers throw: a required attribute that is absent, or
// a text that is not wholly a number of the field's type.
class XMLAttributeException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The attribute readers. `value` is what xmlGetProp returned (null when the
// attribute is absent); the reader frees it. An absent optional attribute
// stores the default.
void xml_parsestring(std::string& field, xmlChar* value, bool required, const std::string& defaultValue);
void xml_parseunsigned(std::uint32_t& field, xmlChar* value, bool required, std::uint32_t defaultValue);
void xml_parsesigned(std::int32_t& field, xmlChar* value, bool required, std::int32_t defaultValue);
void xml_parsefloat(float& field, xmlChar* value, bool required, float defaultValue);

namespace XML {
// Set-up and clean-up of libxml2. Set-up is done once per process; the
// clean-up leaves libxml2 as it is, as another thread of the process may
// still be parsing.
void initializeLibrary();
void closeLibrary();

// Sends libxml2's messages on the calling thread to `handler` (with
// `context`) while the object lives, then back to where they went before.
class GenericErrorScope {
public:
  GenericErrorScope(xmlGenericErrorFunc handler, void* context);
  ~GenericErrorScope();

  GenericErrorScope(const GenericErrorScope&) = delete;
  GenericErrorScope& operator=(const GenericErrorScope&) = delete;

private:
  xmlGenericErrorFunc m_previousHandler;
  void* m_pPreviousContext;
};
}  // namespace XML

}  // namespace Quorvel
