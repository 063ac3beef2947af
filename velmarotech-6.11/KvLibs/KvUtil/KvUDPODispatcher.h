// The UDP output dispatcher: sends each posted datagram packet, in queue
// order, from the socket it holds (made on the first send when none was
// given).
#pragma once

#include "KvDatagramSocket.h"
#include "KvDispatcherThread.h"
#include "KvMutex.h"

class KvUDPODispatcher : public KvDispatcherThread {
public:
  KvUDPODispatcher();
  ~KvUDPODispatcher() override;

  static KvUDPODispatcher* getInstance();
  static KvEventQueue* getUDPEventQueue();

  // Null is ignored; otherwise the socket held so far is closed.
  void setDatagramSocket(KvDatagramSocket* socket);

protected:
  void process(KvBaseEvent* event) override;
  void atExit() override;

private:
  KvHandle<KvDatagramSocket> m_Socket;
  KvMutex m_SocketMutex;
};
