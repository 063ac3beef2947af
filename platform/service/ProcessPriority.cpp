/*
 * Applies a priority class to the whole process by walking /proc/self/task and setting the
 * scheduling policy and nice value thread by thread. It reaches the threads that exist during the
 * walk, and the class itself can be parsed from text.
 */
#include <service/ProcessPriority.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <cstdlib>
#include <strings.h>
#include <sys/resource.h>

namespace Quorvel::Service {
namespace {

constexpr int s_iHighNice = -10;

bool setThreadPriority(pid_t tid, ProcessPriority priority) {
  sched_param param{};
  if (priority == ProcessPriority::REALTIME) {
    // Even the lowest round-robin priority runs ahead of normal threads.
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    return ::sched_setscheduler(tid, SCHED_RR, &param) == 0;
  }
  // SCHED_OTHER requires a static priority of 0, which the empty param holds. The policy is set
  // first because nice values have no effect under SCHED_RR.
  if (::sched_setscheduler(tid, SCHED_OTHER, &param) != 0) return false;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), priority == ProcessPriority::HIGH ? s_iHighNice : 0) == 0;
}

}  // namespace

Fallible<ProcessPriority> parseProcessPriority(const std::string& text) {
  Fallible<ProcessPriority> priority;
  if (::strcasecmp(text.c_str(), "NORMAL") == 0) priority = ProcessPriority::NORMAL;
  if (::strcasecmp(text.c_str(), "HIGH") == 0) priority = ProcessPriority::HIGH;
  if (::strcasecmp(text.c_str(), "REALTIME") == 0) priority = ProcessPriority::REALTIME;
  return priority;
}

bool setProcessPriority(ProcessPriority priority, std::string& reason) {
  // On Linux nice values and policies belong to threads.
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) {
    reason = std::string("/proc/self/task : ") + std::strerror(errno);
    return false;
  }
  bool allSet = true;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    // The call stands before "&& allSet", so later threads are still tried after a failure while
    // the first reason is kept.
    if (!setThreadPriority(static_cast<pid_t>(std::atoi(entry->d_name)), priority) && allSet) {
      reason = std::strerror(errno);
      allSet = false;
    }
  }
  ::closedir(tasks);
  return allSet;
}

}  // namespace Quorvel::Service
