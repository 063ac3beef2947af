/*
 * Watches standard input for one stop byte and triggers a handler when it comes. handle_input()
 * reads a byte a call and answers 0 to go on or -1 to end, for a reactor and for the loop of
 * readToEnd() alike. stdinWaitable() tells whether epoll can wait on the input at all. The mutex
 * orders the trigger and disarm().
 */
#include <quorvel/StdinStopCharHandler>

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include <ace/OS_NS_string.h>
#include <ace/OS_NS_unistd.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(stdinStopLogger, "quorvel.thread.TaskManager")

namespace Quorvel {

StdinStopCharHandler::StdinStopCharHandler(int stopChar, UserDefHandlerTaskManager::Handler* handler)
    : m_iStopChar(stopChar), m_pHandler(handler) {
  TraceScope trace(stdinStopLogger(), "StdinStopCharHandler ctor");
  // The reactor may be running it on another thread while the manager
  // lets it go.
  reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
}

StdinStopCharHandler::~StdinStopCharHandler() { TraceScope trace(stdinStopLogger(), "StdinStopCharHandler dtor"); }

int StdinStopCharHandler::handle_input(ACE_HANDLE) {
  TraceScope trace(stdinStopLogger(), "StdinStopCharHandler::handle_input");
  unsigned char byte = 0;
  const ssize_t count = ACE_OS::read(ACE_STDIN, &byte, 1);
  if (count == 0) {
    QUORVEL_DEBUG(stdinStopLogger(), "end of stdin: the stop char is no longer read");
    return -1;
  }
  if (count < 0) {
    const int error = errno;
    // An interrupted read or one with no data yet says nothing about the end of the input, so the
    // handler stays registered.
    if (error == EINTR || error == EAGAIN) return 0;
    QUORVEL_WARN(stdinStopLogger(), "failed to read stdin : " << ACE_OS::strerror(error)
                                                                 << " : the stop char is no longer read");
    return -1;
  }
  // The byte is unsigned and compares as 0 to 255: 0xE9 is read as 233, and a stop char of -23
  // wouldn't match it.
  if (byte != m_iStopChar) return 0;
  QUORVEL_INFO(stdinStopLogger(), "read the stop char from stdin");
  // Held during the trigger, so disarm() returns only after a trigger in progress. The mutex is
  // not recursive: onTrigger() must not call disarm() on this thread.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pHandler) m_pHandler->onTrigger();
  return -1;
}

int StdinStopCharHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask mask) {
  TraceScope trace(stdinStopLogger(), "StdinStopCharHandler::handle_close");
  // A hang-up with nothing left to read: the reactor removes the handler
  // for every event without a read.
  if (mask == ACE_Event_Handler::ALL_EVENTS_MASK) {
    QUORVEL_DEBUG(stdinStopLogger(), "end of stdin: the stop char is no longer read");
  }
  return 0;
}

bool StdinStopCharHandler::stdinWaitable() {
  const int poll = ::epoll_create1(EPOLL_CLOEXEC);
  // Without an epoll instance nothing can be found out, and the input counts as waitable.
  if (poll < 0) return true;
  epoll_event event{};
  event.events = EPOLLIN;
  // epoll refuses a regular file with EPERM, as when stdin is redirected from one. Other errors
  // don't make the input unwaitable.
  const bool waitable = ::epoll_ctl(poll, EPOLL_CTL_ADD, ACE_STDIN, &event) == 0 || errno != EPERM;
  ::close(poll);
  return waitable;
}

// Keeps the calling thread until the stop byte, the end of the input or a read error.
void StdinStopCharHandler::readToEnd() {
  while (handle_input(ACE_STDIN) == 0) {
  }
}

void StdinStopCharHandler::disarm() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pHandler.reset();
}

}  // namespace Quorvel
