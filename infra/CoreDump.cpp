/*
 * Writes a minidump of the running process to the named file and logs the outcome; the cause of a
 * failure appears only at debug level.
 */
#include <quorvel/CoreDump>

#include <cstring>

#include <bugslayer/BugslayerUtil.h>
#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(coreDumpLogger, "quorvel.infra.CoreDump")

namespace Quorvel {

bool dumpCore(const char* file) {
  const Logger& logger = coreDumpLogger();
  TraceScope scope(logger, "Quorvel::dumpCore");
  // Streaming a null character pointer is undefined, so null becomes an empty name.
  if (file == nullptr) file = "";
  QUORVEL_INFO(logger, "Writing core dump to " << file);
  const int error = SnapCurrentProcessMiniDumpA(file);
  if (error == 0) {
    QUORVEL_INFO(logger, "Core dump write status : success");
    return true;
  }
  QUORVEL_INFO(logger, "Core dump write status : failure");
  QUORVEL_DEBUG(logger, "Core dump failure reason : " << std::strerror(error));
  return false;
}

}  // namespace Quorvel
