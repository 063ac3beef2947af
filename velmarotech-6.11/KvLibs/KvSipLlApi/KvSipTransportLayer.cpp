/*
 * Opens and closes the listening sockets and sends SIP messages over UDP or TCP. A request gets
 * its destination from the outbound proxy, its Route header or its request URI, in that order, and
 * a Via that names a listen point; send() then serializes it and hands the bytes to the UDP output
 * or the TCP dispatcher. A response over UDP finds its way back from its Via header. The
 * destination is stored in the message itself, so addViaHeader() and a later send() agree on it.
 * One mutex guards the changes to the listen table and the proxy settings.
 */
#include "KvSipTransportLayer.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include <net/HostInfo.h>
#include <quorvel/Assertion>
#include <quorvel/GlobalConfig>
#include <quorvel/TraceScope>

#include "KvByteArrayOutputStream.h"
#include "KvErrorStream.h"
#include "KvException.h"
#include "KvMonitorThread.h"
#include "KvServerSocket.h"
#include "KvSipMaxForwardsHeader.h"
#include "KvSipMessageLoggers.h"
#include "KvSipRouteHeader.h"
#include "KvSipStreamOutput.h"
#include "KvSipURL.h"
#include "KvTCPEvent.h"
#include "KvTCPODispatcher.h"
#include "KvUDPOutput.h"

using Quorvel::Sip::AddressPortTransport;

KvSipTransportLayer* KvSipTransportLayer::smp_TheSingleton = nullptr;

namespace {

constexpr unsigned kDatagramSize = 49152;
constexpr int kDefaultResolveTimeoutMs = 250;

// The default is put in first, so it stands unless the lookup writes another value.
int resolveTimeoutMs() {
  int timeout = kDefaultResolveTimeoutMs;
  Quorvel::GlobalConfig::getInstance()->getIntParameter("quorvel.sip.getHostByNameTimeoutMs", timeout);
  return timeout;
}

// Whatever is not TCP counts as UDP, MULTICAST included. A multicast and a UDP listen point with
// the same address and port therefore have the same key.
Quorvel::Sip::Transport sipTransport(KvSocketImpl::Transport transport) {
  return transport == KvSocketImpl::KV_TCP ? Quorvel::Sip::TCP : Quorvel::Sip::UDP;
}

const char* viaTransportName(Quorvel::Sip::Transport transport) { return transport == Quorvel::Sip::TCP ? "TCP" : "UDP"; }

// Each thread writes its messages into one buffer that keeps the room of the
// largest so far: a message then costs one allocation, that of its exact
// copy, instead of a growth at every 256 bytes.
KvHandle<KvByteArray> serialized(const KvSipMessage& message) {
  constexpr unsigned kTypicalMessageSize = 2048;
  thread_local KvByteArrayOutputStream text(kTypicalMessageSize);
  // The buffer still holds this thread's previous message; without the reset its bytes would
  // precede the new ones.
  text.reset();
  message.serialize(text);
  return text.toByteArray();
}

// Succeeds only if the whole text is a decimal number that fits an unsigned: "5060" passes, while
// "", "5060x", " 5060" and "-1" fail. The comparison of stop with end catches trailing characters,
// which from_chars alone accepts.
bool readNumber(const KvString& text, unsigned& value) {
  const char* begin = text.c_str();
  const char* end = begin + std::strlen(begin);
  const auto [stop, error] = std::from_chars(begin, end, value);
  return error == std::errc() && stop == end && begin != end;
}

}  // namespace

KvSipTransportLayer& KvSipTransportLayer::sGetInstance() {
  if (smp_TheSingleton == nullptr) {
    smp_TheSingleton = new KvSipTransportLayer;
    // This reference belongs to the static pointer, so handles to the layer that come and go
    // elsewhere do not take the last one.
    smp_TheSingleton->AddRef();
  }
  return *smp_TheSingleton;
}

KvSipTransportLayer::KvSipTransportLayer()
    : m_Logger("quorvel.kv.KvSipTransportLayer"),
      m_ConnectionTable(new KvSipConnectionTable),
      m_RemoveListener(new RemoveListener),
      m_pMutex(KvMutex::sAllocate()) {
  // The layer observes its own connection table, so what the table reports arrives in
  // onNotification() like the data from the sockets.
  m_ConnectionTable->attachObserver(this);
  KvMonitorThread::sGetCurrent()->monitorObservable(m_ConnectionTable.get());
}

