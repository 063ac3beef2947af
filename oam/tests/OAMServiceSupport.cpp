#include "OAMServiceSupport.h"

#include <fstream>

#include <gtest/gtest.h>

#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {

std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:enc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:oam=\"urn:SoapOAM\">"
         "<env:Body env:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
         body + "</env:Body></env:Envelope>\n";
}

std::string commandBody(const std::string& name, const std::string& argument) {
  return commandBody(name, std::vector<std::string>{argument});
}

std::string commandBody(const std::string& name, const std::vector<std::string>& arguments) {
  std::string body = "<oam:executeCommand><in-cmd><m-strName>" + name + "</m-strName>";
  for (const std::string& argument : arguments) body += "<m-argVector>" + argument + "</m-argVector>";
  return body + "</in-cmd></oam:executeCommand>";
}

Posted post(const std::string& url, const std::string& request) {
  // From a file: a request may be larger than one argument can be.
  TempDir folder;
  std::ofstream(folder.file("request")) << request;
  const ChildResult result = runProgram("/usr/bin/curl", {"-s", "-S", "--max-time", "10", "-H",
                                                          "Content-Type: text/xml; charset=utf-8", "--data-binary",
                                                          "@" + folder.file("request"), "-w", "\n%{http_code}", url});
  Posted posted;
  posted.ran = result.exited && result.exitCode == 0;
  const auto lastLine = result.output.rfind('\n');
  posted.body = result.output.substr(0, lastLine == std::string::npos ? 0 : lastLine);
  posted.status = result.output.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
  return posted;
}

ParameterHashMap* serviceParameters() {
  auto* parameters = new ParameterHashMap;
  parameters->setStringParameter("quorvel.oam.webServiceIpAddress", "127.0.0.1");
  parameters->setIntParameter("quorvel.oam.webServicePort", 0);
  parameters->setIntParameter("quorvel.gw.ws.blockingTimeMs", 50);
  // A sanitizing build on a busy machine may need seconds for a large
  // document; no test here waits for the service to give up.
  parameters->setIntParameter("quorvel.oam.webServiceCommandTimeoutMs", 20000);
  return parameters;
}

ServiceRun::ServiceRun(const OAMManagerWsJRunnable::OAMManagerPtr& manager, ParameterHashMap* parameters) {
  m_runnable.configure(TSHandle<ROConfiguration>(parameters));
  m_runnable.setOAMManager(manager);
  m_runnable.setRunningObserver(this);
  m_thread = std::thread([this] {
    m_ulExitValue = m_runnable.run();
    m_ended.open();
  });
}

ServiceRun::~ServiceRun() {
  m_runnable.terminate();
  m_thread.join();
}

ServedManager::ServedManager(const std::map<std::string, ParameterValue>& oms, const char* name)
    : m_pManager(new OAMManager(name)) {
  auto* reporter = new ReporterTask("reporter", oms);
  m_pManager->addOMReporter(OAMManager::OMReporterPtr(reporter));
  EXPECT_TRUE(reporter->startAndWaitRunning());
  EXPECT_TRUE(m_pManager->start());
  m_pService = std::make_unique<ServiceRun>(m_pManager);
  EXPECT_TRUE(m_pService->waitRunning());
}

ServedManager::~ServedManager() {
  m_pService.reset();
  stopAndWait(*m_pManager);
}

namespace {

// The recorder's commands as the stand-in recorder receives them.
class RecordHandler : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  RecordHandler(std::vector<std::string>& received, std::mutex& mutex, bool succeed)
      : m_received(received), m_mutex(mutex), m_bSucceed(succeed) {}
  bool executeCommand(const OAMCommand& cmd, SoapOAM::SoapOAM__OAMCommandExecResult& result) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string line = cmd.getName();
    for (unsigned index = 0; index < cmd.getNumArg(); ++index) line += std::string(" ") + cmd.getArg(index);
    m_received.push_back(line);
    result.m_strStatusText = m_bSucceed ? "recording" : "no free recording device";
    return m_bSucceed;
  }
  std::ostream& writeUsage(std::ostream& os) const override { return os << "record timeslot [file]"; }
  bool checkUsage(const OAMCommand&, SoapOAM::SoapOAM__OAMCommandExecResult&) const override { return true; }

private:
  std::vector<std::string>& m_received;
  std::mutex& m_mutex;
  bool m_bSucceed;
};

}  // namespace

StandInRecorder::StandInRecorder(bool succeed) : m_served({}, "Stand-in recorder") {
  for (const char* name : {"start-record", "stop-record"}) {
    m_served.manager().addCmdExecutionHandler(
        name, OAMManager::CmdExecutionHandlerPtr(new RecordHandler(m_received, m_mutex, succeed)));
  }
}

std::vector<std::string> StandInRecorder::received() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

}  // namespace Quorvel::Testing
