// The web server's own configuration file (format in
// ShttpdWebServerRunnable.h).
#pragma once

#include <string>

namespace Quorvel {

struct WebServerConfig {
  std::string documentRoot;
  std::string listenAddress;  // empty: every interface
  int port = -1;
  // The time a request may take, from the connection's opening (or the
  // previous answer's end) until its answer is sent, whatever it trickles.
  unsigned requestTimeoutSec = 30;
  // The connections held at once; a new one past it drops the oldest.
  unsigned maxConnections = 1024;

  // Reads the file at `path`; false with the reason in `error` (naming the
  // file and, for a wrong line, its number) when it cannot be used.
  bool load(const std::string& path, std::string& error);
};

}  // namespace Quorvel
