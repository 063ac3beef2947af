#include "DlgSimTestSupport.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

class InventoryTest : public DlgSimTest {};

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
  ASSERT_EQ(inventory.boards.size(), 2u);
  ASSERT_TRUE(configure(inventory));
  for (const char* name : {"brdB1", "brdB2", "dtiB1T30", "dxxxB2C4", "dxxxB3C1", "faxB1C2", "msiB1C4"})
    EXPECT_TRUE(device(name).exists()) << name;
  EXPECT_FALSE(device("dtiB1T31").exists());
  const int voice = dx_open("dxxxB2C4", 0);
  long slot = -1;
  SC_TSINFO slots{1, &slot};
  ASSERT_EQ(dx_getxmitslot(voice, &slots), 0);
  EXPECT_EQ(slot, 507);
  const int opened = voice;
  EXPECT_FALSE(configure(inventory)) << "not while a device is open";
  EXPECT_EQ(dx_close(opened), 0);
}

TEST_F(InventoryTest, BadLinesAreRefusedWithTheirLineAndChangeNothing) {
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
      {"board sw DM3 X", "line 1: unknown family \"sw\""},
      {"board dm3 DM3 X\nmodem", "line 2: unknown kind \"modem\""},
      {"delay dtiB1T*\nboard dm3 DM3 X", "line 1: expected \"delay <device pattern> <ms, 0 to 600000>\""},
      {"board dm3 DM3 X\ndelay dtiB1T* 600001", "line 2: expected \"delay <device pattern> <ms, 0 to 600000>\""},
  };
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
  ASSERT_TRUE(parseInventory("delay dxxxB1C* 40\nboard dm3 DM3 X\nvoice slot=100\n", inventory, error)) << error;
  EXPECT_EQ(inventory.delays, (std::vector<std::pair<std::string, int64_t>>{{"dxxxB1C*", 40}}));
  ASSERT_TRUE(configure(inventory));
  qsim::Commands& commands = qsim::Simulation::instance().commands();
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
  const int voice = dx_open("dxxxB1C1", 0);
  ASSERT_EQ(dx_sethook(voice, DX_ONHOOK, EV_ASYNC), 0);
  EXPECT_TRUE(queuedEvent()) << "a delay of 0 ends the pattern's";
  EXPECT_EQ(dx_close(voice), 0);
}

TEST_F(InventoryTest, TheDefaultIsTheReleasesOwn) {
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

TEST(InventoryEnvironmentDeathTest, ABadFileNamedByTheEnvironmentStopsTheProcessWithItsError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setenv("QUORVEL_DLGSIM_INVENTORY", "/nonexistent/inventory", 1);
        reset();
      },
      "QUORVEL_DLGSIM_INVENTORY: /nonexistent/inventory: cannot be read");
}

TEST_F(InventoryTest, ABlockedSpanOpensItsLinesBlocked) {
  Inventory inventory;
  std::string error;
  ASSERT_TRUE(parseInventory("board dm3 DM3 X\nspan isdn t1 blocked=1\nspan isdn t1", inventory, error)) << error;
  ASSERT_TRUE(configure(inventory));
  for (const auto& [name, event] : {std::pair{":N_dtiB1T1", GCEV_BLOCKED}, std::pair{":N_dtiB2T1", GCEV_UNBLOCKED}}) {
    LINEDEV line = 0;
    ASSERT_EQ(gc_OpenEx(&line, name, EV_ASYNC, nullptr), 0);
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
  EXPECT_TRUE(commands.execute("dlg fail dx_listen error=9101 device=dxxxB1C1").ok);
  long slot = 9;
  SC_TSINFO slots{1, &slot};
  EXPECT_EQ(dx_listen(voice, &slots), -1);
  EXPECT_EQ(ATDV_LASTERR(voice), EDX_SIM_BUSY);
  EXPECT_EQ(dx_listen(voice, &slots), 0) << "armed once";
  EXPECT_EQ(dx_unlisten(voice), 0);
  EXPECT_EQ(dx_close(voice), 0);
  EXPECT_EQ(commands.execute("dlg counters").text.rfind("handles=0 ", 0), 0u);
}
