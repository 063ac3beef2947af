// The receive-side jitter buffer of one RTP source, for 8-bit audio at one
// byte per sample (G.711): packets are placed by sequence number into a
// ring of slots, and the audio is played out as a continuous byte stream
// paced by the RTP play timestamp, with silence for gaps. RFC 2833 packets
// are stored like audio but never played.
//
// Its owner classifies each packet with computeInsertionInfo, then stores
// it with insertPacket when the classification allows. No lock: storing and
// playing come from one thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include <quorvel/Fallible>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>

#include "RTPPacket.h"

namespace Quorvel {

class RTPJitterBuffer : public ObjectWithLogger<LoggingIdLogger> {
public:
  static constexpr unsigned uiDEFAUT_BUFFER_CAPACITY = 150;

  enum InsertionType { PAST_INSERTION = 0, MIDDLE_INSERTION = 1, FUTURE_INSERTION = 2 };

  class InsertionInfo {
  public:
    void clear() { *this = InsertionInfo(); }
    bool canInsert() const { return m_insertPos.valid() && m_uiNumPacketToFlush == 0; }
    InsertionType getInsertionType() const { return m_insertionType; }
    int getSeqNumberDiff() const { return m_iSeqNumberDiff; }
    unsigned getNumPacketToFlush() const { return m_uiNumPacketToFlush; }

  private:
    friend class RTPJitterBuffer;
    friend std::ostream& operator<<(std::ostream& os, const InsertionInfo& info);

    int m_iSeqNumberDiff = 0;
    InsertionType m_insertionType = FUTURE_INSERTION;
    Fallible<unsigned> m_insertPos;
    std::uint32_t m_uiNumPacketToFlush = 0;
    Fallible<RTPSequenceNumber> m_firstPacketSeqNumber;
    Fallible<RTPTimestamp> m_firstPacketTimestamp;
  };

  struct Statistics {
    std::uint32_t m_uiPlayedBytes = 0;
    std::uint32_t m_uiStutterBytes = 0;
    std::uint32_t m_uiInsertedBytes = 0;
    std::uint32_t m_uiInsertedPackets = 0;

    void reset() { *this = Statistics(); }
    // Five lines.
    std::ostream& write(std::ostream& os) const;
  };

  RTPJitterBuffer();

  // Back to the initial state, without slots.
  void reset();
  // Refreshes the logger's cached level, resets, and makes `capacity` slots.
  void resetAndReserve(unsigned capacity);
  void configureRFC2833Support(bool supported, unsigned payloadType);
  void setSilenceByte(int silence) { m_silenceByte = silence; }
  int getSilence() const { return m_silenceByte; }

  bool isFull() const { return m_bFull; }
  bool isEmpty() const { return m_uiPlayPos == m_uiRecvPos && !m_bFull; }
  unsigned getPacketCapacity() const { return static_cast<unsigned>(m_slots.size()); }
  unsigned getPacketUsage() const;
  const Statistics& getStats() const { return m_stats; }
  // Where the audio plays next; the first packet stored sets it.
  RTPTimestamp getPlayTimestamp() const { return m_playTimestamp; }
  // The record's position already holds a packet: one of the same number
  // came before.
  bool holdsPacketAt(const InsertionInfo& info) const;

  // Always true.
  bool computeInsertionInfo(const RTPPacket& in_RtpPacket, InsertionInfo& out_insertionInfo) const;
  bool insertPacket(const RTPPacket& in_RtpPacket, const InsertionInfo& in_insertionInfo);
  // Until anything has played, a packet numbered before the buffered range
  // and timed before the play timestamp (one that the first packet stored
  // overtook) is stored as the first to play, the numbers between lost
  // until they come. False, and nothing stored, once playing began, for an
  // RFC 2833 packet, or when the ring has no slot that far back.
  bool insertBeforeFirst(const RTPPacket& packet);
  // Bytes from the play timestamp to the end of the newest in-order packet;
  // 0 when the play timestamp has passed it.
  unsigned availableData() const;
  // Fills the whole buffer with audio and silence. With in_bAdvanceOnSilence
  // false a gap holds the play timestamp back, delaying the audio.
  bool playData(char* in_payloadBuffer, unsigned in_uiBufferSize, bool in_bAdvanceOnSilence);

private:
  struct Slot {
    RTPPacket packet;
    bool filled = false;
  };

  bool is2833Packet(const RTPPacket& packet) const;
  // Copies the packet into the slot, counted as inserted.
  void store(unsigned pos, const RTPPacket& packet);
  void moveBufferPos(int delta, unsigned& out_bufPos) const;
  // Leaves the slot at the play position for the next one.
  void stepToNextSlot(bool unfill);
  void playSilence(char* buffer, unsigned size);

  bool m_b2833Supported = true;
  std::uint32_t m_ui2833DtmfPayloadType = 96;
  int m_silenceByte = 255;
  bool m_bPacketReceived = false;
  bool m_bPlayStarted = false;  // playData ran after the first packet
  bool m_bFull = false;
  std::vector<Slot> m_slots;
  RTPTimestamp m_playTimestamp{0U};
  std::uint32_t m_uiIntraPacketPlayOffset = 0;
  std::uint32_t m_uiPlayPos = 0;
  std::uint32_t m_uiRecvPos = 0;
  RTPSequenceNumber m_recvSeqNumber{static_cast<unsigned short>(0)};
  Statistics m_stats;
};

std::ostream& operator<<(std::ostream& os, const RTPJitterBuffer::InsertionInfo& info);

}  // namespace Quorvel
