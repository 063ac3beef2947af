// What an object writes of itself, as one string.
#pragma once

#include <sstream>
#include <string>

#include <quorvel/OutputStreamable>

namespace Quorvel::Testing {

inline std::string writtenText(const OutputStreamable& object) {
  std::ostringstream os;
  object.write(os);
  return os.str();
}

}  // namespace Quorvel::Testing
