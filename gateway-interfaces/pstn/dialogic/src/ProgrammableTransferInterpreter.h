// Turns a transfer string into the sub-states of a channel's
// PROGRAMMABLE_TRANSFER state: one per step, chained on success, each
// failing to the failure end. Made on the stack for one interpretation.
#pragma once

#include <quorvel/CallLogger>

namespace Quorvel::Dialogic {

class ProgrammableTransferChannelState;

class ProgrammableTransferInterpreter {
public:
  ProgrammableTransferInterpreter();

  // True when the channel may enter the state. On false the state is left
  // half filled; the next interpretation resets it.
  bool interpret(const char* transferString, ProgrammableTransferChannelState& inout_SMstate, const char* callId);

private:
  CallLogger m_logger;
  CallLogger m_summaryLogger;
};

}  // namespace Quorvel::Dialogic
