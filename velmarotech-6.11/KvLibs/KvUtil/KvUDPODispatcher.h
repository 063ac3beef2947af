// The UDP output dispatcher: sends each posted datagram packet, in queue
// order, from the socket it holds (made on the first send when none was
// given). A datagram whose send fails is dropped, with a WARN at the first
// failure of a stretch and the count of drops once a send works again.
#pragma once

#include "KvDatagramSocket.h"
#include "KvSingletonDispatcher.h"
#include "KvMutex.h"

class KvUDPODispatcher : public KvSingletonDispatcher<KvUDPODispatcher> {
public:
  KvUDPODispatcher();
  ~KvUDPODispatcher() override;

  static KvUDPODispatcher* getInstance() { return sInstance(); }
  static KvEventQueue* getUDPEventQueue() { return sQueue(); }

  // Null is ignored; otherwise the socket held so far is closed.
  void setDatagramSocket(KvDatagramSocket* socket);

protected:
  void process(KvBaseEvent* event) override;

private:
  KvHandle<KvDatagramSocket> m_Socket;
  KvMutex m_SocketMutex;
  unsigned m_uiDropped = 0;   // on the dispatcher's thread
};
