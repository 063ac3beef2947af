#include <quorvel/Configuration>

#include <quorvel/AceCleanupLogger>

// Made at load for the logging configuration; these operations write nothing.
QUORVEL_FILE_LOGGER(configurationLogger, "quorvel.infra.Configuration")

namespace Quorvel {

bool ROConfiguration::parameterDefined(const char* name) const {
  ParameterValue value;
  getParameter(name, value);
  return value.defined();
}

bool ROConfiguration::getIntParameter(const char* name, int& value) const {
  ParameterValue stored;
  getParameter(name, stored);
  if (stored.getType() != ParameterValue::INT_TYPE) return false;
  value = stored;
  return true;
}

bool ROConfiguration::getBoolParameter(const char* name, bool& value) const {
  ParameterValue stored;
  getParameter(name, stored);
  const bool found = stored.getType() == ParameterValue::BOOL_TYPE;
  value = found && static_cast<bool>(stored);
  return found;
}

bool ROConfiguration::getStringParameter(const char* name, std::string& value) const {
  ParameterValue stored;
  getParameter(name, stored);
  if (stored.getType() != ParameterValue::STRING_TYPE) return false;
  value = static_cast<const char*>(stored);
  return true;
}

bool ROConfiguration::getFloatParameter(const char* name, float& value) const {
  ParameterValue stored;
  getParameter(name, stored);
  if (stored.getType() != ParameterValue::FLOAT_TYPE) return false;
  value = stored;
  return true;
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
