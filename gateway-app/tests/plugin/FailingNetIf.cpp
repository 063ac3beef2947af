// A network-interface plug-in whose creation fails: it answers -1, or
// (QUORVEL_NETIF_NULL) success without an object.
#include <cstdint>

#include <quorvel/OAMGatewayNetIf>

extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(
    Quorvel::OAMGatewayNetIf** out, const Quorvel::TSHandle<Quorvel::ROConfiguration>&) {
  *out = nullptr;
#ifdef QUORVEL_NETIF_NULL
  return 0;
#else
  return -1;
#endif
}
