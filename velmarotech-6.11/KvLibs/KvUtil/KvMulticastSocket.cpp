/*
 * Adds IPv4 group membership and multicast time-to-live to a datagram socket, through socket
 * options on the descriptor of the base class. Joining and leaving share one helper and differ
 * just in the option passed.
 */
#include "KvMulticastSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "KvException.h"

KvMulticastSocket::KvMulticastSocket(unsigned port) : KvDatagramSocket(port, KvInetAddress(), false, DEFAULT_SIZE) {}

void KvMulticastSocket::membership(int option, KvInetAddress group) {
  ip_mreq request{};
  // Stored without conversion: s_addr takes network byte order, so getAddress must supply it that
  // way.
  request.imr_multiaddr.s_addr = group.getAddress();
  // The any-address leaves the choice of interface to the system.
  request.imr_interface.s_addr = htonl(INADDR_ANY);
  if (::setsockopt(static_cast<int>(getFd()), IPPROTO_IP, option, &request, sizeof request) != 0) {
    KvException::sThrow("error in setsockopt()");
  }
}

void KvMulticastSocket::joinGroup(KvInetAddress group) { membership(IP_ADD_MEMBERSHIP, group); }

void KvMulticastSocket::leaveGroup(KvInetAddress group) { membership(IP_DROP_MEMBERSHIP, group); }

void KvMulticastSocket::setTimeToLive(unsigned char ttl) {
  ::setsockopt(static_cast<int>(getFd()), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
}

unsigned char KvMulticastSocket::getTimeToLive() {
  // The value returned if getsockopt fails.
  unsigned char ttl = 0;
  socklen_t length = sizeof ttl;
  ::getsockopt(static_cast<int>(getFd()), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length);
  return ttl;
}

int KvMulticastSocket::send(KvDatagramPacket* packet, unsigned char ttl) {
  // The time-to-live stays set on the socket, so later multicast sends use it too until it is
  // changed.
  setTimeToLive(ttl);
  return KvDatagramSocket::send(packet);
}
