// What operators see of the PSTN channels: the OMs, and "pstn-channel-op"
// through the OAM manager, once through the real SOAP service.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OAMServiceSupport.h"
#include "PSTNNetIfFixture.h"
#include "SoapOAMCommand.h"

namespace Quorvel::Testing {
namespace {

// Lets the OAM manager reach the test's network interface without owning it.
class NetIfOAM : public OAMCmdExecuter, public OMReporter {
public:
  explicit NetIfOAM(std::unique_ptr<TestBoardNetIf>& netIf) : m_netIf(netIf) {}
  bool executeCommand(const OAMCommand& cmd, OAMCmdExecObserver* observer) override {
    return m_netIf->executeCommand(cmd, observer);
  }
  bool getOM(const char* name, OMObserver* observer) override { return m_netIf->getOM(name, observer); }

private:
  // Refers to the fixture's pointer, not to the interface behind it: the adapters are registered
  // before make() has created an interface, and statusesOf() replaces it later. The pointer must
  // be set by the time a command or an OM request arrives.
  std::unique_ptr<TestBoardNetIf>& m_netIf;
};

using ExecResult = OAMCmdExecuterTaskImpl::ExecResult;

class PSTNOAM : public PSTNNetIfFixture {
protected:
  PSTNOAM() {
    // One each: a counted pointer adopts its object alone.
    manager->addOMReporter(OAMManager::OMReporterPtr(new NetIfOAM(netIf)));
    manager->addCmdExecuter(OAMCmdExecuterTaskImpl::OAMCmdExecuterPtr(new NetIfOAM(netIf)));
  }
  void SetUp() override { ASSERT_TRUE(manager->start()); }
  // The free stopAndWait is called by its full name because the fixture's member of the same name
  // would hide it.
  void TearDown() override {
    PSTNNetIfFixture::TearDown();
    ::Quorvel::Testing::stopAndWait(*manager);
  }

  // The OM's text; "(unavailable)" when it cannot be had.
  std::string om(const char* name) {
    ParameterValue value;
    if (!manager->getOM(name, value, longTimeout())) return "(unavailable)";
    std::ostringstream text;
    text << value;
    return text.str();
  }
  // Returns the result for refused commands too: the manager's own true says only that the command
  // was carried out and answered, while m_bExecSuccess tells whether it was accepted.
  ExecResult execute(const std::vector<const char*>& arguments) {
    SoapOAMCommand cmd("pstn-channel-op");
    for (const char* argument : arguments) cmd.pushBackArg(argument);
    ExecResult result;
    EXPECT_TRUE(manager->executeCommand(cmd, result, longTimeout()));
    onTask([] {});   // the operation launched has reached the lines
    return result;
  }
  // Counts since the line's probe was created, so a caller that wants the effect of one command
  // must take the difference.
  long count(const std::string& line, const std::string& event) {
    const auto events = probe(line).events();
    return std::count(events.begin(), events.end(), event);
  }
  // Runs the board with those groups (each line "IDLE") and reads the OM.
  std::string statusesOf(const std::vector<BoardScript::Group>& groups, const char* name) {
    // A second call in one test finds the previous interface still running. It has to be stopped
    // and its observer removed before it is destroyed and replaced.
    if (netIf) {
      EXPECT_TRUE(stopAndWait());
      netIf->removeTaskStateObserver(&states);
      netIf.reset();
    }
    // A new script gives new probes without the events of the last run. The groups are set before
    // startRunning(), which hands the script to the interface.
    script = std::make_shared<BoardScript>();
    script->groups = groups;
    startRunning();
    return om(name);
  }

