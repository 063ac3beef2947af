// A task with its own thread and reactor (the tasks' epoll one, which takes
// any descriptor number) on which UDP sockets are registered, each with an
// RTPPacketHandler that then receives the socket's valid packets on the
// task's thread.
#pragma once

#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ReactorTaskImpl>

namespace Quorvel {

class RTPPacketHandler;

class RTPReactorTask : public ReactorTaskImpl, public ObjectWithLogger<LoggingIdLogger> {
public:
  // Null names the task "RTPReactorTask".
  explicit RTPReactorTask(const char* name = nullptr);

  // Always one thread.
  void setNumThread(unsigned) {}

  // The handler must live until the socket is removed. Both may be called
  // from any thread: a removal on another thread than the task's returns
  // once a call to the handler under way is over, and no call comes after
  // it, so that the handler may go then; one from within the handler's own
  // call stops the packets after that call.
  bool registerRTPHandler(ACE_HANDLE socket, RTPPacketHandler& handler);
  bool removeRTPHandler(ACE_HANDLE socket);

protected:
  void onSvcEntry() override;

private:
  class InternalHandler;
};

}  // namespace Quorvel
