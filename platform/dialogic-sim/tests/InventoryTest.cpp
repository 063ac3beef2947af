/*
 * Checks how a text inventory becomes the simulated boards, and what programs then see of them. A
 * text goes through parseInventory into an Inventory, and configure puts that in place, which it
 * refuses while a device is open; the tests then open devices by name or send control commands to
 * read the result. Delays and armed faults are laid over the boards in the same way. The last
 * scenarios run in child processes, where environment variables name the inventory and script
 * files to be read at the start.
 */
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "DlgSimTestSupport.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

class InventoryTest : public DlgSimTest {};

// What an installation checker finds: the voice boards counted, those that
// open when tried by number from 1 until as many have, the numbers that
// did not open, and the opened boards whose first channel has FT_CSP.
struct CheckerCount {
  int boards = 0;
  int opened = 0;
  int csp = 0;
  std::vector<std::string> missing;
};

// Tries dxxxB1, dxxxB2 and so on until as many boards opened as sr_getboardcnt reported, so a gap
// costs an extra number but not a board. With 3 boards and number 2 left out it tries 1 to 4. The
// limit of 64 ends the search when the count can never be reached.
CheckerCount countLikeTheChecker() {
  CheckerCount found;
  EXPECT_EQ(sr_getboardcnt("Voice", &found.boards), 0);
  for (int number = 1; found.opened < found.boards && number <= 64; ++number) {
    const std::string name = "dxxxB" + std::to_string(number);
    const int board = dx_open(name.c_str(), 0);
    if (board == -1) {
      // A failed open gives no handle to ask, so the error is read from SRL_DEVICE.
      EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), EDX_SIM_BADDEV) << name;
      found.missing.push_back(name);
      continue;
    }
    ++found.opened;
    SRLDEVICEINFO channels[4] = {};
    // Passed in as the room in channels, 4 entries; the call gets its address to report back
    // through it.
    int count = 4;
    EXPECT_EQ(SRLGetSubDevicesOnVirtualBoard(name.c_str(), &count, channels), 0) << name;
    const int channel = dx_open(channels[0].szDevName, 0);
    EXPECT_GT(channel, 0) << channels[0].szDevName << ": a CSP channel opens as a voice channel";
    FEATURE_TABLE features{};
    EXPECT_EQ(dx_getfeaturelist(channel, &features), 0) << channels[0].szDevName;
    if ((features.ft_e2p_brd_cfg & FT_CSP) != 0) ++found.csp;
    // Both handles are closed on each round, because the next configure would be refused while any
    // device is open.
    EXPECT_EQ(dx_close(channel), 0);
    EXPECT_EQ(dx_close(board), 0);
  }
  return found;
}

}  // namespace

TEST_F(InventoryTest, AFileNamesBoardsInOrderOfKind) {
  Inventory inventory;
  std::string error;
  ASSERT_TRUE(parseInventory("# two boards\n"
                             "board dm3 DM3 SIM-A\n"
                             "  span isdn e1 slot=10   # thirty B channels\n"
                             "  voice boards=2 slot=500\n"
                             "board springware Springware SIM-B\n"
                             "  analog slot=700\n"
                             "  fax channels=2\n"
                             "  station\n",
                             inventory, error))
      << error;
  // Counts the "board" lines only: "voice boards=2" adds virtual boards inside the first one.
  ASSERT_EQ(inventory.boards.size(), 2u);
  ASSERT_TRUE(configure(inventory));
  // Voice numbers run on across the boards: the DM3 board has dxxxB1 and dxxxB2, so the Springware
  // analog lines start at dxxxB3. An E1 span gives 30 time slots, so dtiB1T31 does not exist.
  for (const char* name : {"brdB1", "brdB2", "dtiB1T30", "dxxxB2C4", "dxxxB3C1", "faxB1C2", "msiB1C4"})
    EXPECT_TRUE(device(name).exists()) << name;
  EXPECT_FALSE(device("dtiB1T31").exists());
  const int voice = dx_open("dxxxB2C4", 0);
  long slot = -1;
  SC_TSINFO slots{1, &slot};
  ASSERT_EQ(dx_getxmitslot(voice, &slots), 0);
  // Slots are dealt out in channel order from slot=500. With four channels a board, dxxxB2C4 is
  // the eighth: 500 + 4 + 3 = 507.
  EXPECT_EQ(slot, 507);
  const int opened = voice;
  EXPECT_FALSE(configure(inventory)) << "not while a device is open";
  EXPECT_EQ(dx_close(opened), 0);
}

