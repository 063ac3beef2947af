/*
 * Typed reads and writes on top of the general getParameter and setParameter. A read succeeds only
 * when the stored type is exactly the one asked for, so an integer 3 is not returned by
 * getFloatParameter. The setters wrap the value in a ParameterValue and pass on the result of
 * setParameter.
 */
#include <quorvel/Configuration>

#include <quorvel/AceCleanupLogger>

// Made at load for the logging configuration; these operations write nothing.
QUORVEL_FILE_LOGGER(configurationLogger, "quorvel.infra.Configuration")

namespace Quorvel {
namespace {

// Stores the value only when it has exactly the type: no conversion.
template <class Stored, class T>
bool readTyped(const ROConfiguration& config, const char* name, ParameterValue::Type type, T& value) {
  ParameterValue stored;
  config.getParameter(name, stored);
  // Leaves the caller's variable as it was, so a default set beforehand survives.
  if (stored.getType() != type) return false;
  value = static_cast<Stored>(stored);
  return true;
}

}  // namespace

bool ROConfiguration::parameterDefined(const char* name) const {
  ParameterValue value;
  getParameter(name, value);
  return value.defined();
}

bool ROConfiguration::getIntParameter(const char* name, int& value) const {
  return readTyped<int>(*this, name, ParameterValue::INT_TYPE, value);
}

bool ROConfiguration::getBoolParameter(const char* name, bool& value) const {
  // Unlike the other getters, this one gives false on failure and overwrites the caller's default.
  value = false;
  return readTyped<bool>(*this, name, ParameterValue::BOOL_TYPE, value);
}

bool ROConfiguration::getStringParameter(const char* name, std::string& value) const {
  // Read as a character pointer but assigned to a std::string, which copies the text before the
  // local ParameterValue is destroyed.
  return readTyped<const char*>(*this, name, ParameterValue::STRING_TYPE, value);
}

bool ROConfiguration::getFloatParameter(const char* name, float& value) const {
  return readTyped<float>(*this, name, ParameterValue::FLOAT_TYPE, value);
}

bool Configuration::setIntParameter(const char* name, int value) { return setParameter(name, ParameterValue(value)); }

bool Configuration::setBoolParameter(const char* name, bool value) { return setParameter(name, ParameterValue(value)); }

bool Configuration::setStringParameter(const char* name, const char* value) {
  return setParameter(name, ParameterValue(value));
}

bool Configuration::setFloatParameter(const char* name, float value) {
  return setParameter(name, ParameterValue(value));
}

}  // namespace Quorvel
