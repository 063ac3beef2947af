/*
 * Holds what a call knows about one endpoint: the media data and the peer indices for each
 * direction, and the target it is bound to. MediaCallSM fills it in, and MediaCallData reads it by
 * index.
 */
#include <quorvel/MediaCallEndpointData>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

namespace Quorvel {

QUORVEL_FILE_LOGGER(endpointDataLogger, "quorvel.media.CallData")

const CloneableObjPtr<MediaPeerData>& MediaCallEndpointData::getPeerData(MediaEndpoint::Direction direction) const {
  return direction == MediaEndpoint::TX_DIRECTION ? m_pTxPeerData : m_pRxPeerData;
}

// The pointer is adopted, so MediaCallSM passes a fresh clone. A direction other than TX selects
// the receive slot.
void MediaCallEndpointData::setPeerData(MediaEndpoint::Direction direction, MediaPeerData* peerData) {
  (direction == MediaEndpoint::TX_DIRECTION ? m_pTxPeerData : m_pRxPeerData).adopt(peerData);
}

void MediaCallEndpointData::findPeers(MediaEndpoint::Direction direction,
                                      std::vector<unsigned int>& out_vPeerIndex) const {
  switch (direction) {
    case MediaEndpoint::RX_DIRECTION:
      out_vPeerIndex = m_vRxPeerIndex;
      return;
    case MediaEndpoint::TX_DIRECTION:
      out_vPeerIndex = m_vTxPeerIndex;
      return;
    // Other directions have no single list, so the output is left as it was.
    default:
      Assertion(false, "0", endpointDataLogger(), QUORVEL_FILE, __LINE__);
  }
}

void MediaCallEndpointData::reset() {
  m_uiEptIndex = 0;
  m_pRxPeerData.adopt(nullptr);
  m_pTxPeerData.adopt(nullptr);
  m_vRxPeerIndex.clear();
  m_vTxPeerIndex.clear();
  // An invalid index stands for a redirect or fork whose target is not bound yet.
  m_redirectForkIndex.invalidate();
}

}  // namespace Quorvel
