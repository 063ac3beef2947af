// quorvel-test-system-install-60 [/v] /analog|/digital|/d480
#include <iostream>

#include "InstallChecker.h"

// A rejected command line and a failed check both exit with 1.
int main(int argc, char** argv) {
  Quorvel::InstallChecker checker(std::cout);
  if (!checker.parseArguments(argc, argv, std::cerr)) return 1;
  return checker.run() ? 0 : 1;
}
