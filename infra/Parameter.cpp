/*
 * Parses a "name=value" text into a name and a typed value, and prints the pair. initFromText runs
 * the name step first and hands the text after the equals sign to the value step; without an
 * equals sign it fails before the value is touched.
 */
#include <quorvel/Parameter>

#include <quorvel/AceCleanupLogger>
#include <quorvel/OS>

#include "ParameterLogger.h"

QUORVEL_FILE_LOGGER(parameterLoggerAtLoad, "quorvel.infra.Parameter")

namespace Quorvel {

const Logger& parameterLogger() { return parameterLoggerAtLoad(); }

// Returns the position after the first '=', or null for a null text or one without '=', and
// m_strName then keeps its old content. " a b = c=d" gives the name "a b" and the value text "
// c=d".
const char* Parameter::initNameFromText(const char* text) {
  if (text == nullptr) return nullptr;
  while (OS::isspace(*text)) ++text;
  const char* equals = text;
  while (*equals != '\0' && *equals != '=') ++equals;
  if (*equals != '=') return nullptr;
  const char* nameEnd = equals;
  while (nameEnd > text && OS::isspace(nameEnd[-1])) --nameEnd;
  m_strName.assign(text, nameEnd);
  return equals + 1;
}

Parameter::InitResult Parameter::initValueFromText(const char* valueText, ParameterValue::Type requested) {
  m_value.initFromText(valueText, requested, true);
  if (m_value.defined()) return INIT_OK;
  // The second read lets the text choose its type, so INIT_WRONG_TYPE still comes with a defined
  // value: "abc" requested as INT ends as a string.
  m_value.initFromText(valueText, ParameterValue::UNDEF_TYPE, true);
  return INIT_WRONG_TYPE;
}

Parameter::InitResult Parameter::initFromText(const char* text, ParameterValue::Type requested) {
  const char* valueText = initNameFromText(text);
  if (valueText == nullptr) return INIT_FAILED;
  return initValueFromText(valueText, requested);
}

std::ostream& Parameter::dump(std::ostream& os) const {
  os << "name=" << m_strName << ' ';
  return m_value.dump(os);
}

void Parameter::logParameterUsage(const char* name, const ParameterValue& value, LogLevel level) {
  QUORVEL_LOG(parameterLogger(), level, "using quorvel parameter " << name << " with value " << value);
}

void Parameter::logUndefinedParameter(const char* name, ParameterValue::Type type) {
  QUORVEL_ERROR(parameterLogger(),
                "Quorvel parameter " << name << " (" << ParameterValue::getTypeAsString(type) << ") must be defined");
}

std::ostream& operator<<(std::ostream& os, const Parameter& parameter) {
  return os << parameter.getName() << '=' << parameter.getValue();
}

}  // namespace Quorvel
