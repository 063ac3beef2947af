/*
 * Adds codecs so that a stream lists each payload number once, with the latest addition at the
 * end.
 */
#include "KvMediaStream.h"

#include <algorithm>

void KvMediaStream::addCodec(const KvCodecDescription& codec) {
  auto same = std::find_if(m_Codecs.begin(), m_Codecs.end(),
                           [&](const KvCodecDescription& c) { return c.getCodecNo() == codec.getCodecNo(); });
  if (same != m_Codecs.end()) m_Codecs.erase(same);
  m_Codecs.push_back(codec);
}
