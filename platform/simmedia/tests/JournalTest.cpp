/*
 * Tests the journal, which records calls as timed and numbered entries, and the table that makes
 * chosen calls fail. The journal cases record entries and read them back by rendering, by
 * latest(), by waiting and by subscription, on a manual clock so that the times are known. The
 * fault case feeds one table a fixed series of calls.
 */
#include <thread>

#include <gtest/gtest.h>

#include "simmedia/Clock.h"
#include "simmedia/FaultTable.h"
#include "simmedia/Journal.h"

using namespace qsim;

TEST(Journal, WritesOneCanonicalLinePerCall) {
  Clock clock(Clock::Mode::Manual);
  Journal journal(clock);
  clock.advance(40);
  const auto entry = journal.record("dx_play", {{"device", "dxxxB1C1"}, {"file", "a b"}, {"empty", ""}});
  EXPECT_EQ(entry.sequence, 1u);
  // A value that is empty or holds a space is quoted, so the line can still be split at its
  // spaces.
  EXPECT_EQ(entry.line(), "40 " + currentThreadName() + " dx_play device=dxxxB1C1 file=\"a b\" empty=\"\"");
  EXPECT_EQ(entry.field("file"), "a b");
  EXPECT_EQ(entry.field("none"), "");
}

TEST(Journal, KeepsTheLatestEntriesAndFiltersByFunction) {
  Clock clock(Clock::Mode::Manual);
  // Room for three: of entries 0 to 4 only 2, 3 and 4 remain, and 3 is the one odd entry among
  // them.
  Journal journal(clock, 3);
  for (int i = 0; i < 5; ++i) journal.record(i % 2 ? "odd" : "even", {{"i", std::to_string(i)}});
  const auto all = journal.latest(10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.front().field("i"), "2");
  EXPECT_EQ(all.back().field("i"), "4");
  const auto odd = journal.latest(10, "odd");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].field("i"), "3");
  // Sequence numbers go on counting entries that have been dropped.
  EXPECT_EQ(journal.lastSequence(), 5u);
}

TEST(Journal, WaitsForAnEntryRecordedOnAnotherThread) {
  Clock clock(Clock::Mode::Manual);
  Journal journal(clock);
  journal.record("claim", {{"slot", "1"}});
  // Taken before the thread starts, so the wait finds the "listen" entry even if it is recorded
  // before waitFor() is called.
  const uint64_t mark = journal.lastSequence();
  std::thread other([&] {
    journal.record("claim", {{"slot", "2"}});
    journal.record("listen", {{"slot", "2"}});
  });
  const auto found = journal.waitFor([](const JournalEntry& e) { return e.function == "listen"; },
                                     std::chrono::seconds(20), mark);
  // Joined before the ASSERT below, which may return early; destroying a joinable thread would end
  // the program.
  other.join();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->field("slot"), "2");
  EXPECT_FALSE(journal.waitFor([](const JournalEntry& e) { return e.function == "never"; },
                               std::chrono::milliseconds(1)));
}

TEST(Journal, TellsSubscribersOfEachEntry) {
  Clock clock(Clock::Mode::Manual);
  Journal journal(clock);
  std::vector<std::string> heard;
  const auto id = journal.subscribe([&](const JournalEntry& e) { heard.push_back(e.function); });
  journal.record("a", {});
  journal.unsubscribe(id);
  journal.record("b", {});
  EXPECT_EQ(heard, std::vector<std::string>{"a"});
}

TEST(FaultTable, FailsCallsOnceNTimesOrAlwaysForADeviceOrAny) {
  FaultTable faults;
  faults.add("dx_play", "dxxxB1C1", 1, -1);
  // The two uses are shared by all devices: dtiB1T1 and dtiB1T2 take one each, and the third call
  // passes.
  faults.add("dt_listen", "*", 2, -2);
  faults.add("*", "dxxxB9C9", FaultTable::kAlways, -9);
  struct Call {
    const char* function;
    const char* device;
    std::optional<int> error;
  } calls[] = {
      {"dx_play", "dxxxB1C2", std::nullopt}, {"dx_play", "dxxxB1C1", -1}, {"dx_play", "dxxxB1C1", std::nullopt},
      {"dt_listen", "dtiB1T1", -2},          {"dt_listen", "dtiB1T2", -2}, {"dt_listen", "dtiB1T1", std::nullopt},
      {"dx_stopch", "dxxxB9C9", -9},         {"dx_play", "dxxxB9C9", -9},
  };
  // Each matching check uses up a count, so the order of the calls is part of the test.
  for (const auto& c : calls) EXPECT_EQ(faults.check(c.function, c.device), c.error) << c.function << " " << c.device;
  // Used-up rules are gone; only the kAlways one is left.
  EXPECT_EQ(faults.size(), 1u);
  faults.clear();
  EXPECT_EQ(faults.check("dx_play", "dxxxB9C9"), std::nullopt);
  EXPECT_THROW(faults.add("", "*", 1, -1), std::invalid_argument);
}
