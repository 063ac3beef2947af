// The KeyTrunk engine's local RTP ports: the even ports of a range (RTP
// takes the even one of each pair), handed out lowest first, the one given
// back last handed out first. Used on the engine task only: no lock.
#pragma once

#include <cstdint>

#include <quorvel/IntPoolImpl>

namespace Quorvel {

class RTPPortPool : public IntPoolImpl {
public:
  // Empties the pool, then holds last, last - 2, ... down to first (ports 0
  // and 1 excepted); false, leaving the pool empty, when last < first.
  bool initialize(std::uint32_t first, std::uint32_t last);
};

}  // namespace Quorvel
