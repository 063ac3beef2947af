// Gives the heap's free pages back to the system once calls stop. After a
// busy spell the allocator keeps the pages it grew to, so an idle gateway
// would stay at the size of its busiest hour. Trimming walks the whole heap
// under the allocator's locks, so it runs only while no call starts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Quorvel {

class IdleHeapTrimmer {
public:
  using Counter = std::function<unsigned()>;
  using Trim = std::function<void()>;

  // The decision of each check, from the count of calls started so far:
  // trim at each of the first QUIET_TRIMS checks that find no call started
  // since the check before (what the calls leave behind, such as the SIP
  // stack's finished transactions, goes over the following half minute),
  // then not again until calls have come.
  class Policy {
  public:
    static constexpr unsigned QUIET_TRIMS = 3;
    bool trimAt(unsigned startedCalls);

  private:
    unsigned m_lastCount = 0;
    unsigned m_quietTrims = QUIET_TRIMS;  // nothing to give back at start
  };

  // Gives the free pages of the process's allocator back to the system:
  // jemalloc's where the program is linked with it, else the C library's.
  static void returnFreePages();

  // Checks every `period` on a thread of its own; the default trim is
  // returnFreePages.
  IdleHeapTrimmer(Counter startedCalls, std::chrono::milliseconds period, Trim trim = {});
  // Stops and joins the thread.
  ~IdleHeapTrimmer();
  IdleHeapTrimmer(const IdleHeapTrimmer&) = delete;
  IdleHeapTrimmer& operator=(const IdleHeapTrimmer&) = delete;

private:
  void run();

  const Counter m_startedCalls;
  const std::chrono::milliseconds m_period;
  const Trim m_trim;
  Policy m_policy;
  std::mutex m_mutex;
  std::condition_variable m_stopped;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace Quorvel
