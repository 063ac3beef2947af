/*
 * Puts the test program's own definitions of a few board functions in front of the library's, and
 * implements the fixture that starts and clears the simulated board around each test. A test sets
 * an override; the function in front reads it on each call, and without one it passes the
 * library's answer through. The overrides are process-wide, so they are atomics or copied under a
 * mutex, and TearDown sets them back to "not forced" for the next test.
 */
#include "DialogicTestSupport.h"

#include <dlgsim/dx.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace Quorvel::Testing {

namespace {

// Before anything makes the simulation: a manual clock.
const bool kEnvironment = [] {
  // The final 0 keeps a value already in the environment, so a run can choose another clock or
  // encoding from outside.
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  // Played A-law reaches the bus unchanged.
  setenv("QUORVEL_SIM_ENCODING", "alaw", 0);
  return true;
}();

std::atomic<bool> g_gcErrorInfoFails{false};
std::atomic<int> g_tsfStatus{-1};
std::atomic<int> g_callState{-1};
std::mutex g_overridesMutex;
BoardOverrides g_overrides;

// Hands out a copy, so the lock is not held while a record is changed, and one caller's checks all
// see the same set.
BoardOverrides overrides() {
  std::lock_guard<std::mutex> guard(g_overridesMutex);
  return g_overrides;
}

// Works on a record the library has already filled: a field at -1 keeps the board's own value.
void applyCtOverrides(CT_DEVINFO& info) {
  const BoardOverrides set = overrides();
  if (set.ctFamily != -1) info.ct_devfamily = static_cast<uint8_t>(set.ctFamily);
  if (set.netType != -1) info.ct_nettype = static_cast<uint8_t>(set.netType);
  if (set.busEncoding != -1) info.ct_busencoding = static_cast<uint8_t>(set.busEncoding);
}

}  // namespace

void setGcErrorInfoFails(bool fails) { g_gcErrorInfoFails = fails; }
void setTsfStatus(int status) { g_tsfStatus = status; }
void setCallState(int state) { g_callState = state; }

void setBoardOverrides(const BoardOverrides& set) {
  std::lock_guard<std::mutex> guard(g_overridesMutex);
  g_overrides = set;
}

void applyFeatureOverrides(FEATURE_TABLE& table) {
  const BoardOverrides set = overrides();
  if (set.frontEnd != -1) table.ft_front_end = static_cast<uint16_t>(set.frontEnd);
  // Three states: 0 clears the CSP bit, 1 sets it, and -1 leaves it as the board reported it. The
  // other configuration bits stay as they are.
  if (set.csp == 0) table.ft_e2p_brd_cfg = static_cast<uint16_t>(table.ft_e2p_brd_cfg & ~FT_CSP);
  if (set.csp == 1) table.ft_e2p_brd_cfg = static_cast<uint16_t>(table.ft_e2p_brd_cfg | FT_CSP);
}

// The library's function, behind the test program's stand-in.
template <class Function>
Function nextSymbol(const char* name) {
  // RTLD_NEXT searches the objects loaded after this one. An ordinary lookup by name could find
  // the function defined here, which would then call itself without end.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void DialogicTest::SetUp() {
  ASSERT_TRUE(kEnvironment);
  qsim::dlg::reset();
  ASSERT_EQ(gc_Start(nullptr), 0);
  // Taken after gc_Start, so the calls made while starting do not show up in journal().
  m_journalStart = qsim::dlg::journal().lastSequence();
  m_log = std::make_unique<LogCapture>("quorvel.pstn", TRACE);
}

void DialogicTest::TearDown() {
  m_log.reset();
  setGcErrorInfoFails(false);
  setTsfStatus(-1);
  setCallState(-1);
  // The overrides go before gc_Stop, so the shutdown gets the library's own answers.
  setBoardOverrides({});
  gc_Stop();
  qsim::dlg::reset();
  const qsim::dlg::Counters left = qsim::dlg::counters();
  EXPECT_EQ(left.handles, 0u);
  EXPECT_EQ(left.blocks, 0u);
}

LINEDEV DialogicTest::openLine(const std::string& device) {
  LINEDEV line = 0;
  // EXPECT, because ASSERT cannot be used in a function that returns a value. The open is
  // asynchronous, so the line is usable only once both events have been taken, in this order.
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
  // A failed ASSERT leaves just this function; the calling test goes on.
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

// The closing parenthesis makes the end of the condition count: "a == b" does not match a report
// of "a == bc".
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
  // A null pointer goes to the library even while a state is forced, so nothing is written through
  // it here.
  if (forced == -1 || state == nullptr) return next(crn, state);
  *state = forced;
  return 0;
}

extern "C" int dx_getctinfo(int device, CT_DEVINFO* info) {
  static const auto next = Quorvel::Testing::nextSymbol<int (*)(int, CT_DEVINFO*)>("dx_getctinfo");
  const int result = next(device, info);
  // After a failed call the record is left alone, since its contents mean nothing then.
  if (result == 0) Quorvel::Testing::applyCtOverrides(*info);
  return result;
}

extern "C" int dt_getctinfo(int device, CT_DEVINFO* info) {
  static const auto next = Quorvel::Testing::nextSymbol<int (*)(int, CT_DEVINFO*)>("dt_getctinfo");
  const int result = next(device, info);
  if (result == 0) Quorvel::Testing::applyCtOverrides(*info);
  return result;
}

#if defined(DLGSIM_RELEASE_HMP200)
extern "C" int dx_TSFStatus(void) {
  static const auto next = Quorvel::Testing::nextSymbol<int (*)()>("dx_TSFStatus");
  const int forced = Quorvel::Testing::g_tsfStatus;
  return forced != -1 ? forced : next();
}
#endif
