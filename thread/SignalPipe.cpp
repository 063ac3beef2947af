#include "SignalPipe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <ace/OS_NS_string.h>
#include <ace/Reactor.h>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(signalLogger, "quorvel.thread.TaskManager")

namespace Quorvel {
namespace {

// Per signal, the write end of the pipe that routes it, plus one (0: not
// routed). Read by the signal handler, so lock-free atomics only.
std::atomic<int> s_aiRoute[NSIG];
// Signal handlers between reading a route and finishing their write: a
// pipe is closed only when none is.
std::atomic<int> s_iHandlersRunning{0};

// Serialises the changes of the routes and the saved dispositions.
std::mutex s_routeMutex;
// The handling each routed signal had before it was first routed.
struct sigaction s_previousAction[NSIG];

extern "C" void onSignal(int signum) {
  const int savedErrno = errno;
  s_iHandlersRunning.fetch_add(1);
  const int route = s_aiRoute[signum].load();
  if (route != 0) {
    const unsigned char number = static_cast<unsigned char>(signum);
    // A full pipe loses the number, but then the reactor has input to read.
    [[maybe_unused]] const ssize_t written = ::write(route - 1, &number, 1);
  }
  s_iHandlersRunning.fetch_sub(1);
  errno = savedErrno;
}

bool routeSignal(int signum, int writeFd) {
  std::lock_guard<std::mutex> lock(s_routeMutex);
  if (s_aiRoute[signum].load() == 0) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signum, &action, &s_previousAction[signum]) != 0) return false;
  }
  s_aiRoute[signum].store(writeFd + 1);
  return true;
}

// Only while the signal is still routed to this pipe.
void unrouteSignal(int signum, int writeFd) {
  std::lock_guard<std::mutex> lock(s_routeMutex);
  if (s_aiRoute[signum].load() != writeFd + 1) return;
  ::sigaction(signum, &s_previousAction[signum], nullptr);
  s_aiRoute[signum].store(0);
}

bool makePipe(int& readFd, int& writeFd) {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  readFd = fds[0];
  writeFd = fds[1];
  return true;
}

}  // namespace

SignalPipe* SignalPipe::open(ACE_Reactor& reactor, const ACE_Sig_Set& signals, ACE_Event_Handler* target,
                             bool& complete) {
  int readFd = -1;
  int writeFd = -1;
  if (!makePipe(readFd, writeFd)) {
    const int error = errno;
    QUORVEL_ERROR(signalLogger(), "failed to make the signal pipe : " << ACE_OS::strerror(error));
    target->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::SIGNAL_MASK);
    return nullptr;
  }
  auto* pipe = new SignalPipe(reactor, signals, target, readFd, writeFd);
  if (reactor.register_handler(pipe, ACE_Event_Handler::READ_MASK) == -1) {
    QUORVEL_ERROR(signalLogger(), "failed to register the signal pipe with the reactor");
    pipe->close();
    return nullptr;
  }
  complete = pipe->routeSignals();
  return pipe;
}

bool SignalPipe::routes(int signum) { return signum > 0 && signum < NSIG && s_aiRoute[signum].load() != 0; }

SignalPipe::SignalPipe(ACE_Reactor& reactor, const ACE_Sig_Set& signals, ACE_Event_Handler* target, int readFd,
                       int writeFd)
    : ACE_Event_Handler(&reactor), m_signals(signals), m_pTarget(target), m_readFd(readFd), m_writeFd(writeFd) {
  // The reactor may be running this handler on another thread while its
  // opener lets it go.
  reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
}

SignalPipe::~SignalPipe() {
  ::close(m_readFd);
  ::close(m_writeFd);
}

bool SignalPipe::routeSignals() {
  bool complete = true;
  for (int signum = 1; signum < NSIG; ++signum) {
    if (m_signals.is_member(signum) == 0) continue;
    if (!routeSignal(signum, m_writeFd)) {
      const int error = errno;
      QUORVEL_ERROR(signalLogger(), "failed to handle signal " << signum << " : " << ACE_OS::strerror(error));
      complete = false;
    }
  }
  return complete;
}

void SignalPipe::close() {
  ACE_Event_Handler* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pTarget != nullptr) target = endRouting_i();
  }
  if (target != nullptr) closeTarget(target);
  remove_reference();
}

int SignalPipe::handle_input(ACE_HANDLE) {
  ACE_Event_Handler* ended = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    unsigned char numbers[64];
    const ssize_t count = ::read(m_readFd, numbers, sizeof numbers);
    for (ssize_t i = 0; i < count && m_pTarget != nullptr; ++i) {
      if (m_pTarget->handle_signal(numbers[i]) == -1) ended = endRouting_i();
    }
  }
  if (ended != nullptr) closeTarget(ended);
  return 0;
}

ACE_Event_Handler* SignalPipe::endRouting_i() {
  for (int signum = 1; signum < NSIG; ++signum) {
    if (m_signals.is_member(signum) != 0) unrouteSignal(signum, m_writeFd);
  }
  // A handler that read the route before it was removed may still write.
  while (s_iHandlersRunning.load() != 0) sched_yield();
  ACE_Event_Handler* target = m_pTarget;
  m_pTarget = nullptr;
  return target;
}

// Outside the lock: the reactor's lock is taken here, and a reactor thread
// may hold it while it waits for ours.
void SignalPipe::closeTarget(ACE_Event_Handler* target) {
  reactor()->remove_handler(this, ACE_Event_Handler::READ_MASK | ACE_Event_Handler::DONT_CALL);
  target->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::SIGNAL_MASK);
}

}  // namespace Quorvel
