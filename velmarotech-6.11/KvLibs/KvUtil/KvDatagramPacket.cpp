/*
 * Keeps a packet's offset and length inside its array by cutting them whenever they are set.
 */
#include "KvDatagramPacket.h"

#include <algorithm>

KvDatagramPacket::KvDatagramPacket(KvByteArray* data, unsigned offset, unsigned length, KvInetAddress remote,
                                   unsigned remotePort, KvInetAddress local, unsigned localPort)
    : m_RemoteAddress(remote), m_LocalAddress(local), m_RemotePort(remotePort), m_LocalPort(localPort) {
  setData(data, offset, length);
}

void KvDatagramPacket::setData(KvByteArray* data, unsigned offset, unsigned length) {
  m_Data = data;
  m_Offset = data != nullptr ? std::min(offset, data->length()) : 0;
  setLength(length);
}

void KvDatagramPacket::setLength(unsigned length) {
  // Measured from the offset, which setData therefore sets first: 100 bytes with offset 90 leave
  // 10, so a length of 20 or 0 becomes 10.
  const unsigned held = m_Data.isNil() ? 0 : m_Data->length() - m_Offset;
  m_Length = length == 0 ? held : std::min(length, held);
}
