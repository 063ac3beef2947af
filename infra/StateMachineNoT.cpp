/*
 * Supplies the default logger for state machines from this file's own logger.
 */
#include <quorvel/StateMachineNoT>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(stateMachineLogger, "quorvel.infra.StateMachine")

namespace Quorvel {

const Logger& StateMachineNoT::getDefaultLogger() { return stateMachineLogger(); }

}  // namespace Quorvel
