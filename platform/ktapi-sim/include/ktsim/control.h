#pragma once
// The test and tool side of the simulated KeyTrunk board: its set-up, fault
// injection, injected board log lines and what the boards hold.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ktsim/ktapi.h"
#include "simmedia/Journal.h"

namespace qsim::kt {

using Address = std::array<uint8_t, 4>;

// What KTApiNetDhcpIpHostAdd answers on a port: a lease (result 0), or a
// result code; with 0x471100C0 the offered address, netmask and gateway.
struct DhcpOutcome {
  uint32_t result = 0;
  Address address{};
  Address netmask{};
  Address gateway{};
  uint32_t leaseSeconds = 0;
};

struct Setup {
  unsigned boards = 1;                   // what KTApiBoardListGet reports: 0, 1 or 2
  uint32_t maxMediaObjects = 128;        // per board
  uint32_t toneMemory = 4u << 20;        // bytes of tone buffers per board
  std::array<DhcpOutcome, 2> dhcp;       // ports A and B
  uint32_t maxBinds = 1024;              // live TDM binds per board
  bool latchSource = false;              // connections take RTP from their first source only
};

// Leases of 192.0.2.10 (port A) and 192.0.2.11 (port B), netmask
// 255.255.255.0, gateway 192.0.2.1, for 3600 seconds.
Setup defaultSetup();
// One setting a line: "boards <n>", "media-objects <n>", "tone-memory <n>",
// "dhcp port=A|B ip=<a> mask=<a> gw=<a> lease=<s>" or "dhcp port=A|B
// error=0x<code> [ip=<a> mask=<a> gw=<a>]" (the offer, with 0x471100C0
// only); "#" starts a comment. False with "line <n>: <why>" in error.
bool parseSetup(const std::string& text, Setup& out, std::string& error);
// Replaces the set-up; refused (false) while a board is allocated.
bool configure(const Setup& setup);
// One port's DHCP outcome (port 1 for A, 2 for B), from now on.
bool setDhcp(unsigned port, const DhcpOutcome& outcome);
Setup setup();

// The dotted text of an address, and its reading (false when not one).
std::string addressText(const Address& address);
bool parseAddress(const std::string& text, Address& out);

// An operation (its name, "KTApiBoardOpen") fails with this code once, n
// times or always (times 0).
struct Fault {
  uint32_t code = 0;
  int times = 1;
};
// False for a name that is no operation of the API.
bool fail(const std::string& operation, const Fault& fault);

// Hands a line to the log callback of every open board, as the board's own
// log lines go: on the clock's thread, or within advance() on a manual
// clock. False when no board is open.
bool injectLog(int level, const std::string& text);

// Queues a tone record on the board that holds record.mediaPort, as if its
// detector had found the tone; false when no open board holds that port.
bool injectToneEvent(const KTAPI_MEDIA_TONE_RECORD& record);
// Queues relay records on an open board at once, as if its connections had
// received those RFC 2833 packets (the queue's bound applies); false when
// the instance is no open board.
bool injectRelayRecords(KTAPI_HANDLE instance, const std::vector<KTAPI_RTP_TONE_RELAY_RECORD>& records);

// From now on (until reset), KTApiMediaGetToneEvent says that more records
// wait even when its queue is empty: a board whose tone queue never drains.
void holdToneMore(bool held);

struct Counters {
  uint64_t handles = 0;          // live handles of every kind but TSSTs
  uint64_t boardsAllocated = 0;
  uint64_t boardsOpen = 0;
  uint64_t hosts = 0;
  uint64_t connections = 0;
  uint64_t mediaObjects = 0;
  uint64_t toneBuffers = 0;
  uint64_t binds = 0;
  uint64_t busClaims = 0;        // CT-bus slots the boards transmit on
  uint64_t busListens = 0;
  uint64_t polls = 0;            // KTApiBoardPoll calls, since the last reset
  uint64_t setups = 0;           // KTApiSetup calls, since the last reset
  uint64_t toneRecords = 0;      // queued, not yet fetched
  uint64_t toneOverflow = 0;     // lost to a full queue
  uint64_t relayRecords = 0;
  uint64_t relayOverflow = 0;
};
Counters counters();
// "kt show": the set-up, the counters and one line per board.
std::vector<std::string> describe();
// "kt show cncts": one line per RTP connection (addresses, ports, payload
// types, directions, counters).
std::vector<std::string> describeConnections();
// "kt show tones": one line per tone buffer.
std::vector<std::string> describeToneBuffers();

// Releases every board, clears the faults and the counts and goes back to
// the set-up of the environment.
void reset();
Journal& journal();

}  // namespace qsim::kt
