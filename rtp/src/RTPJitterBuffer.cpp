/*
 * Puts incoming RTP packets in order in a ring of slots and plays them as one continuous byte
 * stream. computeInsertionInfo picks a slot without changing the buffer, insertPacket then stores
 * the packet there, and playData empties slots from the other end, with silence for the holes. The
 * receive position goes with the next expected sequence number, the play position with the play
 * timestamp, and one timestamp unit counts as one payload byte. reset leaves the ring without
 * slots, so resetAndReserve has to run before packets fit. No method here takes a lock; calls from
 * several threads need one outside.
 */
#include "RTPJitterBuffer.h"

#include <algorithm>
#include <cstring>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(jitterBufferLogger, "quorvel.rtp.JitterBuffer")
QUORVEL_FILE_LOGGER(stutterLogger, "quorvel.rtp.stutter")

namespace Quorvel {

std::ostream& RTPJitterBuffer::Statistics::write(std::ostream& os) const {
  os << "RTP Jitter Buffer Statistics :" << std::endl;
  os << "\tplayed    = " << m_uiPlayedBytes << " byte(s)" << std::endl;
  os << "\tstutter   = " << m_uiStutterBytes << " byte(s)" << std::endl;
  os << "\tinserted  = " << m_uiInsertedBytes << " byte(s)" << std::endl;
  os << "\tinserted   = " << m_uiInsertedPackets << " packet(s)" << std::endl;
  return os;
}

std::ostream& operator<<(std::ostream& os, const RTPJitterBuffer::InsertionInfo& info) {
  os << "seqNumDiff=" << info.m_iSeqNumberDiff << ",insertType=" << static_cast<int>(info.m_insertionType);
  if (info.m_insertPos.valid()) {
    os << ",insertPos=" << info.m_insertPos.getValue();
  } else {
    os << ",insertPos=invalid";
  }
  os << ",numPacketToFlush=" << info.m_uiNumPacketToFlush;
  if (info.m_firstPacketSeqNumber.valid()) {
    os << ",firstPacketSeqNum=" << static_cast<unsigned short>(info.m_firstPacketSeqNumber.getValue());
  } else {
    os << ",firstPacketSeqNum=invalid";
  }
  return os;
}

RTPJitterBuffer::RTPJitterBuffer() : ObjectWithLogger(LoggingIdLogger(jitterBufferLogger())) {}

// The RFC 2833 settings return to their defaults as well, so configureRFC2833Support has to be
// called after a reset, not before it.
void RTPJitterBuffer::reset() {
  m_b2833Supported = true;
  m_ui2833DtmfPayloadType = 96;
  m_silenceByte = 255;
  m_bPacketReceived = false;
  m_bPlayStarted = false;
  m_bFull = false;
  m_slots.clear();
  m_playTimestamp = 0U;
  m_uiIntraPacketPlayOffset = 0;
  m_uiPlayPos = 0;
  m_uiRecvPos = 0;
  m_recvSeqNumber = static_cast<unsigned short>(0);
  m_stats.reset();
}

void RTPJitterBuffer::resetAndReserve(unsigned capacity) {
  TraceScope trace(getLogger(), "RTPJitterBuffer::resetAndReserve");
  reset();
  m_slots.resize(capacity);
}

void RTPJitterBuffer::configureRFC2833Support(bool supported, unsigned payloadType) {
  m_b2833Supported = supported;
  m_ui2833DtmfPayloadType = payloadType;
}

bool RTPJitterBuffer::is2833Packet(const RTPPacket& packet) const {
  return m_b2833Supported && static_cast<unsigned>(packet.getPayloadType()) == m_ui2833DtmfPayloadType;
}

unsigned RTPJitterBuffer::getPacketUsage() const {
  TraceScope trace(getLogger(), "RTPJitterBuffer::getPacketUsage");
  const long long capacity = getPacketCapacity();
  if (capacity == 0) return 0;
  // Equal positions mean either full or empty, and m_bFull tells which. Otherwise the usage is the
  // distance around the ring, counting slots of missing packets too: with 8 slots, play position 6
  // and receive position 1, it is (1 - 6) % 8 + 8 = 3.
  const long long iResult =
      m_bFull ? capacity : ((static_cast<long long>(m_uiRecvPos) - m_uiPlayPos) % capacity + capacity) % capacity;
  QUORVEL_ASSERT_LOG(iResult >= 0, getLogger());
  QUORVEL_ASSERT_LOG(static_cast<size_t>(iResult) <= getPacketCapacity(), getLogger());
  return static_cast<unsigned>(iResult);
}

// Tells beforehand whether the chosen slot is taken, for example by an earlier copy of the packet;
// insertPacket itself overwrites the slot without looking.
bool RTPJitterBuffer::holdsPacketAt(const InsertionInfo& info) const {
  return info.m_insertPos.valid() && info.m_insertPos.getValue() < m_slots.size() &&
         m_slots[info.m_insertPos.getValue()].filled;
}

void RTPJitterBuffer::moveBufferPos(int delta, unsigned& out_bufPos) const {
  TraceScope trace(getLogger(), "RTPJitterBuffer::moveBufferPos");
  const long long capacity = getPacketCapacity();
  // The remainder of a negative number is negative in C++, hence the added capacity: from position
  // 0, a delta of -1 gives 7 in a ring of 8. Without slots the position stays as it is.
  if (capacity != 0) out_bufPos = static_cast<unsigned>(((out_bufPos + static_cast<long long>(delta)) % capacity + capacity) % capacity);
  QUORVEL_ASSERT_LOG(out_bufPos < getPacketCapacity(), getLogger());
}

// Every path returns true; the verdict is in out_insertionInfo, which stays cleared for an invalid
// packet. The result holds only until the buffer changes, so insertPacket should follow before any
// other insertion or playData.
bool RTPJitterBuffer::computeInsertionInfo(const RTPPacket& in_RtpPacket, InsertionInfo& out_insertionInfo) const {
  TraceScope trace(getLogger(), "RTPJitterBuffer::computeInsertionInfo");
  out_insertionInfo.clear();
  if (!in_RtpPacket.isValid()) {
    QUORVEL_DEBUG(getLogger(), "packet is not valid");
    return true;
  }
  const RTPSequenceNumber seqNumber = in_RtpPacket.getSeqNumber();
  if (m_bPacketReceived) {
    out_insertionInfo.m_iSeqNumberDiff = seqNumber - m_recvSeqNumber;
    const RTPTimestamp timestamp = in_RtpPacket.getTimestamp();
    const RTPTimestamp coverage = timestamp + in_RtpPacket.getPayloadSize();
    // Drops audio whose last byte has been passed: timestamp 1000 with 160 bytes covers up to
    // 1160, so it is too late at play timestamp 1160, but still useful at 1100. Events are exempt,
    // as their payload size says nothing about a length in time.
    if (!is2833Packet(in_RtpPacket) && !(m_playTimestamp < coverage)) {
      QUORVEL_DEBUG(getLogger(), "Discarding packet because it is already played. Timestamp="
                                     << static_cast<unsigned>(timestamp) << ", PacketCoverage="
                                     << static_cast<unsigned>(coverage) << ", playTimestamp="
                                     << static_cast<unsigned>(m_playTimestamp) << ", PacketSeqNumber="
                                     << static_cast<unsigned short>(seqNumber) << ", ExpectedSeqNumber="
                                     << static_cast<unsigned short>(m_recvSeqNumber));
      out_insertionInfo.m_insertionType = PAST_INSERTION;
      return true;
    }
  } else {
    out_insertionInfo.m_iSeqNumberDiff = 0;
    // This method is const, so the starting values travel in the result and insertPacket adopts
    // them.
    out_insertionInfo.m_firstPacketSeqNumber = seqNumber;
    out_insertionInfo.m_firstPacketTimestamp = in_RtpPacket.getTimestamp();
  }
  QUORVEL_DEBUG(getLogger(), "m_recvSeqNumber=" << static_cast<unsigned short>(m_recvSeqNumber));
  QUORVEL_DEBUG(getLogger(), "in_RtpPacket.getSeqNumber()=" << static_cast<unsigned short>(seqNumber));
  QUORVEL_DEBUG(getLogger(), "out_insertionInfo.m_iSeqNumberDiff=" << out_insertionInfo.m_iSeqNumberDiff);

  const int diff = out_insertionInfo.m_iSeqNumberDiff;
  if (diff < 0) {
    const unsigned magnitude = static_cast<unsigned>(-diff);
    // The packet would lie before the play position. Otherwise it belongs in a slot already
    // counted as used: with sequence number 105 expected at position 1 of 8, packet 103 goes back
    // two slots, to 7.
    if (getPacketUsage() < magnitude) {
      out_insertionInfo.m_insertionType = PAST_INSERTION;
    } else {
      out_insertionInfo.m_insertionType = MIDDLE_INSERTION;
      unsigned pos = m_uiRecvPos;
      moveBufferPos(diff, pos);
      out_insertionInfo.m_insertPos = pos;
    }
    return true;
  }
  TraceScope futureTrace(getLogger(), "FUTURE_INSERTION");
  out_insertionInfo.m_insertionType = FUTURE_INSERTION;
  const unsigned uiSpaceLeft = getPacketCapacity() - getPacketUsage();
  QUORVEL_DEBUG(jitterBufferLogger(), "uiSpaceLeft=" << uiSpaceLeft);
  // The packet needs diff slots for the missing ones before it and one for itself. With 2 slots
  // left, a diff of 1 fits exactly; a diff of 2 gets no position and asks for 2 - 2 + 1 = 1 packet
  // to be flushed.
  if (static_cast<unsigned>(diff) < uiSpaceLeft) {
    unsigned pos = m_uiRecvPos;
    moveBufferPos(diff, pos);
    out_insertionInfo.m_insertPos = pos;
  } else {
    out_insertionInfo.m_uiNumPacketToFlush = static_cast<unsigned>(diff) - uiSpaceLeft + 1;
  }
  return true;
}

bool RTPJitterBuffer::insertPacket(const RTPPacket& in_RtpPacket, const InsertionInfo& in_insertionInfo) {
  TraceScope trace(getLogger(), "RTPJitterBuffer::insertPacket");
  if (!in_insertionInfo.canInsert()) return false;
  // A full ring can still take a late packet, because that one uses a slot inside the occupied
  // stretch and moves no position.
  if (isFull() && in_insertionInfo.getInsertionType() != MIDDLE_INSERTION) {
    QUORVEL_ASSERT_LOG(! isFull() || in_insertionInfo.getInsertionType() == MIDDLE_INSERTION, getLogger());
    return false;
  }
  if (in_insertionInfo.m_insertionType == PAST_INSERTION) {
    QUORVEL_ASSERT_LOG(in_insertionInfo.m_insertionType != PAST_INSERTION, getLogger());
    return false;
  }
  if (!m_bPacketReceived) {
    if (in_insertionInfo.m_firstPacketSeqNumber.failed() || in_insertionInfo.m_firstPacketTimestamp.failed()) {
      QUORVEL_ERROR(jitterBufferLogger(), "unable to fetch first packet seq number");
      return false;
    }
    m_bPacketReceived = true;
    // The first packet sets the start of the timeline, so it plays without silence before it.
    m_playTimestamp = in_insertionInfo.m_firstPacketTimestamp.getValue();
    m_uiIntraPacketPlayOffset = 0;
    m_recvSeqNumber = in_insertionInfo.m_firstPacketSeqNumber.getValue();
  }
  const unsigned pos = in_insertionInfo.m_insertPos.getValue();
  if (in_insertionInfo.m_insertionType == FUTURE_INSERTION) {
    // Jumps past the new packet and over any slots skipped for missing ones, which a late packet
    // can still fill as a MIDDLE_INSERTION.
    m_uiRecvPos = pos;
    moveBufferPos(1, m_uiRecvPos);
    m_recvSeqNumber = in_RtpPacket.getSeqNumber();
    ++m_recvSeqNumber;
    // Must be noted here, since from now on the positions alone would read as an empty buffer.
    if (m_uiRecvPos == m_uiPlayPos) m_bFull = true;
  }
  store(pos, in_RtpPacket);
  return true;
}

void RTPJitterBuffer::store(unsigned pos, const RTPPacket& packet) {
  Slot& slot = m_slots[pos];
  slot.packet = packet;
  slot.filled = true;
  QUORVEL_DEBUG(getLogger(), "inserted packet at pos " << pos);
  ++m_stats.m_uiInsertedPackets;
  m_stats.m_uiInsertedBytes += packet.getPayloadSize();
}

// Takes a packet that is older than the first one received, which computeInsertionInfo would class
// as PAST_INSERTION. This works only until playback starts, because it moves the play position and
// the play timestamp back.
bool RTPJitterBuffer::insertBeforeFirst(const RTPPacket& packet) {
  TraceScope trace(getLogger(), "RTPJitterBuffer::insertBeforeFirst");
  if (!m_bPacketReceived || m_bPlayStarted || !packet.isValid() || is2833Packet(packet)) return false;
  const int diff = packet.getSeqNumber() - m_recvSeqNumber;
  // With 101 and 102 stored, 103 is expected and packet 100 is 3 behind: more than the usage of 2,
  // so it lies before the play position. A distance equal to the capacity is refused, as the play
  // position would land on the receive position and the usage would read 0.
  const unsigned behind = diff < 0 ? static_cast<unsigned>(-diff) : 0;
  // The slots before the play position are free: nothing has played yet.
  if (behind <= getPacketUsage() || behind >= getPacketCapacity()) return false;
  // Sequence number and timestamp have to agree that the packet is earlier, or the timeline would
  // jump forward.
  if (!(packet.getTimestamp() < m_playTimestamp)) return false;
  unsigned pos = m_uiRecvPos;
  moveBufferPos(diff, pos);
  m_uiPlayPos = pos;
  m_playTimestamp = packet.getTimestamp();
  m_uiIntraPacketPlayOffset = 0;
  store(pos, packet);
  return true;
}

// Measures from the play timestamp to the end of the newest packet, so holes between them count as
// data, which playData fills with silence. With play at 1000 and a newest packet of 160 bytes at
// 1320, the result is 480.
unsigned RTPJitterBuffer::availableData() const {
  TraceScope trace(getLogger(), "RTPJitterBuffer::availableData");
  if (isEmpty()) return 0;
  unsigned newestPos = m_uiRecvPos;
  moveBufferPos(-1, newestPos);
  const Slot& slot = m_slots[newestPos];
  const RTPPacket& packet = slot.packet;
  if (!slot.filled) {
    QUORVEL_ASSERT_LOG(packet.isValid(), getLogger());
    return 0;
  }
  const RTPTimestamp end = packet.getTimestamp() + packet.getPayloadSize();
  const unsigned uiPlayTimestamp = m_playTimestamp;
  const unsigned uiRecvTimestamp = end;
  if (uiRecvTimestamp == uiPlayTimestamp) {
    // Only an RFC 2833 packet may end exactly where the play stands.
    const bool is2833 = is2833Packet(packet);
    Assertion(is2833,
              "(uiPlayTimestamp != uiRecvTimestamp) || (m_b2833Supported && (packet.getHeader().type == "
              "m_ui2833DtmfPayloadType))",
              getLogger(), QUORVEL_FILE, __LINE__);
    // The largest timestamp is no byte count here; it stands for an event at the play position,
    // which has no audio to measure.
    return is2833 ? RTPTimestamp::getMaxTimestamp() : 0;
  }
  // Never more than is buffered: a play timestamp past the newest packet
  // leaves nothing to give.
  return m_playTimestamp < end ? uiRecvTimestamp - uiPlayTimestamp : 0;
}

void RTPJitterBuffer::stepToNextSlot(bool unfill) {
  if (unfill) m_slots[m_uiPlayPos].filled = false;
  m_uiIntraPacketPlayOffset = 0;
  moveBufferPos(1, m_uiPlayPos);
  // The ring has just given up a slot; a flag left set would keep the usage at full capacity.
  m_bFull = false;
}

// Silence counts as played and as stutter, so the played total includes the stutter. The play
// timestamp is left to the caller.
void RTPJitterBuffer::playSilence(char* buffer, unsigned size) {
  std::memset(buffer, m_silenceByte, size);
  m_stats.m_uiPlayedBytes += size;
  m_stats.m_uiStutterBytes += size;
}

// Each pass of the loop either writes bytes or moves on within the ring, until the buffer is full.
// A true result therefore means a completely filled buffer, be it audio or silence.
bool RTPJitterBuffer::playData(char* in_payloadBuffer, unsigned in_uiBufferSize, bool in_bAdvanceOnSilence) {
  TraceScope trace(getLogger(), "RTPJitterBuffer::playData");
  if (in_uiBufferSize == 0) return true;
  if (in_payloadBuffer == nullptr) {
    QUORVEL_ERROR(getLogger(), "was passed a null in_payloadBuffer");
    return false;
  }
  while (in_uiBufferSize > 0) {
    if (!m_bPacketReceived) {
      QUORVEL_DEBUG(getLogger(), "Not packet received yet, playing silence");
      playSilence(in_payloadBuffer, in_uiBufferSize);
      return true;
    }
    // Set only after the first packet has arrived, so silence played before that does not yet shut
    // out insertBeforeFirst.
    m_bPlayStarted = true;
    if (isEmpty()) {
      QUORVEL_DEBUG(getLogger(), "Jitter buffer is empty, playing silence");
      // With the advance, time goes on during the silence and audio that arrives too late for it
      // is dropped; without it, the play timestamp waits for the next packet.
      if (in_bAdvanceOnSilence) m_playTimestamp += in_uiBufferSize;
      playSilence(in_payloadBuffer, in_uiBufferSize);
      return true;
    }
    QUORVEL_DEBUG(getLogger(), "m_uiPlayPos=" << m_uiPlayPos);
    if (m_uiPlayPos >= getPacketCapacity()) {
      QUORVEL_ASSERT_LOG(m_uiPlayPos < getPacketCapacity(), getLogger());
      return false;
    }
    QUORVEL_DEBUG(getLogger(), "m_uiIntraPacketPlayOffset=" << m_uiIntraPacketPlayOffset);
    const Slot& slot = m_slots[m_uiPlayPos];
    if (!slot.filled || is2833Packet(slot.packet)) {
      // A lost packet, or an event: nothing to play here.
      stepToNextSlot(false);
      continue;
    }
    QUORVEL_DEBUG(getLogger(), "playPacket is valid");
    const RTPPacket& packet = slot.packet;
    const unsigned payloadSize = packet.getPayloadSize();
    const RTPTimestamp packetPlayTimestamp = packet.getTimestamp() + m_uiIntraPacketPlayOffset;
    QUORVEL_DEBUG(getLogger(), "m_playTimestamp=" << static_cast<unsigned>(m_playTimestamp));
    QUORVEL_DEBUG(getLogger(), "packetPlayTimestamp=" << static_cast<unsigned>(packetPlayTimestamp));

    if (static_cast<unsigned>(packetPlayTimestamp) == static_cast<unsigned>(m_playTimestamp)) {
      const unsigned uiAvailable = payloadSize - m_uiIntraPacketPlayOffset;
      QUORVEL_DEBUG(getLogger(), "uiAvailable=" << uiAvailable);
      const unsigned played = std::min(uiAvailable, in_uiBufferSize);
      std::memcpy(in_payloadBuffer, packet.getPayload() + m_uiIntraPacketPlayOffset, played);
      m_stats.m_uiPlayedBytes += played;
      m_playTimestamp += played;
      in_payloadBuffer += played;
      in_uiBufferSize -= played;
      // More was available than fitted, so the buffer is full. A packet of 160 bytes read into a
      // buffer of 80 keeps its slot with offset 80, where the next call goes on.
      if (uiAvailable > played) {
        m_uiIntraPacketPlayOffset += played;
        return true;
      }
      stepToNextSlot(true);
      continue;
    }

    if (packetPlayTimestamp < m_playTimestamp) {
      // The start of the packet came too late: drop what is already past.
      QUORVEL_DEBUG(getLogger(), "Discarding some audio");
      QUORVEL_DEBUG(getLogger(), "packetPlayTimestamp=" << static_cast<unsigned>(packetPlayTimestamp));
      QUORVEL_DEBUG(getLogger(), "m_playTimestamp=" << static_cast<unsigned>(m_playTimestamp));
      const unsigned late = static_cast<unsigned>(m_playTimestamp) - static_cast<unsigned>(packetPlayTimestamp);
      // With play at 1100, a packet of 160 bytes at 1000 is entered at offset 100 and the next
      // pass plays its last 60. With play at 1200, the offset stops at 160 and the slot is
      // released unheard.
      m_uiIntraPacketPlayOffset += std::min(late, payloadSize - m_uiIntraPacketPlayOffset);
      if (m_uiIntraPacketPlayOffset >= payloadSize) stepToNextSlot(true);
      continue;
    }

    // A gap before the packet: lost or not yet arrived audio.
    QUORVEL_DEBUG(stutterLogger(), "Stutter : playing some silence");
    QUORVEL_DEBUG(getLogger(), "packetPlayTimestamp=" << static_cast<unsigned>(packetPlayTimestamp));
    QUORVEL_DEBUG(getLogger(), "m_playTimestamp=" << static_cast<unsigned>(m_playTimestamp));
    const unsigned gap = static_cast<unsigned>(packetPlayTimestamp) - static_cast<unsigned>(m_playTimestamp);
    // The silence ends at the packet or at the end of the buffer, whichever comes first: play at
    // 1000, a packet at 1160 and a buffer of 240 give 160 bytes of silence.
    const unsigned silence = std::min(gap, in_uiBufferSize);
    playSilence(in_payloadBuffer, silence);
    in_payloadBuffer += silence;
    in_uiBufferSize -= silence;
    if (in_bAdvanceOnSilence) m_playTimestamp += silence;
  }
  return true;
}

}  // namespace Quorvel
