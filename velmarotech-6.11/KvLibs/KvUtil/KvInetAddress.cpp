/*
 * Turns names and dotted text into one IPv4 address and back. resolve sends localhost to
 * sGetLocalHost, which looks up the machine's own name; other names go to resolveName, which tries
 * a text with a leading digit as an address before asking the look-up server. Failed look-ups
 * throw, while initFromAddress returns false.
 */
#include "KvInetAddress.h"

#include <arpa/inet.h>
#include <net/GetHostByNameServer.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <quorvel/AceCleanupLogger>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KvException.h"
#include "KvGhbnError.h"
#include "KvSocketError.h"

QUORVEL_FILE_LOGGER(inetAddressLogger, "quorvel.kv.KvInetAddress")

namespace {

// Read once, at the first resolution.
bool loopbackIsLocalHost() {
  static const bool on = [] {
    const char* value = std::getenv("QUORVEL_DISABLE_BUG588FIX");
    // Set but empty counts as off.
    return value != nullptr && value[0] != '\0';
  }();
  return on;
}

}  // namespace

KvInetAddress::KvInetAddress(const char* name, int timeoutMs) { resolve(name, timeoutMs); }

KvInetAddress KvInetAddress::sFromNetworkOrder(uint32_t address) {
  KvInetAddress made;
  made.m_Address = address;
  return made;
}

void KvInetAddress::resolve(const char* name, int timeoutMs) {
  if (name == nullptr) KvException::sThrow("KvInetAddress: no host name");
  if (std::strcmp(name, "localhost") == 0 || (loopbackIsLocalHost() && std::strcmp(name, "127.0.0.1") == 0)) {
    *this = sGetLocalHost(timeoutMs);
  } else {
    resolveName(name, timeoutMs);
  }
}

void KvInetAddress::resolveName(const char* name, int timeoutMs) {
  // A host name may begin with a digit too, so a text that does not parse goes on to the look-up.
  if (std::isdigit(static_cast<unsigned char>(name[0])) != 0 && initFromAddress(name)) return;
  Quorvel::Hostent found;
  Quorvel::Hostent::GetHostByNameStatus status = Quorvel::Hostent::GHBN_FAILURE;
  // A negative time-out becomes 0. The rest is split into seconds and a remainder times 1000: 2500
  // ms gives 2 and 500000.
  const int ms = timeoutMs < 0 ? 0 : timeoutMs;
  if (!Quorvel::GetHostByNameServer::getInstance().getHostByName(name, found, status, ms / 1000,
                                                                 (ms % 1000) * 1000L)) {
    const std::string message = std::string("getHostByName failed on host ") + name;
    KvGhbnError::sThrow(message.c_str(), status);
  }
  // Of several addresses only the first is kept.
  m_Address = found.getAddresses().front();
}

KvInetAddress KvInetAddress::sGetLocalHost(int timeoutMs) {
  // The last byte is left out of the call and stays zero, so a name cut short is still terminated.
  char name[129] = {};
  if (::gethostname(name, sizeof name - 1) != 0) KvSocketError::sThrow("gethostname", 0);
  KvInetAddress local;
  // Not through resolve: a host named "localhost" would come back here.
  local.resolveName(name, timeoutMs);
  return local;
}

const char* KvInetAddress::getHostAddress() const {
  // Written for several headers of every message: four numbers with
  // std::to_chars, where inet_ntop cost well over a thousand instructions.
  thread_local char text[INET_ADDRSTRLEN];
  unsigned char bytes[4];
  std::memcpy(bytes, &m_Address, sizeof bytes);  // network order: the first byte first
  char* at = text;
  // Four numbers of up to three digits and three dots make at most 15 characters, which leaves the
  // last of the 16 bytes for the final zero.
  for (unsigned i = 0; i < 4; ++i) {
    if (i != 0) *at++ = '.';
    at = std::to_chars(at, text + sizeof text, bytes[i]).ptr;
  }
  *at = '\0';
  return text;
}

KvString KvInetAddress::getHostName() const {
  QUORVEL_DEBUG(inetAddressLogger(), "getHostName() m_Address=" << getHostAddress());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = m_Address;
  char name[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name fail here instead of coming back as digits.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name, nullptr, 0,
                    NI_NAMEREQD) != 0) {
    KvSocketError::sThrow("gethostbyaddr", 0);
  }
  QUORVEL_DEBUG(inetAddressLogger(), "getHostName() h_name=" << name);
  return KvString(name);
}

bool KvInetAddress::initFromAddress(const char* text) {
  // inet_addr's failure value is also the reading of 255.255.255.255, which
  // therefore goes to the resolver like any name.
  const in_addr_t address = text != nullptr ? ::inet_addr(text) : INADDR_NONE;
  if (address == INADDR_NONE) return false;
  m_Address = address;
  return true;
}

// Throws on every call, whatever the address.
bool KvInetAddress::isMulticastAddress() const { KvException::sThrow("Not yet implemented"); }
