/*
 * Makes one blocking gSOAP call: the time-outs go into the context first, and both ways out pass
 * the same clean-up.
 */
#include "OAMCmdClient.h"

#include <SoapOAMH.h>

#include <quorvel/AceCleanupLogger>

#include "SoapTimeout.h"

QUORVEL_FILE_LOGGER(cmdClientLogger, "quorvel.oam.CmdClient")

namespace Quorvel {

bool OAMCmdClient::executeCommand(const std::string& cmdName, const std::vector<std::string>& args,
                                  const std::string& webServiceURL, std::string& statusText, int connectTimeoutMs,
                                  int recvTimeoutMs, int sendTimeoutMs) {
  soap context(SOAP_C_UTFSTRING);
  context.connect_timeout = soapTimeoutFromMs(connectTimeoutMs);
  context.recv_timeout = soapTimeoutFromMs(recvTimeoutMs);
  context.send_timeout = soapTimeoutFromMs(sendTimeoutMs);
  SoapOAM::SoapOAM__OAMCommand command(cmdName.c_str());
  command.m_argVector = args;
  SoapOAM::SoapOAM__OAMCommandExecResult result;
  const int error =
      SoapOAM::soap_call_SoapOAM__executeCommand(&context, webServiceURL.c_str(), nullptr, &command, result);
  if (error == SOAP_OK) statusText = result.m_strStatusText;
  // In gSOAP soap_destroy deletes the managed class instances and soap_end the remaining managed
  // data, so the order matters.
  soap_destroy(&context);
  soap_end(&context);
  if (error != SOAP_OK) {
    QUORVEL_ERROR(cmdClientLogger(), "SoapOAM__executeCommand failed");
    return false;
  }
  // SOAP_OK means only that the exchange worked; whether the command did is in the result.
  return result.m_bExecSuccess;
}

}  // namespace Quorvel
