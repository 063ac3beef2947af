/*
 * Adds up the kernel and user time that the calling thread spends between start() and stop(). The
 * readings are per thread, so both calls must come from the same one. handOver() ends one timer
 * and begins the next.
 */
#include <quorvel/ThreadProfileTimer>

#include <sstream>

#include <sys/resource.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(threadProfileTimerLogger, "quorvel.thread.ThreadProfileTimer")
QUORVEL_FILE_LOGGER(profilingLogger, "quorvel.profiling")

namespace Quorvel {
namespace {

std::int64_t toHundredNs(const timeval& time) {
  // Widened before the multiplication: 2 s and 500000 us give 20000000 + 5000000 = 25000000.
  return static_cast<std::int64_t>(time.tv_sec) * 10000000 + static_cast<std::int64_t>(time.tv_usec) * 10;
}

// The calling thread's kernel and user times, in units of 100 ns; a failed
// reading is reported and answers false.
bool readThreadTimes(std::int64_t& kernel, std::int64_t& user) {
  rusage usage{};
  const bool read = getrusage(RUSAGE_THREAD, &usage) == 0;
  Assertion(read, "getrusage(RUSAGE_THREAD) == 0", threadProfileTimerLogger(), QUORVEL_FILE, __LINE__);
  if (!read) return false;
  kernel = toHundredNs(usage.ru_stime);
  user = toHundredNs(usage.ru_utime);
  return true;
}

}  // namespace

void ThreadProfileTimer::start() { readThreadTimes(m_iStartKernelTime, m_iStartUserTime); }

void ThreadProfileTimer::stop() {
  std::int64_t kernel = 0;
  std::int64_t user = 0;
  // A failed reading leaves the totals alone.
  if (readThreadTimes(kernel, user)) addUntil(kernel, user);
}

void ThreadProfileTimer::handOver(ThreadProfileTimer& next) {
  std::int64_t kernel = 0;
  std::int64_t user = 0;
  if (!readThreadTimes(kernel, user)) return;
  addUntil(kernel, user);
  // The next timer begins at the very reading that ended this one, so no time between them is lost
  // or counted twice.
  next.m_iStartKernelTime = kernel;
  next.m_iStartUserTime = user;
}

// Totals grow over several rounds. The start marks don't move here, so each stop() needs a start()
// of its own, or the earlier span is added again.
void ThreadProfileTimer::addUntil(std::int64_t kernel, std::int64_t user) {
  m_iKernelTime += kernel - m_iStartKernelTime;
  m_iUserTime += user - m_iStartUserTime;
}

void ThreadProfileTimer::logStatistics(const Logger& logger, const std::string& what) const {
  std::ostringstream statistics;
  statistics << what << " : " << *this;
  QUORVEL_DEBUG(logger, statistics.str());
  QUORVEL_DEBUG(profilingLogger(), statistics.str());
}

std::ostream& operator<<(std::ostream& os, const ThreadProfileTimer& timer) {
  // Back to seconds: 25000000 units make 2.5.
  const double kernel = static_cast<double>(timer.getKernelTime()) * 1e-7;
  const double user = static_cast<double>(timer.getUserTime()) * 1e-7;
  return os << "kernel=" << kernel << ".user=" << user << ".k+u=" << kernel + user;
}

}  // namespace Quorvel
