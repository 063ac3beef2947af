// What the build stamps into the library: generated into BuildStamp.cpp
// from BuildStamp.cpp.in on each build that changes the library.
#pragma once

#include <cstddef>

namespace Quorvel::BuildStamp {

struct Tool {
  const char* fileName;
  const char* description;
  const char* version;
};

extern const char* const revision;
extern const char* const branch;
extern const char* const buildTime;
extern const Tool tools[];
extern const std::size_t numTools;

}  // namespace Quorvel::BuildStamp
