// The plug-in's start over resources documents written to a temporary
// folder: the channels and groups the device groups become, in their hunting
// order, and each refusal of a document with its ERROR.
#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/gc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/TrieConfiguration>
#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/TempDir.h>

#include <registry/RegistryStore.h>

#include "DialogicChannelLineFixture.h"
#include "DialogicGatewayNetIf.h"
#include "TaskTestSupport.h"

namespace Quorvel::Testing {
namespace {

// The plug-in's network interface, with what operators see of its channels.
class StatusNetIf : public DialogicGatewayNetIf {
public:
  using DialogicGatewayNetIf::DialogicGatewayNetIf;
  using PSTNGatewayNetIfImpl::getChannelStatus;
  // Gives the object as its PSTNGatewayNetIf base, through which the fixture starts it, stops it
  // and waits for its end.
  PSTNGatewayNetIf& task() { return *this; }
};

// Writes a resources document, starts the plug-in on it and reads the result from the channel
// status and the log. SetUp() and TearDown() are also called by hand in tests with several cases,
// to give each one a newly configured simulation and a new network interface.
class DialogicChannelCreationTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(configureSimulation("board dm3 DM3 SIM\nspan isdn e1 slot=0\nspan isdn e1 slot=32\n"
                                    "voice slot=100 csp=0\n"));
  }
  // The plug-in is stopped and waited for before it is destroyed, and the simulation is reset last
  // because the channels use it until then. A second call, such as the framework's own after a
  // loop, finds no network interface and just resets the simulation.
  void TearDown() override {
    if (m_netIf) {
      m_netIf->task().stop();
      EXPECT_TRUE(waitUntilDoneWithinBound(m_netIf->task()));
      m_netIf.reset();
    }
    qsim::dlg::reset();
  }
  // Starts the plug-in on the call_control's children; true when its
  // channels were handed to the network interface.
  bool start(const std::string& callControl, bool monitoring = false) {
    const std::string path = m_dir.file("pstn-resources.xml");
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the plug-in opens it.
    std::ofstream(path) << "<routing_rules><resource_group name=\"pstn\"><call_control provider=\"dialogic\">"
                        << callControl << "</call_control></resource_group></routing_rules>";
    return startOn(path, monitoring);
  }
  bool startOn(const std::string& path, bool monitoring) {
    // All keys are set before the object is wrapped in a handle to its read-only type.
    auto* config = new TrieConfiguration;
    config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_DUMMY_MEDIA_LIB);
    config->setStringParameter("quorvel.pstn.resourcesFile", path.c_str());
    config->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
    config->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "doduredov");
    config->setIntParameter("quorvel.media.inmemory.readFrameSize", 160);
    config->setIntParameter("quorvel.media.inmemory.writeFrameSize", 160);
    config->setBoolParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring", monitoring);
    config->setIntParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring.autoActivationTimeoutSec", 10);
    config->setIntParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring.initialDelaySec", 60);
    // The channels' own keys.
    config->setBoolParameter("quorvel.pstn.dialogic.overrideCauseCode", false);
    config->setBoolParameter("quorvel.pstn.cpa.delayedHangup", false);
    config->setBoolParameter("quorvel.tsrecorder.client.record.pstn.in", false);
    m_netIf = std::make_unique<StatusNetIf>(TSHandle<ROConfiguration>(config));
    if (!m_netIf->task().start()) return false;
    // Creation runs after start() has returned, so its outcome is awaited in the log. The wait
    // ends on success or failure, and the check for ERROR messages then separates the two. An
    // ERROR left from an earlier case would also give false, so the log has to be cleared between
    // refusals.
    return m_log.waitForAny({{INFO, "Total number of PSTN channel(s) : "},
                             {ERROR, "failed to create telephony board channels"}}) &&
           m_log.messages(ERROR).empty();
  }
  // The display names of the channels, group by group in hunting order.
  std::vector<std::string> channels() {
    // The query waits a limited time; if it fails, the expectation is recorded and the names
    // gathered so far are returned.
    PSTNGatewayNetIfImpl::ChannelStatusVector statuses;
    EXPECT_TRUE(m_netIf->getChannelStatus(statuses, ACE_Time_Value(20)));
    std::vector<std::string> names;
    for (const auto& status : statuses) names.push_back(status.name);
    return names;
  }
  std::size_t logged(LogLevel level, const std::string& part) const {
    std::size_t n = 0;
    // Adds 1 for a message that contains the text, however often the text occurs in it.
    for (const std::string& message : m_log.messages(level)) n += message.find(part) != std::string::npos;
    return n;
  }

  TempDir m_dir;
  // Captures down to DEBUG because several tests count DEBUG lines. It is declared before the
  // network interface and so is destroyed after it.
  LogCapture m_log{"quorvel", DEBUG};
  std::unique_ptr<StatusNetIf> m_netIf;
};

