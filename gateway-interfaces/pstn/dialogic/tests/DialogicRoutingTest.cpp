// Connecting a voice channel and a network time slot over the simulated
// CT bus, in both modes, and every way a route fails.
#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/dt.h>
#include <dlgsim/dx.h>
#include <dlgsim/gc.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quorvel-testing/CapturingAppender.h>

#include "sctools.h"

namespace Quorvel {
namespace {

const bool kRoutingSimEnvironment = [] {
  // The last argument 0 keeps a value that the environment already has, so a clock chosen from
  // outside wins over manual.
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  return true;
}();

class DialogicRoutingTest : public ::testing::Test {
protected:
  // The order matters: the board must be configured before the opens can find their devices, and
  // the journal position is taken last so that calls made here do not count for a test.
  void SetUp() override {
    ASSERT_TRUE(kRoutingSimEnvironment);
    qsim::dlg::reset();
    qsim::dlg::Inventory inventory;
    std::string error;
    // dtiB1T1 sends on slot 0 and dxxxB1C1 on slot 100. The second voice entry carries xmiterror
    // and supplies dxxxB2C1, whose transmit slot cannot be read.
    ASSERT_TRUE(qsim::dlg::parseInventory(
        "board dm3 DM3 SIM\nspan isdn e1 slot=0\nvoice boards=1 slot=100\nvoice slot=200 xmiterror=102\n"
        "fax channels=1 slot=300\nstation channels=1 slot=400\n",
        inventory, error))
        << error;
    ASSERT_TRUE(qsim::dlg::configure(inventory));
    m_log = std::make_unique<Testing::LogCapture>("quorvel.pstn.dialogic.nr_scroute", TRACE);
    m_voice = dx_open("dxxxB1C1", 0);
    m_network = dt_open("dtiB1T1", 0);
    ASSERT_GT(m_voice, 0);
    ASSERT_GT(m_network, 0);
    m_start = qsim::dlg::journal().lastSequence();
  }

  // The handles are closed while their board still exists; the reset that discards the
  // configuration comes last.
  void TearDown() override {
    dx_close(m_voice);
    dt_close(m_network);
    m_log.reset();
    qsim::dlg::reset();
  }

  // Looks through at most the latest 10000 journal entries of one board function and adds up those
  // newer than m_start. Setting m_start to the last sequence number again starts a new count.
  std::size_t calls(const std::string& function) const {
    std::size_t n = 0;
    for (const auto& entry : qsim::dlg::journal().latest(10000, function)) n += entry.sequence > m_start;
    return n;
  }
  static std::optional<long> listening(const char* device) { return qsim::dlg::device(device).listening(); }
  // One call's outcome: the result, who hears which slot, the one error line.
  struct Outcome {
    const char* what;
    unsigned short kind1;
    unsigned short kind2;
    unsigned char mode;
    int result;
    // Slot 0 is a real slot, the line's, so hearing nothing is an empty optional and not 0.
    std::optional<long> voiceHears;
    std::optional<long> networkHears;
    const char* error;  // how the TRACE line starts; null: no line
  };
  // The slots are read from the simulated devices, not inferred from the result, so a -1 that
  // still left a route in place is told apart from one that did not.
  void expectOutcome(const Outcome& expected, int result) const {
    EXPECT_EQ(result, expected.result);
    EXPECT_EQ(listening("dxxxB1C1"), expected.voiceHears);
    EXPECT_EQ(listening("dtiB1T1"), expected.networkHears);
    expectError(expected.error);
  }
  void expectError(const char* start) const {
    const std::vector<std::string> lines = m_log->messages(TRACE);
    if (start == nullptr) {
      EXPECT_TRUE(lines.empty());
      return;
    }
    // Ends the helper before lines[0] is read from an empty list. Only the start of the line is
    // compared, because the rest is the error text that follows it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(start, 0), 0u) << lines[0];
  }

