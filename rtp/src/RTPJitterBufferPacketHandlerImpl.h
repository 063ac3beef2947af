// Validates the sequence numbers of each RTP source, feeds the packets of
// the current source into that source's jitter buffer, and plays the audio
// out on request. The newest source to become valid takes over with a fresh
// buffer. Its decisions are virtual hooks, so that a media engine can
// override them (for instance to forward the audio a full buffer flushes).
//
// handlePacket and playData run on one thread (the reactor's), or their
// owner serialises them.
#pragma once

#include <vector>

#include <quorvel/CallLogger>
#include <quorvel/ObjectWithLogger>

#include "RTPJitterBuffer.h"
#include "RTPPacketHandler.h"
#include "RTPReceiver.h"

namespace Quorvel {

class RtpMediaConfig;

class RTPJitterBufferPacketHandlerImpl : public ObjectWithLogger<CallLogger>, public virtual RTPPacketHandler {
public:
  RTPJitterBufferPacketHandlerImpl();

  bool handlePacket(const RTPPacket& in_rtpPacket) override;

  // The settings reach a jitter buffer the next time it is reset.
  bool configureRTP(const RtpMediaConfig& in_rxRtpMediaConfig);
  void resetJitterBuffer(RTPJitterBuffer& jitterBuffer);
  // False while there is no current source.
  bool playData(char* buffer, unsigned size, bool advanceOnSilence);

  virtual void reset();
  virtual bool onNewRTPSource(const RTPReceiver::SourceDataPtr& source);
  virtual bool onAlreadyPlayedPacket(const RTPPacket& in_rtpPacket);
  virtual bool onCanInsertPacket(RTPJitterBuffer& in_jitterBuffer, const RTPPacket& in_rtpPacket,
                                 const RTPJitterBuffer::InsertionInfo& in_insertInfo);
  // Makes room for the packet by playing out the oldest audio.
  virtual bool onFutureInsertionPacket(const RTPPacket& in_rtpPacket);
  // Audio flushed out of a full buffer; dropped here.
  virtual bool onFutureInsertionDiscardedData(const char* data, unsigned size);
  // A gap larger than the whole buffer: it restarts from the packet.
  virtual bool onFutureInsertionLargeSeqGap(const RTPPacket& in_rtpPacket);

protected:
  RTPJitterBuffer& currentJitterBuffer() { return m_pCurrentSourceData->m_jitterBuffer; }

private:
  std::vector<char> m_playBuffer;
  bool m_b2833Supported = true;
  std::uint32_t m_ui2833PayloadType = 96;
  std::uint32_t m_uiJitterBufferCapacity = RTPJitterBuffer::uiDEFAUT_BUFFER_CAPACITY;
  RTPReceiver m_rtpReceiver;
  RTPReceiver::SourceDataPtr m_pCurrentSourceData;
  RTPJitterBuffer::InsertionInfo m_bufferInsertionInfo;
};

}  // namespace Quorvel
