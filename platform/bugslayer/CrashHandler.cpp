// The fault-signal handler and its installation.
#include "bugslayer/BugslayerUtil.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <sys/mman.h>

#include "CrashContext.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kNumSignals = sizeof kSignals / sizeof kSignals[0];

// Room for the crash texts, the unwinder and the filter's own logging.
constexpr std::size_t kAlternateStackSize = 256 * 1024;

std::atomic<CrashHandlerFilter> s_filter{nullptr};

// Guards installation and removal; never taken by the handler.
std::mutex s_mutex;
bool s_bInstalled = false;
struct sigaction s_previous[kNumSignals];

void onFaultSignal(int sig, siginfo_t* info, void* uc) {
  if (CrashHandlerFilter filter = s_filter.load()) {
    CrashContext context(sig, info, static_cast<ucontext_t*>(uc));
    filter(&context);
  }
  // Hand the signal to the default action, which ends the process and may
  // write its core. A fault repeats when the handler returns; a signal
  // that was sent must be sent again (it stays pending until we return).
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

// A thread's handler needs its own stack to report a stack overflow; the
// stack is kept for the life of the process.
bool ensureAlternateStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= kAlternateStackSize) {
    return true;
  }
  void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kAlternateStackSize);
    return false;
  }
  return true;
}

bool installHandler() {
  struct sigaction action {};
  action.sa_sigaction = onFaultSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kNumSignals; ++i) {
    if (sigaction(kSignals[i], &action, &s_previous[i]) != 0) {
      while (i-- > 0) sigaction(kSignals[i], &s_previous[i], nullptr);
      return false;
    }
  }
  return true;
}

void restorePreviousHandlers() {
  for (int i = 0; i < kNumSignals; ++i) sigaction(kSignals[i], &s_previous[i], nullptr);
}

}  // namespace

int SetCrashHandlerFilter(CrashHandlerFilter filter) {
  std::lock_guard<std::mutex> lock(s_mutex);
  if (filter == nullptr) {
    if (s_bInstalled) restorePreviousHandlers();
    s_bInstalled = false;
    s_filter = nullptr;
    return 1;
  }
  if (!ensureAlternateStack()) return 0;
  const CrashHandlerFilter previousFilter = s_filter.exchange(filter);
  if (!s_bInstalled) {
    if (!installHandler()) {
      s_filter = previousFilter;
      return 0;
    }
    s_bInstalled = true;
  }
  return 1;
}

int IsMiniDumpFunctionAvailable() { return 1; }
