/*
 * Reads, writes and prints parameter values in a map keyed by name. Reading an absent name clears
 * the caller's value, so nothing from an earlier read survives, and writing a name inserts it or
 * replaces its value.
 */
#include <quorvel/ParameterHashMap>

#include <quorvel/AceCleanupLogger>

// Made at load for the logging configuration; these operations write nothing.
QUORVEL_FILE_LOGGER(hashMapLogger, "quorvel.infra.ParameterHashMap")

namespace Quorvel {

void ParameterHashMap::getParameter(const char* name, ParameterValue& value) const {
  const auto it = find(name);
  if (it != end()) {
    value = it->second;
  } else {
    value.clear();
  }
}

bool ParameterHashMap::setParameter(const char* name, const ParameterValue& value) {
  (*this)[name] = value;
  return true;
}

std::ostream& ParameterHashMap::write(std::ostream& os) const {
  bool first = true;
  for (const auto& [name, value] : *this) {
    if (!first) os << std::endl;
    first = false;
    os << name << ' ' << value;
  }
  return os;
}

}  // namespace Quorvel
