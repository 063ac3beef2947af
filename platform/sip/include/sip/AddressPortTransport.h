// One SIP listen point or destination: an IPv4 address text, a port and TCP
// or UDP. Keys the transport layer's table of listening sockets.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "sip/Sip.h"

namespace Quorvel::Sip {

class AddressPortTransport {
public:
  static constexpr unsigned DEFAULT_PORT = 5060;
  static constexpr const char* ANY_ADDRESS = "0.0.0.0";

  AddressPortTransport() = default;
  AddressPortTransport(std::string address, unsigned port, Transport transport)
      : m_address(std::move(address)), m_port(port), m_transport(transport) {}

  const std::string& getAddress() const { return m_address; }
  unsigned getPort() const { return m_port; }
  Transport getTransport() const { return m_transport; }

  bool operator==(const AddressPortTransport& other) const = default;
  // Stable across runs: the address-and-port hash times 2, plus 1 for UDP.
  std::size_t hash() const;

  // Reads one item "ip[:port][/udp|tcp]", where "INADDR_ANY" or an absent
  // address is 0.0.0.0, an absent port 5060 and an absent transport UDP
  // (letter case ignored). False, and this unchanged, for anything else.
  bool read(const std::string& text);
  // Sets the three: a dotted IPv4 address (or "INADDR_ANY"), a port other
  // than 0 and the transport. False, and this unchanged, for anything else.
  bool initialize(const char* address, unsigned short port, Transport transport);
  // "ip:port/udp" or "ip:port/tcp", which read accepts back.
  void write(std::ostream& stream) const;

private:
  std::string m_address = ANY_ADDRESS;
  unsigned m_port = DEFAULT_PORT;
  Transport m_transport = UDP;
};

struct AddressPortTransportHash {
  std::size_t operator()(const AddressPortTransport& key) const { return key.hash(); }
};

std::ostream& operator<<(std::ostream& stream, const AddressPortTransport& key);

}  // namespace Quorvel::Sip
