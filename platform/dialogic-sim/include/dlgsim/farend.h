#pragma once
// The far end of every simulated line: it offers calls, answers the calls
// the line places by a policy or step by step, and records each ISDN message
// on the wire with its information elements.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "simmedia/Timeline.h"

namespace qsim::dlg {

struct WireMessage {
  int64_t timeMs = 0;
  std::string line;              // the time slot, "dtiB1T5"
  long crn = 0;
  bool fromLine = false;         // sent by the gateway's line, else by the far end
  std::string type;              // "SETUP", "ALERTING", ...
  std::vector<uint8_t> ies;      // the elements it carried, numbers aside
  std::string called;
  std::string calling;
  bool makeCallBlock = false;    // a SETUP placed with a make-call block
};

struct OfferIe {
  int codeset = 0;
  int id = 0;
  std::string hex;               // the element's contents
};

// What an analog offer's caller ID says of the caller.
enum class Presentation { Number, Unavailable, Blocked, OutOfArea };

struct Offer {
  std::string ani;
  std::string dnis;
  std::vector<OfferIe> ies;
  bool detected = true;          // GCEV_DETECTED first, where the line masks it in
  Presentation presentation = Presentation::Number;  // analog lines: the caller ID
};

struct CallView {
  long crn = 0;
  bool outbound = false;
  long state = 0;                // GCST_*
  std::vector<WireMessage> messages;
};

// Q.850 cause names the policies and commands accept: normal, busy, noanswer,
// unallocated, congestion, rejected, timeout, or a number 1 to 127; -1 otherwise.
int causeOf(const std::string& text);

class Line {
public:
  // "B1-T5" or "B15-C1", as the gateway names channels, or the device name
  // "dtiB1T5" or "dxxxB15C1".
  static Line at(const std::string& name);
  const std::string& device() const { return m_device; }

  // 0 unless the line is open, unblocked, in service and waiting for calls;
  // else the new call reference.
  long offer(const Offer& offer, std::string* why = nullptr);
  // On the line's newest call; false when there is none to act on.
  bool proceeding();
  bool alert();
  bool progress(int indicator, int cause = 0);
  bool answer(const std::string& connectType = "");
  bool reject(int cause);
  bool hangup(int cause);
  bool facility(const std::vector<uint8_t>& ies);
  // A policy answering each SETUP: "manual", or steps "event@ms[:arguments]"
  // (alert, proceeding, progress, answer, disconnect, reject, taskfail,
  // facility, reorder) and "type=<connect type>", "facility=<hex>",
  // "cpa=human|machine|fax|sit:<id>|busy|reorder|noanswer" (what call
  // analysis finds), "hangup=loop|tone", "transfer=ok|fail|pending" (pending:
  // a blind transfer is never answered),
  // "hold=yes|reject|unsupported" and "timeline=<preset>" (what the far end
  // plays from its answer; "cpa=human|machine|fax" plays that preset then,
  // the other findings' signals play from the SETUP).
  bool policy(const std::string& text, std::string* error = nullptr);

  std::vector<WireMessage> messages() const;
  std::vector<CallView> calls() const;
  // The far end sends audio on the line's slot (a time slot's transmit
  // slot; an analog line's own, which its voice channel hears by listening
  // to it, as the analog switch's dial tones): a timeline, or a preset
  // (human, machine, machine-long-beep, fax, sit-reorder, sit-vacant,
  // busy-us, ringback-us), in place of what it still plays. False with the
  // reason for a line without a slot, an unknown preset or a slot another
  // process holds.
  bool play(const Timeline& timeline, std::string* error = nullptr);
  bool playPreset(const std::string& preset, std::string* error = nullptr);
  // As play, then waits up to the bound, without the board's lock, until
  // the play ended or another took its place; false with the reason when
  // it did not start or did not end in time.
  bool playToEnd(const Timeline& timeline, std::chrono::milliseconds bound, std::string* error = nullptr);
  // What the far end (an analog line's switch) saw: "offhook", "onhook",
  // "flash", "held", "dialtone" (local; "dialtone international",
  // "dialtone extra" after a rule's prefix), "digit 1", "calling 123", "retrieved",
  // "transferred to 123", in order.
  std::vector<std::string> view() const;

private:
  explicit Line(std::string device) : m_device(std::move(device)) {}
  std::string m_device;
};

// A SETUP whose called number starts with the prefix takes this policy (the
// longest prefix wins) before its line's. With "dialtone=local|international|
// extra" the switch gives that dial tone once the prefix alone is dialled,
// and the digits after it form the number called.
bool addNumberRule(const std::string& prefix, const std::string& policy, std::string* error = nullptr);

// A span alarm ("dtiB1") raised or cleared on every open line of the span:
// GCEV_ALARM with the result, then GCEV_BLOCKED (calls end with GCRV_ALARM)
// or GCEV_UNBLOCKED. False for an unknown span.
bool spanAlarm(const std::string& span, bool raised, int result = -1);
// The span's D channel goes down or up: GCEV_D_CHAN_STATUS on its open
// lines; a channel taken down comes back after recoverMs, or never (-1).
// Held down, it stays down when the line asks it up (gc_Extension), until
// it is brought up here.
bool dChannel(const std::string& span, bool up, int64_t recoverMs = -1, bool hold = false);

// "loop 1 2": every SETUP a line of span 1 sends is offered on the first
// line of span 2 that takes it, and each message of either line reaches the
// other as its far end's, the cause included. False for a span that is not
// an ISDN span.
bool loop(unsigned from, unsigned to);

// The span option: gc_DropCall refuses an inbound call not yet answered.
void setRefuseDropUnanswered(bool refuse);
// While held, the completions and events of a line's calls wait; releasing
// posts them in order. False for an unknown line.
bool holdCompletions(const std::string& line, bool hold);
// "dlg delay": the completions that a request on a device whose name
// matches the pattern (a glob: "dtiB1T*", "dxxxB1C1") queues before it
// returns reach the event queue ms later in simulated time, so that an
// event of the far end can come first; 0 ends the pattern's delay. False
// for an empty pattern or a delay outside 0 to kMaxCompletionDelayMs.
constexpr int64_t kMaxCompletionDelayMs = 600000;
bool delayCompletions(const std::string& pattern, int64_t ms);

// The span option: gc_SetCallingNum's number stays on the line (the default)
// or serves its next SETUP only.
void setCallingNumPersists(bool persists);

// Writes the wire's messages (the latest 100000) as Q.931 in a pcap of user link
// type 147.
bool exportQ931Pcap(const std::string& path);

}  // namespace qsim::dlg
