// One step of a transfer string as the parser reads it: what the line is to
// dial before the step waits, what kind of step it is and how long it may
// last. The interpreter makes one sub-state of the transfer from each.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <quorvel/Fallible>

namespace Quorvel::Dialogic {

struct IntermediateRepresentation {
  enum StepType : std::int32_t {
    eWAIT_FOR_VOICE = 0,
    eWAIT_FOR_RING = 1,
    eWAIT_FOR_LOCAL_DIAL_TONE = 2,
    eWAIT_FOR_INTERNATIONAL_DIAL_TONE = 3,
    eWAIT_FOR_EXTRA_DIAL_TONE = 4,
    eDIAL = 5,
    eHOOK_FLASH = 6,
    eWAIT = 7,
    eUNDEFINED_STEP = 8
  };

  std::string m_strDialString;
  StepType m_eType = eUNDEFINED_STEP;
  Fallible<unsigned> m_uiTimeout;   // milliseconds; invalid when the step has none
};

// "WAIT FOR VOICE", ...; "???" outside the known steps.
const char* getStepTypeString(IntermediateRepresentation::StepType type);
// Dial string = "<digits>", type = <name>[, timeout = <ms>]
std::ostream& operator<<(std::ostream& os, const IntermediateRepresentation& step);

}  // namespace Quorvel::Dialogic
