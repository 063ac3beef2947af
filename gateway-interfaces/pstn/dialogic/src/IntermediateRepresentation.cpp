#include "IntermediateRepresentation.h"

#include <array>

namespace Quorvel::Dialogic {

const char* getStepTypeString(IntermediateRepresentation::StepType type) {
  static constexpr std::array<const char*, 8> kNames = {
      "WAIT FOR VOICE",           "WAIT FOR RING", "WAIT FOR LOCAL DIAL TONE", "WAIT FOR INTERNATIONAL DIAL TONE",
      "WAIT FOR EXTRA DIAL TONE", "DIAL",          "HOOK FLASH",               "WAIT"};
  const auto index = static_cast<std::size_t>(type);
  return index < kNames.size() ? kNames[index] : "???";
}

std::ostream& operator<<(std::ostream& os, const IntermediateRepresentation& step) {
  os << "Dial string = \"" << step.m_strDialString << "\", type = " << getStepTypeString(step.m_eType);
  if (step.m_uiTimeout.valid()) os << ", timeout = " << step.m_uiTimeout.getValue();
  return os;
}

}  // namespace Quorvel::Dialogic
