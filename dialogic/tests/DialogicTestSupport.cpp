#include "DialogicTestSupport.h"

#include <dlgsim/dx.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace Quorvel::Testing {

namespace {

// Before anything makes the simulation: a manual clock.
const bool kEnvironment = [] {
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  // Played A-law reaches the bus unchanged.
  setenv("QUORVEL_SIM_ENCODING", "alaw", 0);
  return true;
}();

std::atomic<bool> g_gcErrorInfoFails{false};
std::atomic<int> g_tsfStatus{-1};
std::atomic<int> g_callState{-1};

}  // namespace

void setGcErrorInfoFails(bool fails) { g_gcErrorInfoFails = fails; }
void setTsfStatus(int status) { g_tsfStatus = status; }
void setCallState(int state) { g_callState = state; }

// The library's function, behind the test program's stand-in.
template <class Function>
Function nextSymbol(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void DialogicTest::SetUp() {
  ASSERT_TRUE(kEnvironment);
  qsim::dlg::reset();
  ASSERT_EQ(gc_Start(nullptr), 0);
  m_journalStart = qsim::dlg::journal().lastSequence();
  m_log = std::make_unique<LogCapture>("quorvel.pstn", TRACE);
}

void DialogicTest::TearDown() {
  m_log.reset();
  setGcErrorInfoFails(false);
  setTsfStatus(-1);
  setCallState(-1);
  gc_Stop();
  qsim::dlg::reset();
  const qsim::dlg::Counters left = qsim::dlg::counters();
  EXPECT_EQ(left.handles, 0u);
  EXPECT_EQ(left.blocks, 0u);
}

LINEDEV DialogicTest::openLine(const std::string& device) {
  LINEDEV line = 0;
  EXPECT_EQ(gc_OpenEx(&line, device.c_str(), EV_ASYNC, nullptr), 0) << device;
  EXPECT_EQ(nextEvent().evttype, GCEV_OPENEX);
  EXPECT_EQ(nextEvent().evttype, GCEV_UNBLOCKED);
  return line;
}

METAEVENT DialogicTest::nextEvent() {
  METAEVENT event{};
  EXPECT_EQ(sr_waitevt(30000), 0) << "no event";
  EXPECT_EQ(gc_GetMetaEvent(&event), 0);
  return event;
}

void DialogicTest::configure(const std::string& inventory) {
  qsim::dlg::Inventory parsed;
  std::string error;
  ASSERT_TRUE(qsim::dlg::parseInventory(inventory, parsed, error)) << error;
  ASSERT_TRUE(qsim::dlg::configure(parsed));
}

std::vector<qsim::JournalEntry> DialogicTest::journal(const std::string& function) const {
  std::vector<qsim::JournalEntry> entries;
  for (const qsim::JournalEntry& entry : qsim::dlg::journal().latest(10000, function))
    if (entry.sequence > m_journalStart) entries.push_back(entry);
  return entries;
}

bool DialogicTest::logged(LogLevel level, const std::string& part) const {
  for (const std::string& message : m_log->messages(level))
    if (message.find(part) != std::string::npos) return true;
  return false;
}

bool DialogicTest::asserted(const std::string& condition) const {
  // After the device's logging ids, if any.
  return logged(ERROR, "Assertion failed (" + condition + ") ");
}

}  // namespace Quorvel::Testing

// In front of the library's: fails on demand, else passes the call on.
extern "C" int gc_ErrorInfo(GC_INFO* info) {
  static const auto next = Quorvel::Testing::nextSymbol<int (*)(GC_INFO*)>("gc_ErrorInfo");
  if (Quorvel::Testing::g_gcErrorInfoFails) return GC_ERROR;
  return next(info);
}

extern "C" int gc_GetCallState(CRN crn, int* state) {
  static const auto next = Quorvel::Testing::nextSymbol<int (*)(CRN, int*)>("gc_GetCallState");
  const int forced = Quorvel::Testing::g_callState;
  if (forced == -1 || state == nullptr) return next(crn, state);
  *state = forced;
  return 0;
}

#if defined(DLGSIM_RELEASE_HMP200)
extern "C" int dx_TSFStatus(void) {
  static const auto next = Quorvel::Testing::nextSymbol<int (*)()>("dx_TSFStatus");
  const int forced = Quorvel::Testing::g_tsfStatus;
  return forced != -1 ? forced : next();
}
#endif
