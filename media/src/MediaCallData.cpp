/*
 * Tells which endpoints of a call are peers of a given one, as indices into the table of endpoint
 * data. findPeers copies the list that the endpoint holds for the direction, and findStartedPeers
 * then strips the peers whose opposite side is not running.
 */
#include <quorvel/MediaCallData>

#include <algorithm>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

QUORVEL_FILE_LOGGER(callDataLogger, "quorvel.media.CallData")

void MediaCallData::findPeers(unsigned int in_eptIndex, MediaEndpoint::Direction direction,
                              std::vector<unsigned int>& out_vPeerIndex) const {
  const bool known = in_eptIndex < m_vEptData.size();
  Assertion(known, "in_eptIndex < m_vEptData.size()", callDataLogger(), QUORVEL_FILE, __LINE__);
  // For an unknown index the output keeps what the caller passed in.
  if (known) m_vEptData[in_eptIndex].findPeers(direction, out_vPeerIndex);
}

void MediaCallData::findStartedPeers(unsigned int in_eptIndex, MediaEndpoint::Direction direction,
                                     std::vector<unsigned int>& out_vPeerIndex) const {
  const Logger& logger = callDataLogger();
  const TraceScope trace(logger, "MediaCallData::findStartedPeers");
  QUORVEL_DEBUG(logger, "MediaCallData::findStartedPeers : in_eptIndex=" << in_eptIndex);
  QUORVEL_DEBUG(logger, "MediaCallData::findStartedPeers : in_eptDirection="
                            << MediaEndpoint::getDirectionString(direction));
  QUORVEL_DEBUG(logger, "MediaCallData::findStartedPeers : m_vEptData.size()=" << m_vEptData.size());
  findPeers(in_eptIndex, direction, out_vPeerIndex);
  QUORVEL_DEBUG(logger, "MediaCallData::findStartedPeers : out_vPeerIndex.size()=" << out_vPeerIndex.size());

  std::erase_if(out_vPeerIndex, [&](unsigned int peer) {
    // A peer off the table or the endpoint itself is a fault of the call:
    // reported and dropped, so that no side that has not started slips
    // through.
    const bool inTable = peer < m_vEptData.size();
    // Tested before the last step of the lambda, which indexes the table with this value.
    Assertion(inTable, "out_vPeerIndex[i] < m_vEptData.size()", logger, QUORVEL_FILE, __LINE__);
    if (!inTable) return true;
    const bool other = peer != in_eptIndex;
    Assertion(other, "out_vPeerIndex[i] != in_eptIndex", logger, QUORVEL_FILE, __LINE__);
    if (!other) return true;
    const MediaCallEndpointData& peerData = m_vEptData[peer];
    // Peers of a receive side are transmitters and stay once m_bTxStopped is false, which
    // MediaCallSM::txStarting already brings about. Peers of a transmit side must have
    // m_bRxStarted set: with TX and peers {1, 2}, where only 2 receives, {2} remains.
    return direction == MediaEndpoint::RX_DIRECTION ? peerData.m_bTxStopped : !peerData.m_bRxStarted;
  });
}

}  // namespace Quorvel
