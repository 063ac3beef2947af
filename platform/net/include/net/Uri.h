// A URI text checked against the absolute-URI syntax of RFC 3986: a
// scheme, ":", then only characters a URI may hold there (no fragment).
#pragma once

#include <string>

namespace Net {

class Uri {
public:
  // True, and the URI keeps the text, when it is an absolute URI; false
  // leaves the URI as it was.
  bool initFrom(const char* text);

  const std::string& getText() const { return m_text; }
  const std::string& getScheme() const { return m_scheme; }

private:
  std::string m_text;
  std::string m_scheme;
};

}  // namespace Net
