/*
 * Logs a caught signal, triggers the stop handler and answers -1 to end its own registration,
 * after which handle_close() deletes the object.
 */
#include <quorvel/StopOnSignalEventHandler>

#include <csignal>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(stopSignalLogger, "quorvel.thread.TaskManager")

namespace Quorvel {

// Null for a signal without a name here; the caller then logs the number alone.
const char* StopOnSignalEventHandler::getSignalName(int signum) {
  switch (signum) {
    case SIGINT: return "SIGINT";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSEGV: return "SIGSEGV";
    case SIGTERM: return "SIGTERM";
    case SIGABRT: return "SIGABRT";
    default: return nullptr;
  }
}

// Logging is not allowed in a real signal handler, so this must be called from an ordinary thread,
// as SignalPipe does for its target.
int StopOnSignalEventHandler::handle_signal(int signum, siginfo_t*, ucontext_t*) {
  TraceScope trace(stopSignalLogger(), "StopOnSignalEventHandler::handle_signal");
  if (const char* name = getSignalName(signum); name != nullptr) {
    QUORVEL_INFO(stopSignalLogger(), "StopOnSignalEventHandler caught a " << name << '(' << signum << ')');
  } else {
    QUORVEL_INFO(stopSignalLogger(), "Got signal " << signum);
  }
  m_pHandler->onTrigger();
  return -1;
}

int StopOnSignalEventHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
  // The object must come from new, and nobody may use it after this call.
  delete this;
  return 0;
}

}  // namespace Quorvel
