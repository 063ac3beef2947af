// Kamailio, from the Debian package, as a carrier's SIP proxy in front of
// the gateway: on a free loopback port (UDP), with a configuration of the
// test's own and its working and runtime folders in a folder of its own, so
// that parallel runs never meet. It forwards statefully by the Request-URI,
// record-routes and loose-routes in-dialog requests, and logs each message
// it receives or sends, its own retransmissions included. Its T1 is two
// seconds: a response it repeats for want of an ACK is an ACK that never
// came, not a slow one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "GatewayProcess.h"
#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {

class KamailioProxy {
public:
  // One message on the proxy's wire.
  struct WireMessage {
    bool received;          // false: sent by the proxy
    unsigned fromPort;
    unsigned toPort;
    std::string firstLine;  // "INVITE sip:...", "SIP/2.0 486 Busy Here"
    std::string callId;
  };

  static bool installed();

  KamailioProxy();
  // Stops it with SIGTERM, its workers with it.
  ~KamailioProxy();
  KamailioProxy(const KamailioProxy&) = delete;
  KamailioProxy& operator=(const KamailioProxy&) = delete;

  // Whether its first worker is up (within a bound).
  bool waitReady();
  unsigned port() const { return m_uiPort; }
  // The proxy as a SIP URL: the gateway's outbound proxy.
  std::string uri() const { return "sip:127.0.0.1:" + std::to_string(m_uiPort); }
  // Whether `count` messages whose wire line holds the text were logged
  // (within a bound).
  bool waitForWire(const std::string& text, std::size_t count);
  std::vector<WireMessage> wire() const;
  std::string output() const { return m_process->output(); }

private:
  TempDir m_folder;
  const unsigned m_uiPort;
  std::unique_ptr<GatewayProcess> m_process;
};

}  // namespace Quorvel::Testing
