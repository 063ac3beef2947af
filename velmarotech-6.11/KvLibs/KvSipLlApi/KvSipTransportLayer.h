// The SIP stack's one transport object: the listen points, the socket that
// datagrams leave from, the local outbound proxy and the TCP connection
// table. Sending chooses each message's destination, adds the Via of the
// requests and queues the bytes for the output dispatchers; receiving
// parses what the sockets bring and hands each message to the observer
// (the transaction manager).
#pragma once

#include <string>
#include <unordered_map>

#include <quorvel/CachedLLLogger>
#include <sip/AddressPortTransport.h>

#include "KvClientSocket.h"
#include "KvDatagramPacket.h"
#include "KvDatagramSocket.h"
#include "KvHandle.h"
#include "KvInetAddress.h"
#include "KvMulticastSocket.h"
#include "KvMutex.h"
#include "KvObservable.h"
#include "KvSipConnectionTable.h"
#include "KvSipRequest.h"
#include "KvSipViaHeader.h"
#include "KvSocketImpl.h"

class KvSipTransportLayer : public KvObservable {
public:
  using ListenTable = std::unordered_map<Quorvel::Sip::AddressPortTransport, KvHandle<KvSocketImpl>,
                                         Quorvel::Sip::AddressPortTransportHash>;

  static KvSipTransportLayer& sGetInstance();
  ~KvSipTransportLayer() override;

  // Opens a listen point on one address (0.0.0.0 is refused: the caller
  // expands "all interfaces").
  bool addListenPort(unsigned port, KvSocketImpl::Transport transport, KvInetAddress address);
  // Closes the socket after the delay.
  bool removeListenPort(unsigned port, KvInetAddress address, unsigned transport, unsigned delaySeconds);
  const ListenTable& getListeningSockets() const { return m_ListeningSockets; }
  // UDP: the socket that datagrams leave from; TCP: the local address of
  // outgoing connections.
  bool setSendingPortIP(unsigned port, KvSocketImpl::Transport transport, KvInetAddress address);

  void setLocalOutboundProxy(KvInetAddress address, unsigned port, KvSocketImpl::Transport transport,
                             bool looseRouting);
  bool isLocalProxySet() const { return m_ProxyPort != 0; }
  std::string getLocalProxyAddress();
  unsigned getLocalProxyPort();
  std::string getLocalProxyTransport();

  static KvHandle<KvSipViaHeader> createViaHeader(const char* host, unsigned port, const char* transport);
  // A Via for the first listen point; nil when there is none.
  KvHandle<KvSipViaHeader> createViaHeader();
  // Chooses the destination if needed and adds a Via after any present.
  bool addViaHeader(KvHandle<KvSipRequest> request);

  // Queues a request or response; the out values receive the destination.
  // The TCP connection used, nil for UDP and on failure.
  static KvHandle<KvClientSocket> send(KvHandle<KvSipMessage> message, unsigned* outPort, KvInetAddress* outAddress);

  void setCleanupInterval(unsigned seconds);
  unsigned getCleanupInterval();
  KvHandle<KvSipConnectionTable> getConnectionTable() const { return m_ConnectionTable; }

  void joinGroup(KvInetAddress group);
  void leaveGroup(KvInetAddress group);
  void setTTL(unsigned char ttl);

  // Datagrams, TCP messages and TCP connections from the sockets and the
  // connection table.
  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;

protected:
  void setConnectionAddrPortTransport(KvHandle<KvSipRequest> request);
  void setLogger(const Quorvel::CachedLLLogger& logger) { m_Logger = logger; }

private:
  class RemoveListener : public KvObserver {
  public:
    void onNotification(KvHandle<KvObservable>, KvHandle<KvObject> data) override;
  };

  KvSipTransportLayer();

  KvHandle<KvClientSocket> getTCPConnection(KvInetAddress address, unsigned port);
  KvHandle<KvClientSocket> sendBytes(KvHandle<KvByteArray> bytes, KvSocketImpl::Transport transport,
                                     KvInetAddress address, unsigned port, const char* kind);
  // False when the Via names no usable port; the reason is logged.
  static bool responseDestination(const KvSipMessage& response, KvInetAddress& address, unsigned& port);
  void receivePacket(const KvHandle<KvObservable>& source, KvDatagramPacket& packet);
  void receiveConnection(KvHandle<KvClientSocket> connection);

  Quorvel::CachedLLLogger m_Logger;
  KvHandle<KvSipConnectionTable> m_ConnectionTable;
  KvInetAddress m_ProxyAddress;
  unsigned m_ProxyPort = 0;
  KvSocketImpl::Transport m_ProxyTransport = KvSocketImpl::UDP;
  bool m_bProxyLooseRouting = true;
  ListenTable m_ListeningSockets{100};
  KvHandle<RemoveListener> m_RemoveListener;
  KvHandle<KvDatagramSocket> m_SendingSocket;
  KvInetAddress m_TCPLocalAddress;
  KvHandle<KvMulticastSocket> m_MulticastSocket;
  KvMutex* m_pMutex;

  static KvSipTransportLayer* smp_TheSingleton;
};
