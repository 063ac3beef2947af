// Sends one OAM command to a SoapOAM service and returns its result.
#pragma once

#include <string>
#include <vector>

namespace Quorvel {

class OAMCmdClient {
public:
  // True when the service executed the command successfully; the
  // service's text in statusText whenever it answered. False, statusText
  // untouched, when the call itself failed (connection, time-out, SOAP
  // fault). Every call has a context of its own: any thread may call.
  static bool executeCommand(const std::string& cmdName, const std::vector<std::string>& args,
                             const std::string& webServiceURL, std::string& statusText, int connectTimeoutMs,
                             int recvTimeoutMs, int sendTimeoutMs);
};

}  // namespace Quorvel
