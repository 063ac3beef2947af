/*
 * Builds a working gateway front end for tests and asks it for pages as a client would. One half
 * runs an OAM manager with canned OMs and recording command handlers behind a SOAP service; the
 * other runs the web server on its own thread over a private copy of the document root. The two
 * meet only through a port number in the server's parameters, so the OAM service has to be up
 * before the pages are configured. Requests go out through a curl process, whose raw output is
 * split into headers and body.
 */
#include "WebPagesTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "quorvel-testing/ChildProcess.h"

namespace Quorvel::Testing {
namespace {

// Records each command and answers it by its script.
class RecordingHandler : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  RecordingHandler(CommandRecord& record, CommandScript script) : m_record(record), m_script(std::move(script)) {}

  // The command is recorded before its script runs, so refused commands appear in the record too.
  // Arguments are joined by single spaces there, while the script gets them separately. An empty
  // script yields a default CommandAnswer, which is success with no text.
  bool executeCommand(const OAMCommand& cmd, SoapOAM::SoapOAM__OAMCommandExecResult& result) override {
    std::vector<std::string> args;
    std::string line = cmd.getName();
    for (unsigned index = 0; index < cmd.getNumArg(); ++index) {
      args.emplace_back(cmd.getArg(index));
      line += " " + args.back();
    }
    m_record.add(line);
    const CommandAnswer answer = m_script ? m_script(args) : CommandAnswer();
    result.m_strStatusText = answer.text;
    return answer.success;
  }
  std::ostream& writeUsage(std::ostream& os) const override { return os << "any"; }
  bool checkUsage(const OAMCommand&, SoapOAM::SoapOAM__OAMCommandExecResult&) const override { return true; }

private:
  // Held by reference: GatewayOAM declares its record before the manager, so the record is
  // destroyed after it.
  CommandRecord& m_record;
  CommandScript m_script;
};

}  // namespace

// The indented third line is deliberate input for the page's parser: the rendered table must still
// show it as channel 03 of B1. B2 reports only channel 02, which leaves blank cells under 01 and
// 03.
const char* const kChannelStatusOM =
    "B1-T1 IDLE\n"
    "B1-T2 CONNECTED\n"
    "  B1-T3 IDLE*\n"
    "B2-T2 DIALING\n";

std::map<std::string, ParameterValue> gatewayOMs(const std::string& rulesUrl) {
  return {{"quorvel.om.pstn.gwNetIf.channelStatus", ParameterValue(kChannelStatusOM)},
          {"quorvel.om.gw.RoutingRules", ParameterValue("<routing_rules a=\"1&2\"/>")},
          {"quorvel.om.gw.RoutingRulesUrl", ParameterValue(rulesUrl)},
          {"quorvel.om.gw.CallEngine.numActiveCall", ParameterValue(3)},
          {"quorvel.om.gw.CallEngine.maxNumActiveCall", ParameterValue(7)},
          {"quorvel.om.gw.CallEngine.numStartedCall", ParameterValue(42)},
          {"quorvel.om.gw.CallEngine.avgCallDuration", ParameterValue(61.5)}};
}

void CommandRecord::add(const std::string& command) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_commands.push_back(command);
}

// Returns a copy made under the lock, so a test can inspect it while handlers go on adding.
std::vector<std::string> CommandRecord::all() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_commands;
}

GatewayOAM::GatewayOAM(const std::map<std::string, ParameterValue>& oms,
                       const std::map<std::string, CommandScript>& scripts)
    : m_pManager(new OAMManager("OAM Manager")) {
  auto* reporter = new ReporterTask("reporter", oms);
  m_pManager->addOMReporter(OAMManager::OMReporterPtr(reporter));
  EXPECT_TRUE(reporter->startAndWaitRunning());
  // Only these three names get a handler; a script given under another name is never used.
  for (const char* name : {"pstn-channel-op", "validate-routingrules", "parse-routingrules"}) {
    const auto script = scripts.find(name);
    m_pManager->addCmdExecutionHandler(
        name, OAMCmdExecuterTaskImpl::CmdExecutionHandlerPtr(
                  new RecordingHandler(m_commands, script == scripts.end() ? CommandScript() : script->second)));
  }
  // Reporter and handlers are registered before the manager starts, and the service comes last
  // because it serves that manager. A constructor cannot use ASSERT_TRUE, so a failure here is
  // recorded and construction continues.
  EXPECT_TRUE(m_pManager->start());
  m_pService = std::make_unique<ServiceRun>(m_pManager);
  EXPECT_TRUE(m_pService->waitRunning());
}

GatewayOAM::~GatewayOAM() {
  // The service goes first, so that no request is being served while the manager stops.
  m_pService.reset();
  stopAndWait(*m_pManager);
}

// Binding to port 0 lets the system choose a port, which getsockname reads back. Closing the
// socket frees the port without reserving it. Returns -1 when binding or reading back fails.
int unusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  return bound ? ntohs(address.sin_port) : -1;
}

