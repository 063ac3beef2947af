#include <quorvel/EnvironmentReferences>

#include <cstdlib>

namespace Quorvel {

bool substituteEnvironmentReferences(const std::string& text, std::string& out) {
  out.clear();
  std::size_t from = 0;
  for (;;) {
    const std::size_t start = text.find("${", from);
    if (start == std::string::npos) break;
    const std::size_t stop = text.find('}', start + 2);
    if (stop == std::string::npos) return false;
    out.append(text, from, start - from);
    const char* value = std::getenv(text.substr(start + 2, stop - start - 2).c_str());
    if (value != nullptr) {
      out += value;
    } else {
      out.append(text, start, stop + 1 - start);
    }
    from = stop + 1;
  }
  out.append(text, from, std::string::npos);
  return true;
}

}  // namespace Quorvel
