// A listening TCP socket. Its block step accepts the next connection and
// hands it to the observers.
#pragma once

#include "KvClientSocket.h"
#include "KvSocketImpl.h"

class KvServerSocket : public KvSocketImpl {
public:
  // Binds to port 0 of the any-address.
  KvServerSocket() : KvServerSocket(0, KvInetAddress()) {}
  // Binds and listens with a backlog of 5.
  KvServerSocket(unsigned port, KvInetAddress address);

  using KvSocketImpl::listen;
  virtual KvHandle<KvClientSocket> accept();

  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;
  // False once the socket is closed; after a failed accept on an open
  // socket it waits briefly, so that running out of descriptors does not spin.
  bool block() override;

  static constexpr unsigned ACCEPT_RETRY_MS = 50;
};
