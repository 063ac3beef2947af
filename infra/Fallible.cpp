#include <quorvel/Fallible>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(fallibleLogger, "quorvel.infra.Fallible")

namespace Quorvel {

void FallibleBase::assertUsedInInvalidStateErr(const char* file, unsigned int line) {
  Assertion(false, "Fallible object used in invalid state", fallibleLogger(), file, static_cast<int>(line));
}

}  // namespace Quorvel
