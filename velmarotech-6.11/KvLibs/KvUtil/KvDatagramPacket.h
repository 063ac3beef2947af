// A datagram's bytes with its remote and local ends: what a UDP receive
// or a framed TCP message becomes, and what a UDP send takes.
#pragma once

#include "KvByteArray.h"
#include "KvInetAddress.h"
#include "KvObject.h"

class KvDatagramPacket : public KvObject {
public:
  KvDatagramPacket(KvByteArray* data, unsigned offset, unsigned length, KvInetAddress remote, unsigned remotePort,
                   KvInetAddress local, unsigned localPort);

  // The offset is limited to the array's length; the length to what the
  // array holds after the offset (0: all of it).
  void setData(KvByteArray* data, unsigned offset, unsigned length);

  KvHandle<KvByteArray> getData() const { return m_Data; }
  KvInetAddress getAddress() const { return m_RemoteAddress; }
  KvInetAddress getLocalAddress() const { return m_LocalAddress; }
  unsigned getPort() const { return m_RemotePort; }
  unsigned getLocalPort() const { return m_LocalPort; }
  unsigned getOffset() const { return m_Offset; }
  unsigned getLength() const { return m_Length; }
  void setAddress(KvInetAddress address) { m_RemoteAddress = address; }
  void setPort(unsigned port) { m_RemotePort = port; }

private:
  friend class KvDatagramSocket;
  void setLength(unsigned length);

  KvHandle<KvByteArray> m_Data;
  KvInetAddress m_RemoteAddress;
  KvInetAddress m_LocalAddress;
  unsigned m_RemotePort;
  unsigned m_LocalPort;
  unsigned m_Offset = 0;
  unsigned m_Length = 0;
};
