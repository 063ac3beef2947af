/*
 * Parses, checks, prints and hashes a listen point made of address, port and transport. Text is
 * taken apart from its right end, absent parts get their defaults, and initialize has the last
 * word on what is stored.
 */
#include "sip/AddressPortTransport.h"

#include <arpa/inet.h>
#include <strings.h>

#include <charconv>
#include <ostream>

namespace Quorvel::Sip {

namespace {

// FNV-1a: the same value on every run and every machine.
std::size_t fnv1a(const std::string& text, unsigned port) {
  uint64_t hash = 14695981039346656037ULL;
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  };
  for (const char c : text) mix(static_cast<unsigned char>(c));
  // Taking the port's bytes by shifts, lowest first, keeps the hash independent of the machine's
  // byte order: 5060 is 0x13C4 and mixes C4, 13, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(port >> shift));
  return static_cast<std::size_t>(hash);
}

// The number must use up the whole text, so "50x" is refused, as are an empty text, 0 and 70000.
// The output is written only on success.
bool readPort(const std::string& text, unsigned& port) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

std::size_t AddressPortTransport::hash() const {
  // Doubling frees the lowest bit for the transport, so UDP and TCP on one address and port never
  // share a hash.
  return fnv1a(m_address, m_port) * 2 + (m_transport == UDP ? 1 : 0);
}

bool AddressPortTransport::read(const std::string& text) {
  std::string rest = text;
  Transport transport = UDP;
  // The transport is cut off before the port is looked for; otherwise "5070/tcp" would reach
  // readPort and be refused.
  if (const auto slash = rest.find('/'); slash != std::string::npos) {
    const std::string name = rest.substr(slash + 1);
    if (::strcasecmp(name.c_str(), "udp") == 0) transport = UDP;
    else if (::strcasecmp(name.c_str(), "tcp") == 0) transport = TCP;
    else return false;
    rest.erase(slash);
  }
  unsigned port = DEFAULT_PORT;
  if (const auto colon = rest.find(':'); colon != std::string::npos) {
    if (!readPort(rest.substr(colon + 1), port)) return false;
    rest.erase(colon);
  }
  if (rest.empty()) rest = ANY_ADDRESS;
  return initialize(rest.c_str(), static_cast<unsigned short>(port), transport);
}

bool AddressPortTransport::initialize(const char* address, unsigned short port, Transport transport) {
  if (address == nullptr || port == 0) return false;
  const std::string text = std::string(address) == "INADDR_ANY" ? ANY_ADDRESS : address;
  in_addr parsed{};
  // The address is checked before the first member is assigned, so a refused call changes nothing.
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  m_address = text;
  m_port = port;
  m_transport = transport;
  return true;
}

void AddressPortTransport::write(std::ostream& stream) const {
  stream << m_address << ':' << m_port << '/' << getTransportString(m_transport);
}

std::ostream& operator<<(std::ostream& stream, const AddressPortTransport& key) {
  key.write(stream);
  return stream;
}

}  // namespace Quorvel::Sip
