#pragma once
// The calls of every line and what went over the wire, kept under the
// board's mutex.
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ThreadState.h"
#include "dlgsim/farend.h"

namespace qsim::dlg::detail {

struct PolicyStep {
  std::string event;
  int64_t atMs = 0;
  std::map<std::string, std::string> arguments;  // "busy" alone is {"cause", "busy"}
};

struct Policy {
  bool manual = true;
  std::vector<PolicyStep> steps;
  std::string connectType;
  std::string facilityHex;
  bool repliesToFacility = false;
  std::string cpa;                 // empty: a human once answered
  std::string timeline;            // a preset the far end plays from its answer
  char dialTone = 0;               // a number rule's prefix gives this dial tone: 'L', 'I' or 'X'
  bool hangupTone = false;         // analog: a hang-up is a disconnect tone only
  bool transferFails = false;
  bool transferPending = false;  // the far end never answers a blind transfer
  std::string hold = "yes";
};
bool parsePolicy(const std::string& text, Policy& out, std::string& error);

constexpr size_t kMaxNumber = 32;
constexpr size_t kWireCapacity = 100000;

struct Call {
  long crn = 0;
  long linedev = 0;
  bool outbound = false;
  long state = 0;                  // GCST_*
  std::string ani;
  std::string dnis;
  std::vector<uint8_t> offerIes;
  long connectType = 8;            // UNKNOWN_CONNECT
  uint64_t timer = 0;              // the clock action of its time-out or T303
  Policy policy;
  std::string callerId;            // analog: the number the caller ID gave
  long callerIdError = 0;          // or EDX_CLID*; 0 with neither: not sent yet
  int netCrv = -1;                 // gc_GetNetCRV's answer when set, else from the reference
  bool transferred = false;        // handed over by gc_BlindTransfer
};

struct LineCalls {
  bool armed = false;              // gc_WaitCall issued
  unsigned long eventMask = 0;
  bool outOfService = false;
  std::string callingNumber;
  bool callingNumberOnce = false;  // set while the span option was off
  bool alarmNotify = false;        // gc_SetAlarmNotifyAll
  bool mediaDetect = false;        // GCPR_MEDIADETECT: GCEV_MEDIADETECTED follows a CONNECT
  int attachedVoice = 0;           // gc_AttachResource
  bool held = false;               // completions kept back until released
  Policy policy;
  std::vector<Call> calls;
};

struct CallBook {
  long nextCrn = 0x101;
  uint64_t epoch = 0;              // actions of an earlier epoch do nothing
  std::map<std::string, LineCalls> lines;  // by time slot
  std::vector<std::pair<std::string, Policy>> numberRules;
  std::deque<WireMessage> wire;            // the latest kWireCapacity messages
  bool callingNumPersists = true;
  uint64_t journalStart = 0;               // "dlg expect" looks at the journal from here
  // Per line, the entry its last "dlg expect" matched: the next looks after it.
  std::map<std::string, uint64_t> expectedUpTo;
  std::set<std::string> dChannelDown;      // spans
  std::set<std::string> dChannelHeld;      // spans whose D channel stays down when asked up
  bool refuseDropUnanswered = false;
  std::map<std::string, std::string> loops;  // span whose SETUPs are offered on another span
  std::map<long, long> crossed;              // call references of the two ends of a loop
  // Answered loops: each pair of time slots hears the other's line on the bus.
  std::vector<std::pair<std::string, std::string>> relays;
  std::vector<std::pair<std::string, Event>> heldEvents;  // by line, in order

  // The call and its line's name, or null.
  Call* find(long crn, std::string* line = nullptr);
  void clear();
};

}  // namespace qsim::dlg::detail