WebPagesRun::WebPagesRun() : m_pRunnable(new GWWebServerRunnable("Gateway Web Server")) {
  m_pThread = std::make_unique<JThread>(m_pRunnable, m_threadManager);
  std::filesystem::copy(QUORVEL_WEBROOT, root(), std::filesystem::copy_options::recursive);
}

// The observer must be removed here: m_states is declared after m_pThread and is therefore
// destroyed before it.
WebPagesRun::~WebPagesRun() {
  m_pThread->stop();
  waitUntilDoneWithinBound(*m_pThread);
  m_pThread->removeTaskStateObserver(&m_states);
}

ParameterHashMap* WebPagesRun::serverParameters(int webPort) {
  const std::string file = m_dir.file("webserver.conf");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // server is configured with it.
  std::ofstream(file) << "documentRoot = " << root() << "\nlistenAddress = 127.0.0.1\nport = " << webPort << "\n";
  auto* parameters = new ParameterHashMap;
  parameters->setStringParameter(ShttpdWebServerRunnable::getServerConfigFileParamName(), file.c_str());
  return parameters;
}

void WebPagesRun::addPage(const std::string& path, const std::string& text) { std::ofstream(root() + path) << text; }

bool WebPagesRun::start(ParameterHashMap* parameters) {
  if (!m_pRunnable->configure(TSHandle<ROConfiguration>(parameters))) return false;
  Task::State current;
  // Observing starts before the thread does, so the change to RUNNING_STATE cannot be missed.
  m_pThread->addTaskStateObserver(&m_states, current);
  return m_pThread->start() && m_states.waitFor(Task::RUNNING_STATE);
}

Page fetchPage(int port, const std::string& path, const std::vector<std::string>& form) {
  // curl's limit only ends a hung page: far past a loaded machine's slowest.
  std::vector<std::string> arguments = {"-s", "-S", "-i", "--max-time", "20"};
  TempDir values;
  for (std::size_t i = 0; i < form.size(); ++i) {
    arguments.emplace_back("--data-urlencode");
    const std::size_t equals = form[i].find('=');
    // A field of 65536 characters or more is passed as "name@file", from which curl reads and
    // encodes the value. The files live in `values`, which lasts until curl has finished.
    if (form[i].size() < 64 * 1024 || equals == std::string::npos) {
      arguments.push_back(form[i]);
      continue;
    }
    // A large value from a file: one argument holds at most 128 KB.
    const std::string file = values.file(std::to_string(i));
    std::ofstream(file) << form[i].substr(equals + 1);
    arguments.push_back(form[i].substr(0, equals) + "@" + file);
  }
  arguments.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  const ChildResult result = runProgram("/usr/bin/curl", arguments);
  Page page;
  page.exitCode = result.exited ? result.exitCode : -1;
  // Headers keep their last line break and the body starts after the blank line: for "HTTP/1.1 200
  // OK\r\n\r\nhi", end is 15, the headers take 17 characters and the body is "hi". Without a blank
  // line, everything counts as headers.
  const std::size_t end = result.output.find("\r\n\r\n");
  page.headers = result.output.substr(0, end == std::string::npos ? result.output.size() : end + 2);
  page.body = end == std::string::npos ? std::string() : result.output.substr(end + 4);
  return page;
}

// Both texts are inserted verbatim, so the caller supplies the PRE tags and any escaping.
std::string resultPage(const std::string& pre, const std::string& title) {
  return "<html><head><style type=\"text/css\">* { font-size: 10pt; }</style></head><body>\r\n" +
         (title.empty() ? "" : "<b id=\"result-title\">" + title + "</b>") + pre + "</body></html>";
}

// Compares just the first 14 characters, without the closing bracket, so a root element with
// attributes passes and so does malformed XML after it. A call without arguments throws from at().
CommandAnswer validateRules(const std::vector<std::string>& args) {
  const std::string& text = args.at(0);
  if (text.compare(0, 14, "<routing_rules") == 0) return {true, "rules checked"};
  return {false, "Parse error at: " + text};
}

void WebPagesTest::startOAM(const std::map<std::string, ParameterValue>& oms,
                            const std::map<std::string, CommandScript>& scripts) {
  m_pOAM = std::make_unique<GatewayOAM>(oms, scripts);
}

void WebPagesTest::startPages(int oamPort, const std::function<void(ParameterHashMap&)>& changes) {
  ParameterHashMap* parameters = m_web.serverParameters(m_iWebPort);
  parameters->setIntParameter("quorvel.oam.webServicePort", oamPort);
  parameters->setStringParameter("quorvel.gw.routingRulesUrl", rulesUrl().c_str());
  parameters->setBoolParameter("quorvel.gw.useStaticRoutingEngine", false);
  // Runs after the defaults are set, so a test can override any of them.
  if (changes) changes(*parameters);
  ASSERT_TRUE(m_web.start(parameters));
  // rulesUrl() was built from m_iWebPort before the server started, so the server must really be
  // on that port.
  ASSERT_EQ(m_web.port(), m_iWebPort);
}

void WebPagesTest::serve(const std::map<std::string, ParameterValue>& oms) {
  startOAM(oms);
  startPages(m_pOAM->port());
}

}  // namespace Quorvel::Testing