TEST_F(InventoryTest, BadLinesAreRefusedWithTheirLineAndChangeNothing) {
  // Each text has one error, and the line number in the message counts from 1. An error in an
  // option is reported on the line holding it, not on its board's line.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "no board"},
      {"span isdn e1", "line 1: \"span\" before any board"},
      {"board dm3 DM3 X\nspan isdn j1", "line 2: expected \"span isdn|cas t1|e1 [slot=<n>] [blocked=0|1]\""},
      {"board dm3 DM3 X\nspan isdn t1 blocked=2", "line 2: expected \"span isdn|cas t1|e1 [slot=<n>] [blocked=0|1]\""},
      {"board dm3 DM3 X\nvoice slot=4096", "line 2: slot beyond the bus"},
      {"board dm3 DM3 X\nvoice slot=-1", "line 2: bad number in \"slot=-1\""},
      {"board dm3 DM3 X\nvoice slot=1 slot=2", "line 2: \"slot\" given twice"},
      {"board dm3 DM3 X\nvoice boards=0", "line 2: boards must be 1 to 64"},
      {"board dm3 DM3 X\nanalog boards=2", "line 2: expected \"analog [slot=<n>] [xmiterror=<n>]\""},
      {"board dm3 DM3 X\nanalog skip=1", "line 2: expected \"analog [slot=<n>] [xmiterror=<n>]\""},
      {"board dm3 DM3 X\nvoice skip=65", "line 2: skip must be 0 to 64"},
      {"board sw DM3 X", "line 1: unknown family \"sw\""},
      {"board dm3 DM3 X\nmodem", "line 2: unknown kind \"modem\""},
      {"delay dtiB1T*\nboard dm3 DM3 X", "line 1: expected \"delay <device pattern> <ms, 0 to 600000>\""},
      {"board dm3 DM3 X\ndelay dtiB1T* 600001", "line 2: expected \"delay <device pattern> <ms, 0 to 600000>\""},
  };
  // Starts with one board so that a refusal can be seen to leave the inventory alone. A parser
  // that cleared it first would leave 0 boards for the empty text.
  Inventory kept;
  kept.boards.resize(1);
  for (const auto& c : cases) {
    std::string error;
    Inventory inventory = kept;
    EXPECT_FALSE(parseInventory(c.text, inventory, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(inventory.boards.size(), 1u);
  }
}

TEST_F(InventoryTest, ADelayLineDelaysTheCompletionsOfItsDevices) {
  Inventory inventory;
  std::string error;
  // A delay line may stand before the first board, unlike "span", because it names a device
  // pattern and belongs to no board.
  ASSERT_TRUE(parseInventory("delay dxxxB1C* 40\nboard dm3 DM3 X\nvoice slot=100\n", inventory, error)) << error;
  EXPECT_EQ(inventory.delays, (std::vector<std::pair<std::string, int64_t>>{{"dxxxB1C*", 40}}));
  ASSERT_TRUE(configure(inventory));
  qsim::Commands& commands = qsim::Simulation::instance().commands();
  // Laid over the pattern from the file: dxxxB1C2 now matches both and takes the later 20 ms,
  // while its neighbours match only dxxxB1C* and keep 40. The refused commands that follow leave
  // this as it is.
  EXPECT_EQ(commands.execute("dlg delay dxxxB1C2 20").render(), "ok pattern=dxxxB1C2 ms=20\n");
  EXPECT_EQ(commands.execute("dlg delay dxxxB1C2").render(),
            "err dlg delay takes a device pattern and 0 to 600000 ms\n");
  EXPECT_EQ(commands.execute("dlg delay dxxxB1C2 x").render(), "err the delay takes a number\n");
  EXPECT_EQ(commands.execute("dlg delay dxxxB1C2 -1").render(),
            "err dlg delay takes a device pattern and 0 to 600000 ms\n");
  // The last pattern set that matches a device gives its delay.
  const struct {
    const char* device;
    int64_t ms;
  } cases[] = {{"dxxxB1C1", 40}, {"dxxxB1C2", 20}, {"dxxxB1C3", 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const int voice = dx_open(c.device, 0);
    const int64_t asked = now();
    ASSERT_EQ(dx_sethook(voice, DX_OFFHOOK, EV_ASYNC), 0);
    EXPECT_FALSE(queuedEvent()) << "not before the delay";
    // Stops 1 ms short of the delay, then moves the last one, so a completion that is early or
    // late by a single millisecond fails.
    advance(c.ms - 1);
    EXPECT_FALSE(queuedEvent());
    advance(1);
    const std::optional<VoiceEvent> done = queuedEvent();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->type, TDX_SETHOOK);
    EXPECT_EQ(now() - asked, c.ms);
    EXPECT_EQ(dx_close(voice), 0);
  }
  EXPECT_TRUE(commands.execute("dlg delay dxxxB1C* 0").ok);
  // The clock is not moved here: with no delay the completion must be queued by the time
  // dx_sethook returns.
  const int voice = dx_open("dxxxB1C1", 0);
  ASSERT_EQ(dx_sethook(voice, DX_ONHOOK, EV_ASYNC), 0);
  EXPECT_TRUE(queuedEvent()) << "a delay of 0 ends the pattern's";
  EXPECT_EQ(dx_close(voice), 0);
}

TEST_F(InventoryTest, TheDefaultIsTheReleasesOwn) {
  // The outer boards are the inventory's entries, and the inner boards are the virtual boards that
  // each entry holds.
  const Inventory inventory = defaultInventory();
  if (isHmp()) {
    ASSERT_EQ(inventory.boards.size(), 1u);
    EXPECT_EQ(inventory.boards[0].family, BoardFamily::Dm3);
    EXPECT_EQ(inventory.boards[0].boards[0].protocol, "ISDN");
  } else {
    ASSERT_EQ(inventory.boards.size(), 3u);
    EXPECT_EQ(inventory.boards[0].boards[0].protocol, "CAS");
    EXPECT_EQ(inventory.boards[1].boards[0].protocol, "ISDN");
    EXPECT_EQ(inventory.boards[2].boards[0].kind, BoardKind::Analog);
  }
}


TEST_F(InventoryTest, ABlockedSpanOpensItsLinesBlocked) {
  Inventory inventory;
  std::string error;
  // The spans become dtiB1 and dtiB2 in the order of their lines. The second gives no blocked
  // option and so shows the default, unblocked.
  ASSERT_TRUE(parseInventory("board dm3 DM3 X\nspan isdn t1 blocked=1\nspan isdn t1", inventory, error)) << error;
  ASSERT_TRUE(configure(inventory));
  for (const auto& [name, event] : {std::pair{":N_dtiB1T1", GCEV_BLOCKED}, std::pair{":N_dtiB2T1", GCEV_UNBLOCKED}}) {
    LINEDEV line = 0;
    ASSERT_EQ(gc_OpenEx(&line, name, EV_ASYNC, nullptr), 0);
    // The open's completion comes first and the line's state after it, so the two events must be
    // taken in this order.
    EXPECT_EQ(nextEvent().evttype, GCEV_OPENEX);
    EXPECT_EQ(nextEvent().evttype, event) << name;
  }
}

TEST_F(InventoryTest, TheControlSocketShowsDevicesAndArmsFaults) {
  qsim::Commands& commands = qsim::Simulation::instance().commands();
  const int voice = dx_open("dxxxB1C1", 0);
  EXPECT_EQ(commands.execute("dlg device dxxxB1C1").render(), "ok name=dxxxB1C1 opens=1 closes=0 listening=-\n");
  EXPECT_EQ(commands.execute("dlg device dxxxB99C1").render(), "err no device dxxxB99C1\n");
  EXPECT_EQ(commands.execute("dlg fail dx_listen error=x").render(), "err error takes a number\n");
  // Armed for one function on one device and used up by the first matching call. The number comes
  // back as the device's last error, EDX_SIM_BUSY.
  EXPECT_TRUE(commands.execute("dlg fail dx_listen error=9101 device=dxxxB1C1").ok);
  long slot = 9;
  SC_TSINFO slots{1, &slot};
  EXPECT_EQ(dx_listen(voice, &slots), -1);
  EXPECT_EQ(ATDV_LASTERR(voice), EDX_SIM_BUSY);
  EXPECT_EQ(dx_listen(voice, &slots), 0) << "armed once";
  EXPECT_EQ(dx_unlisten(voice), 0);
  EXPECT_EQ(dx_close(voice), 0);
  // Compares only the start of the text, as rfind with position 0 matches nowhere else. With the
  // voice closed no handle is left open.
  EXPECT_EQ(commands.execute("dlg counters").text.rfind("handles=0 ", 0), 0u);
}

TEST_F(InventoryTest, CspBoardsAndGapsInTheNumbersAreWhatTheCheckerCounts) {
  // DM3 voice boards have CSP unless csp=0, Springware ones only with csp=1. In the last case the
  // DM3 board is dxxxB1, skip=1 passes over dxxxB2, and the Springware boards become dxxxB3 and
  // dxxxB4: 3 boards, 1 with CSP, dxxxB2 missing.
  const struct {
    const char* name;
    const char* text;
    int boards, csp;
    std::vector<std::string> missing;
  } cases[] = {
      {"every board CSP-enabled", "board dm3 DM3 A\nvoice boards=2\nboard springware Springware B\nvoice csp=1\n", 3, 3,
       {}},
      {"none", "board springware Springware A\nvoice boards=2\nboard dm3 DM3 B\nvoice csp=0\n", 3, 0, {}},
      {"a mix with a gap", "board dm3 DM3 A\nvoice\nboard springware Springware B\nvoice boards=2 skip=1\n", 3, 1,
       {"dxxxB2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inventory inventory;
    std::string error;
    ASSERT_TRUE(parseInventory(c.text, inventory, error)) << error;
    ASSERT_TRUE(configure(inventory));
    const CheckerCount found = countLikeTheChecker();
    EXPECT_EQ(found.boards, c.boards);
    EXPECT_EQ(found.opened, c.boards);
    EXPECT_EQ(found.csp, c.csp);
    EXPECT_EQ(found.missing, c.missing);
  }
}

TEST_F(InventoryTest, TheBoardCountAndTheStartTakeArmedFaults) {
  qsim::Commands& commands = qsim::Simulation::instance().commands();
  ASSERT_TRUE(commands.execute("dlg fail sr_getboardcnt error=" + std::to_string(ESR_SIM_BADPARM)).ok);
  // A value no count can have, so an output left untouched by the failure can be told from a count
  // of 0.
  int count = -7;
  EXPECT_EQ(sr_getboardcnt("Voice", &count), -1);
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), ESR_SIM_BADPARM);
  EXPECT_EQ(count, -7) << "nothing counted";
  EXPECT_EQ(sr_getboardcnt("Voice", &count), 0) << "armed once";
  EXPECT_GT(count, 0);

  // A start refused: the texts a checker prints of it.
  ASSERT_EQ(gc_Stop(), 0);
  // gc_Start must be stopped first to be called afresh, and the fault holds for one call, so the
  // last start succeeds and leaves the library running.
  fail("gc_Start", {.error = EGC_ILLSTATE});
  EXPECT_EQ(gc_Start(nullptr), GC_ERROR);
  GC_INFO info{};
  ASSERT_EQ(gc_ErrorInfo(&info), 0);
  EXPECT_EQ(info.gcValue, EGC_ILLSTATE);
  EXPECT_STREQ(info.gcMsg, "EGC_ILLSTATE: error 146");
  EXPECT_STREQ(info.ccLibName, "GC_NO_CCLIB");
  EXPECT_STREQ(info.ccMsg, "");
  EXPECT_EQ(gc_Start(nullptr), 0);
}

// What a process set up by the environment finds at its start.
void startAndCount() {
  const int started = gc_Start(nullptr);
  GC_INFO info{};
  gc_ErrorInfo(&info);
  // Stays -1 if the count is never written, which keeps that case apart from the 0 boards that the
  // parent expects.
  int count = -1;
  sr_getboardcnt("Voice", &count);
  std::printf("gc_Start=%d error=%d\nboards=%d\n", started, info.gcValue, count);
  if (started == 0) gc_Stop();
}

// A checker's scenario: the boards and the armed fault come from the files
// of the scenario's folder, in a process of its own.
void checkTheBoardsAsTheChecker() {
  reset();
  std::printf("gc_Start=%d\n", gc_Start(nullptr));
  int count = 0;
  std::printf("sr_getboardcnt=%d error=%ld\n", sr_getboardcnt("Voice", &count), ATDV_LASTERR(SRL_DEVICE));
  // The script's fault was spent on the count above, so the count that this makes again succeeds
  // and the walk can go on.
  const CheckerCount found = countLikeTheChecker();
  std::printf("boards=%d opened=%d csp=%d missing=%s\n", found.boards, found.opened, found.csp,
              found.missing.empty() ? "-" : found.missing[0].c_str());
  gc_Stop();
}

// A process must not run on boards it was not given, and a checker must be
// able to say why: no board, gc_Start fails, the reason is logged.
TEST(InventoryScenario, ABadFileNamedByTheEnvironmentGivesNoBoardAndItsError) {
  Quorvel::Testing::TempDir dir;
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // child starts.
  std::ofstream(dir.file("inventory.txt")) << "board dm3 DM3 A\nvoice csp=banana\n";
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {{"/nonexistent/inventory", "/nonexistent/inventory: cannot be read"},
                        {dir.file("inventory.txt"), dir.file("inventory.txt") + ": line 2: "}};
  // One process reads each file in turn, as a reset makes it read the environment again.
  const auto child = Quorvel::Testing::runInChild(
      [&] {
        // The child is started with the first path and sets it once more here, so both cases take
        // the same way through reset.
        for (const Case& c : cases) {
          setenv("QUORVEL_DLGSIM_INVENTORY", c.path.c_str(), 1);
          reset();
          startAndCount();
        }
      },
      {{"QUORVEL_DLGSIM_INVENTORY", cases[0].path}});
  ASSERT_TRUE(child.exited) << child.output;
  EXPECT_EQ(child.exitCode, 0) << child.output;
  // Both files must give the same two lines, so the block is looked for twice in a row. A start
  // that succeeded on either file would break it.
  const std::string refused = "gc_Start=-1 error=" + std::to_string(EGC_SIM_CONTROL) + "\nboards=0\n";
  EXPECT_NE(child.output.find(refused + refused), std::string::npos) << child.output;
  for (const Case& c : cases) {
    EXPECT_NE(child.output.find("QUORVEL_DLGSIM_INVENTORY: " + c.why), std::string::npos) << child.output;
  }
}

TEST(InventoryScenario, AScenariosFolderSetsUpItsProcessAndArmsItsFault) {
  Quorvel::Testing::TempDir dir;
  std::ofstream(dir.file("inventory.txt")) << "board dm3 DM3 A\nvoice\nboard springware Springware B\nvoice skip=1\n";
  std::ofstream(dir.file("script.txt")) << "dlg fail sr_getboardcnt error=" << ESR_SIM_BADPARM << "\n";
  // The variables are given to the child alone. It should find dxxxB1 with CSP, a gap at dxxxB2
  // from skip=1, and dxxxB3 without CSP: 2 boards, both opened, 1 with CSP.
  const auto child = Quorvel::Testing::runInChild(
      checkTheBoardsAsTheChecker,
      {{"QUORVEL_DLGSIM_INVENTORY", dir.file("inventory.txt")}, {"QUORVEL_SIM_SCRIPT", dir.file("script.txt")}});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("gc_Start=0\nsr_getboardcnt=-1 error=" + std::to_string(ESR_SIM_BADPARM) +
                              "\nboards=2 opened=2 csp=1 missing=dxxxB2\n"),
            std::string::npos)
      << child.output;
}
