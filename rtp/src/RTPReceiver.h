// The RTP sources seen on one stream, each with its sequence validation and
// its jitter buffer. Sources are told apart by their SSRC. Copies share the
// sources.
#pragma once

#include <cstdint>
#include <unordered_map>

#include <quorvel/CountedObjPtr>
#include <quorvel/ReferenceCount>

#include "RTPJitterBuffer.h"
#include "RTPSource.h"

namespace Quorvel {

class RTPReceiver {
public:
  struct SourceData {
    RTPSource m_source;
    RTPJitterBuffer m_jitterBuffer;  // without slots until its owner reserves them
  };
  using SourceDataPtr = CountedObjPtr<SourceData, ReferenceCount>;

  RTPReceiver() : m_sources(100) {}

  // The packet's source, made when new, after its sequence number has been
  // validated; read its state to know what to do with the packet.
  SourceDataPtr updateSource(const RTPPacket& packet);
  void clear() { m_sources.clear(); }
  unsigned numSource() const { return static_cast<unsigned>(m_sources.size()); }

private:
  std::unordered_map<std::uint32_t, SourceDataPtr> m_sources;
};

}  // namespace Quorvel
