// The receiving side of the transport layer: bytes from the sockets and the
// connection table become stamped messages for the observer.
#include <quorvel/TraceScope>

#include "KvByteArrayInputStream.h"
#include "KvException.h"
#include "KvSipMessageLoggers.h"
#include "KvSipParseKeepAliveException.h"
#include "KvSipStreamOutput.h"
#include "KvSipTransportLayer.h"

namespace {

// The received bytes, as the log lines show them.
struct PacketBytes {
  // Only a reference, so the object must not outlive the packet; it is meant as a temporary inside
  // one log statement.
  const KvDatagramPacket& packet;
};

// Writes exactly the packet's share of the buffer, from its offset and for its length. The data
// needs no terminating zero, and a packet without data prints nothing.
std::ostream& operator<<(std::ostream& stream, const PacketBytes& bytes) {
  const KvHandle<KvByteArray> data = bytes.packet.getData();
  if (!data.isNil())
    stream.write(reinterpret_cast<const char*>(data->getBytes()) + bytes.packet.getOffset(), bytes.packet.getLength());
  return stream;
}

// The WARN line of a parse status other than valid; null for none.
// longerBody: bytes were left after the Content-Length of body.
const char* statusText(const KvSipMessage& message, bool longerBody, const Quorvel::Logger*& logger) {
  // Set before the switch, so the caller's pointer is valid for whichever text is returned; the
  // malformed cases replace it.
  logger = &KvSipMessageLoggers::invalid();
  switch (message.getStatus()) {
    case KvSipMessage::KV_MALFORMED:
      logger = &KvSipMessageLoggers::malformed();
      if (longerBody)
        return "RECEIVED SIP MESSAGE (MALFORMED); The message body length is greater than the specified "
               "content-length in the message body:";
      return "RECEIVED SIP MESSAGE (MALFORMED) :";
    case KvSipMessage::KV_INVALID:
      // A response short of what matches it to a request (a Call-ID, say)
      // is as broken as one that does not parse: nothing can take it.
      if (message.isResponse()) {
        logger = &KvSipMessageLoggers::malformed();
        return "RECEIVED SIP MESSAGE (MALFORMED) :";
      }
      return "IGNORING RECEIVED SIP MESSAGE (INVALID) :";
    case KvSipMessage::KV_REQUEST_URI_TOO_LARGE: return "IGNORING RECEIVED SIP MESSAGE (REQUEST_URI_TOO_LARGE) :";
    case KvSipMessage::KV_UNSUPPORTED_URI_SCHEME: return "IGNORING RECEIVED SIP MESSAGE (UNSUPPORTED_URI_SCHEME) :";
    case KvSipMessage::KV_SIP_VERSION_NOT_SUPPORTED:
      return "IGNORING RECEIVED SIP MESSAGE (SIP_VERSION_NOT_SUPPORTED) :";
    default: return nullptr;
  }
}

}  // namespace

// The dynamic type of the data decides: a datagram packet carries message bytes, from UDP and TCP
// alike, and a client socket reports a change of a connection. Other data is ignored.
void KvSipTransportLayer::onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) {
  Quorvel::TraceScope scope(m_Logger, "KvSipTransportLayer::onNotification");
  if (auto* packet = dynamic_cast<KvDatagramPacket*>(data.get())) {
    receivePacket(source, *packet);
  } else if (auto* connection = dynamic_cast<KvClientSocket*>(data.get())) {
    receiveConnection(connection);
  }
}

// Parses one packet, stamps the message with where it came from and passes it on. If parsing
// throws, the packet is logged and goes no further. A message with a bad status is still handed to
// the observers, even where the log line says IGNORING, so they have to check the status
// themselves.
void KvSipTransportLayer::receivePacket(const KvHandle<KvObservable>& source, KvDatagramPacket& packet) {
  static constexpr const char* kOperation = "KvSipTransportLayer::onNotification";
  QUORVEL_DEBUG(m_Logger, kOperation << " Local Address/port is " << packet.getLocalAddress().getHostAddress() << ":"
                                     << packet.getLocalPort());
  const KvInetAddress remote = packet.getAddress();
  KvHandle<KvSipMessage> message;
  bool longerBody = false;
  try {
    KvByteArrayInputStream text(packet.getData().get(), packet.getOffset(), packet.getLength());
    message = KvSipMessage::sConstructFrom(text);
    // Bytes that the parser left unread lie beyond the stated length: with a Content-Length of 80
    // and a body of 100 bytes, 20 remain. This only changes the wording of the log line for a
    // malformed message.
    longerBody = text.available() > 0;
  } catch (const KvHandle<KvException>& failure) {
    // Keep-alives surface as an exception too, but they are normal traffic and are logged at debug
    // level instead of as a warning.
    if (dynamic_cast<KvSipParseKeepAliveException*>(failure.get()) != nullptr) {
      QUORVEL_DEBUG(KvSipMessageLoggers::invalid(), "IGNORING RECEIVED SIP MESSAGE (KEEP-ALIVE) received from :"
                                                        << remote.getHostAddress() << ":" << packet.getPort() << '\n'
                                                        << PacketBytes{packet});
    } else {
      QUORVEL_WARN(KvSipMessageLoggers::invalid(), "IGNORING RECEIVED SIP MESSAGE (" << failure->getMessageText()
                                                       << ") received from :" << remote.getHostAddress() << ":"
                                                       << packet.getPort() << '\n'
                                                       << PacketBytes{packet});
    }
    return;
  }
  // The packet does not say how it arrived, so the type of its source decides; whatever is not a
  // datagram socket counts as TCP.
  const bool udp = dynamic_cast<KvDatagramSocket*>(source.get()) != nullptr;
  QUORVEL_DEBUG(m_Logger, kOperation << (udp ? " : Received a message via UDP from " : " : Received a message via TCP from ")
                                     << remote.getHostAddress() << ":" << packet.getPort());
  // The stamp has to come before notifyObservers(), which passes on the message alone, without
  // packet or source.
  message->setReceivedOn(remote, packet.getPort(), packet.getLocalAddress(), packet.getLocalPort(),
                         udp ? KvSocketImpl::UDP : KvSocketImpl::KV_TCP);
  const Quorvel::Logger* logger = nullptr;
  // statusText() runs in the condition and sets the logger, so the pointer is no longer null when
  // the warning uses it.
  if (const char* text = statusText(*message, longerBody, logger)) QUORVEL_WARN(*logger, text << '\n' << PacketBytes{packet});
  notifyObservers(message);
}

// The same notification serves for connections that open and close, and the socket's state tells
// which: an open one enters the table, a closed one leaves it, so that getTCPConnection() is not
// handed a dead connection from there.
void KvSipTransportLayer::receiveConnection(KvHandle<KvClientSocket> connection) {
  QUORVEL_DEBUG(m_Logger, "KvSipTransportLayer::onNotification" << " : new TCP connection");
  if (connection->isOpen()) {
    m_ConnectionTable->put(connection);
  } else {
    m_ConnectionTable->remove(connection);
  }
}
