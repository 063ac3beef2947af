// The creation function of the SIP network-interface plug-in.
#include <cstdint>

#include <quorvel/AceCleanupLogger>
#include <quorvel/OAMGatewayNetIf>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>

#include "KvVoipGatewayNetIf.h"

QUORVEL_FILE_LOGGER(loadMethodLogger, "quorvel.voip.KvVoipGatewayNetIf")

// Answers 0 on every path: a null interface tells the failure.
extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(
    Quorvel::OAMGatewayNetIf** out, const Quorvel::TSHandle<Quorvel::ROConfiguration>& config) {
  auto* netIf = new Quorvel::KvVoipGatewayNetIf;
  *out = netIf;
  if (!netIf->configure(config)) {
    QUORVEL_ERROR(loadMethodLogger(), "failed to configure sip network interface");
    delete *out;
    *out = nullptr;
  }
  return 0;
}
