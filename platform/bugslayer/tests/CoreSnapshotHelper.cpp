// Writes a core file of itself with gcore to the file named by its argument;
// exits 0 when that worked.
#include "bugslayer/BugslayerUtil.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int error = SnapCurrentProcessMiniDumpA(argv[1]);
  if (error != 0) std::fprintf(stderr, "%s\n", std::strerror(error));
  return error == 0 ? 0 : 1;
}
