/*
 * Sorts each incoming packet into stored, dropped or needing a flush, and serves playback from the
 * buffer of the current source. handlePacket gets the source's state from m_rtpReceiver, switches
 * source if needed, then has the jitter buffer fill m_bufferInsertionInfo, which decides the hook
 * that runs next. That record is shared: the future-insertion hooks start from what handlePacket
 * left there and overwrite it after changing the buffer. The RFC 2833 settings wait in members
 * until resetJitterBuffer passes them on, so a change reaches the buffer at a source change, a
 * large-gap restart or a direct call.
 */
#include "RTPJitterBufferPacketHandlerImpl.h"

#include <algorithm>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "RtpMediaConfig.h"

namespace Quorvel {

namespace {
constexpr unsigned playBufferSize = 160;
}

RTPJitterBufferPacketHandlerImpl::RTPJitterBufferPacketHandlerImpl()
    : ObjectWithLogger(CallLogger("quorvel.rtp.JitterBuffer.PacketHandler")), m_playBuffer(playBufferSize, 0) {}

void RTPJitterBufferPacketHandlerImpl::reset() {
  TraceScope trace(getLogger(), "RTPJitterBufferPacketHandlerImpl::reset");
  // Restores only the RFC 2833 defaults: the current source, its buffered packets and the capacity
  // stay, and the buffer keeps its old settings until its next resetJitterBuffer.
  m_b2833Supported = true;
  m_ui2833PayloadType = 96;
}

bool RTPJitterBufferPacketHandlerImpl::configureRTP(const RtpMediaConfig& in_rxRtpMediaConfig) {
  TraceScope trace(getLogger(), "RTPJitterBufferPacketHandlerImpl::configureRTP");
  const CallLogger& logger = getLogger();
  if (logger.isEnabledFor(DEBUG) && logger.getChainedNumAppender() != 0) {
    std::ostringstream text;
    text << "RTPJitterBufferPacketHandlerImpl::configureRTP" << " : in_rxRtpMediaConfig=";
    in_rxRtpMediaConfig.write(text);
    logger.forcedLog(DEBUG, text.str(), QUORVEL_FILE, __LINE__);
  }
  m_b2833Supported = in_rxRtpMediaConfig.is2833Supported();
  if (m_b2833Supported) m_ui2833PayloadType = in_rxRtpMediaConfig.get2833PayloadType();
  QUORVEL_DEBUG(getLogger(), "RTPJitterBufferPacketHandlerImpl::configureRTP"
                                 << " : m_b2833Supported=" << (m_b2833Supported ? 1 : 0));
  return true;
}

void RTPJitterBufferPacketHandlerImpl::resetJitterBuffer(RTPJitterBuffer& jitterBuffer) {
  TraceScope trace(getLogger(), "RTPJitterBufferPacketHandlerImpl::resetJitterBuffer");
  // This order matters: resetAndReserve takes the buffer back to its initial state, so settings
  // given before it could be lost.
  jitterBuffer.resetAndReserve(m_uiJitterBufferCapacity);
  jitterBuffer.configureRFC2833Support(m_b2833Supported, m_ui2833PayloadType);
}

bool RTPJitterBufferPacketHandlerImpl::playData(char* buffer, unsigned size, bool advanceOnSilence) {
  TraceScope trace(getLogger(), "RTPJitterBufferPacketHandlerImpl::playData");
  if (m_pCurrentSourceData.isNull()) return false;
  return currentJitterBuffer().playData(buffer, size, advanceOnSilence);
}

bool RTPJitterBufferPacketHandlerImpl::handlePacket(const RTPPacket& in_rtpPacket) {
  TraceScope trace(getLogger(), "RTPJitterBufferPacketHandlerImpl::handlePacket");
  QUORVEL_DEBUG(getLogger(), "RTPJitterBufferPacketHandlerImpl::handlePacket"
                                 << " : RTPPacket : " << in_rtpPacket);
  const RTPReceiver::SourceDataPtr pSourceData = m_rtpReceiver.updateSource(in_rtpPacket);
  if (pSourceData.isNull()) {
    QUORVEL_ASSERT_LOG(! pSourceData.isNull(), getLogger());
    return false;
  }
  switch (pSourceData->m_source.getState()) {
    // Packets of a source in PROBATION or BAD_SEQ are dropped, yet answered with true: nothing
    // failed, and no hook runs, so the current source stays in place.
    case RTPSource::PROBATION:
      QUORVEL_DEBUG(getLogger(), "RTP source state = PROBATION");
      return true;
    case RTPSource::BAD_SEQ:
      QUORVEL_DEBUG(getLogger(), "RTP source state = BAD_SEQ");
      return true;
    case RTPSource::OK_SEQ:
      QUORVEL_DEBUG(getLogger(), "RTP source state = OK_SEQ");
      break;
  }
  if (pSourceData.get() != m_pCurrentSourceData.get()) {
    QUORVEL_DEBUG(getLogger(), "RTPJitterBufferPacketHandlerImpl::handlePacket"
                                   << " : New RTP source");
    if (!onNewRTPSource(pSourceData)) return false;
  }
  // An override of onNewRTPSource can answer true without taking the source, and
  // currentJitterBuffer would then dereference null.
  if (m_pCurrentSourceData.isNull()) {
    QUORVEL_ASSERT_LOG(! m_pCurrentSourceData.isNull(), getLogger());
    return false;
  }
  RTPJitterBuffer& jitterBuffer = currentJitterBuffer();
  jitterBuffer.computeInsertionInfo(in_rtpPacket, m_bufferInsertionInfo);
  if (m_bufferInsertionInfo.canInsert()) return onCanInsertPacket(jitterBuffer, in_rtpPacket, m_bufferInsertionInfo);
  const RTPJitterBuffer::InsertionType insertionType = m_bufferInsertionInfo.getInsertionType();
  switch (insertionType) {
    case RTPJitterBuffer::MIDDLE_INSERTION:
      // A packet inside the buffered range always has a slot.
      QUORVEL_ASSERT_LOG(insertionType != RTPJitterBuffer::MIDDLE_INSERTION, getLogger());
      return true;
    case RTPJitterBuffer::FUTURE_INSERTION:
      return onFutureInsertionPacket(in_rtpPacket);
    case RTPJitterBuffer::PAST_INSERTION:
      break;
  }
  return onAlreadyPlayedPacket(in_rtpPacket);
}

// m_pCurrentSourceData is private, so an override takes a source over only by calling this
// version. The pointer is set before the reset because currentJitterBuffer reads it.
bool RTPJitterBufferPacketHandlerImpl::onNewRTPSource(const RTPReceiver::SourceDataPtr& source) {
  TraceScope trace(getLogger(), "RTPJitterBufferPacketHandlerImpl::onNewRTPSource");
  m_pCurrentSourceData = source;
  resetJitterBuffer(currentJitterBuffer());
  return true;
}

bool RTPJitterBufferPacketHandlerImpl::onAlreadyPlayedPacket(const RTPPacket& in_rtpPacket) {
  TraceScope trace(getLogger(), "RTPJitterBufferPacketHandlerImpl::onAlreadyPlayedPacket");
  QUORVEL_DEBUG(getLogger(), "RTPJitterBufferPacketHandlerImpl::onAlreadyPlayedPacket"
                                 << " : Discarding packet because it has already been played : " << in_rtpPacket);
  return true;
}

bool RTPJitterBufferPacketHandlerImpl::onCanInsertPacket(RTPJitterBuffer& in_jitterBuffer, const RTPPacket& in_rtpPacket,
                                                         const RTPJitterBuffer::InsertionInfo& in_insertInfo) {
  TraceScope trace(getLogger(), "RTPJitterBufferPacketHandlerImpl::onCanInsertPacket");
  const bool inserted = in_jitterBuffer.insertPacket(in_rtpPacket, in_insertInfo);
  Assertion(inserted, "in_jitterBuffer. insertPacket(in_rtpPacket, in_insertInfo)", getLogger(), QUORVEL_FILE, __LINE__);
  return inserted;
}

// Repeats three steps until the packet fits or the buffer is empty: work out the bytes to flush,
// play them out in chunks to onFutureInsertionDiscardedData, and classify the packet again. The
// first round relies on the record handlePacket computed for this same packet. With 3 packets to
// flush, a 160-byte payload and 400 bytes available, wanted is 480, the flush is cut to 400 and
// goes out as 160, 160 and 80.
bool RTPJitterBufferPacketHandlerImpl::onFutureInsertionPacket(const RTPPacket& in_rtpPacket) {
  TraceScope trace(getLogger(), "RTPJitterBufferPacketHandlerImpl::onFutureInsertionPacket");
  RTPJitterBuffer& jitterBuffer = currentJitterBuffer();
  while (!jitterBuffer.isEmpty()) {
    // The count is widened before the multiplication, as a 32-bit product could wrap for a large
    // sequence gap.
    const unsigned long long wanted =
        static_cast<unsigned long long>(m_bufferInsertionInfo.getNumPacketToFlush()) * in_rtpPacket.getPayloadSize();
    const unsigned long long iNumBytesToFlush = std::min<unsigned long long>(wanted, jitterBuffer.availableData());
    // Zero can come from an empty payload or a play timestamp past the newest packet. Playing
    // nothing would leave the buffer as it is, and the outer loop would not end.
    if (iNumBytesToFlush == 0) {
      QUORVEL_ASSERT_LOG(iNumBytesToFlush > 0, getLogger());
      return false;
    }
    // Never past what the buffer holds: once it is empty, flushing more
    // would only make up silence.
    for (unsigned long long remaining = iNumBytesToFlush; remaining > 0 && !jitterBuffer.isEmpty();) {
      const unsigned uiPlayBufferSize =
          static_cast<unsigned>(std::min<unsigned long long>(remaining, m_playBuffer.size()));
      // Advancing on silence lets the flush pass gaps; with false a gap would hold the play
      // timestamp back and room might never come.
      if (!playData(m_playBuffer.data(), uiPlayBufferSize, true)) {
        Assertion(false, "playData(m_playBuffer.begin(), uiPlayBufferSize)", getLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      if (!onFutureInsertionDiscardedData(m_playBuffer.data(), uiPlayBufferSize)) return false;
      remaining -= uiPlayBufferSize;
    }
    // The flush moved the play position, so the earlier record no longer describes the ring.
    jitterBuffer.computeInsertionInfo(in_rtpPacket, m_bufferInsertionInfo);
    if (m_bufferInsertionInfo.canInsert()) break;
  }
  if (m_bufferInsertionInfo.canInsert()) {
    const bool inserted = jitterBuffer.insertPacket(in_rtpPacket, m_bufferInsertionInfo);
    Assertion(inserted, "jitterBuffer. insertPacket(in_rtpPacket, m_bufferInsertionInfo)", getLogger(), QUORVEL_FILE,
              __LINE__);
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "m_bufferInsertionInfo=" << m_bufferInsertionInfo);
  QUORVEL_ASSERT_LOG(jitterBuffer.isEmpty(), getLogger());
  QUORVEL_ASSERT_LOG(m_bufferInsertionInfo.getInsertionType() == RTPJitterBuffer::FUTURE_INSERTION, getLogger());
  return onFutureInsertionLargeSeqGap(in_rtpPacket);
}

// The data lies in m_playBuffer, which the next chunk overwrites, so an override that keeps it
// must copy it. Answering false ends the flush without storing the new packet, while the audio
// already played out is gone.
bool RTPJitterBufferPacketHandlerImpl::onFutureInsertionDiscardedData(const char*, unsigned) { return true; }

bool RTPJitterBufferPacketHandlerImpl::onFutureInsertionLargeSeqGap(const RTPPacket& in_rtpPacket) {
  TraceScope trace(getLogger(), "RTPJitterBufferPacketHandlerImpl::onFutureInsertionLargeSeqGap");
  // Logged before the reset, as the next computeInsertionInfo overwrites the gap held in the
  // record.
  QUORVEL_WARN(getLogger(), "Large gap (" << m_bufferInsertionInfo.getSeqNumberDiff() << ")");
  RTPJitterBuffer& jitterBuffer = currentJitterBuffer();
  // Empties the ring, so the packet becomes the first one stored and its timestamp is where play
  // resumes.
  resetJitterBuffer(jitterBuffer);
  const bool computed = jitterBuffer.computeInsertionInfo(in_rtpPacket, m_bufferInsertionInfo);
  Assertion(computed, "jitterBuffer. computeInsertionInfo(in_rtpPacket, m_bufferInsertionInfo)", getLogger(),
            QUORVEL_FILE, __LINE__);
  if (!computed) return true;
  const bool canInsert = m_bufferInsertionInfo.canInsert();
  QUORVEL_ASSERT_LOG(m_bufferInsertionInfo.canInsert(), getLogger());
  if (!canInsert) return true;
  const bool inserted = jitterBuffer.insertPacket(in_rtpPacket, m_bufferInsertionInfo);
  Assertion(inserted, "jitterBuffer. insertPacket(in_rtpPacket, m_bufferInsertionInfo)", getLogger(), QUORVEL_FILE,
            __LINE__);
  return true;
}

}  // namespace Quorvel
