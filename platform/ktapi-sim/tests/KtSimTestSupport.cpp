/*
 * Gives the simulation's tests a clean start, a clean end and a view of the board's log. Clearing
 * state goes through reset(), called on both sides of a test, and the teardown then checks the
 * counters and the bus routes for anything left. BoardLog is one object shared by the whole
 * process: the board's callback appends under a mutex while a test thread reads copies or waits on
 * the condition variable.
 */
#include "KtSimTestSupport.h"

#include <chrono>
#include <cstdlib>

#include "simmedia/Simulation.h"

namespace qsim::kt::testing {
namespace {

// Before anything makes the simulation: a manual clock.
const bool kEnvironment = [] {
  // The final 0 keeps a value already present in the environment, so a run can choose another
  // clock from outside.
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  return true;
}();

}  // namespace

BoardLog& BoardLog::instance() {
  static BoardLog log;
  return log;
}

void BoardLog::callback(int level, const char* text) {
  // Takes the board mutex: a callback made under it would never return.
  counters();
  BoardLog& log = instance();
  {
    std::lock_guard<std::mutex> guard(log.m_mutex);
    log.m_lines.push_back(BoardLine{level, text, currentThreadName()});
  }
  // Notified after the lock is released, so a woken waiter does not at once block on the mutex.
  log.m_heard.notify_all();
}

std::vector<BoardLine> BoardLog::lines() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_lines;
}

// Counts the lines held since the last clear(), so a line that came before the call counts too.
bool BoardLog::waitFor(size_t count) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_heard.wait_for(lock, std::chrono::seconds(30), [&] { return m_lines.size() >= count; });
}

void BoardLog::clear() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_lines.clear();
}

void KtSimTest::SetUp() {
  ASSERT_TRUE(kEnvironment);
  reset();
  BoardLog::instance().clear();
}

void KtSimTest::TearDown() {
  reset();
  // Read after reset(), so what is counted here is what the reset itself failed to give back.
  const Counters left = counters();
  EXPECT_EQ(left.handles, 0u);
  EXPECT_EQ(left.busClaims + left.busListens, 0u);
  EXPECT_TRUE(Simulation::instance().bus().routes().empty());
}

KTAPI_BOARD_OPEN_PARAMS openRecord() {
  // Static because the record keeps only a pointer to it. Its size, 12, takes in the terminating
  // null.
  static const char image[] = "media image";
  KTAPI_BOARD_OPEN_PARAMS open{};
  open.version = KTAPI_OPEN_VERSION;
  EXPECT_EQ(KTApiBoardOpenDef(&open), 0u);
  open.logFunction = &BoardLog::callback;
  open.mediaImage = image;
  open.mediaImageSize = sizeof image;
  return open;
}

KTAPI_HANDLE openBoard(KTAPI_BOARD_OPEN_PARAMS& record) {
  KTAPI_BOARD_ALLOC_PARAMS alloc{};
  EXPECT_EQ(KTApiBoardAllocDef(&alloc), 0u);
  alloc.boardOpenParams = &record;
  alloc.fixed4 = 1;
  KTAPI_HANDLE instance = 0;
  if (KTApiBoardAlloc(&instance, &alloc) != 0 || KTApiBoardOpen(instance, &record) != 0) return 0;
  return instance;
}

KTAPI_HANDLE KtSimTest::openBoard() {
  KTAPI_BOARD_OPEN_PARAMS record = openRecord();
  const KTAPI_HANDLE instance = testing::openBoard(record);
  EXPECT_NE(instance, 0u);
  return instance;
}

JournalEntry KtSimTest::last(const std::string& function) {
  const auto entries = journal().latest(1, function);
  return entries.empty() ? JournalEntry{} : entries.back();
}

void KtSimTest::runDue() { Simulation::instance().clock().runDue(); }

}  // namespace qsim::kt::testing
