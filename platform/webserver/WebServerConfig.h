// The web server's own configuration file (format in
// ShttpdWebServerRunnable.h).
#pragma once

#include <string>

namespace Quorvel {

struct WebServerConfig {
  std::string documentRoot;
  std::string listenAddress;  // empty: every interface
  int port = -1;

  // Reads the file at `path`; false with the reason in `error` (naming the
  // file and, for a wrong line, its number) when it cannot be used.
  bool load(const std::string& path, std::string& error);
};

}  // namespace Quorvel
