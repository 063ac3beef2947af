/*
 * Looks up the source by raw SSRC, creating it if absent, and validates the sequence number before
 * returning it.
 */
#include "RTPReceiver.h"

namespace Quorvel {

RTPReceiver::SourceDataPtr RTPReceiver::updateSource(const RTPPacket& packet) {
  SourceDataPtr& source = m_sources[packet.getHeader().getRawSsrc()];
  if (source.isNull()) source = new SourceData();
  source->m_source.updateSeq(packet.getSeqNumber());
  return source;
}

}  // namespace Quorvel
