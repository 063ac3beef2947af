// quorvel-oam-cmd web-service-url cmd-name [cmd-arg ...]
#include <quorvel/AceCleanupLogger>

#include "OAMToolApplication.h"

int main(int argc, char** argv) {
  Quorvel::OAMToolApplication application;
  if (!application.initialize(argc, argv)) {
    QUORVEL_FATAL(application.getAppLogger(), "failed to initialize application");
    return Quorvel::OAMToolApplication::FAILED;
  }
  // run() returns false for a fault and for a failed call alike, so the exit status is taken from
  // exitCode().
  application.run();
  return application.exitCode();
}
