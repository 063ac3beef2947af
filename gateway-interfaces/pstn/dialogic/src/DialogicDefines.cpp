#include "DialogicDefines.h"

#include <sstream>
#include <string>

#include <quorvel/Parameter>

namespace Quorvel {

namespace {

struct BoardConstant {
  const char* name;
  long value;
  const char* text;  // a text constant's, in place of the value
};

// The release's constants, in the order of its headers.
constexpr BoardConstant kBoardConstants[] = {
#include "DialogicDefinesTable.inc"
};

// Complete before any channel exists; nothing reads it.
[[maybe_unused]] const DialogicDefines* const g_definesBuiltAtLoad = &DialogicDefines::getInstance();

}  // namespace

DialogicDefines& DialogicDefines::getInstance() {
  static DialogicDefines defines;
  return defines;
}

DialogicDefines::DialogicDefines() {
  for (const BoardConstant& constant : kBoardConstants) {
    if (constant.text != nullptr)
      addDefine(constant.name, constant.text);
    else
      addDefine(constant.name, constant.value);
  }
}

void DialogicDefines::addDefine(const char* name, long value) { addDefine(name, std::to_string(value).c_str()); }

void DialogicDefines::addDefine(const char* name, const char* value) {
  std::ostringstream text;
  text << name << '=' << value;
  addDefineFromText(text.str().c_str());
}

bool DialogicDefines::addDefineFromText(const char* text) {
  Parameter parameter;
  if (parameter.initFromText(text, ParameterValue::UNDEF_TYPE) != Parameter::INIT_OK) return false;
  if (parameter.getValue().getType() != ParameterValue::INT_TYPE) return false;
  return setParameter(parameter.getName(), parameter.getValue());
}

}  // namespace Quorvel
