// The monitor's display text over a scripted source, then through the
// SOAP source against a served OAM manager, a closed port and a socket
// that never answers.
#include <chrono>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "OAMServiceSupport.h"
#include "TrafficViewModel.h"
#include "quorvel-testing/LoopbackPort.h"

namespace Quorvel::Testing {
namespace {

using namespace std::chrono_literals;

// The scripted source makes no connection, so this address only has to turn up in the expected
// texts.
constexpr const char* kUrl = "http://127.0.0.1:1/";
constexpr const char* kActive = "quorvel.om.gw.CallEngine.numActiveCall";
constexpr const char* kStarted = "quorvel.om.gw.CallEngine.numStartedCall";
// The scripted source never sees this name. Only the served manager is given it, as the value
// behind getPSTNChannelStatus().
constexpr const char* kChannelStatus = "quorvel.om.pstn.gwNetIf.TVWChannelStatus";

// Answers "3", "7" and the status, or fails the calls it is told to.
class ScriptedSource : public TrafficSource {
public:
  // The name is recorded before the failure is decided, so a refused call still appears in the
  // list. On failure the value is left untouched.
  bool getOM(const std::string& name, std::string& value) override {
    calls.push_back(name);
    // Any name other than kActive counts as the started one, both here and in the answer below.
    if (name == kActive ? failActive : failStarted) return false;
    value = name == kActive ? "3" : "7";
    return true;
  }
  bool getPSTNChannelStatus(std::string& value) override {
    calls.push_back("status");
    if (failStatus) return false;
    value = status;
    return true;
  }

  bool failActive = false;
  bool failStarted = false;
  bool failStatus = false;
  std::string status = "B1C1 idle";
  // Calls in the order they were made, never cleared: a test that compares the list needs a fresh
  // source for each refresh.
  std::vector<std::string> calls;
};

// Each row fails at most one of the three calls and states both the text and the calls expected. A
// count that was read stays above the error line: with only the second one failing, the text is
// "Active Calls : 3" followed by the error, and the status is not asked for.
TEST(TrafficViewModel, ARefreshBuildsTheTextFromWhatAnswered) {
  struct Case {
    const char* name;
    bool failActive, failStarted, failStatus;
    std::string text;
    std::vector<std::string> calls;
  };
  const std::string error = std::string("Error contacting ") + kUrl;
  const Case cases[] = {
      {"all answer", false, false, false, "Active Calls : 3\nTotal Calls  : 7\nB1C1 idle",
       {kActive, kStarted, "status"}},
      {"the first count fails: nothing more is asked", true, false, false, error, {kActive}},
      {"the second count fails", false, true, false, "Active Calls : 3\n" + error, {kActive, kStarted}},
      {"no status yet", false, false, true, "Active Calls : 3\nTotal Calls  : 7\n" + error,
       {kActive, kStarted, "status"}},
  };
  for (const Case& c : cases) {
    ScriptedSource source;
    source.failActive = c.failActive;
    source.failStarted = c.failStarted;
    source.failStatus = c.failStatus;
    TrafficViewModel model(kUrl, source);
    EXPECT_EQ(std::string("Connecting to: ") + kUrl, model.displayText());
    model.refresh();
    EXPECT_EQ(c.text, model.displayText()) << c.name;
    // One refresh's calls and no more, which also shows that constructing the model asks the
    // source nothing.
    EXPECT_EQ(c.calls, source.calls) << c.name;
    // A failed count ends the refresh before the status is read, so any of the three failures
    // leaves the last status empty on a new model.
    EXPECT_EQ(c.failStatus || c.failStarted || c.failActive ? "" : "B1C1 idle", model.lastChannelStatus()) << c.name;
  }
}

// One model goes through four refreshes, because the remembered status only matters from the
// second one on.
TEST(TrafficViewModel, TheLastStatusStandsInWhileTheStatusCannotBeRead) {
  ScriptedSource source;
  TrafficViewModel model(kUrl, source);
  model.refresh();
  source.failStatus = true;
  model.refresh();
  // With both counts read, the remembered status takes the place of the error line.
  EXPECT_EQ("Active Calls : 3\nTotal Calls  : 7\nB1C1 idle", model.displayText());
  // A failing count is different: the text is the error alone, although the remembered status is
  // kept for later.
  source.failActive = true;
  model.refresh();
  EXPECT_EQ(std::string("Error contacting ") + kUrl, model.displayText());
  EXPECT_EQ("B1C1 idle", model.lastChannelStatus());
  source.failActive = source.failStatus = false;
  // A changed status tells a fresh reading from the remembered one.
  source.status = "B1C1 busy";
  model.refresh();
  EXPECT_EQ("Active Calls : 3\nTotal Calls  : 7\nB1C1 busy", model.displayText());
}

// The counts are served as numbers and must arrive as text, and the line break inside the status
// must survive the trip.
TEST(TrafficViewModel, TheSoapSourceReadsTheGatewaysOMs) {
  ServedManager served({{kActive, 2}, {kStarted, 5}, {kChannelStatus, "dtiB1T1 IDLE\ndtiB1T2 CONNECTED"}});
  SoapTrafficSource source(served.url());
  TrafficViewModel model(served.url(), source);
  model.refresh();
  EXPECT_EQ("Active Calls : 2\nTotal Calls  : 5\ndtiB1T1 IDLE\ndtiB1T2 CONNECTED", model.displayText());

  // A status that is not text is no status: the earlier one stays.
  ServedManager noStatus({{kActive, 1}, {kStarted, 6}, {kChannelStatus, 3}});
  SoapTrafficSource other(noStatus.url());
  // A preset value shows that a failed call does not write to its output.
  std::string status = "unchanged";
  EXPECT_FALSE(other.getPSTNChannelStatus(status));
  EXPECT_EQ("unchanged", status);
  std::string value;
  EXPECT_FALSE(other.getOM("quorvel.om.no.such", value));
}

// Each whole call is bounded by 250 ms, also against a peer that sends a
// byte every 200 ms for 30 s: the upper bound is far from the drip's end,
// which a call bounded per read would wait for.
TEST(TrafficViewModel, ASilentOrAbsentServiceIsAnErrorContacting) {
  const unsigned port = freeLoopbackPort();
  ListeningSocket silent(static_cast<int>(port));
  ASSERT_TRUE(silent.listening());
  const std::string silentUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
  SoapTrafficSource source(silentUrl);
  std::string value;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(source.getOM(kActive, value));
  // The lower bound proves that the call waited out its time limit; a refused connection could
  // fail much sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  // The clock restarts because the second call on the same source has a full 250 ms of its own.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(source.getPSTNChannelStatus(value));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

  DrippingService dripping(30s);
  ASSERT_TRUE(dripping.listening());
  SoapTrafficSource slow(dripping.url());
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(slow.getOM(kActive, value));
  EXPECT_FALSE(slow.getPSTNChannelStatus(value));
  const auto took = std::chrono::steady_clock::now() - start;
  // Two calls that each run into their limit take at least 2 × 250 ms.
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 15s);

  // Nothing listens on this port, so the connection itself fails. The first count already fails,
  // which leaves the error as the whole text.
  const std::string closedUrl = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
  SoapTrafficSource closed(closedUrl);
  TrafficViewModel model(closedUrl, closed);
  model.refresh();
  EXPECT_EQ("Error contacting " + closedUrl, model.displayText());
}

}  // namespace
}  // namespace Quorvel::Testing