KvSipTransportLayer::~KvSipTransportLayer() {
  KvMutex::sRecycle(m_pMutex);
  // Clearing the pointer lets a later sGetInstance() create a new layer instead of returning a
  // destroyed one.
  if (smp_TheSingleton == this) smp_TheSingleton = nullptr;
}

// The key is address, port and transport together: port 5060 can be open for UDP and for TCP on
// one address, but a second UDP 5060 there is refused. The lock is held from the duplicate check
// to the insertion, so two callers cannot both open the same key.
bool KvSipTransportLayer::addListenPort(unsigned port, KvSocketImpl::Transport transport, KvInetAddress address) {
  QUORVEL_DEBUG(m_Logger, "KvSipTransportLayer::addListenPort" << " : " << address.getHostAddress() << ":" << port);
  if (address == KvInetAddress()) {
    Quorvel::Assertion::report("address is not 0.0.0.0", m_Logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  KvMutexGuard guard(*m_pMutex);
  const AddressPortTransport key(address.getHostAddress(), port, sipTransport(transport));
  if (m_ListeningSockets.count(key) != 0) {
    QUORVEL_ERROR(m_Logger, "Already listening to that port : " << port);
    return false;
  }
  KvHandle<KvSocketImpl> socket;
  switch (transport) {
    case KvSocketImpl::UDP: socket = new KvDatagramSocket(port, address, false, kDatagramSize); break;
    case KvSocketImpl::KV_TCP: {
      // Listens with the backlog of 5 from its constructor.
      socket = new KvServerSocket(port, address);
      break;
    }
    case KvSocketImpl::MULTICAST:
      // The layer keeps one multicast socket for joinGroup(), leaveGroup() and setTTL(), so a
      // further multicast listen point takes the place of the former in those calls. The address
      // goes into the key only, not into the socket.
      m_MulticastSocket = new KvMulticastSocket(port);
      socket = m_MulticastSocket;
      break;
    default: Quorvel::Assertion::report("0", m_Logger, QUORVEL_FILE, __LINE__); return false;
  }
  // The observer is attached before the monitor learns of the socket, so the first data reported
  // already has a receiver.
  socket->attachObserver(this);
  KvMonitorThread::sGetCurrent()->monitorObservable(socket.get());
  m_ListeningSockets.emplace(key, socket);
  return true;
}

// Works in two steps. The table entry goes at once, so new Via headers no longer name the port,
// while the socket itself stays open until the delay has passed.
bool KvSipTransportLayer::removeListenPort(unsigned port, KvInetAddress address, unsigned transport,
                                           unsigned delaySeconds) {
  const AddressPortTransport key(address.getHostAddress(), port,
                                 sipTransport(static_cast<KvSocketImpl::Transport>(transport)));
  KvHandle<KvSocketImpl> socket;
  {
    KvMutexGuard guard(*m_pMutex);
    const auto found = m_ListeningSockets.find(key);
    if (found != m_ListeningSockets.end()) {
      // The handle is copied before the erase, since the table's own handle disappears with the
      // entry and the socket is still needed for the timer.
      socket = found->second;
      m_ListeningSockets.erase(found);
    }
  }
  if (socket.isNil()) {
    KvErrorStream::sGetDefault().getDebugStream(6) << "The Port is not there OR it has already been removed" << endl;
    return false;
  }
  // The timer takes milliseconds, so a delay of 5 seconds is passed as 5000. The socket travels as
  // the data of the notification and is closed in RemoveListener.
  KvMonitorThread::sMonitorTime(delaySeconds * 1000, m_RemoveListener.get(), socket.get());
  return true;
}

void KvSipTransportLayer::RemoveListener::onNotification(KvHandle<KvObservable>, KvHandle<KvObject> data) {
  KvHandle<KvSocketImpl> socket(data);
  if (socket.isNil()) return;
  socket->close();
  socket->detachObserver(KvHandle<KvObserver>(socket->getObserver()));
}

bool KvSipTransportLayer::setSendingPortIP(unsigned port, KvSocketImpl::Transport transport, KvInetAddress address) {
  KvMutexGuard guard(*m_pMutex);
  // For TCP only the address is kept, and getTCPConnection() uses it for connections requested
  // later; the port is not used.
  if (transport != KvSocketImpl::UDP) {
    m_TCPLocalAddress = address;
    return true;
  }
  // A listening socket with the same address and port is shared, so datagrams leave from the port
  // that also receives. Otherwise a socket is opened for sending; it is neither entered in the
  // listen table nor monitored here.
  const auto found = m_ListeningSockets.find(AddressPortTransport(address.getHostAddress(), port, Quorvel::Sip::UDP));
  m_SendingSocket = found != m_ListeningSockets.end() ? KvHandle<KvDatagramSocket>(found->second)
                                                      : new KvDatagramSocket(port, address, false, kDatagramSize);
  KvUDPOutput::sGet().setDatagramSocket(m_SendingSocket.get());
  return true;
}

// A port of 0 switches the proxy off, since setConnectionAddrPortTransport() and isLocalProxySet()
// both test the port and not the address.
void KvSipTransportLayer::setLocalOutboundProxy(KvInetAddress address, unsigned port,
                                                KvSocketImpl::Transport transport, bool looseRouting) {
  KvMutexGuard guard(*m_pMutex);
  m_ProxyAddress = address;
  m_ProxyPort = port;
  m_ProxyTransport = transport;
  m_bProxyLooseRouting = looseRouting;
}

std::string KvSipTransportLayer::getLocalProxyAddress() {
  KvMutexGuard guard(*m_pMutex);
  return m_ProxyAddress.getHostAddress();
}

unsigned KvSipTransportLayer::getLocalProxyPort() {
  KvMutexGuard guard(*m_pMutex);
  return m_ProxyPort;
}

std::string KvSipTransportLayer::getLocalProxyTransport() {
  KvMutexGuard guard(*m_pMutex);
  return m_ProxyTransport != KvSocketImpl::UDP ? "TCP" : "UDP";
}

KvHandle<KvSipViaHeader> KvSipTransportLayer::createViaHeader(const char* host, unsigned port, const char* transport) {
  KvHandle<KvSipViaHeader> via(new KvSipViaHeader(host, port, transport));
  via->setBranchRFC3261();
  return via;
}

KvHandle<KvSipViaHeader> KvSipTransportLayer::createViaHeader() {
  KvMutexGuard guard(*m_pMutex);
  if (m_ListeningSockets.empty()) return {};
  // The table is unordered, so with several listen points it is not defined which one comes first;
  // callers cannot rely on the one added earliest.
  KvSocketImpl& socket = *m_ListeningSockets.begin()->second;
  const bool tcp = dynamic_cast<KvServerSocket*>(&socket) != nullptr;
  return createViaHeader(socket.getLocalAddress().getHostAddress(), socket.getLocalPort(), tcp ? "TCP" : "UDP");
}

// Picks the listen point that replies should come back to. When it returns false no Via has been
// added, though a destination chosen on the way stays in the request.
bool KvSipTransportLayer::addViaHeader(KvHandle<KvSipRequest> request) {
  static constexpr const char* kOperation = "KvSipTransportLayer::addViaHeader";
  if (request.isNil()) {
    Quorvel::Assertion::report("! in_hRequest.isNil()", m_Logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // A default address means that no destination has been chosen yet; one set by the caller is
  // kept. This runs before the lock is taken, so a slow host lookup does not hold up other users
  // of the layer.
  if (request->getConnectionAddress() == KvInetAddress()) setConnectionAddrPortTransport(request);
  const Quorvel::Fallible<Quorvel::Sip::Transport> convertible =
      KvSocketImpl::convertTransport(request->getConnectionTransport());
  if (convertible.failed()) {
    QUORVEL_ERROR(m_Logger, kOperation << " : failed to add Via header because transport is invalid");
    return false;
  }
  const Quorvel::Sip::Transport wanted = convertible.getValue();
  QUORVEL_DEBUG(m_Logger, kOperation << " : transport = " << Quorvel::Sip::getTransportString(wanted));
  KvMutexGuard guard(*m_pMutex);
  if (m_ListeningSockets.empty()) {
    Quorvel::Assertion::report("! m_ListeningSockets.empty()", m_Logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  Net::Interface outgoing;
  KvHandle<KvSipViaHeader> via;
  // The Via has to show an address that the other side can reach, so the local interface towards
  // the destination is looked up first.
  if (Net::Interface::getForDestination(request->getConnectionAddress().getHostAddress(), outgoing)) {
    const std::string& here = outgoing.getIPAdress();
    for (const auto& [key, socket] : m_ListeningSockets) {
      if (key.getTransport() != wanted) continue;
      const char* name = viaTransportName(key.getTransport());
      // A listen point on this interface, or on all of them, is the best match and ends the
      // search. The Via gets the interface's address, because the any-address would be useless to
      // the receiver.
      if (key.getAddress() == AddressPortTransport::ANY_ADDRESS || key.getAddress() == here) {
        via = createViaHeader(here.c_str(), key.getPort(), name);
        break;
      }
      // The first listen point with the wanted transport but another address is remembered. The
      // search goes on, and a better match found later replaces it.
      if (via.isNil()) via = createViaHeader(key.getAddress().c_str(), key.getPort(), name);
    }
  } else {
    QUORVEL_ERROR(m_Logger, kOperation << " : unable to find the interface on which a SIP message will be sent");
  }
  if (!via.isNil()) {
    request->addSingleHeader(via, false);
    return true;
  }
  // Reached when no listen point has the wanted transport, and also when the interface lookup
  // failed. Some listen point is then taken, whatever its transport.
  const AddressPortTransport& first = m_ListeningSockets.begin()->first;
  QUORVEL_WARN(m_Logger, kOperation << " : Cannot use transport " << Quorvel::Sip::getTransportString(wanted)
                                    << " because we don't support it. Using "
                                    << Quorvel::Sip::getTransportString(first.getTransport()));
  request->addSingleHeader(
      createViaHeader(first.getAddress().c_str(), first.getPort(), viaTransportName(first.getTransport())), false);
  // The request must leave over the transport that its new Via names, so the connection transport
  // is changed along with it. A request meant for TCP goes out over UDP if that is what the listen
  // point uses.
  request->setConnectionTransport(first.getTransport() == Quorvel::Sip::TCP ? KvSocketImpl::KV_TCP
                                                                            : KvSocketImpl::UDP);
  return true;
}

// Stores address, port and transport in the request and may rewrite its URI and Route. Both
// callers run it only while the address is still the default one: after a pass through the proxy
// branch, a second run would find the Route added there and treat it as the request's own.
void KvSipTransportLayer::setConnectionAddrPortTransport(KvHandle<KvSipRequest> request) {
  static constexpr const char* kOperation = "KvSipTransportLayer::setConnectionAddrPortTransport";
  const int timeout = resolveTimeoutMs();
  const KvHandle<KvSipRouteHeader> route(request->getHeader(KvSipRouteHeader::sToken));
  // An existing Route takes precedence over the proxy, and a single request can decline the proxy
  // through useLocalOutboundProxy().
  if (m_ProxyPort != 0 && route.isNil() && request->useLocalOutboundProxy()) {
    QUORVEL_DEBUG(m_Logger, kOperation << " : Sending request to a local outbound proxy");
    char text[64];
    std::snprintf(text, sizeof text, "sip:%s:%d", m_ProxyAddress.getHostAddress(), static_cast<int>(m_ProxyPort));
    // With loose routing the request URI stays as it is and the proxy becomes a Route marked "lr".
    if (m_bProxyLooseRouting) {
      KvHandle<KvSipRouteHeader> proxy(new KvSipRouteHeader(text));
      proxy->getURL()->setParameter("lr", "");
      request->addHeader(proxy, false);
    } else {
      // With strict routing the two trade places: the proxy becomes the request URI and the former
      // URI moves into a Route. The Route has to be built first, because setURI() replaces the URI
      // it is made from.
      KvHandle<KvSipRouteHeader> target(new KvSipRouteHeader(KvHandle<KvSipNameAddress>(new KvSipNameAddress("", request->getURI()))));
      request->setURI(new KvSipURL(text));
      request->addHeader(target, false);
    }
    request->setConnectionAddress(m_ProxyAddress);
    request->setConnectionPort(m_ProxyPort);
    request->setConnectionTransport(m_ProxyTransport);
    return;
  }
  if (!route.isNil()) {
    QUORVEL_DEBUG(m_Logger, kOperation << " : Route Header");
    const KvHandle<KvSipURL> url = route->getURL();
    request->setConnectionAddress(KvInetAddress(url->getHost().c_str(), timeout));
    request->setConnectionPort(url->getPort());
    request->setConnectionTransport(url->getTransportParam());
    // A Route without "lr" names a strict router, which expects its own URL as the request URI.
    // The URL is cloned so that removing "maddr" leaves the header's URL untouched, and the Route
    // is dropped because its content now stands in the request URI.
    if (!url->getParameters()->isPresent("lr")) {
      const KvHandle<KvSipURL> target(static_cast<KvSipURL*>(url->clone()));
      target->removeParameter("maddr");
      request->setURI(target);
      request->removeHeader(KvSipRouteHeader::sToken);
    }
    return;
  }
  const KvHandle<KvSipURL> url = request->getURL();
  // Without a URL, or with an empty host below, the method returns early and leaves the connection
  // fields as they were.
  if (url.isNil()) {
    Quorvel::Assertion::report("!aUrl.isNil()", m_Logger, QUORVEL_FILE, __LINE__);
    return;
  }
  if (url->getHost().empty()) {
    Quorvel::Assertion::report("!host.empty()", m_Logger, QUORVEL_FILE, __LINE__);
    return;
  }
  QUORVEL_DEBUG(m_Logger, kOperation << " : Setting conn address, port & transport from request-uri. host = "
                                     << url->getHost().c_str());
  request->setConnectionAddress(KvInetAddress(url->getHost().c_str(), timeout));
  request->setConnectionPort(url->getPort());
  request->setConnectionTransport(url->getTransportParam());
}

KvHandle<KvClientSocket> KvSipTransportLayer::getTCPConnection(KvInetAddress address, unsigned port) {
  KvInetAddress local;
  {
    // The lock covers only the copy of the address. The call into the connection table runs
    // without it, so other methods need not wait for a connection.
    KvMutexGuard guard(*m_pMutex);
    local = m_TCPLocalAddress;
  }
  return m_ConnectionTable->get(address, port, local);
}

// A nil result has two meanings, sent by datagram or TCP connection failed; only the log tells
// them apart. A non-nil result says that the bytes are queued, not that they have been written.
KvHandle<KvClientSocket> KvSipTransportLayer::sendBytes(KvHandle<KvByteArray> bytes, KvSocketImpl::Transport transport,
                                                       KvInetAddress address, unsigned port, const char* kind) {
  if (transport != KvSocketImpl::KV_TCP) {
    KvUDPOutput::sGet().send(bytes->getBytes(), bytes->length(), address, port);
    return {};
  }
  KvHandle<KvClientSocket> connection;
  try {
    connection = getTCPConnection(address, port);
  } catch (const KvHandle<KvException>& failure) {
    QUORVEL_ERROR(m_Logger, "Failed to send MESSAGE (" << kind << ") via TCP to" << address.getHostAddress() << ":"
                                                       << port << '\n'
                                                       << "Reason: " << failure->getMessageText());
    return {};
  }
  KvTCPODispatcher::sGetInstance()->addEvent(new KvTCPEvent(connection.get(), bytes.get()));
  return connection;
}

// Host and port are settled separately. The host is "received" if present, else "maddr", else the
// Via's own host. The port starts as the Via's, may be replaced by one in "maddr", and "rport" has
// the last word. With Via port 5060 and rport=40000 the response goes to port 40000.
bool KvSipTransportLayer::responseDestination(const KvSipMessage& response, KvInetAddress& address, unsigned& port) {
  const KvHandle<KvSipViaHeader> via = response.getViaHeader();
  const KvHandle<KvSipMessage> shown(const_cast<KvSipMessage*>(&response));
  if (via.isNil()) {
    QUORVEL_ERROR(KvSipMessageLoggers::invalid(),
                  "Not sending SIP message because no via Header in Response :" << '\n' << shown);
    KvException::sThrow("No Via Header in Response");
  }
  std::string host = via->getHost();
  port = via->getPort();
  const KvString received = via->getReceived();
  const KvString maddr = via->getMaddr();
  if (!received.empty()) {
    host = received.c_str();
  } else if (!maddr.empty()) {
    // A maddr with a port: the host before the colon, the port after it.
    host = maddr.c_str();
    // This runs only without a "received" value, so a bad port in "maddr" does no harm when
    // "received" is there. A maddr of "gw:5070" gives host "gw" and port 5070.
    if (const auto colon = host.find(':'); colon != std::string::npos) {
      const KvString digits(host.substr(colon + 1).c_str());
      if (!readNumber(digits, port)) {
        QUORVEL_WARN(KvSipMessageLoggers::invalid(), "Received maddr parameter in SIP Via header with an invalid "
                                                         << "port " << '"' << maddr.c_str() << '"' << " :" << '\n'
                                                         << shown);
        return false;
      }
      host.erase(colon);
    }
  }
  if (via->isRPortPresent()) {
    const KvString rport = via->getParameter("rport");
    // An "rport" without a value is legal, being the form in which a client asks for it to be
    // filled in, and leaves the port as it is.
    if (!rport.empty() && !readNumber(rport, port)) {
      QUORVEL_WARN(KvSipMessageLoggers::invalid(), "Received rport parameter in SIP Via header with an invalid "
                                                       << "value " << '"' << rport.c_str() << '"' << " :" << '\n'
                                                       << shown);
      return false;
    }
  }
  address = KvInetAddress(host.c_str(), resolveTimeoutMs());
  return true;
}

// Throws for a request without Max-Forwards and for a non-TCP response without a Via. After an
// unusable Via port it returns nil with both out values untouched, but after a failed TCP
// connection they do receive the destination.
KvHandle<KvClientSocket> KvSipTransportLayer::send(KvHandle<KvSipMessage> message, unsigned* outPort,
                                                   KvInetAddress* outAddress) {
  KvSipTransportLayer& layer = sGetInstance();
  KvInetAddress address;
  unsigned port = 0;
  KvHandle<KvClientSocket> connection;
  if (message->isRequest()) {
    if (message->getHeader(KvSipMaxForwardsHeader::sToken).isNil())
      KvException::sThrow(
          "RFC3261 paragraph 8.1.1.6 : UAC requests MUST contain a Max-Forwards header. Transport layer did not send "
          "the message");
    // Usually addViaHeader() has chosen the destination already; this covers requests that come
    // without one.
    if (message->getConnectionAddress() == KvInetAddress())
      layer.setConnectionAddrPortTransport(KvHandle<KvSipRequest>(message));
    address = message->getConnectionAddress();
    port = message->getConnectionPort();
    connection = layer.sendBytes(serialized(*message), message->getConnectionTransport(), address, port, "REQUEST");
  } else {
    const KvHandle<KvByteArray> bytes = serialized(*message);
    // A response over TCP goes to the connection address stored in the message, and its Via is not
    // consulted.
    if (message->getConnectionTransport() == KvSocketImpl::KV_TCP) {
      address = message->getConnectionAddress();
      port = message->getConnectionPort();
    } else if (!responseDestination(*message, address, port)) {
      return {};
    }
    connection = layer.sendBytes(bytes, message->getConnectionTransport(), address, port, "RESPONSE");
  }
  if (outPort != nullptr) *outPort = port;
  if (outAddress != nullptr) *outAddress = address;
  return connection;
}

void KvSipTransportLayer::setCleanupInterval(unsigned seconds) {
  KvMutexGuard guard(*m_pMutex);
  m_ConnectionTable->setCleanupInterval(seconds);
}

unsigned KvSipTransportLayer::getCleanupInterval() {
  KvMutexGuard guard(*m_pMutex);
  return m_ConnectionTable->getCleanupInterval();
}

// Without a multicast listen point there is no group to act on.
void KvSipTransportLayer::joinGroup(KvInetAddress group) {
  if (!m_MulticastSocket.isNil()) m_MulticastSocket->joinGroup(group);
}

void KvSipTransportLayer::leaveGroup(KvInetAddress group) {
  if (!m_MulticastSocket.isNil()) m_MulticastSocket->leaveGroup(group);
}

void KvSipTransportLayer::setTTL(unsigned char ttl) {
  if (!m_MulticastSocket.isNil()) m_MulticastSocket->setTimeToLive(ttl);
}
