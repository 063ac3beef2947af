/*
 * Gives a network interface without its own setMediaEngine() a default that reports an assertion
 * and refuses the engine with false.
 */
#include <quorvel/GatewayNetIf>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(gatewayNetIfLogger, "quorvel.calleng.GatewayNetIf")

namespace Quorvel {

bool GatewayNetIf::setMediaEngine(const DynLibObjPtr<MediaEngine>&) {
  Assertion(false, "Not implemented : GatewayNetIf::setMediaEngine", gatewayNetIfLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

}  // namespace Quorvel
