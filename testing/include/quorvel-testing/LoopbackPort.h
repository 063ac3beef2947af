// Ports on the loopback address for tests that start a real peer (sipp) on
// a port of their choosing and wait until it is there.
#pragma once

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

// A UDP port for sipp's media, which binds it and the port two above it.
// Both lie below the kernel's ephemeral range and well above the RTP
// stack's first ports, so sipp cannot take a port another test of a
// parallel run was just given; they rest after use as freeLoopbackPort's do.
unsigned freeSippMediaPort();

// The first of `count` RTP ports two apart, even, each with its RTCP port
// above it: the 2 * count UDP ports from it on were free a moment ago. For
// the simulated IP media channels' "rtp=" of a test inventory; they lie in
// freeSippMediaPort's range and rest after use as its ports do.
unsigned freeRtpPortRun(unsigned count);

}  // namespace Quorvel::Testing
