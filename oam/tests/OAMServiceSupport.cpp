#include "OAMServiceSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {

// The body is inserted as it is, without escaping, so it must already be XML text.
std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:enc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:oam=\"urn:SoapOAM\">"
         "<env:Body env:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
         body + "</env:Body></env:Envelope>\n";
}

std::string commandBody(const std::string& name, const std::string& argument) {
  // Naming the vector type selects the other overload; a plain string would call this one again.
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
  // curl writes the status after a line feed of its own, so the last line is the status and the
  // rest is the body: "<a/>\n500" gives "<a/>" and "500". Without --fail curl also exits with 0
  // for an HTTP error status, so ran tells only that an exchange took place.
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

// Returned as a raw pointer so that a test can still change values before ServiceRun wraps it in a
// handle.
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
  // Started last, because run uses the configuration, the manager and the observer set above. The
  // exit value is stored before m_ended opens, so whoever waits for the end can read it.
  m_thread = std::thread([this] {
    m_ulExitValue = m_runnable.run();
    m_ended.open();
  });
}

ServiceRun::~ServiceRun() {
  // run has to return before the join can; destroying a thread that is still joinable would end
  // the program.
  m_runnable.terminate();
  m_thread.join();
}

ServedManager::ServedManager(const std::map<std::string, ParameterValue>& oms, const char* name,
                             Handlers handlers, ParameterHashMap* parameters)
    : m_pManager(new OAMManager(name)) {
  // Handlers, reporter and manager are in place before the service starts, so the first request
  // already finds them.
  for (const auto& [command, handler] : handlers) EXPECT_TRUE(m_pManager->addCmdExecutionHandler(command, handler));
  handlers.clear();
  auto* reporter = new ReporterTask("reporter", oms);
  m_pManager->addOMReporter(OAMManager::OMReporterPtr(reporter));
  EXPECT_TRUE(reporter->startAndWaitRunning());
  EXPECT_TRUE(m_pManager->start());
  m_pService = std::make_unique<ServiceRun>(m_pManager, parameters);
  EXPECT_TRUE(m_pService->waitRunning());
}

ServedManager::~ServedManager() {
  // The service goes first because it passes requests to the manager, which must still be running
  // until then.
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
    // Commands arrive on another thread than the test's, which reads the same list through
    // received.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string line = cmd.getName();
    for (unsigned index = 0; index < cmd.getNumArg(); ++index) line += std::string(" ") + cmd.getArg(index);
    // Written down before the outcome is chosen, so a refusing recorder shows what it was asked as
    // well.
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

// The handlers keep references to m_received and m_mutex, so both must be constructed before
// m_served and destroyed after it.
StandInRecorder::StandInRecorder(bool succeed) : m_served({}, "Stand-in recorder", handlers(succeed)) {}

ServedManager::Handlers StandInRecorder::handlers(bool succeed) {
  ServedManager::Handlers made;
  for (const char* name : {"start-record", "stop-record"}) {
    // Both handlers share one list, which keeps start and stop commands in the order they came.
    made[name] = OAMManager::CmdExecutionHandlerPtr(new RecordHandler(m_received, m_mutex, succeed));
  }
  return made;
}

std::vector<std::string> StandInRecorder::received() {
  // The copy is made under the lock, so the caller can look through it while commands still
  // arrive.
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

DrippingService::DrippingService(std::chrono::seconds longest) : m_longest(longest) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose. The pipe is made last, so a failure at any step leaves only the
  // socket to close, and no thread is started.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(m_stopPipe, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  m_iListener = fd;
  m_uiPort = ntohs(address.sin_port);
  m_thread = std::thread([this] { serve(); });
}

DrippingService::~DrippingService() {
  if (m_thread.joinable()) {
    const char stop = 's';
    // One byte wakes the thread from either of its polls. The descriptors are closed only after
    // the join, so the thread does not use a number that has been closed.
    EXPECT_EQ(1, ::write(m_stopPipe[1], &stop, 1));
    m_thread.join();
  }
  for (const int fd : {m_iListener, m_stopPipe[0], m_stopPipe[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void DrippingService::serve() {
  for (;;) {
    pollfd polled[] = {{m_iListener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    // The stop byte is never read, so the pipe stays readable and a stop seen in drip cannot be
    // lost.
    if (::poll(polled, 2, -1) < 0 || polled[1].revents != 0) return;
    const int connection = ::accept4(m_iListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // True means that the client left or the time ran out, and the next connection is served;
    // false means stop.
    const bool goOn = drip(connection);
    ::close(connection);
    if (!goOn) return;
  }
}

bool DrippingService::drip(int connection) {
  // The last header is never ended: after these 49 bytes, about ten seconds, only "x" follows. A
  // client waiting for the end of the headers keeps getting data, so a limit on silence alone
  // would not stop it.
  static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nX-Drip: ";
  const auto end = std::chrono::steady_clock::now() + m_longest;
  std::size_t sent = 0;
  while (std::chrono::steady_clock::now() < end) {
    pollfd polled[] = {{connection, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    // The pace of the drip, not a wait for an event: the peer is slow on purpose.
    const int ready = ::poll(polled, 2, 200);
    if (ready < 0 || polled[1].revents != 0) return false;
    if (polled[0].revents != 0) {
      char request[4096];
      // The request is taken and dropped; an end or an error is the client gone.
      if (::recv(connection, request, sizeof request, MSG_DONTWAIT) <= 0) return true;
      continue;
    }
    const char byte = sent < answer.size() ? answer[sent] : 'x';
    // With MSG_NOSIGNAL a closed connection is an error return; otherwise SIGPIPE could end the
    // test program.
    if (::send(connection, &byte, 1, MSG_NOSIGNAL) != 1) return true;
    ++sent;
  }
  return true;
}

}  // namespace Quorvel::Testing
