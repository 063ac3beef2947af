// quorvel-gateway: the gateway program, in a console or as a service.
#include <quorvel/AceCleanupLogger>

#include "GWApplication.h"

QUORVEL_FILE_LOGGER(gatewayLogger, "quorvel.quorvel-gateway")

int main(int argc, char** argv) {
  Quorvel::GWApplication application;
  if (!application.initialize(argc, argv)) {
    QUORVEL_FATAL(gatewayLogger(), "failed to initialize gateway");
    return 1;
  }
  return application.run() ? 0 : 1;
}
