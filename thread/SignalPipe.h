// Carries signals to a reactor thread. The process's handler of each
// signal of a set only writes the signal number to a non-blocking pipe
// (all a signal handler may safely do); the pipe's read end is registered
// with the reactor, whose thread hands each number to the target's
// handle_signal. A target that answers -1 ends the routing of the whole
// set: the signals get back the handling they had before, and the target
// is closed (handle_close) and never called again.
//
// A signal is routed by one pipe at a time: a newer registration of the
// same signal takes it over.
#pragma once

#include <mutex>

#include <ace/Event_Handler.h>
#include <ace/Signal.h>

class ACE_Reactor;

namespace Quorvel {

class SignalPipe : public ACE_Event_Handler {
public:
  // Routes the signals of the set to the target, which it takes over. The
  // answer holds one reference (release it with close()); null when the
  // pipe cannot be made. `complete` tells whether every signal of the set
  // could be handled (the others are routed anyway).
  static SignalPipe* open(ACE_Reactor& reactor, const ACE_Sig_Set& signals, ACE_Event_Handler* target,
                          bool& complete);

  // Whether a pipe routes the signal now.
  static bool routes(int signum);

  // Ends the routing when it is still on and closes the target, after a
  // call to it in progress has returned; then drops the opener's reference.
  void close();

  ACE_HANDLE get_handle() const override { return m_readFd; }
  int handle_input(ACE_HANDLE) override;

private:
  SignalPipe(ACE_Reactor& reactor, const ACE_Sig_Set& signals, ACE_Event_Handler* target, int readFd, int writeFd);
  ~SignalPipe() override;   // by the last reference

  // Routes the set to this pipe; false when a signal cannot be handled.
  bool routeSignals();
  // The signals go back to their former handling; answers the target,
  // which is no longer called. Under m_mutex.
  ACE_Event_Handler* endRouting_i();
  // Unregisters the pipe and closes the target that endRouting_i gave.
  void closeTarget(ACE_Event_Handler* target);

  std::mutex m_mutex;   // held while the target runs
  const ACE_Sig_Set m_signals;
  ACE_Event_Handler* m_pTarget;   // null once the routing has ended
  const int m_readFd;
  const int m_writeFd;
};

}  // namespace Quorvel
