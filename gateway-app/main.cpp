// quorvel-gateway: the gateway program, in a console or as a service.
#include <quorvel/AceCleanupLogger>
#include <quorvel/OS>

#include "GWApplication.h"

QUORVEL_FILE_LOGGER(gatewayLogger, "quorvel.quorvel-gateway")

int main(int argc, char** argv) {
  Quorvel::GWApplication application;
  if (!application.initialize(argc, argv)) {
    QUORVEL_FATAL(gatewayLogger(), "failed to initialize gateway");
    return 1;
  }
  // Once, before any task opens a socket: the web server, the SOAP service
  // and the SIP stack each may hold more than the default 1,024.
  Quorvel::OS::raiseOpenFileLimit();
  return application.run() ? 0 : 1;
}
