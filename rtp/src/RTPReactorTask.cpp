#include "RTPReactorTask.h"

#include <cerrno>
#include <mutex>
#include <sstream>

#include <ace/Guard_T.h>
#include <ace/Lock.h>
#include <ace/OS_NS_string.h>
#include <ace/Reactor.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/CountedEventHandler>
#include <quorvel/GlobalConfig>
#include <quorvel/HexValue>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TraceScope>

#include "RTPPacketHandler.h"
#include "RTPReactorHandler.h"

QUORVEL_FILE_LOGGER(reactorTaskLogger, "quorvel.rtp.ReactorTask")

namespace Quorvel {

namespace {

// errno, else the system's last error.
int lastSocketError() { return errno != 0 ? errno : ACE_OS::last_error(); }

}  // namespace

// Registered for one socket, and freed by its last reference: the reactor
// holds one while it is registered and another while it calls it, so a
// removal on another thread during a call leaves it whole. A call hands
// packets over under the handler's lock, which a removal takes too: once
// the removal is through, no call is under way and none comes, so the
// packet handler may go. The lock is recursive: the packet handler may
// remove its own socket during a call.
class RTPReactorTask::InternalHandler : public RTPReactorHandler,
                                        public CountedEventHandler,
                                        public ObjectWithLogger<LoggingIdLogger> {
public:
  InternalHandler(ACE_HANDLE socket, RTPPacketHandler& handler)
      : RTPReactorHandler(socket, true), ObjectWithLogger(LoggingIdLogger(reactorTaskLogger())), m_handler(handler) {
    std::ostringstream id;
    id << "socket-handle=" << HexValue(static_cast<unsigned int>(socket));
    getLogger().addLoggingId(id.str().c_str());
  }

  int handle_input(ACE_HANDLE fd) override {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_bRemoved ? 0 : RTPReactorHandler::handle_input(fd);
  }

  bool handleRTPPacket(ACE_HANDLE, const RTPPacket& packet) override {
    // Removed by the packet handler itself: the rest stays unread.
    if (m_bRemoved) return false;
    m_handler.handlePacket(packet);
    return true;
  }

  // After the reactor has let go of the socket: waits for a call under way
  // on another thread; none reaches the packet handler after.
  void detach() {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_bRemoved = true;
  }

  // The last reference ends it.
  int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override { return 0; }

  QUORVEL_STATIC_MEM_ACCOUNT("RTPReactorTask::InternalHandler")

private:
  ~InternalHandler() override { QUORVEL_TRACE(getLogger(), "RTPReactorTask::InternalHandler dtor"); }

  RTPPacketHandler& m_handler;
  std::recursive_mutex m_mutex;
  bool m_bRemoved = false;   // under m_mutex
};

RTPReactorTask::RTPReactorTask(const char* name)
    : ReactorTaskImpl(TSHandle<ROConfiguration>(GlobalConfig::getInstance()), name != nullptr ? name : "RTPReactorTask",
                      nullptr),
      ObjectWithLogger(LoggingIdLogger(reactorTaskLogger())) {}

void RTPReactorTask::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

bool RTPReactorTask::registerRTPHandler(ACE_HANDLE socket, RTPPacketHandler& handler) {
  QUORVEL_DEBUG(getLogger(), "RTPReactorTask::registerRTPHandler" << " : socket_handle = " << socket);
  auto* internalHandler = new InternalHandler(socket, handler);
  errno = 0;
  const bool registered = getReactor()->register_handler(internalHandler, ACE_Event_Handler::READ_MASK) != -1;
  const int error = lastSocketError();
  // The reactor holds its own reference once it has taken the handler.
  internalHandler->remove_reference();
  if (registered) return true;
  QUORVEL_ERROR(getLogger(), "Internal error " << "RTPReactorTask::registerRTPHandler"
                                               << " : register_handler failed with error " << error << " ("
                                               << ACE_OS::strerror(error) << ")");
  return false;
}

bool RTPReactorTask::removeRTPHandler(ACE_HANDLE socket) {
  QUORVEL_DEBUG(getLogger(), "RTPReactorTask::removeRTPHandler" << " : socket_handle = " << socket);
  ACE_Reactor& reactor = *getReactor();
  // A reference of its own: the reactor's goes with the removal.
  ACE_Event_Handler* const found = reactor.find_handler(socket);
  errno = 0;
  const bool removed = reactor.remove_handler(socket, ACE_Event_Handler::READ_MASK) != -1;
  const int error = lastSocketError();
  if (auto* internal = dynamic_cast<InternalHandler*>(found)) {
    // A reactor thread that took the socket's event before the removal
    // holds the reactor's token until its call holds a reference: the call
    // is under way once the token is free.
    if (removed) {
      const ACE_Guard<ACE_Lock> pastDispatch(reactor.lock());
    }
    internal->detach();
  }
  if (found != nullptr) found->remove_reference();
  if (removed) return true;
  QUORVEL_ERROR(getLogger(), ACE_OS::strerror(error) << ". Failed to remove RTP handler for socket " << std::hex
                                                     << socket << std::dec
                                                     << ". Maybe the handler is already removed (earlier error?).");
  return false;
}

}  // namespace Quorvel
