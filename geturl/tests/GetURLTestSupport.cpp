/*
 * Lets a test follow work that is done on the fetch task's thread. Callbacks report to a shared
 * Outcomes, where one mutex guards the results and the deletion count, and every change wakes the
 * waiting tests to look at their own count again. A single blocking request is built on top of
 * that. The last two helpers deal with the task's thread itself, reading its CPU time from /proc
 * or running a function on it.
 */
#include "GetURLTestSupport.h"

#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include <quorvel/Logger>

#include "FunctionMO.h"
#include "GetURLMultiSession.h"

namespace Quorvel::Testing {
namespace {

// Only what the tests capture is logged: without a logging configuration
// everything would go to the console.
const bool s_bQuiet = (Logger().setLogLevel(WARN), true);

}  // namespace

void Outcomes::add(GetURLReactorTask::Callback::ReturnedValue value) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_results.push_back(value);
  // Waits for results and waits for deletions share this condition variable, so all waiters are
  // woken.
  m_changed.notify_all();
}

void Outcomes::deleted() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  ++m_uiDeleted;
  m_changed.notify_all();
}

bool Outcomes::waitResults(size_t count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition is tested before the first sleep, so results that came earlier count too.
  return m_changed.wait_for(lock, bound, [&] { return m_results.size() >= count; });
}

bool Outcomes::waitDeleted(unsigned count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, bound, [&] { return m_uiDeleted >= count; });
}

std::vector<int> Outcomes::results() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_results;
}

unsigned Outcomes::numDeleted() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_uiDeleted;
}

Fetched fetchOnce(const std::string& url, unsigned timeoutSec) {
  auto outcomes = std::make_shared<Outcomes>();
  std::ostringstream body;
  // The session is declared after the body and is therefore destroyed before it.
  GetURLMultiSession session(url.c_str());
  Fetched fetched;
  if (session.getURL(new RecordingCallback(outcomes), body, timeoutSec) && outcomes->waitResults(1)) {
    fetched.result = outcomes->results().front();
    // The stream is the task's until the callback is gone.
    outcomes->waitDeleted(1);
    fetched.body = body.str();
  }
  return fetched;
}

std::chrono::milliseconds taskThreadCpuTime(GetURLReactorTask& task) {
  const Fallible<unsigned long> threadId = task.getThreadT(0);
  if (threadId.failed()) return std::chrono::milliseconds(-1);
  std::ifstream stat("/proc/self/task/" + std::to_string(threadId.getValue()) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in brackets: utime and stime are the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stol(field);
  }
  // With 100 ticks a second, 7 ticks give 70 ms.
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

void runOnTaskThread(GetURLReactorTask& task, const std::function<void()>& function) {
  // The queued function shares the promise, because it may still run after the wait below has
  // given up at ten seconds and this call has returned.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  task.enqueue(newFunctionMO([function, done] {
                 function();
                 done->set_value();
                 return MOCALL_SUCCESS;
               }),
               "test");
  ran.wait_for(std::chrono::seconds(10));
}

}  // namespace Quorvel::Testing