  std::unique_ptr<Testing::LogCapture> m_log;
  int m_voice = 0;
  int m_network = 0;
  uint64_t m_start = 0;
};

// The second device listens to the first one's transmit slot, and full duplex adds the way back.
// With voice first and the line second, the line hears 100 in both modes, while the voice channel
// hears 0 in full duplex alone.
TEST_F(DialogicRoutingTest, Route) {
  const Outcome cases[] = {
      {"full duplex", SC_VOX, SC_DTI, SC_FULLDUP, 0, 0, 100, nullptr},
      {"half duplex", SC_VOX, SC_DTI, SC_HALFDUP, 0, std::nullopt, 100, nullptr},
      {"any other mode is full duplex", SC_VOX, SC_DTI, 2, 0, 0, 100, nullptr},
      {"bad first kind", 0, SC_DTI, SC_FULLDUP, -1, std::nullopt, std::nullopt,
       "nr_scroute: dxxxB1C1: ERROR: Invalid 1st device type\n"},
      {"bad second kind", SC_VOX, 6, SC_FULLDUP, -1, std::nullopt, std::nullopt,
       "nr_scroute: dtiB1T1: ERROR: Invalid 2nd device type\n"},
      {"the analog kind of first device", SC_LSI, SC_DTI, SC_HALFDUP, 0, std::nullopt, 100, nullptr},
      {"the network device is no voice channel", SC_VOX, SC_VOX, SC_HALFDUP, -1, std::nullopt, std::nullopt,
       "nr_scroute: dtiB1T1: Cannot dx_listen 100 ERROR: "},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    m_start = qsim::dlg::journal().lastSequence();
    // The route is made while the arguments are evaluated, so the devices are read after it. The
    // listen count that follows expects 1 + 1 = 2 for a full-duplex case, 0 + 1 = 1 for half
    // duplex and 0 for a failing one.
    expectOutcome(c, nr_scroute(m_voice, c.kind1, m_network, c.kind2, c.mode));
    // One listen for each device that hears: no call beyond the mode's.
    EXPECT_EQ(calls("dx_listen") + calls("dt_listen"), c.voiceHears.has_value() + c.networkHears.has_value());
    dx_unlisten(m_voice);
    dt_unlisten(m_network);
  }
}

TEST_F(DialogicRoutingTest, FailedTransmitSlotStopsTheRoute) {
  const int broken = dx_open("dxxxB2C1", 0);
  ASSERT_GT(broken, 0);
  // As first device dxxxB2C1 is asked for its slot before anything listens, so the line stays
  // unconnected.
  EXPECT_EQ(nr_scroute(broken, SC_VOX, m_network, SC_DTI, SC_FULLDUP), -1);
  EXPECT_EQ(listening("dtiB1T1"), std::nullopt);
  expectError("nr_scroute: dxxxB2C1: dx_getxmitslot ERROR: ");
  // In full duplex the second half fails after the first stays made.
  m_log->clear();
  // With the line first, dxxxB2C1 already listens to slot 0 when the way back asks for its own
  // slot and fails. A result of -1 therefore does not mean that nothing was connected.
  EXPECT_EQ(nr_scroute(m_network, SC_DTI, broken, SC_VOX, SC_FULLDUP), -1);
  EXPECT_EQ(listening("dxxxB2C1"), 0);
  expectError("nr_scroute: dxxxB2C1: dx_getxmitslot ERROR: ");
  // The failed route is not undone by nr_scroute, so the half that was made is taken down by hand.
  dx_unlisten(broken);
  dx_close(broken);
}

TEST_F(DialogicRoutingTest, Unroute) {
  // From a full-duplex route; what each device still hears afterwards.
  const Outcome cases[] = {
      {"full duplex", SC_VOX, SC_DTI, SC_FULLDUP, 0, std::nullopt, std::nullopt, nullptr},
      {"half duplex stops the second only", SC_VOX, SC_DTI, SC_HALFDUP, 0, 0, std::nullopt, nullptr},
      {"bad second kind still frees the first", SC_VOX, 0, SC_FULLDUP, -1, std::nullopt, 100,
       "nr_scunroute: dtiB1T1: ERROR: Invalid 2nd device type\n"},
      {"bad first kind", 7, SC_DTI, SC_FULLDUP, -1, 0, std::nullopt,
       "nr_scunroute: dxxxB1C1: ERROR: Invalid 1st device type\n"},
      {"an unlisten that fails goes on", SC_VOX, SC_LSI, 3, -1, std::nullopt, 100,
       "nr_scunroute: dtiB1T1: ag_unlisten ERROR: "},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with the voice channel hearing 0 and the line hearing 100. A value left in
    // the table's last columns is thus a listen that the unroute did not stop: with the bad first
    // kind 7, the voice channel keeps 0 while the line is still freed.
    ASSERT_EQ(nr_scroute(m_voice, SC_VOX, m_network, SC_DTI, SC_FULLDUP), 0);
    m_log->clear();
    expectOutcome(c, nr_scunroute(m_voice, c.kind1, m_network, c.kind2, c.mode));
    dx_unlisten(m_voice);
    dt_unlisten(m_network);
  }
}

TEST_F(DialogicRoutingTest, FaxAndStationKinds) {
  const int fax = dx_open("faxB1C1", 0);
  const int station = dx_open("msiB1C1", 0);
  ASSERT_GT(fax, 0);
  ASSERT_GT(station, 0);
  // Lets the table name devices as text, which serves both the handle lookup and the listening
  // check.
  const std::map<std::string, int> handles = {
      {"dxxxB1C1", m_voice}, {"dtiB1T1", m_network}, {"faxB1C1", fax}, {"msiB1C1", station}};
  // Routed first, then unrouted the same way, after which neither hears.
  const struct {
    const char* what;
    const char* first;
    unsigned short kind1;
    const char* second;
    unsigned short kind2;
    unsigned char mode;
    int routed;
    std::optional<long> firstHears;
    std::optional<long> secondHears;
    const char* routeError;
    int unrouted;
    const char* unrouteError;
  } cases[] = {
      {"voice and fax", "dxxxB1C1", SC_VOX, "faxB1C1", SC_FAX, SC_FULLDUP, 0, 300, 100, nullptr, 0, nullptr},
      {"the station hears the line", "dtiB1T1", SC_DTI, "msiB1C1", SC_MSI, SC_HALFDUP, 0, std::nullopt, 0, nullptr, 0,
       nullptr},
      {"fax and station", "faxB1C1", SC_FAX, "msiB1C1", SC_MSI, SC_FULLDUP, 0, 400, 300, nullptr, 0, nullptr},
      {"a station is no fax channel", "msiB1C1", SC_FAX, "dtiB1T1", SC_DTI, SC_FULLDUP, -1, std::nullopt, std::nullopt,
       "nr_scroute: msiB1C1: fx_getxmitslot ERROR: ", -1, "nr_scunroute: msiB1C1: fx_unlisten ERROR: "},
      {"a fax channel is no station", "dxxxB1C1", SC_VOX, "faxB1C1", SC_MSI, SC_FULLDUP, -1, std::nullopt,
       std::nullopt, "nr_scroute: faxB1C1: Cannot ms_listen 100 ERROR: ", -1,
       "nr_scunroute: faxB1C1: ms_unlisten ERROR: "},
      {"a voice channel is no fax channel", "faxB1C1", SC_FAX, "dxxxB1C1", SC_FAX, SC_FULLDUP, -1, std::nullopt,
       std::nullopt, "nr_scroute: dxxxB1C1: Cannot fx_listen 300 ERROR: ", -1,
       "nr_scunroute: dxxxB1C1: fx_unlisten ERROR: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int first = handles.at(c.first);
    const int second = handles.at(c.second);
    m_log->clear();
    EXPECT_EQ(nr_scroute(first, c.kind1, second, c.kind2, c.mode), c.routed);
    EXPECT_EQ(listening(c.first), c.firstHears);
    EXPECT_EQ(listening(c.second), c.secondHears);
    expectError(c.routeError);
    m_log->clear();
    // Runs after a failed route too. The wrong kind then picks an unlisten function that the
    // device refuses, so the result is -1 although neither device was listening.
    EXPECT_EQ(nr_scunroute(first, c.kind1, second, c.kind2, c.mode), c.unrouted);
    EXPECT_EQ(listening(c.first), std::nullopt);
    EXPECT_EQ(listening(c.second), std::nullopt);
    expectError(c.unrouteError);
  }
  dx_close(fax);
  dx_close(station);
}

// A text that is too long is replaced as a whole, final newline included, and not cut short: 5001
// characters become three question marks, while 11 characters pass unchanged.
TEST_F(DialogicRoutingTest, OverlongErrorTextIsReplaced) {
  reportRouteError("%s\n", std::string(5000, 'x').c_str());
  reportRouteError("%s\n", std::string(10, 'x').c_str());
  EXPECT_EQ(m_log->messages(TRACE), (std::vector<std::string>{"???", "xxxxxxxxxx\n"}));
}

}  // namespace
}  // namespace Quorvel
