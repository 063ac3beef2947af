// quorvel-test-hold-descriptors PAST PROGRAM [ARGUMENT...]
// Runs PROGRAM holding open descriptors that it inherits: every number
// below PAST is taken, so whatever the program opens is numbered past them.
// The open-file limit goes up to the hard one first.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "quorvel-testing/HeldDescriptors.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PAST PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Never closed: the program inherits them.
  auto* held = new Quorvel::Testing::HeldDescriptors(std::atoi(argv[1]));
  if (!held->holding()) {
    std::fprintf(stderr, "%s: the open-file limit leaves no room for the descriptors\n", argv[0]);
    return 1;
  }
  ::execv(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}
