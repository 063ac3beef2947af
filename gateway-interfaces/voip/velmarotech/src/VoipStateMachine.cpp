#include "VoipStateMachine.h"

#include <quorvel/UUID>

namespace Quorvel {

VoipStateMachineNoT::VoipStateMachineNoT() : m_strUUID(UUID()) {}

VoipStateMachineNoT::~VoipStateMachineNoT() = default;

}  // namespace Quorvel
