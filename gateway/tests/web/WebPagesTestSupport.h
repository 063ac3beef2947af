// What the web pages' tests share: the gateway's OAM side (a running OAM
// manager with reporters of chosen OMs and handlers that record the
// gateway's commands, served by the real SoapOAM service), the gateway's
// web server over a copy of the sample document root, and curl to ask it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ace/Thread_Manager.h>
#include <gtest/gtest.h>

#include <quorvel/JThread>
#include <quorvel/ParameterHashMap>
#include <quorvel-testing/TempDir.h>

#include "GWWebServerRunnable.h"
#include "OAMServiceSupport.h"
#include "TaskTestSupport.h"

namespace Quorvel::Testing {

// A channel-status OM as the PSTN interface writes it: board 1 with
// channels 1 to 3 (the third starred), board 2 with channel 2.
extern const char* const kChannelStatusOM;

// The OMs of the status page: the sample channel status, rules with
// characters to escape, the rules URL, and the call engine's traffic (3
// active calls, 7 at most, 42 started, 61.5 s on average).
std::map<std::string, ParameterValue> gatewayOMs(const std::string& rulesUrl);

// The commands the OAM manager ran, as "name arg1 arg2 ...", in order.
class CommandRecord {
public:
  void add(const std::string& command);
  std::vector<std::string> all() const;

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_commands;
};

// How a recorded command answers: success and the status text.
struct CommandAnswer {
  bool success = true;
  std::string text;
};
using CommandScript = std::function<CommandAnswer(const std::vector<std::string>& args)>;

// The OAM manager behind the pages: reporters of `oms`, handlers that
// record "pstn-channel-op", "validate-routingrules" and
// "parse-routingrules" and answer by `scripts` (success without text for
// a command without one), and the SoapOAM service on 127.0.0.1.
class GatewayOAM {
public:
  explicit GatewayOAM(const std::map<std::string, ParameterValue>& oms,
                      const std::map<std::string, CommandScript>& scripts = {});
  ~GatewayOAM();

  int port() const { return m_pService->runnable().getPort(); }
  const CommandRecord& commands() const { return m_commands; }

private:
  CommandRecord m_commands;
  OAMManagerWsJRunnable::OAMManagerPtr m_pManager;
  std::unique_ptr<ServiceRun> m_pService;
};

// A TCP port of 127.0.0.1 that nobody listened on a moment ago.
int unusedPort();

// The gateway's web server on a thread, over a copy of the sample
// document root in a folder of the test's own.
class WebPagesRun {
public:
  WebPagesRun();
  ~WebPagesRun();

  std::string root() const { return m_dir.file("www"); }
  // New parameters that name the server's file: 127.0.0.1 and `webPort`
  // (0 for the system's choice).
  ParameterHashMap* serverParameters(int webPort);
  // Writes a page (a path under the document root, its folder existing).
  void addPage(const std::string& path, const std::string& text);
  // Configures the runnable with those parameters and waits until it
  // serves; false when either fails.
  bool start(ParameterHashMap* parameters);
  int port() const { return m_pRunnable->getPort(); }
  GWWebServerRunnable& runnable() { return *m_pRunnable; }

private:
  TempDir m_dir;
  ACE_Thread_Manager m_threadManager;
  GWWebServerRunnable* m_pRunnable;  // owned by the thread
  std::unique_ptr<JThread> m_pThread;
  StateWaiter m_states;
};

// What curl got: its exit code (0, or 52 for an empty reply), the status
// line and headers, and the body.
struct Page {
  int exitCode = -1;
  std::string headers;
  std::string body;
};
// GETs `path`, or POSTs the form fields ("name=value", the value encoded
// by curl) when there are any.
Page fetchPage(int port, const std::string& path, const std::vector<std::string>& form = {});

// The result page's frame around a text, headed by the title when there
// is one.
std::string resultPage(const std::string& pre, const std::string& title = "");

// The validation script of the tests: a document that starts with the
// rules element is valid ("rules checked"), any other is not, with an error
// text that quotes it whole.
CommandAnswer validateRules(const std::vector<std::string>& args);

// The gateway's OAM side and its web pages, each started by the test.
class WebPagesTest : public ::testing::Test {
protected:
  void startOAM(const std::map<std::string, ParameterValue>& oms = {},
                const std::map<std::string, CommandScript>& scripts = {{"validate-routingrules", validateRules}});
  // The pages ask the OAM service at `oamPort`; their rules URL is
  // rulesUrl() unless `changes` say otherwise.
  void startPages(int oamPort, const std::function<void(ParameterHashMap&)>& changes = {});
  // Both, the pages asking the OAM side.
  void serve(const std::map<std::string, ParameterValue>& oms = {});

  // The rules file of the pages, on this server.
  std::string rulesUrl() const { return "http://127.0.0.1:" + std::to_string(m_iWebPort) + "/rules/routing-rules.xml"; }
  int port() const { return m_iWebPort; }
  std::vector<std::string> commands() const { return m_pOAM->commands().all(); }

  std::unique_ptr<GatewayOAM> m_pOAM;
  WebPagesRun m_web;  // stops before the OAM side
  const int m_iWebPort = unusedPort();
};

}  // namespace Quorvel::Testing
