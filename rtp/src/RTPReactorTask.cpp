#include "RTPReactorTask.h"

#include <cerrno>
#include <sstream>

#include <ace/OS_NS_string.h>

#include <quorvel/AceCleanupLogger>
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

// Lives only while registered: the reactor's handle_close ends it.
class RTPReactorTask::InternalHandler : public RTPReactorHandler, public ObjectWithLogger<LoggingIdLogger> {
public:
  InternalHandler(ACE_HANDLE socket, RTPPacketHandler& handler)
      : RTPReactorHandler(socket, true), ObjectWithLogger(LoggingIdLogger(reactorTaskLogger())), m_handler(handler) {
    std::ostringstream id;
    id << "socket-handle=" << HexValue(static_cast<unsigned int>(socket));
    getLogger().addLoggingId(id.str().c_str());
  }

  bool handleRTPPacket(ACE_HANDLE, const RTPPacket& packet) override {
    m_handler.handlePacket(packet);
    return true;
  }

  int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override {
    TraceScope trace(getLogger(), "RTPReactorTask::InternalHandler::handle_close");
    delete this;
    return 0;
  }

  QUORVEL_STATIC_MEM_ACCOUNT("RTPReactorTask::InternalHandler")

private:
  ~InternalHandler() override { QUORVEL_TRACE(getLogger(), "RTPReactorTask::InternalHandler dtor"); }

  RTPPacketHandler& m_handler;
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
  if (getReactor()->register_handler(internalHandler, ACE_Event_Handler::READ_MASK) != -1) return true;
  const int error = lastSocketError();
  // ACE calls no handle_close on a failed registration.
  internalHandler->handle_close(socket, ACE_Event_Handler::READ_MASK);
  QUORVEL_ERROR(getLogger(), "Internal error " << "RTPReactorTask::registerRTPHandler"
                                               << " : register_handler failed with error " << error << " ("
                                               << ACE_OS::strerror(error) << ")");
  return false;
}

bool RTPReactorTask::removeRTPHandler(ACE_HANDLE socket) {
  QUORVEL_DEBUG(getLogger(), "RTPReactorTask::removeRTPHandler" << " : socket_handle = " << socket);
  errno = 0;
  if (getReactor()->remove_handler(socket, ACE_Event_Handler::READ_MASK) != -1) return true;
  const int error = lastSocketError();
  QUORVEL_ERROR(getLogger(), ACE_OS::strerror(error) << ". Failed to remove RTP handler for socket " << std::hex
                                                     << socket << std::dec
                                                     << ". Maybe the handler is already removed (earlier error?).");
  return false;
}

}  // namespace Quorvel
