// Text written into an HTML page, as element content or as the value of a
// double-quoted attribute.
#pragma once

#include <string>
#include <string_view>

namespace Quorvel {

// `text` with "&", "<", ">" and the double quote written as entities.
inline std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace Quorvel