std::string group(const std::string& attributes, const std::string& ranges) {
  return "<device_group " + attributes + ">" + ranges + "</device_group>";
}
// Both ends are included: range(3, 2, 2) is the single channel 2 of board 3, and range(2, 1, 30)
// is a whole span.
std::string range(int board, int start, int end) {
  return "<range board=\"" + std::to_string(board) + "\" start=\"" + std::to_string(start) + "\" end=\"" +
         std::to_string(end) + "\"/>";
}

// The time slots of boards 1 and 2, in the order the scheme tries them.
std::vector<std::string> twoFullSpans(bool reverse) {
  std::vector<std::string> names;
  for (int board = 1; board <= 2; ++board)
    for (int slot = 1; slot <= 30; ++slot) names.push_back("B" + std::to_string(board) + "-T" + std::to_string(slot));
  // Reverses the boards as well as the slots, so the list of 60 runs from B2-T30 down to B1-T1.
  if (reverse) std::reverse(names.begin(), names.end());
  return names;
}

TEST_F(DialogicChannelCreationTest, GroupsInTheirHuntingOrder) {
  // Groups keep their order in the document, while the channels inside a group are sorted whatever
  // the order of its ranges. In the first case "up" lists board 2 first yet starts at B1-T1, and
  // "down" starts at B2-T4. Only "up" names no scheme, hence one default message. The mixed-case
  // type and scheme are accepted.
  const struct {
    std::string callControl;
    std::vector<std::string> order;
    std::size_t defaultSchemes;
  } cases[] = {
      {group("name=\"up\" type=\"digital\" protocol=\"ISDN\"", range(2, 1, 2) + range(1, 1, 2)) +
           group("name=\"down\" type=\"Digital\" protocol=\"ISDN\" outbound_hunting_scheme=\"Reverse Linear\"",
                 range(1, 3, 4) + range(2, 3, 4)),
       {"B1-T1", "B1-T2", "B2-T1", "B2-T2", "B2-T4", "B2-T3", "B1-T4", "B1-T3"},
       1},
      // Two whole spans: linear tries B1-T1 first, reverse linear B2-T30.
      {group("name=\"all\" type=\"digital\" protocol=\"ISDN\" outbound_hunting_scheme=\"linear\"",
             range(2, 1, 30) + range(1, 1, 30)),
       twoFullSpans(false), 0},
      {group("name=\"all\" type=\"digital\" protocol=\"ISDN\" outbound_hunting_scheme=\"reverse linear\"",
             range(1, 1, 30) + range(2, 1, 30)),
       twoFullSpans(true), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callControl);
    // The previous case's TearDown() reset the simulation, so it is configured again here.
    SetUp();
    ASSERT_TRUE(start(c.callControl));
    EXPECT_EQ(channels(), c.order);
    EXPECT_EQ(logged(INFO, "Total number of PSTN channel(s) : " + std::to_string(c.order.size())), 1u);
    EXPECT_EQ(logged(DEBUG, "Instantiating an digital channel"), c.order.size());
    EXPECT_EQ(logged(DEBUG, "Using default linear outbound_hunting_scheme"), c.defaultSchemes);
    TearDown();
    // The counts below are exact, so messages from one case must not reach the next.
    m_log.clear();
  }
}

