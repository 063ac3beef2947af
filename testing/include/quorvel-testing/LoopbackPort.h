// Ports on the loopback address for tests that start a real peer (sipp) on
// a port of their choosing and wait until it is there.
#pragma once

#include <string>

namespace Quorvel::Testing {

// A port that was free a moment ago on both UDP and TCP. It lies below the
// kernel's ephemeral range, sipp's default control port and the RTP stack's
// ports, and no test of this machine, in any process, was given it in the
// last two minutes: no peer of an earlier test still sends to it.
unsigned freeLoopbackPort();

// Whether a UDP socket is bound, or a TCP socket listens, on the port. Reads
// the kernel's socket tables rather than trying to bind the port, which would
// hold it for an instant and could make the peer's own bind fail.
bool loopbackPortInUse(unsigned port, bool tcp);

// An even UDP port for sipp's media, which binds it and the port two above
// it: RTP takes even ports, and a media engine may refuse a peer's odd one.
// Both lie below the kernel's ephemeral range and well above the RTP
// stack's first ports, so sipp cannot take a port another test of a
// parallel run was just given; they rest after use as freeLoopbackPort's do.
unsigned freeSippMediaPort();

// The first of `count` RTP ports two apart, even, each with its RTCP port
// above it: the 2 * count UDP ports from it on were free a moment ago. For
// the simulated IP media channels' "rtp=" of a test inventory; they lie in
// freeSippMediaPort's range and rest after use as its ports do.
unsigned freeRtpPortRun(unsigned count);

// A loopback address 127.0.x.y (x from 16 to 254, y from 1 to 254) on which
// no UDP or TCP socket is bound: for a process whose board binds fixed
// ports (a KeyTrunk board's RTP ports from 5000) beside other processes'
// boards. It rests after use in the same ledger as the ports.
std::string freeLoopbackAddress();

}  // namespace Quorvel::Testing
