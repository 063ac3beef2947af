// The SoapOAM service on a thread of its own, on 127.0.0.1 and a port the
// system chooses, in front of a running OAM manager: for the service's and
// the clients' tests.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <quorvel/ParameterHashMap>

#include "OAMManager.h"
#include "OAMManagerWsJRunnable.h"
#include "OAMTestSupport.h"

namespace Quorvel::Testing {

// A SOAP 1.1 envelope around a body, written by hand with prefixes of its
// own, so that the wire names are pinned apart from the generated code.
std::string envelope(const std::string& body);
// The body of an "executeCommand" request with one argument, which must
// already be XML text.
std::string commandBody(const std::string& name, const std::string& argument);
// The same with any number of arguments.
std::string commandBody(const std::string& name, const std::vector<std::string>& arguments);

// What curl got back: the body, then a line with the HTTP status.
struct Posted {
  bool ran = false;
  std::string body;
  std::string status;
};
// Posts a request with curl, as an outside client would.
Posted post(const std::string& url, const std::string& request);

// The service's parameters: 127.0.0.1, port 0, a short accept time-out.
ParameterHashMap* serviceParameters();

class ServiceRun : public JRunnable::RunningObserver {
public:
  // Runs the service over the manager, which must be running.
  ServiceRun(const OAMManagerWsJRunnable::OAMManagerPtr& manager, ParameterHashMap* parameters = serviceParameters());
  // Asks the service to stop and joins its thread.
  ~ServiceRun() override;

  // Whether the service reported RUNNING within the bound.
  bool waitRunning() { return m_running.wait(); }
  // Whether the thread ended within the bound; its exit value then.
  bool waitEnded() { return m_ended.wait(); }
  unsigned long exitValue() const { return m_ulExitValue; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_runnable.getPort()); }
  OAMManagerWsJRunnable& runnable() { return m_runnable; }

  void runnableRunning() override { m_running.open(); }
  void runnableStopping() override {}

private:
  OAMManagerWsJRunnable m_runnable;
  Gate m_running;
  Gate m_ended;
  std::atomic<unsigned long> m_ulExitValue{0};
  std::thread m_thread;
};

// A running OAM manager with a reporter of the given OMs and the extra
// command handlers, and the service in front of it, on the parameters
// given. The handlers are added
// before the start, as the manager wants, and the manager holds the only
// references from then on: their counts are not shared between threads.
class ServedManager {
public:
  using Handlers = std::map<std::string, OAMManager::CmdExecutionHandlerPtr>;

  explicit ServedManager(const std::map<std::string, ParameterValue>& oms = {}, const char* name = "OAM Manager",
                         Handlers handlers = {}, ParameterHashMap* parameters = serviceParameters());
  ~ServedManager();

  OAMManager& manager() { return *m_pManager; }
  ServiceRun& service() { return *m_pService; }
  std::string url() const { return m_pService->url(); }

private:
  OAMManagerWsJRunnable::OAMManagerPtr m_pManager;
  std::unique_ptr<ServiceRun> m_pService;
};

// Our own OAM manager with "start-record" and "stop-record" handlers, in
// place of the time-slot recorder: it keeps each command as
// "<name> <arguments>" and answers success or failure as told.
class StandInRecorder {
public:
  explicit StandInRecorder(bool succeed = true);

  std::string url() const { return m_served.url(); }
  std::vector<std::string> received();

private:
  ServedManager::Handlers handlers(bool succeed);

  std::mutex m_mutex;
  std::vector<std::string> m_received;
  ServedManager m_served;
};

// A peer on 127.0.0.1 and a port the system chooses that takes one
// connection at a time and answers it one byte every 200 ms, the start of
// an HTTP answer that never ends, until the client closes or `longest` has
// passed: a client's time-out must bound the whole call, not each read.
class DrippingService {
public:
  explicit DrippingService(std::chrono::seconds longest);
  // Stops the peer and joins its thread.
  ~DrippingService();
  DrippingService(const DrippingService&) = delete;
  DrippingService& operator=(const DrippingService&) = delete;

  bool listening() const { return m_iListener >= 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_uiPort) + "/"; }

private:
  void serve();
  // Drips to one connection; false when the peer was told to stop.
  bool drip(int connection);

  const std::chrono::seconds m_longest;
  int m_iListener = -1;
  unsigned m_uiPort = 0;
  int m_stopPipe[2] = {-1, -1};
  std::thread m_thread;
};

}  // namespace Quorvel::Testing
