// A UDP socket that joins and leaves IPv4 multicast groups.
#pragma once

#include "KvDatagramSocket.h"

class KvMulticastSocket : public KvDatagramSocket {
public:
  // Binds to the port on the any-address.
  explicit KvMulticastSocket(unsigned port);

  void joinGroup(KvInetAddress group);
  void leaveGroup(KvInetAddress group);
  void setTimeToLive(unsigned char ttl);
  unsigned char getTimeToLive();
  int send(KvDatagramPacket* packet, unsigned char ttl);

private:
  void membership(int option, KvInetAddress group);
};
