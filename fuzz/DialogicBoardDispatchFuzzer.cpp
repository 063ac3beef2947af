// libFuzzer target: the board thread's dispatch of a fetched meta event, on
// a network interface of the plug-in that never runs: what the dispatch
// posts to it is taken off its queue after each input and dropped. The
// first byte says whether it is a GlobalCall event and which user attribute
// it carries (none, a channel of the ISDN kind, an unknown name); the next
// two pick the type, among those the dispatch knows or any; the rest is the
// event's data, its length the bytes left. Nothing the dispatch reads lies
// outside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlgsim/control.h>
#include <dlgsim/dx.h>
#include <dlgsim/gc.h>

#include <ace/Method_Request.h>

#include <quorvel/ActivationQueue>
#include <quorvel/TrieConfiguration>

#include "DialogicBoardRunnable.h"
#include "DialogicGatewayNetIf.h"
#include "FuzzerSupport.h"

using namespace Quorvel;

namespace {

class FuzzedNetIf : public DialogicGatewayNetIf {
public:
  FuzzedNetIf() : DialogicGatewayNetIf(TSHandle<ROConfiguration>(new TrieConfiguration)) {}
  PSTNGatewayNetIfImpl& impl() { return *this; }
  // Without it the queue fills, and the next post waits for room for ever.
  void dropPosts() {
    ActivationQueue& queue = getActivationQueue();
    while (!queue.is_empty()) delete queue.dequeue();
  }
};

class FuzzedRunnable : public DialogicBoardRunnable {
public:
  explicit FuzzedRunnable(FuzzedNetIf& netIf)
      : DialogicBoardRunnable(netIf.impl(), TSHandle<ROConfiguration>(new TrieConfiguration)) {
    addIsdnChannelName("B1-T1");
  }
};

// The simulation's journal keeps its latest calls, this many, and the
// dispatch's calls add to it: until it is full, each input ends with more
// blocks allocated than freed, and libFuzzer runs its leak check after it
// (a hundred times the input's own time). Filled from the start with
// entries of more blocks than any call records, it frees more for each
// entry an input adds than the entry takes.
constexpr int kJournalCapacity = 10000;

bool fillJournal() {
  // Nor does the clock's thread tick (and allocate) meanwhile.
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  const std::string text(32, 'x');
  qsim::Fields fields;
  for (int i = 0; i < 16; ++i) fields.emplace_back(text, text);
  for (int i = 0; i < kJournalCapacity; ++i) qsim::dlg::journal().record(text, fields);
  return true;
}

const long kKnownTypes[] = {0,           GCEV_OFFERED, GCEV_PROCEEDING, GCEV_RELEASECALL_FAIL, GCEV_EXTENSION,
                            GCEV_ALARM,  TDX_PLAY,     TDX_RECORD,      TDX_DIAL,              TDX_CALLP,
                            TDX_SETHOOK, TDX_CST,      TDX_ERROR,       TEC_STREAM,            TEC_VAD};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzzing::quietLogging();
  [[maybe_unused]] static const bool s_bJournalFull = fillJournal();
  static FuzzedNetIf netIf;
  static FuzzedRunnable runnable(netIf);
  if (size < 3) return 0;
  static char isdnName[] = "B1-T1";
  static char unknownName[] = "nobody";
  METAEVENT event{};
  event.flags = (data[0] & 1) != 0 ? GCME_GC_EVENT : 0;
  event.usrattr = (data[0] & 6) == 0 ? nullptr : (data[0] & 6) == 2 ? isdnName : unknownName;
  const unsigned pick = static_cast<unsigned>(data[1]) << 8 | data[2];
  event.evttype = (data[0] & 8) != 0 ? kKnownTypes[pick % std::size(kKnownTypes)] : static_cast<long>(pick);
  event.crn = (data[0] & 16) != 0 ? 0x2A : 0;
  // The data on the heap, so that a read past its end is seen.
  const std::vector<uint8_t> payload(data + 3, data + size);
  event.evtdatap = payload.empty() ? nullptr : const_cast<uint8_t*>(payload.data());
  event.evtlen = static_cast<long>(payload.size());
  if ((event.flags & GCME_GC_EVENT) != 0)
    runnable.processGCEvent(event);
  else
    runnable.processOtherEvent(event);
  netIf.dropPosts();
  return 0;
}
