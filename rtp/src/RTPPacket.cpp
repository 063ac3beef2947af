/*
 * Holds a datagram in one heap block and reads its fields straight from the bytes, with nothing
 * parsed ahead. m_uiAlloc is the size of the block and m_uiSpare its unused tail; the data size is
 * their difference, so each method that fills the packet must set the tail. Filling checks only
 * the length: isValid has to pass before the sizes and fields of received bytes can be relied on.
 */
#include "RTPPacket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <ace/OS_NS_string.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(packetLogger, "quorvel.rtp.Packet")
QUORVEL_FILE_LOGGER(packetVersionLogger, "quorvel.media.pelorn")

namespace Quorvel {

// The field is copied out with memcpy because the header may lie at an unaligned address. Bytes
// 0x01 0x02 give 258 on any machine.
std::uint16_t RtpHeader::getSeqNumber() const {
  std::uint16_t value;
  std::memcpy(&value, bytes + 2, sizeof value);
  return ntohs(value);
}

std::uint32_t RtpHeader::getTimestamp() const {
  std::uint32_t value;
  std::memcpy(&value, bytes + 4, sizeof value);
  return ntohl(value);
}

// Without the conversion the value suits comparing for equality, not reading as a number: bytes 0,
// 0, 0, 1 give 16777216 on a little-endian machine.
std::uint32_t RtpHeader::getRawSsrc() const {
  std::uint32_t value;
  std::memcpy(&value, bytes + 8, sizeof value);
  return value;
}

RTPPacket::RTPPacket(unsigned payloadCapacity) { allocate(payloadCapacity); }

RTPPacket::RTPPacket(const RTPPacket& other)
    : m_pBuffer(new char[other.m_uiAlloc]), m_uiAlloc(other.m_uiAlloc), m_uiSpare(other.m_uiSpare) {
  std::memcpy(m_pBuffer.get(), other.m_pBuffer.get(), other.getDataSize());
}

RTPPacket& RTPPacket::operator=(const RTPPacket& other) {
  if (this == &other) return *this;
  if (m_uiAlloc != other.m_uiAlloc) {
    m_pBuffer.reset(new char[other.m_uiAlloc]);
    m_uiAlloc = other.m_uiAlloc;
  }
  m_uiSpare = other.m_uiSpare;
  std::memcpy(m_pBuffer.get(), other.m_pBuffer.get(), other.getDataSize());
  return *this;
}

void RTPPacket::allocate(unsigned payloadCapacity) {
  m_uiAlloc = payloadCapacity + RTP_HEADER_SIZE;
  m_pBuffer.reset(new char[m_uiAlloc]());
  // Version 2 with no padding, extension or CSRC, so the packet is a bare header: a payload
  // capacity of 1012 allocates 1024 bytes, and the data size is 12.
  m_pBuffer[0] = static_cast<char>(0x80);
  m_uiSpare = payloadCapacity;
}

void RTPPacket::setPayloadCapacity(unsigned payloadCapacity) {
  if (payloadCapacity == getPayloadCapacity()) return;
  const unsigned packetAlloc = payloadCapacity + RTP_HEADER_SIZE;
  QUORVEL_ASSERT_LOG(packetAlloc <= RTP_MTU, packetLogger());
  if (packetAlloc > RTP_MTU) return;
  allocate(payloadCapacity);
}

bool RTPPacket::initFrom(const char* data, unsigned length) {
  if (length > MAX_PAYLOAD_CAPACITY) return false;
  // length counts the header too, so a new block has 12 bytes to spare: 2000 bytes into a
  // 1024-byte block allocate 2012. The limit above keeps length + 12 within RTP_MTU; beyond it
  // setPayloadCapacity would refuse and the copy would overrun.
  if (m_uiAlloc < length) setPayloadCapacity(length);
  std::memcpy(m_pBuffer.get(), data, length);
  m_uiSpare = m_uiAlloc - length;
  return true;
}

unsigned RTPPacket::getHeaderSize() const {
  const unsigned fixed = RTP_HEADER_SIZE + 4 * getHeader().getCsrcCount();
  if (!getHeader().getExtension()) return fixed;
  // The extension's own header: a profile word and its length in words.
  if (getDataSize() < fixed + 4) return fixed + 4;
  const auto* extension = reinterpret_cast<const unsigned char*>(m_pBuffer.get()) + fixed;
  // One CSRC and an extension length of 2 give 12 + 4 + 4 + 8 = 28.
  return fixed + 4 + 4 * ((static_cast<unsigned>(extension[2]) << 8) | extension[3]);
}

unsigned RTPPacket::getPaddingSize() const {
  if (!getHeader().getPadding() || getDataSize() == 0) return 0;
  return static_cast<unsigned char>(m_pBuffer[getDataSize() - 1]);
}

bool RTPPacket::isValid() const {
  const unsigned used = getDataSize();
  if (used == 0) return false;
  RtpHeader& header = *reinterpret_cast<RtpHeader*>(m_pBuffer.get());
  if (header.getVersion() != 2) {
    QUORVEL_INFO(packetVersionLogger(), "Received RTP packet with invalid RTP version \"" << header.getVersion() << '"');
    return false;
  }
  // A datagram shorter than its header, CSRC list, extension and padding
  // would make the payload size wrap.
  if (used < getHeaderSize()) return false;
  // The padding count includes its own byte, so 0 is invalid. With 20 bytes and a 12-byte header,
  // a count of 8 leaves an empty payload and 9 is rejected.
  if (header.getPadding() && (getPaddingSize() == 0 || used < getHeaderSize() + getPaddingSize())) return false;
  // Comes last, so a rejected packet keeps its type; setType preserves the marker bit.
  if (header.getType() == 13) header.setType(0);
  return true;
}

bool RTPPacket::getFromNetwork(ACE_HANDLE socket) {
  // MSG_TRUNC gives the datagram's real length, so one too long for the
  // buffer fails instead of arriving cut.
  const ssize_t received = ::recv(socket, m_pBuffer.get(), m_uiAlloc, MSG_TRUNC);
  if (received > static_cast<ssize_t>(m_uiAlloc)) errno = EMSGSIZE;
  if (received < 0 || received > static_cast<ssize_t>(m_uiAlloc)) {
    // Logging may change errno, which the caller reads after a false.
    const int error = errno;
    QUORVEL_TRACE(packetLogger(), "recvfrom returned SOCKET_ERROR: errno = " << error << " : " << ACE_OS::strerror(error));
    errno = error;
    return false;
  }
  if (received == 0) {
    QUORVEL_TRACE(packetLogger(), "recvfrom returned 0");
    return false;
  }
  m_uiSpare = m_uiAlloc - static_cast<unsigned>(received);
  return true;
}

bool RTPPacket::sendTo(ACE_HANDLE socket, const ACE_INET_Addr& destination) const {
  // This test also rewrites payload type 13, so such a packet goes out as type 0.
  if (!isValid()) {
    QUORVEL_ERROR(packetLogger(), "Can not send RTP packet because it is not valid");
    return false;
  }
  const ssize_t sent = ::sendto(socket, m_pBuffer.get(), getDataSize(), 0,
                                static_cast<const sockaddr*>(destination.get_addr()),
                                static_cast<socklen_t>(destination.get_size()));
  if (sent != static_cast<ssize_t>(getDataSize())) {
    QUORVEL_ERROR(packetLogger(), "failed to send RTP packet to " << destination.get_host_addr());
    return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const RTPPacket& packet) {
  return os << "seqNumber=" << static_cast<unsigned short>(packet.getSeqNumber())
            << ",timestamp=" << static_cast<unsigned>(packet.getTimestamp())
            << ",ssrc=" << packet.getHeader().getRawSsrc();
}

}  // namespace Quorvel
