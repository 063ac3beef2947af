// Where a header class that shares its value syntax with others logs: its
// own logger and the names of its parse and write trace scopes.
#pragma once

#include <quorvel/Logger>

struct KvSipHeaderTrace {
  const Quorvel::Logger& (*logger)();
  const char* parseScope;
  const char* serializeScope;
};
