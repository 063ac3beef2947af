// The ends of a programmable transfer's internal machine. Each is named
// after the channel state that follows the transfer, so that reaching it
// moves the channel on; its entry tells the PSTN layer how the transfer
// went.
#pragma once

#include <string>

#include <quorvel/NoTimeoutState>

#include "DialogicChannelState.h"

namespace Quorvel::Dialogic {

class ProgrammableTransferChannelState;

class ProgrammableTransferFinalSubState : public ChannelState, public NoTimeoutState<PSTNEvent> {
public:
  ProgrammableTransferFinalSubState(ProgrammableTransferChannelState& transfer, const char* name);

  const char* getName() const override { return m_strName.c_str(); }

protected:
  ProgrammableTransferChannelState& m_transfer;

private:
  std::string m_strName;
};

}  // namespace Quorvel::Dialogic
