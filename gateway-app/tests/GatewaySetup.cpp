/*
 * Builds the private world of one gateway run: loopback ports, a temporary folder with pages and
 * configuration files, and a list of property lines that differ from the shipped ones. The
 * constructor writes the fixed files at once, while the property lines stay in memory until
 * arguments() or singleFileArguments() puts them on disk, so a test makes its changes first, then
 * asks for the arguments and starts the process. The free functions then talk to the running
 * gateway through the board simulator's control socket or the SOAP port, and judge its log once it
 * has ended. Several of them poll, because a call's end reaches the counters and channels with a
 * delay.
 */
#include "GatewaySetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "OAMServiceSupport.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/LoopbackPort.h"

namespace Quorvel::Testing {
namespace {

// Relative on purpose: arguments() hands it over beside --setcwd, while copyWithout() opens it
// from the test process and so puts QUORVEL_SOURCE_DIR in front.
constexpr const char* s_szShippedProperties = "gateway-app/config/gateway.properties";

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The shipped file, less the lines that define the names.
void copyWithout(const std::string& to, const std::vector<std::string>& names) {
  std::ifstream from(std::string(QUORVEL_SOURCE_DIR) + "/" + s_szShippedProperties);
  std::ofstream copy(to);
  for (std::string line; std::getline(from, line);) {
    bool removed = false;
    // The "=" belongs to the match, so removing "a.b" leaves "a.bc=1" in place. Only a name at the
    // very start of the line, directly followed by "=", counts.
    for (const std::string& name : names) removed = removed || line.rfind(name + "=", 0) == 0;
    if (!removed) copy << line << '\n';
  }
}

// The shipped pages, their routing rules sending SIP calls to the port.
void copyPages(const std::string& to, unsigned calleePort) {
  const std::filesystem::path shipped = std::string(QUORVEL_SOURCE_DIR) + "/gateway/webroot";
  // A child run of the test shares the folder and has ports of its own.
  // Copies: the web server serves nothing a link leads out of its root to.
  std::filesystem::remove_all(to);
  std::filesystem::copy(shipped, to, std::filesystem::copy_options::recursive);
  std::ostringstream rules;
  rules << std::ifstream(shipped / "routing-rules.xml").rdbuf();
  std::string text = rules.str();
  const std::string shippedCallee = "@127.0.0.1:5062";
  for (std::size_t at = text.find(shippedCallee); at != std::string::npos; at = text.find(shippedCallee, at + 1)) {
    text.replace(at, shippedCallee.size(), "@127.0.0.1:" + std::to_string(calleePort));
  }
  std::ofstream(to + "/routing-rules.xml", std::ios::trunc) << text;
}

}  // namespace

GatewaySetup::GatewaySetup(PstnSide pstn)
    // From the ledger of loopback ports: two ports taken from the kernel's
    // free list one after the other could be the same one.
    : m_iSoapPort(static_cast<int>(freeLoopbackPort())),
      m_iWebPort(static_cast<int>(freeLoopbackPort())),
      m_uiSipPort(freeLoopbackPort()),
      m_uiCalleePort(freeLoopbackPort()),
      m_strBoardAddress(freeLoopbackAddress()) {
  copyPages(documentRoot(), m_uiCalleePort);
  std::filesystem::create_directories(mediaDir());
  std::ofstream(m_folder.file("web-server.conf")) << "documentRoot = " << documentRoot() << "\n"
                                                  << "port = " << m_iWebPort << "\nlistenAddress = 127.0.0.1\n";
  // The board layer's configuration folder, as scripts/run-gateway.sh names it.
  std::ofstream(m_folder.file("registry.properties"))
      << "SOFTWARE\\Dialogic\\Configuration\\DLCFGPATH = " << QUORVEL_SOURCE_DIR << "/gateway-app/config/dialogic\n";
  const std::string config = std::string(QUORVEL_SOURCE_DIR) + "/gateway-app/config/";
  // The script for the shipped and the stub side; the hmp200 branch replaces it. environment()
  // passes on whichever is set here.
  m_strSimScript = config + "sim-demo-60.txt";
  if (pstn == PstnSide::stub) {
    // The placeholder is written out literally; its value reaches the gateway through
    // environment().
    add("quorvel.pstn.netIfLibName=${QUORVEL_PLUGIN_DIR}/libquorvel-stub-pstn.so");
    add("quorvel.sip.mediaLibName=${QUORVEL_PLUGIN_DIR}/libquorvel-stub-sip-media.so");
  }
  if (pstn == PstnSide::hmp200) {
    add("quorvel.pstn.netIfLibName=${QUORVEL_PLUGIN_DIR}/libquorvel-dialogic-netif-hmp200.so");
    add("quorvel.pstn.resourcesFile=" + config + "pstn-resources-hmp200.xml");
    m_strSimScript = config + "sim-demo-hmp200.txt";
  }
  add("quorvel.sip.userAgent.IPAddress=127.0.0.1:" + std::to_string(m_uiSipPort) + "/udp");
  add("quorvel.oam.webServicePort=" + std::to_string(m_iSoapPort));
  add("quorvel.media.kt.ipAddress=" + m_strBoardAddress);
  add("quorvel.webserver.configFile=" + m_folder.file("web-server.conf"));
  add("quorvel.gw.routingRulesUrl=" + webUrl() + "/routing-rules.xml");
  add("quorvel.gw.ws.blockingTimeMs=100");
  // A command or OM read the service gave up on would still run later, out
  // of the test's order: a loaded machine may keep the manager's thread
  // waiting longer than the default second.
  add("quorvel.oam.webServiceCommandTimeoutMs=20000");
}

// Works on both sources of a property: the name is remembered so that the shipped line is left out
// of the copy, and lines already gathered here are dropped. A line added afterwards stays, and is
// then the property's only definition.
void GatewaySetup::remove(const std::string& name) {
  m_removed.push_back(name);
  std::erase_if(m_lines, [&](const std::string& line) { return line.rfind(name + "=", 0) == 0; });
}

// The caller gives only the inner rule elements; the XML declaration and the root element are put
// around them here. The file is written at once, unlike the two property lines that point to it.
void GatewaySetup::routeBy(const std::string& fileName, const std::string& rules) {
  const std::string path = m_folder.file(fileName);
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<routing_rules>\n" << rules << "</routing_rules>\n";
  add("quorvel.gw.useStaticRoutingEngine=true");
  add("quorvel.gw.staticRoutingEngine.RulesFile=" + path);
}

// Writes the override file anew on each call, so changes made after the last call don't reach the
// gateway.
std::vector<std::string> GatewaySetup::arguments(const std::vector<std::string>& extra) {
  {
    // The block closes the stream, so the lines are on disk before a process can read them.
    std::ofstream file(m_folder.file("override.properties"));
    for (const std::string& line : m_lines) file << line << '\n';
  }
  std::string base = s_szShippedProperties;
  // Without removed names the shipped file itself is used, so that the usual run tests what is
  // delivered.
  if (!m_removed.empty()) {
    base = m_folder.file("gateway.properties");
    copyWithout(base, m_removed);
  }
  std::vector<std::string> words{"--setcwd", QUORVEL_SOURCE_DIR, "--global-config", base, "--global-config",
                                 m_folder.file("override.properties")};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

// The same settings with one definition per overridden property: shipped lines for redefined and
// removed names are left out, then the test's own lines follow. With two files the gateway logs
// each override as a redefinition.
std::vector<std::string> GatewaySetup::singleFileArguments(const std::vector<std::string>& extra) {
  std::vector<std::string> names = redefinedNames();
  names.insert(names.end(), m_removed.begin(), m_removed.end());
  const std::string path = m_folder.file("single.properties");
  copyWithout(path, names);
  {
    // Append mode keeps the shipped lines that copyWithout() has just written.
    std::ofstream file(path, std::ios::app);
    for (const std::string& line : m_lines) file << line << '\n';
  }
  std::vector<std::string> words{"--setcwd", QUORVEL_SOURCE_DIR, "--global-config", path};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

// Returned by value, so a test can replace an entry for its own run, as the recorder test does
// with the media folder.
std::map<std::string, std::string> GatewaySetup::environment() const {
  return {{"QUORVEL_PLUGIN_DIR", folderOf(QUORVEL_STUB_SIP)},
          {"QUORVEL_HOME", QUORVEL_SOURCE_DIR},
          {"QUORVEL_SIM_CONTROL", simControl()},
          {"QUORVEL_SIM_SCRIPT", m_strSimScript},
          {"QUORVEL_SIM_MEDIA_DIR", mediaDir()},
          {"QUORVEL_REGISTRY_FILE", m_folder.file("registry.properties")}};
}

std::vector<std::string> GatewaySetup::redefinedNames() const {
  std::vector<std::string> names;
  // Cut at the first "=", so a value may contain more of them: "a.b=x=y" gives "a.b".
  for (const std::string& line : m_lines) names.push_back(line.substr(0, line.find('=')));
  return names;
}

std::string simctl(const GatewaySetup& setup, const std::vector<std::string>& command) {
  return simctl(setup.simControl(), command);
}

std::string simctl(const std::string& socket, const std::vector<std::string>& command) {
  std::vector<std::string> arguments{socket};
  arguments.insert(arguments.end(), command.begin(), command.end());
  // Its own wait for the reply outlasts the bounds the tests give "dlg expect".
  std::string output = runProgram(QUORVEL_SIMCTL, arguments, {{"QUORVEL_SIMCTL_TIMEOUT_MS", "60000"}}).output;
  // One final newline goes, so a one-line reply can be compared whole, as with "ok line=" and a
  // name. Newlines inside a longer reply stay. The exit code is dropped, so a failure has to show
  // in the text.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Empty means success; otherwise the result is what still stood in the way when 30 seconds had
// passed, ready for a test's failure message.
std::string linesNotIdle(const GatewaySetup& setup) {
  const std::string open = "<m-strStatusText>";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string busy;
  do {
    const std::string body = sendCommand(setup.soapUrl(), "get-om", {"quorvel.om.pstn.gwNetIf.channelStatus"});
    const std::size_t at = body.find(open);
    if (at == std::string::npos) {
      busy = body.empty() ? "no answer" : body;
      // In a do-while this jumps to the condition, and as the text isn't empty the request is
      // repeated until the deadline.
      continue;
    }
    std::istringstream lines(body.substr(at + open.size(), body.find('<', at + open.size()) - at - open.size()));
    busy.clear();
    for (std::string line; std::getline(lines, line);) {
      // The size check keeps the subtraction from wrapping on short lines. The leading space makes
      // IDLE a whole word: "B2-T30 - IDLE" passes, a state merely ending in those letters doesn't.
      if (line.size() < 5 || line.compare(line.size() - 5, 5, " IDLE") != 0) busy += line + '\n';
    }
  } while (!busy.empty() && std::chrono::steady_clock::now() < deadline);
  return busy;
}

std::string sendCommand(const std::string& url, const std::string& name, const std::vector<std::string>& arguments) {
  const Posted posted = post(url, envelope(commandBody(name, arguments)));
  // A request that could not be run gives an empty string, which linesNotIdle() reports as "no
  // answer".
  return posted.ran ? posted.body : "";
}

std::string fetch(const std::string& url) {
  // The status code follows the body on a line of its own: a page "hello" served with 200 comes
  // back as "hello\n200".
  std::vector<std::string> arguments{"-s", "-S", "--max-time", "10", "-w", "\n%{http_code}", url};
  return runProgram("/usr/bin/curl", arguments).output;
}

// An empty list gives an empty string, so comparing with "" both checks for no lines and prints
// those found.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

void writeSipRoutes(const std::string& path, const std::vector<std::pair<std::string, unsigned>>& routes) {
  std::ofstream rules(path);
  rules << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<routing_rules>\n";
  for (const auto& [number, port] : routes) {
    rules << "  <rule name=\"to-" << number << "\" outbound_interface=\"sip\">\n"
          << "    <condition param=\"sip.in.requestUri\" expr=\"^sip:(" << number << ")@\"/>\n"
          << "    <out_leg name=\"out\">\n"
          << "      <param name=\"sip.out.requestUri\" expr=\"sip:%1@127.0.0.1:" << port << "\"/>\n"
          << "    </out_leg>\n  </rule>\n";
  }
  rules << "</routing_rules>\n";
}

std::string omValue(const GatewaySetup& setup, const std::string& name) {
  const std::string open = "<m-strStatusText>";
  const std::string body = sendCommand(setup.soapUrl(), "get-om", {name});
  const std::size_t at = body.find(open);
  // Without a status element the whole answer is returned, so a failed comparison shows what the
  // service said.
  if (at == std::string::npos) return body;
  const std::size_t value = at + open.size();
  return body.substr(value, body.find('<', value) - value);
}

// Gives the last value read, so a count that never reached "0" within 30 seconds appears in the
// test's failure.
std::string activeCallsWhenIdle(const GatewaySetup& setup) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string count;
  do {
    count = omValue(setup, "quorvel.om.gw.CallEngine.numActiveCall");
  } while (count != "0" && std::chrono::steady_clock::now() < deadline);
  return count;
}

// The lines come grouped by level, not in log order. Redefinition messages are excused only for
// the names passed in, so an unexpected one still counts as a problem.
std::vector<std::string> problemLines(const GatewayProcess& gateway, const std::vector<std::string>& redefined) {
  std::vector<std::string> problems;
  for (const char* level : {"WARN", "ERROR", "FATAL"}) {
    for (const std::string& line : gateway.linesWith(level)) {
      bool expected = false;
      for (const std::string& name : redefined) {
        expected = expected || line.find("Parameter " + name + " redefined from") != std::string::npos;
      }
      if (!expected) problems.push_back(line);
    }
  }
  return problems;
}

void quitCleanly(GatewayProcess& gateway, const GatewaySetup& setup, const std::vector<std::string>& expected) {
  gateway.writeInput("q");
  // A value no normal exit gives, so a wait that fails can't look like status 0.
  int status = -1000;
  EXPECT_TRUE(gateway.waitExit(status)) << gateway.output();
  EXPECT_EQ(0, status) << gateway.output();
  // Read after the exit, so that problems logged during shutdown count too. The expected texts
  // match anywhere in a line.
  std::vector<std::string> problems = problemLines(gateway, setup.redefinedNames());
  std::erase_if(problems, [&](const std::string& line) {
    return std::any_of(expected.begin(), expected.end(),
                       [&](const std::string& text) { return line.find(text) != std::string::npos; });
  });
  EXPECT_EQ("", joined(problems));
}

}  // namespace Quorvel::Testing
