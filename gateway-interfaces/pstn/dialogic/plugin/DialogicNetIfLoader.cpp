// The plug-in's one export: the gateway owns the network interface it makes.
#include <cstdint>

#include "DialogicGatewayNetIf.h"

extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(
    Quorvel::OAMGatewayNetIf** out, const Quorvel::TSHandle<Quorvel::ROConfiguration>& config) {
  *out = new Quorvel::DialogicGatewayNetIf(config);
  return 0;
}
