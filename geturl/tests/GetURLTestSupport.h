// What the fetcher's tests share: a callback that records what it is told,
// and the task's thread as a test sees it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "GetURLReactorTask.h"
#include "TestServers.h"

namespace Quorvel::Testing {

// What the callbacks of a test were told, and how many were deleted.
class Outcomes {
public:
  void add(GetURLReactorTask::Callback::ReturnedValue value);
  void deleted();
  // Waits until that many results came; false after the bound.
  bool waitResults(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10));
  bool waitDeleted(unsigned count, std::chrono::milliseconds bound = std::chrono::seconds(10));
  std::vector<int> results() const;
  unsigned numDeleted() const;

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int> m_results;
  unsigned m_uiDeleted = 0;
};

class RecordingCallback : public GetURLReactorTask::Callback {
public:
  explicit RecordingCallback(std::shared_ptr<Outcomes> outcomes) : m_pOutcomes(std::move(outcomes)) {}
  ~RecordingCallback() override { m_pOutcomes->deleted(); }
  void result(ReturnedValue value) override { m_pOutcomes->add(value); }

private:
  std::shared_ptr<Outcomes> m_pOutcomes;
};

// Tests against the scripted server, one for the suite. Every test leaves
// the fetcher without users, whatever it did.
class ScriptedServerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_pServer = new ScriptedServer; }
  static void TearDownTestSuite() {
    delete s_pServer;
    s_pServer = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s_pServer->running()) << "the scripted server did not start"; }
  void TearDown() override { forcedCloseGetURL(); }

  static GetURLReactorTask& task() { return GetURLReactorTask::getInstance(); }
  static std::string url(const std::string& path) { return s_pServer->url(path); }
  static ScriptedServer& server() { return *s_pServer; }

  // A session whose callback reports to m_pOutcomes.
  std::unique_ptr<GetURLReactorTask::Session> newSession(const char* name, bool initiateOnly = false) {
    return std::unique_ptr<GetURLReactorTask::Session>(
        task().newSession(new RecordingCallback(m_pOutcomes), name, initiateOnly));
  }

  std::shared_ptr<Outcomes> m_pOutcomes = std::make_shared<Outcomes>();

private:
  static inline ScriptedServer* s_pServer = nullptr;
};

// One request through a GetURLMultiSession of its own.
struct Fetched {
  int result = -99;   // -99: no result came
  std::string body;
};
Fetched fetchOnce(const std::string& url, unsigned timeoutSec = 10);

// The CPU time (user + system) the task's thread has used so far.
std::chrono::milliseconds taskThreadCpuTime(GetURLReactorTask& task);

// Runs a function on the task's thread and waits for it.
void runOnTaskThread(GetURLReactorTask& task, const std::function<void()>& function);

}  // namespace Quorvel::Testing
