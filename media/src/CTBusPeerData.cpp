/*
 * Looks up the timeslot of the one started receive peer of a transmit endpoint. MediaCallData
 * supplies the peer list, the endpoint table supplies that peer's receive data, and a dynamic cast
 * tells whether the data carries a timeslot. On failure the result is false and the output stays
 * 0.
 */
#include <quorvel/CTBusPeerData>

#include <typeinfo>
#include <vector>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/MediaCallData>
#include <quorvel/OS>
#include <quorvel/TraceScope>

namespace Quorvel {

QUORVEL_FILE_LOGGER(ctBusPeerDataLogger, "quorvel.media.CTBusPeerData")

bool CTBusPeerData::getStartedRxPeerTimeslot(unsigned int in_txEptIndex, const MediaCallData& in_callData,
                                             unsigned long& out_timeslot) {
  const Logger& logger = ctBusPeerDataLogger();
  const TraceScope trace(logger, "CTBusPeerData::getStartedRxPeerTimeslot");
  out_timeslot = 0;
  std::vector<unsigned int> peers;
  in_callData.findStartedPeers(in_txEptIndex, MediaEndpoint::TX_DIRECTION, peers);
  // Zero or several started peers leave no single timeslot to choose, so both are refused. With
  // peers {3}, entry 3 of the table is read.
  if (peers.size() != 1) {
    QUORVEL_ERROR(logger, "CTBusPeerData::getStartedRxPeerTimeslot"
                              << " : Tx ept " << in_txEptIndex << " has " << peers.size() << " started Rx peer(s)");
    return false;
  }
  const unsigned int uiPeerIndex = peers.front();
  const bool inTable = in_callData.m_vEptData.size() > uiPeerIndex;
  Assertion(inTable, "in_callData.m_vEptData.size() > uiPeerIndex", logger, QUORVEL_FILE, __LINE__);
  if (!inTable) return false;
  const MediaPeerData* peerData = in_callData.m_vEptData[uiPeerIndex].m_pRxPeerData.get();
  Assertion(peerData != nullptr, "! in_callData.m_vEptData[uiPeerIndex].m_pRxPeerData.isNull()", logger, QUORVEL_FILE,
            __LINE__);
  // Tested again as a plain branch, so a null pointer is not dereferenced if the assertion
  // returns.
  if (peerData == nullptr) return false;

  if (const auto* ctBusPeerData = dynamic_cast<const CTBusPeerData*>(peerData)) {
    out_timeslot = ctBusPeerData->getTimeslot();
    return true;
  }
  // Dereferencing makes typeid name the dynamic type of the peer data, not the declared base.
  QUORVEL_ERROR(logger, "CTBusPeerData::getStartedRxPeerTimeslot"
                            << " : Tx ept " << in_txEptIndex
                            << " Rx peer does not have a ctbus peer data. Peer type = "
                            << OS::typeIdName(typeid(*peerData).name()));
  return false;
}

}  // namespace Quorvel