  OAMManagerWsJRunnable::OAMManagerPtr manager{new OAMManager("OAM Manager")};
};

constexpr const char* kNumChannel = "quorvel.om.pstn.gwNetIf.numChannel";
constexpr const char* kChannelStatus = "quorvel.om.pstn.gwNetIf.channelStatus";
constexpr const char* kTVWChannelStatus = "quorvel.om.pstn.gwNetIf.TVWChannelStatus";
constexpr const char* kUsage = "Incorrect Usage\nusage : pstn-channel-op quiesce|oos|is [channel-name-regexp]";

TEST_F(PSTNOAM, OMsBeforeTheHandOver) {
  script->holdHandOver();
  make();
  ASSERT_TRUE(netIf->start());
  ASSERT_TRUE(states.waitFor(Task::STARTING_STATE));
  // Before the hand-over the number of channels is a real answer, 0, whereas both status OMs have
  // nothing to give yet.
  EXPECT_EQ(om(kNumChannel), "0");
  EXPECT_EQ(om(kChannelStatus), "(unavailable)");
  EXPECT_EQ(om(kTVWChannelStatus), "(unavailable)");
  script->releaseHandOver();
  ASSERT_TRUE(states.waitFor(Task::RUNNING_STATE));
  EXPECT_EQ(om(kNumChannel), "6");
}

TEST_F(PSTNOAM, ChannelStatusIsOneLinePerChannelAndADuplicateNameIsCountedOnce) {
  script->duplicateName = true;
  startRunning();
  // The board has six lines, but two of them are called B1C1. The count goes by distinct name and
  // gives 5, while the status text below still lists six entries in board order.
  EXPECT_EQ(om(kNumChannel), "5");
  EXPECT_EQ(om(kChannelStatus), "B1C1 IDLE\nB1C2 IDLE\nB1C3 IDLE\nB1C1 IDLE\nB2C2 IDLE\nB2C3 IDLE\n");
  // The test sends no confirmation, so the operation stays half done and its intermediate status
  // can be read.
  probe("B1C2").answer = ChannelProbe::Answer::ON_CONFIRM;
  execute({"oos", "B1C2"});
  EXPECT_EQ(om(kChannelStatus), "B1C1 IDLE\nB1C2 GOING-OUT-OF-SERVICE\nB1C3 IDLE\nB1C1 IDLE\nB2C2 IDLE\nB2C3 IDLE\n");
}

// A newline takes the place of the separating blank after every fourth entry, so five channels
// give one full line and a second one with a single entry and no newline. A name longer than its
// column is printed whole and pushes the rest to the right.
TEST_F(PSTNOAM, TheMonitorsLayoutHasFourChannelsALine) {
  using Lines = std::vector<std::string>;
  struct Case {
    Lines lines;
    const char* expected;
  };
  const Case cases[] = {
      {{"L1"}, "L1      - IDLE           "},
      {{"L1", "L2", "L3", "L4"},
       "L1      - IDLE           L2      - IDLE           L3      - IDLE           L4      - IDLE          \n"},
      {{"L1", "L2", "L3", "L4", "L5"},
       "L1      - IDLE           L2      - IDLE           L3      - IDLE           L4      - IDLE          \n"
       "L5      - IDLE           "},
      {{"ABCDEFGHIJ"}, "ABCDEFGHIJ - IDLE           "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusesOf({{"group", PSTNChannel::BIDIR, false, c.lines}}, kTVWChannelStatus), c.expected)
        << c.lines.size();
  }
}

TEST_F(PSTNOAM, ChannelOpCommandAsOneTable) {
  startRunning();
  struct Case {
    std::vector<const char*> arguments;
    bool success;
    std::string text;
    const char* event;                  // what the matching lines got
    std::vector<std::string> lines;
  };
  const std::vector<std::string> all(std::begin(kAllLines), std::end(kAllLines));
  // The operation is accepted in either case, as "IS" shows. The expression may match any part of
  // a name: "B1" finds three lines and "C3$" two, and without one all six are taken. "B1(" is not
  // a valid expression, whereas "B9" is valid but matches nothing, and the two get different
  // texts.
  const Case cases[] = {
      {{"oos"}, true, "operation launched", "ePUT_CHANNEL_OUT_OF_SERVICE", all},
      {{"IS", "B1"}, true, "operation launched", "ePUT_CHANNEL_IN_SERVICE", {"B1C1", "B1C2", "B1C3"}},
      {{"quiesce", "C3$"}, true, "operation launched", "eQUIESCE_CHANNEL", {"B1C3", "B2C3"}},
      {{"restart"}, false,
       std::string("first argument must be quiesce, is (in-service) or oos (out-of-service). ") + kUsage, nullptr, {}},
      {{"quiesce", "B1", "B2"}, false, kUsage, nullptr, {}},
      {{}, false, kUsage, nullptr, {}},
      {{"quiesce", "B1("}, false, "failed to initialize regular expression from B1(", nullptr, {}},
      {{"oos", "B9"}, false, "no channel matches B9", nullptr, {}},
  };
  for (const Case& c : cases) {
    const std::string name = c.arguments.empty() ? "(none)" : c.arguments[0];
    std::vector<long> before;
    // The cases share one running interface and the probes keep adding up, so each case compares
    // with the counts taken here.
    for (const char* line : kAllLines) before.push_back(c.event != nullptr ? count(line, c.event) : 0);
    // A refused command is held to more than a count: no line may have received an event of any
    // kind.
    const std::vector<std::vector<std::string>> eventsBefore = [&] {
      std::vector<std::vector<std::string>> events;
      for (const char* line : kAllLines) events.push_back(probe(line).events());
      return events;
    }();
    const ExecResult result = execute(c.arguments);
    EXPECT_EQ(result.m_bExecSuccess, c.success) << name;
    EXPECT_EQ(result.m_strStatusText, c.text) << name;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (c.event == nullptr) {
        EXPECT_EQ(probe(all[i]).events(), eventsBefore[i]) << name << " " << all[i];
        continue;
      }
      const bool matched = std::find(c.lines.begin(), c.lines.end(), all[i]) != c.lines.end();
      // Exactly one event for a matching line and none for the others, so a command delivered
      // twice fails as well.
      EXPECT_EQ(count(all[i], c.event) - before[i], matched ? 1 : 0) << name << " " << all[i];
    }
  }
}

TEST_F(PSTNOAM, ChannelStatusFromAnotherThreadAndWhileTheTaskStops) {
  startRunning();
  PSTNGatewayNetIfImpl::ChannelStatusVector statuses;
  // Called from the test's own thread, so the question has to go to the task and its answer has to
  // come back within the timeout.
  ASSERT_TRUE(netIf->getChannelStatus(statuses, longTimeout()));
  std::vector<std::string> texts;
  for (const auto& channel : statuses) texts.push_back(channel.name + " " + channel.status);
  EXPECT_EQ(texts, (std::vector<std::string>{"B1C1 IDLE", "B1C2 IDLE", "B1C3 IDLE", "B2C1 IDLE", "B2C2 IDLE",
                                             "B2C3 IDLE"}));
  ASSERT_TRUE(stopAndWait());
  // The stopped task drops the question: the wait ends at its deadline.
  EXPECT_FALSE(netIf->getChannelStatus(statuses, ACE_Time_Value(0, 50000)));
  // The first call left six entries in this vector; the failed one must clear them, so that a
  // caller cannot take old statuses for new.
  EXPECT_TRUE(statuses.empty());
  EXPECT_GE(indexOf(DEBUG, "Error getting the channel status vector : Timer expired"), 0);
}

TEST_F(PSTNOAM, ChannelOpThroughTheSoapService) {
  startRunning();
  ServiceRun service(manager);
  ASSERT_TRUE(service.waitRunning());
  const Posted posted = post(service.url(), envelope(commandBody("pstn-channel-op", std::vector<std::string>{"oos"})));
  ASSERT_TRUE(posted.ran) << posted.body;
  EXPECT_EQ(posted.status, "200");
  EXPECT_NE(posted.body.find("operation launched"), std::string::npos) << posted.body;
  // Waits instead of counting: this path does not go through execute(), so nothing has yet made
  // sure that the operation reached the lines.
  for (const char* line : kAllLines) EXPECT_TRUE(probe(line).waitFor("ePUT_CHANNEL_OUT_OF_SERVICE")) << line;
}

}  // namespace
}  // namespace Quorvel::Testing
