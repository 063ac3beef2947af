// The peer data a KeyTrunk endpoint announces when its receive direction
// starts: the CT-bus time slot it plays what it receives on, which its
// peer's transmit direction listens to.
#pragma once

#include <quorvel/CTBusPeerData>
#include <quorvel/StaticMemAllocator>

namespace Quorvel {

class KTCTBusPeerData : public CTBusPeerData {
public:
  explicit KTCTBusPeerData(unsigned long timeslot) : CTBusPeerData(timeslot) {}
  KTCTBusPeerData(const KTCTBusPeerData&) = default;
  KTCTBusPeerData* clone() const override { return new KTCTBusPeerData(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("KTCTBusPeerData")
};

}  // namespace Quorvel
