// dlgsim-host <line device> ...: a running process on the simulated boards,
// for the shell test that drives it with quorvel-simctl. It starts the
// libraries as a board runnable does (the first gc_Start serves the control
// socket and runs the far-end script of QUORVEL_SIM_SCRIPT), opens the lines
// and waits for board events without a bound on one thread: it answers
// every offer and hangs it up once answered, and places a call for each
// line "call <number>" of its standard input on the first free line (the
// numbers wait for one), dropping it once connected. It reports on standard
// output, a line each: "ready lines=<n>", "answered <line>",
// "connected <line>", "disconnected <line> result=<n>", "released <line>
// in|out", "refused <text>". The end of its input ends it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dlgsim/gc.h"

namespace {

// The input thread's call request, posted to the board thread.
constexpr unsigned long kPlaceCall = 0x7001;

struct Line {
  std::string name;
  LINEDEV device = 0;
  bool unblocked = false;
  CRN crn = 0;            // the call the line holds; 0: free
  bool outbound = false;
};

void report(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class Host {
public:
  explicit Host(const std::vector<std::string>& names) {
    for (const std::string& name : names) m_lines.push_back(Line{name});
  }

  bool start() {
    int mode = SR_STASYNC | SR_POLLMODE;
    if (sr_setparm(SRL_DEVICE, SR_MODEID, &mode) != 0) return refused("sr_setparm");
    CCLIB_START_STRUCT libraries[] = {{"GC_ISDN_LIB", nullptr}, {"GC_PDKRT_LIB", nullptr}, {"GC_DM3CC_LIB", nullptr}};
    GC_START_STRUCT start{3, libraries};
    if (gc_Start(&start) != 0) return refused("gc_Start: " + lastError());
    for (Line& line : m_lines)
      if (gc_OpenEx(&line.device, line.name.c_str(), EV_ASYNC, &line) != 0) return refused("gc_OpenEx " + line.name);
    return true;
  }

  // Until the wake-up event of the end of input.
  void run() {
    METAEVENT event{};
    while (sr_waitevt(-1) == 0) {
      if (gc_GetMetaEvent(&event) != 0) {
        refused("gc_GetMetaEvent: " + lastError());
        continue;
      }
      if ((event.flags & GCME_GC_EVENT) != 0) {
        // Every line is opened with its own entry as the user attribute.
        if (event.usrattr != nullptr) handle(*static_cast<Line*>(event.usrattr), event);
      } else if (event.evttype == static_cast<long>(kPlaceCall)) {
        m_numbers.emplace_back(static_cast<const char*>(event.evtdatap), static_cast<size_t>(event.evtlen));
        placeCalls();
      } else if (event.evttype == 0) {
        break;
      }
    }
    for (Line& line : m_lines) gc_Close(line.device);
    gc_Stop();
  }

private:
  static std::string lastError() {
    GC_INFO info{};
    gc_ErrorInfo(&info);
    return info.gcMsg == nullptr ? "" : info.gcMsg;
  }
  static bool refused(const std::string& text) {
    report("refused " + text);
    return false;
  }

  void handle(Line& line, const METAEVENT& event) {
    const std::string name = line.name.substr(3, line.name.find(':', 1) - 3);   // "dtiB2T1" of ":N_dtiB2T1:P_ISDN"
    switch (event.evttype) {
      case GCEV_UNBLOCKED:
        line.unblocked = true;
        gc_WaitCall(line.device, nullptr, nullptr, -1, EV_ASYNC);
        if (++m_unblocked == m_lines.size()) report("ready lines=" + std::to_string(m_lines.size()));
        break;
      case GCEV_OFFERED:
        line.crn = event.crn;
        line.outbound = false;
        gc_AnswerCall(event.crn, 0, EV_ASYNC);
        break;
      case GCEV_ANSWERED:
        report("answered " + name);
        gc_DropCall(event.crn, 16, EV_ASYNC);
        break;
      case GCEV_CONNECTED:
        report("connected " + name);
        gc_DropCall(event.crn, 16, EV_ASYNC);
        break;
      case GCEV_DISCONNECTED: {
        GC_INFO info{};
        METAEVENT copy = event;
        gc_ResultInfo(&copy, &info);
        report("disconnected " + name + " result=" + std::to_string(info.gcValue));
        gc_DropCall(event.crn, 16, EV_ASYNC);
        break;
      }
      case GCEV_DROPCALL: gc_ReleaseCallEx(event.crn, EV_ASYNC); break;
      case GCEV_RELEASECALL:
        report("released " + name + (line.outbound ? " out" : " in"));
        line.crn = 0;
        placeCalls();
        break;
      case GCEV_TASKFAIL: refused("task on " + name); break;
      default: break;
    }
  }

  void placeCalls() {
    for (Line& line : m_lines) {
      if (m_numbers.empty()) return;
      if (!line.unblocked || line.crn != 0) continue;
      if (gc_MakeCall(line.device, &line.crn, m_numbers.front().c_str(), nullptr, 0, EV_ASYNC) != 0) {
        refused("gc_MakeCall " + line.name + ": " + lastError());
        line.crn = 0;
        continue;
      }
      line.outbound = true;
      m_numbers.pop_front();
    }
  }

  std::vector<Line> m_lines;
  size_t m_unblocked = 0;
  std::deque<std::string> m_numbers;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names(argv + 1, argv + argc);
  if (names.empty()) {
    std::cerr << "usage: dlgsim-host <line device> ...\n";
    return 2;
  }
  Host host(names);
  if (!host.start()) return 1;
  std::thread input([] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line.rfind("call ", 0) != 0) {
        report("refused input " + line);
        continue;
      }
      std::string number = line.substr(5);
      if (sr_putevt(0, kPlaceCall, static_cast<long>(number.size()), number.data(), 0) != 0) report("refused sr_putevt");
    }
    // The end of input: the board thread's wake-up event ends it.
    if (sr_putevt(0, 0, 0, nullptr, 0) != 0) {
      report("refused the wake-up event");
      std::_Exit(1);
    }
  });
  host.run();
  input.join();
  return 0;
}
