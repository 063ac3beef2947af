#include "HookFlashProgrammableTransferState.h"

#include <quorvel/TraceScope>

#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

HookFlashProgrammableTransferState::HookFlashProgrammableTransferState(ProgrammableTransferChannelState& transfer)
    : ProgrammableTransferSubState(transfer, std::string()) {
  TraceScope scope(m_transfer.getCallLogger(), "HookFlashProgrammableTransferState ctor");
}

}  // namespace Quorvel::Dialogic
