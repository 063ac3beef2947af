// How the tests run the gateway as the README's command does: from the top
// of the source tree, on the shipped properties file, with an override
// file that moves the SOAP service, the web server and the SIP listen point
// to free ports and shortens the SOAP service's stop. The web server serves
// a copy of the shipped pages whose routing rules send SIP calls to a free
// callee port in place of 127.0.0.1:5062. The PSTN side is the shipped one
// (the board plug-in on the simulated boards, with the demo far end and a
// control socket of the run's own), its other release, or the stub plug-in
// for the tests of the start, the stop and the SIP side, which also take the
// stub SIP media engine in place of the KeyTrunk engine. The KeyTrunk board
// has a loopback address of its own, since it binds fixed RTP ports: runs in
// parallel do not clash.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GatewayProcess.h"
#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {

enum class PstnSide { stub, shipped, hmp200 };

class GatewaySetup {
public:
  explicit GatewaySetup(PstnSide pstn = PstnSide::stub);

  // Lines appended to the override file (a later definition wins).
  void add(const std::string& line) { m_lines.push_back(line); }
  // Runs on a copy of the shipped file without the parameter, which the
  // override file does not define either.
  void remove(const std::string& name);
  // Routes calls on the static engine by the rules given (what stands inside
  // <routing_rules>), written to a file of that name in the run's folder.
  void routeBy(const std::string& fileName, const std::string& rules);
  // Writes the override file; the arguments of the run, then `extra`.
  std::vector<std::string> arguments(const std::vector<std::string>& extra = {});
  // The same settings in one file, so that the loader has no warning to
  // give (a service run would send it to syslog).
  std::vector<std::string> singleFileArguments(const std::vector<std::string>& extra = {});
  std::map<std::string, std::string> environment() const;

  int soapPort() const { return m_iSoapPort; }
  int webPort() const { return m_iWebPort; }
  // Where the gateway takes SIP calls, and where the shipped rules send its
  // own (a sipp callee listens there).
  unsigned sipPort() const { return m_uiSipPort; }
  unsigned calleePort() const { return m_uiCalleePort; }
  // The simulated boards' control socket (quorvel-simctl's first argument).
  std::string simControl() const { return m_folder.file("sim.sock"); }
  // Where the simulated boards' far ends read the files they play and write
  // their captures ("dlg play file=", "dlg capture file=").
  std::string mediaDir() const { return m_folder.file("media"); }
  // The KeyTrunk board's address, where its RTP ports from 5000 are.
  const std::string& boardAddress() const { return m_strBoardAddress; }
  // The folder the web server serves.
  std::string documentRoot() const { return m_folder.file("webroot"); }
  std::string soapUrl() const { return "http://127.0.0.1:" + std::to_string(m_iSoapPort) + "/"; }
  std::string webUrl() const { return "http://127.0.0.1:" + std::to_string(m_iWebPort); }
  const TempDir& folder() const { return m_folder; }
  // The names the override file defines again: the loader warns of each.
  std::vector<std::string> redefinedNames() const;

private:
  TempDir m_folder;
  int m_iSoapPort;
  int m_iWebPort;
  unsigned m_uiSipPort;
  unsigned m_uiCalleePort;
  std::string m_strBoardAddress;
  std::string m_strSimScript;
  std::vector<std::string> m_lines;
  std::vector<std::string> m_removed;
};

// What quorvel-simctl answered to one command on the run's control socket:
// its output, less the last newline. Bound "dlg expect" well below a minute.
std::string simctl(const GatewaySetup& setup, const std::vector<std::string>& command);
// The same on the control socket at that path.
std::string simctl(const std::string& socket, const std::vector<std::string>& command);
// The PSTN lines that are not IDLE, as the gateway's channel status OM
// lists them ("<name> <status>" lines), once none is or as last read when
// the bound passed: the gateway opens its lines after it reports running.
std::string linesNotIdle(const GatewaySetup& setup);

// What a command sent through the SOAP service with curl answered: the
// response body, empty when curl failed.
std::string sendCommand(const std::string& url, const std::string& name, const std::vector<std::string>& arguments);

// What a GET of the URL answered with curl: the body, then a line with the
// HTTP status.
std::string fetch(const std::string& url);

// The lines, each ended by a newline: for failure messages.
std::string joined(const std::vector<std::string>& lines);

// Static routing rules in the file: a SIP call to each number goes back out
// over SIP to 127.0.0.1 and the port, the number kept.
void writeSipRoutes(const std::string& path, const std::vector<std::pair<std::string, unsigned>>& routes);

// An OM's value read through the SOAP service ("get-om"): the status text,
// or the whole answer when it holds none, for a failure message.
std::string omValue(const GatewaySetup& setup, const std::string& name);

// The gateway's count of active calls once it is zero, or as last read
// when the bound passed first: the gateway ends its legs after sipp has
// seen the last answer, so the count may lag behind for a moment.
std::string activeCallsWhenIdle(const GatewaySetup& setup);

// The output's WARN, ERROR and FATAL lines, less the loader's warnings of
// the names given.
std::vector<std::string> problemLines(const GatewayProcess& gateway, const std::vector<std::string>& redefined);

// Ends the run with 'q' and expects it to end well, with no problem logged
// but lines holding one of the texts expected.
void quitCleanly(GatewayProcess& gateway, const GatewaySetup& setup, const std::vector<std::string>& expected = {});

}  // namespace Quorvel::Testing