TEST_F(DialogicChannelCreationTest, NamesOfTheChannelKinds) {
  // The result of start() is not used; the wait for the total of 3 decides whether the channels
  // were created.
  start(group("name=\"a\" type=\"analog\" protocol=\"pdk_na_an_io\"", range(3, 2, 2)) +
        group("name=\"c\" type=\"digital\" protocol=\"isdn\"", range(2, 5, 5)) +
        group("name=\"i\" type=\"digital\" protocol=\"ISDN\" direction=\"IN\"", range(1, 7, 7)));
  ASSERT_TRUE(m_log.waitForCount(INFO, "Total number of PSTN channel(s) : 3", 1));
  // Analog channels are named with a C and digital ones with a T before the channel number.
  EXPECT_EQ(channels(), (std::vector<std::string>{"B3-C2", "B2-T5", "B1-T7"}));
  for (const char* name : {":V_dxxxB3C2:P_pdk_na_an_io", ":N_dtiB2T5:P_isdn", ":N_dtiB1T7:P_ISDN"})
    EXPECT_EQ(logged(DEBUG, std::string("Setting Dialogic channel name to ") + name), 1u) << name;
  // The protocol is compared with its case: "ISDN" gives a digital channel, but the lower-case
  // "isdn" is treated as a CAS protocol. Both spellings are kept as written in the device names
  // above.
  EXPECT_EQ(logged(DEBUG, "Instantiating a CAS channel"), 1u);
  EXPECT_EQ(logged(DEBUG, "Instantiating an analog channel"), 1u);
}

TEST_F(DialogicChannelCreationTest, OneTrunkForEachISDNBoardWhenMonitored) {
  for (const bool monitoring : {true, false}) {
    SCOPED_TRACE(monitoring);
    SetUp();
    // Remembers the last journal entry, so that devices opened by an earlier case are left out.
    const std::uint64_t mark = qsim::dlg::journal().lastSequence();
    // Board 1 appears in both groups, yet it must give one trunk, not one for each group or range.
    ASSERT_TRUE(start(group("name=\"x\" type=\"digital\" protocol=\"ISDN\"", range(1, 1, 2) + range(2, 1, 1)) +
                          group("name=\"y\" type=\"digital\" protocol=\"ISDN\"", range(1, 3, 3)),
                      monitoring));
    std::vector<std::string> trunks;
    // A channel's device name has a T before its slot, as in ":N_dtiB1T7:P_ISDN", while a trunk
    // such as ":N_dtiB1:P_ISDN" has none. The letter is therefore enough to pick out the trunks.
    for (const qsim::JournalEntry& entry : qsim::dlg::journal().latest(10000))
      if (entry.sequence > mark && entry.function == "gc_OpenEx" && entry.field("device").find('T') == std::string::npos)
        trunks.push_back(entry.field("device"));
    const std::vector<std::string> expected =
        monitoring ? std::vector<std::string>{":N_dtiB1:P_ISDN", ":N_dtiB2:P_ISDN"} : std::vector<std::string>{};
    EXPECT_EQ(trunks, expected);
    TearDown();
  }
}

