// One RTP packet in a buffer of its own: the fixed header, the CSRC list,
// the payload and any padding, as on the wire. It is read from and sent to
// UDP sockets, and reused from datagram to datagram.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include <ace/INET_Addr.h>

#include "RTPSequenceNumber.h"
#include "RTPTimestamp.h"

namespace Quorvel {

// The RTP fixed header in network byte order; only byte access, so it may
// lie anywhere in a buffer.
struct RtpHeader {
  unsigned char bytes[12];

  unsigned getVersion() const { return bytes[0] >> 6; }
  unsigned getCsrcCount() const { return bytes[0] & 0x0F; }
  bool getPadding() const { return (bytes[0] & 0x20) != 0; }
  bool getExtension() const { return (bytes[0] & 0x10) != 0; }
  bool getMarker() const { return (bytes[1] & 0x80) != 0; }
  unsigned getType() const { return bytes[1] & 0x7F; }
  void setType(unsigned type) { bytes[1] = static_cast<unsigned char>((bytes[1] & 0x80) | (type & 0x7F)); }
  std::uint16_t getSeqNumber() const;
  std::uint32_t getTimestamp() const;
  // Bytes 8-11 as the machine reads them, unconverted.
  std::uint32_t getRawSsrc() const;
};

class RTPPacket {
public:
  static constexpr unsigned RTP_HEADER_SIZE = 12;
  static constexpr unsigned RTP_MTU = 8128;  // the largest allocation
  static constexpr unsigned DEFAULT_PAYLOAD_CAPACITY = 1012;
  static constexpr unsigned MAX_PAYLOAD_CAPACITY = RTP_MTU - RTP_HEADER_SIZE;

  explicit RTPPacket(unsigned payloadCapacity = DEFAULT_PAYLOAD_CAPACITY);
  RTPPacket(const RTPPacket& other);
  RTPPacket& operator=(const RTPPacket& other);
  ~RTPPacket() = default;

  char* getData() const { return m_pBuffer.get(); }
  char* getPacketData() const { return getData(); }
  unsigned getDataCapacity() const { return m_uiAlloc; }
  unsigned getDataSize() const { return m_uiAlloc - m_uiSpare; }
  int getTotalUsage() const { return static_cast<int>(getDataSize()); }

  RtpHeader& getHeader() { return *reinterpret_cast<RtpHeader*>(m_pBuffer.get()); }
  const RtpHeader& getHeader() const { return *reinterpret_cast<const RtpHeader*>(m_pBuffer.get()); }
  // The fixed header, the CSRC list and, with the X bit, the header
  // extension (RFC 3550 5.3.1): the payload starts after them.
  unsigned getHeaderSize() const;
  // With the P bit: the count in the last byte, padding included.
  unsigned getPaddingSize() const;

  char* getPayload() { return m_pBuffer.get() + getHeaderSize(); }
  const char* getPayload() const { return m_pBuffer.get() + getHeaderSize(); }
  // Both 0 rather than wrapping when the data is shorter than its header,
  // extension and padding say (such a packet is not valid).
  unsigned getPayloadCapacity() const { return m_uiAlloc > getHeaderSize() ? m_uiAlloc - getHeaderSize() : 0; }
  unsigned getPayloadSize() const {
    const unsigned around = getHeaderSize() + getPaddingSize();
    return getDataSize() > around ? getDataSize() - around : 0;
  }

  RTPSequenceNumber getSeqNumber() const { return getHeader().getSeqNumber(); }
  RTPTimestamp getTimestamp() const { return getHeader().getTimestamp(); }
  int getPayloadType() const { return static_cast<int>(getHeader().getType()); }

  // Holds a whole header, CSRC list, extension and padding, of RTP version
  // 2. Rewrites payload type 13 to 0 on the way.
  bool isValid() const;

  // One datagram; false on a socket error (errno holds it), an empty
  // datagram, or nothing to read on a non-blocking socket.
  bool getFromNetwork(ACE_HANDLE socket);
  bool sendTo(ACE_HANDLE socket, const ACE_INET_Addr& destination) const;

  // Another capacity replaces the content by an empty version-2 packet.
  void setPayloadCapacity(unsigned payloadCapacity);
  // A whole received packet, header included. False, and nothing changed,
  // for more than MAX_PAYLOAD_CAPACITY bytes.
  bool initFrom(const char* data, unsigned length);

private:
  void allocate(unsigned payloadCapacity);

  // The bytes stay writable through a const packet: the validity test
  // rewrites payload type 13.
  std::unique_ptr<char[]> m_pBuffer;
  unsigned m_uiAlloc = 0;
  unsigned m_uiSpare = 0;
};

// "seqNumber=<n>,timestamp=<n>,ssrc=<n>".
std::ostream& operator<<(std::ostream& os, const RTPPacket& packet);

}  // namespace Quorvel
