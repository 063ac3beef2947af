// quorvel-oam-cmd: sends one OAM command to a SoapOAM web service (the
// gateway's or the time-slot recorder's) and logs the service's answer.
// Exit code: 0 when the service executed the command (or -h printed the
// usage), 2 when it answered that it did not (refused, unknown or failed
// command, or a SOAP fault with its reason), 1 when the command line was
// wrong or no service could be reached within the time-out.
#pragma once

#include <string>

#include <quorvel/ApplicationImpl>
#include <quorvel/Fallible>

#include <SoapOAMH.h>

namespace Quorvel {

class OAMToolApplication : public ApplicationImpl {
public:
  enum ExitCode { EXECUTED = 0, FAILED = 1, REFUSED = 2 };

  OAMToolApplication();

  bool run() override;
  // The exit code of the last run().
  ExitCode exitCode() const { return m_exitCode; }

  // The time-outs of -t: at least a second, at most what the SOAP
  // runtime's signed 32-bit microseconds hold.
  static constexpr unsigned int kMinTimeoutSec = 1;
  static constexpr unsigned int kMaxTimeoutSec = 2147;
  // The bound of the whole call without -t.
  static constexpr int kDefaultTimeoutMs = 250;

protected:
  std::ostream& writeUsage(std::ostream& os) const override;
  bool configureLoggerDefault(int in_argc, char** in_argv) override;
  bool processCmdlineVarsMap(const boost::program_options::variables_map& vm) override;

private:
  using ApplicationImpl::configureLoggerDefault;

  // The service's reason for a fault, or why it could not be reached.
  static std::string failureText(soap& context);

  std::string m_strWsUrl;
  SoapOAM::SoapOAM__OAMCommand m_command;
  Fallible<unsigned int> m_uiTimeout;
  ExitCode m_exitCode = FAILED;
};

}  // namespace Quorvel