// The build's shipped document on its default inventory: every channel
// opens, is unblocked and rests idle.
TEST_F(DialogicChannelCreationTest, TheShippedResourcesOnTheDefaultInventory) {
  // The voice parameter files of the CAS and analog lines.
  const auto write = [this](const std::string& name, const std::string& text) {
    const std::string path = m_dir.file(name);
    std::ofstream(path) << text;
    return path;
  };
  // The registry values and the files they point to must exist before the plug-in starts.
  const auto store = std::make_shared<registry::RegistryStore>();
  store->setValue("SOFTWARE\\Dialogic\\Configuration", "DLCFGPATH", m_dir.path());
  store->setValue("SOFTWARE\\quorvel\\Gateway", "DialogicDialDXParamsFile", write("dial.dxp", "ca_cnosig 4000\n"));
  store->setValue("SOFTWARE\\quorvel\\Gateway", "DialogicMakeCallDXParamsFile",
                  write("makecall.prm", "ca_cnosig = 4000\n"));
  // One parameter file per protocol, named after it and placed in the folder given as DLCFGPATH.
  for (const char* protocol : {"pdk_us_mf_io", "pdk_na_an_io"})
    write(std::string(protocol) + ".cdp", "[tones]\nall tone_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0\n");
  registry::RegistryStore::setInstance(store);
  // Discards the small inventory that SetUp() configured, so the default one starts from nothing.
  qsim::dlg::reset();
  ASSERT_TRUE(qsim::dlg::configure(qsim::dlg::defaultInventory()));
  ASSERT_TRUE(startOn(QUORVEL_SHIPPED_PSTN_RESOURCES, true));
#if defined(DLGSIM_RELEASE_HMP200)
  const std::size_t total = 60;   // two E1 ISDN spans
#else
  // 24 T1 slots, 30 E1 slots and 4 analog lines make 58.
  const std::size_t total = 58;   // a T1 CAS span, an E1 ISDN span, four analog lines
#endif
  EXPECT_EQ(logged(INFO, "Total number of PSTN channel(s) : " + std::to_string(total)), 1u);
  std::vector<std::string> states;
  // The total is logged before the channels have finished opening, so their states are polled: up
  // to 400 rounds with 50 ms pauses, about 20 seconds plus the time of the queries.
  for (int attempt = 0; attempt < 400; ++attempt) {
    PSTNGatewayNetIfImpl::ChannelStatusVector statuses;
    ASSERT_TRUE(m_netIf->getChannelStatus(statuses, ACE_Time_Value(20)));
    states.clear();
    for (const auto& status : statuses)
      if (status.status != "IDLE") states.push_back(status.name + " " + status.status);
    // The size is checked too, since an incomplete status list could hold no busy channel and end
    // the wait too early.
    if (statuses.size() == total && states.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The streamed part is evaluated when the expectation fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(states.empty()) << states.front();
  EXPECT_TRUE(m_log.messages(ERROR).empty());
  // Stops the plug-in before the registry store it was started with is taken away.
  TearDown();
  registry::RegistryStore::setInstance(nullptr);
}

TEST_F(DialogicChannelCreationTest, NoDeviceGroupGivesNoChannel) {
  // An empty call_control is not an error: the plug-in starts and logs its total, with no channels
  // behind it.
  ASSERT_TRUE(start(""));
  EXPECT_TRUE(channels().empty());
}

TEST_F(DialogicChannelCreationTest, EachRefusalOfADocument) {
  // The texts are matched exactly as logged, including the missing space after the refused value,
  // as in "randomvalid". In the last case slot 31 is one past the 30 that an ISDN board offers
  // here.
  const struct {
    std::string callControl;
    std::string error;
  } cases[] = {
      {group("name=\"g\" type=\"digital\" direction=\"in\" outbound_hunting_scheme=\"linear\"", range(1, 1, 1)),
       "Outbound hunting scheme don't apply to \"in\" device_group"},
      {group("name=\"g\" type=\"digital\" outbound_hunting_scheme=\"random\"", range(1, 1, 1)),
       "Invalid outbound_hunting_scheme: randomvalid schemes: \"linear\" and \"reverse linear\""},
      {group("name=\"g\" type=\"digital\" direction=\"both\"", range(1, 1, 1)),
       "Invalid direction: bothvalid directions: \"bidir\" , \"in\" and \"out\""},
      {group("name=\"g\" type=\"voice\"", range(1, 1, 1)),
       "Error in the resources file : voice is not a valid PSTN device group type. Valid types are digital and "
       "analog."},
      {group("name=\"g\" type=\"digital\" protocol=\"ISDN\"", range(1, 1, 1)) +
           group("name=\"g\" type=\"digital\" protocol=\"ISDN\"", range(1, 2, 2)),
       "More than one device group is named: g in the PSTN resources configuration. (\"name\"  attribute of the "
       "\"device_group\" element). Unique names must be specified."},
      {group("name=\"g\" type=\"digital\" protocol=\"ISDN\"", range(1, 31, 31)),
       "Invalid channel number (31) for ISDN board. Check device group board range in routing rules."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SetUp();
    // Removes the previous case's refusal, which would otherwise spoil the counts and make start()
    // return false by itself.
    m_log.clear();
    EXPECT_FALSE(start(c.callControl));
    EXPECT_EQ(logged(ERROR, c.error), 1u);
    // A refusal logs its own reason and then this general message, and the total is not logged, so
    // no partial set of channels is announced.
    EXPECT_EQ(logged(ERROR, "failed to create the PSTN channels from the resources & the config"), 1u);
    EXPECT_EQ(logged(INFO, "Total number of PSTN channel(s)"), 0u);
    TearDown();
  }
}

}  // namespace
}  // namespace Quorvel::Testing
