/*
 * Gives each of the two pool classes a logger of its own, so that their messages can be told apart
 * by name.
 */
#include <quorvel/PooledObjectContainer>
#include <quorvel/StackObjectPool>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(taskObjectPoolLogger, "quorvel.thread.TaskObjectPool")
QUORVEL_FILE_LOGGER(stackObjectPoolLogger, "quorvel.thread.StackObjectPool")

namespace Quorvel {

const Logger& TaskObjectPoolNoT::getLogger() { return taskObjectPoolLogger(); }

const Logger& StackObjectPoolNoT::getLogger() { return stackObjectPoolLogger(); }

}  // namespace Quorvel
