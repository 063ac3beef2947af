#include <quorvel/MediaEndpointCapacity>

namespace Quorvel {

std::ostream& operator<<(std::ostream& os, const MediaEndpointCapacity& capacity) {
  bool first = true;
  for (const auto& [name, values] : capacity) {
    // Every entry but the last ends with a line end.
    if (!first) os << std::endl;
    first = false;
    os << name << ' ';
    const char* blank = "";
    for (const ParameterValue& value : values) {
      os << blank << value;
      blank = " ";
    }
  }
  return os;
}

}  // namespace Quorvel
