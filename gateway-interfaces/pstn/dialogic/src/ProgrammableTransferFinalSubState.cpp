/*
 * Ties a final sub-state to its transfer, which it holds by reference and which must therefore
 * outlive it; the name is copied.
 */
#include "ProgrammableTransferFinalSubState.h"

#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

ProgrammableTransferFinalSubState::ProgrammableTransferFinalSubState(ProgrammableTransferChannelState& transfer,
                                                                     const char* name)
    : ChannelState(transfer.getChannel()), m_transfer(transfer), m_strName(name) {}

}  // namespace Quorvel::Dialogic
