// The entry points of the fetcher: its users are counted, the first one
// starts the task and the last one stops it.
#include <mutex>

#include <ace/OS_NS_unistd.h>

#include <quorvel/TraceScope>

#include "GetURLReactorTask.h"

#include "CurlLogger.h"

namespace Quorvel {
namespace {

// Held through a whole start or stop, so a second user waits until the first has the task running
// before counting itself.
std::mutex s_usersMutex;
unsigned s_uiNumUsers = 0;

// With 50 ms between looks there are 5999 sleeps, so a task that does not come up is given up
// after about 300 seconds.
constexpr unsigned s_uiMaxRunningLooks = 6000;
const ACE_Time_Value s_runningLookInterval(0, 50000);

// The caller holds the lock.
bool close_i() {
  TraceScope trace(curlLogger(), "Quorvel:forcedCloseGetURL");
  // Zeroed whatever it was, for a forced close: closeGetURL calls still owed by earlier users then
  // find 0 and return true without a second stop.
  s_uiNumUsers = 0;
  QUORVEL_DEBUG(curlLogger(), "Closing the GetURL task");
  GetURLReactorTask& task = GetURLReactorTask::getInstance();
  task.stop();
  return task.waitUntilDone();
}

}  // namespace

bool initializeGetURL() {
  const std::lock_guard<std::mutex> lock(s_usersMutex);
  if (s_uiNumUsers == 0) {
    QUORVEL_DEBUG(curlLogger(), "Initializing the GetURL task");
    GetURLReactorTask& task = GetURLReactorTask::getInstance();
    task.configure(ManageableTaskImplBase::getDefaultConfiguration());
    if (!task.start()) {
      QUORVEL_ERROR(curlLogger(), "Quorvel::initializeGetURL: failed to initialize GetURL task");
      return false;
    }
    unsigned looks = 1;
    while (!task.isRunning()) {
      if (looks == s_uiMaxRunningLooks) {
        QUORVEL_ERROR(curlLogger(), "Quorvel::initializeGetURL: time-out failure while initializing GetURL task");
        return false;
      }
      ACE_OS::sleep(s_runningLookInterval);
      ++looks;
    }
  }
  QUORVEL_DEBUG(curlLogger(), "Succesfully initialized GetURL task");
  // Counted once the task runs; a failed start leaves 0, so the next caller tries again.
  ++s_uiNumUsers;
  return true;
}

bool closeGetURL() {
  const std::lock_guard<std::mutex> lock(s_usersMutex);
  if (s_uiNumUsers == 0) return true;
  if (--s_uiNumUsers > 0) return true;
  return close_i();
}

bool forcedCloseGetURL() {
  const std::lock_guard<std::mutex> lock(s_usersMutex);
  return close_i();
}

}  // namespace Quorvel
