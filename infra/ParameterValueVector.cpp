/*
 * Turns a single value into a list: an undefined value gives none, a string gives one element per
 * word, each typed by its own text, and another type gives itself.
 */
#include <quorvel/ParameterValueVector>

#include <sstream>

namespace Quorvel {

void ParameterValueVector::initFrom(const ParameterValue& value) {
  switch (value.getType()) {
    case ParameterValue::UNDEF_TYPE: clear(); break;
    case ParameterValue::STRING_TYPE: {
      std::istringstream is(static_cast<const char*>(value));
      is >> *this;
      break;
    }
    default: assign(1, value); break;
  }
}

std::istream& operator>>(std::istream& is, ParameterValueVector& values) {
  values.clear();
  ParameterValue value;
  while (is >> value) values.push_back(value);
  // Running out of words is the normal end, so the failure it caused is cleared.
  if (is.eof()) is.clear();
  return is;
}

}  // namespace Quorvel
