// CALLING on an ISDN channel: what the network's ALERTING, PROGRESS, CONNECT,
// DISCONNECT and failures mean for the call under each early media and
// early connect mode, the options read when the call is placed, glare, the
// pre-connect reorder tone and the transfer requests it refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <dlgsim/control.h>

#include "DialogicBuild.h"
#include "DialogicEvent.h"
#include "DialogicISDNChannelFixture.h"

namespace Quorvel {
namespace {

using Testing::DialogicISDNChannelTest;
using Testing::octets;
using EarlyMedia = PSTNEarlyMediaChannelImpl;

// Leg parameters that choose the modes under test. A key left out of the leg gives the default:
// early connect never, early media as-needed, and no call progress analysis.
constexpr const char* kEarlyConnectKey = "pstn.out.isdn.earlyConnectMode";
constexpr const char* kEarlyMediaKey = "pstn.out.earlyMediaMode";
constexpr const char* kCpaKey = "pstn.out.cpa.enable";

// A network event on the outbound call: its elements, or the result
// GlobalCall gives for it.
struct NetworkEvent {
  // The GCEV_ code injected; deliver() pairs it with either the elements or the result, not both.
  long type;
  // Information elements as hex octets parted by spaces; an empty string injects the event with no
  // elements.
  std::string ies;
  // When set, deliver() injects this result and leaves ies out, even if ies has text.
  std::optional<qsim::dlg::GcResult> result = std::nullopt;
};

// What the PSTN layer heard of an event: the report, with the failure or
// connection type it carried.
struct Heard {
  int type;
  int detail = -1;  // failure kind or connection type; -1: not looked at
  // Compares the detail too, so an expected value left at -1 does not match a failure that carries
  // a kind. The table test levels the two before it compares.
  bool operator==(const Heard&) const = default;
};

// Lets gtest print a mismatch as type and detail pairs instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Heard& heard) {
  return os << "{" << heard.type << ", " << heard.detail << "}";
}

class DialogicISDNCallingStateTest : public DialogicISDNChannelTest {
protected:
  // The call has to end while its channel still exists, since the base TearDown closes and
  // destroys the channel. With m_crn at 0 there is no call to end.
  void TearDown() override {
    if (m_crn != 0) endCall(m_crn);
    DialogicISDNChannelTest::TearDown();
  }

  // A new open channel places a call with the leg's parameters; the state it
  // is in after.
  std::string place(const Keys& legKeys = {}, int board = 1, Dialogic::BoardFamily family = Dialogic::DM3,
                    int timeSlot = 1) {
    // Tests call place() in loops, so the call of the round before is ended here, before
    // makeIsdn() replaces the channel it runs on.
    if (m_crn != 0) endCall(m_crn);
    m_crn = 0;
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns void.
    // Callers assert the returned state instead.
    EXPECT_TRUE(makeIsdn(board, timeSlot, family));
    EXPECT_TRUE(openIsdn());
    // Reports of opening the channel are consumed here and the log is emptied below, so heard()
    // and logged() cover what happens from makeCall() on. Lines written while the leg's options
    // are read are therefore still counted.
    takeReports();
    m_log->clear();
    EXPECT_TRUE(m_isdn->makeCall(leg(legKeys)));
    // A call that fails before it gets a reference leaves m_crn at 0, so neither the next place()
    // nor TearDown tries to end it.
    if (m_isdn->getCRN().valid()) m_crn = m_isdn->getCRN().getValue();
    return state();
  }

  // The event reaches the channel through the board.
  void deliver(const NetworkEvent& event) {
    // A fatal assertion in here leaves deliver() but not the test that called it; the test's own
    // checks on reports and state then run on a channel that did not get the event.
    if (event.result) {
      ASSERT_TRUE(qsim::dlg::injectGcEvent(m_isdn->getLineDev(), event.type, m_crn, *event.result));
    } else {
      ASSERT_TRUE(qsim::dlg::injectGcEvent(m_isdn->getLineDev(), event.type, m_crn, octets(event.ies)));
    }
    // Handles one event, so when deliver() returns the channel has already reacted and its reports
    // can be read.
    ASSERT_TRUE(runOne());
  }

  // Returns what was reported since the last call of heard() or takeReports() and consumes it. A
  // second call with no event in between gives an empty list.
  std::vector<Heard> heard() {
    std::vector<Heard> out;
    // takeReports() moves m_reported forward to the end of the events, so the old value has to be
    // saved first: the new reports are those from first up to the moved m_reported.
    const std::size_t first = m_reported;
    takeReports();
    for (std::size_t i = first; i < m_reported; ++i) {
      const PSTNEvent& event = *m_netIf->events[i];
      Heard h{event.getType()};
      // The detail sits in the derived event classes, so the cast finds out whether there is one
      // to read. Reports of other classes keep -1.
      if (const auto* failed = dynamic_cast<const PSTNBoardChannel::MakeCallFailureEvent*>(&event))
        h.detail = failed->getFailure().getValue();
      if (const auto* connected = dynamic_cast<const PSTNBoardChannel::ConnectionEvent*>(&event))
        h.detail = connected->getConnectionType();
      out.push_back(h);
    }
    return out;
  }

  // Reference of the call placed by place(), used to address injected events to it; 0 when there
  // is no call to end.
  long m_crn = 0;
};

constexpr int kAlerting = PSTNEvent::eBOARD_ALERTING;
constexpr int kAlertingRemote = PSTNEvent::eBOARD_ALERTING_REMOTE;
constexpr int kMediaStart = PSTNEvent::eMEDIA_START_CMD;
constexpr int kConnected = PSTNEvent::eBOARD_CONNECTED;
constexpr int kFailed = PSTNEvent::eBOARD_CMD_FAILURE;
constexpr int kDisconnected = PSTNEvent::eBOARD_CALL_DISCONNECTED;

// The detail means something different by type: a failure kind with kFailed, a connection type
// with kConnected.
const Heard kBusy{kFailed, BUSY_CONN_FAILURE};
const Heard kEarlyConnect{kConnected, Call::NOTENABLED_CONNECT};

// A result whose library value belongs to the ISDN library. The library id matters: 0x211 from
// this one means user busy, while the same number with another id must not fail the call, so those
// rows build their result by hand.
qsim::dlg::GcResult isdnValue(int gcValue, long ccValue) {
  return qsim::dlg::GcResult{.gcValue = gcValue, .ccLibId = GC_ISDN_LIB, .ccValue = ccValue};
}

// Each row places a fresh call, delivers one event and compares the reports, the next state and,
// where given, the early media mode and a log line. The rows also fix which option wins: with
// early connect at always, a PROGRESS with PI 8 is reported as a connection and early media stays
// as-needed. An early connection is a report only; the channel remains in CALLING.
TEST_F(DialogicISDNCallingStateTest, TheNetworksAnswersUnderEachMode) {
  // The last octet holds the value with its top bit set: 0x88 - 0x80 gives PI 8, and the 81 to 84
  // in the rows below give PI 1 to 4.
  const std::string pi8 = "1e 02 82 88";
  // Same form for the cause: 0x91 - 0x80 = 17, user busy. The rows with 90 and 9f carry causes 16
  // and 31, which do not fail the call on ALERTING.
  const std::string busy = "08 02 82 91";
  const struct {
    const char* what;
    const char* earlyMedia;    // null: the default, as-needed
    const char* earlyConnect;  // null: absent, never
    NetworkEvent event;
    // Reports in the order expected; an empty list demands that nothing was reported. An entry
    // without a detail accepts whichever detail the report carries.
    std::vector<Heard> heard;
    // State after the one event. CALLING means the call goes on, even after a media start or an
    // early connection.
    const char* next;
    // Left empty, the mode is not checked for the row.
    std::optional<EarlyMedia::EarlyMediaMode> mediaAfter = std::nullopt;
    const char* line = nullptr;  // a part of a line written, at any level
  } cases[] = {
      {"plain ALERTING", nullptr, nullptr, {GCEV_ALERTING, ""}, {{kAlerting}}, "CALLING", EarlyMedia::AS_NEEDED},
      {"ALERTING with user busy", nullptr, nullptr, {GCEV_ALERTING, busy}, {kBusy}, "DISCONNECTED", {},
       "ISDN Cause IE has length 2 and is a failure"},
      {"ALERTING with normal clearing", nullptr, nullptr, {GCEV_ALERTING, "08 02 82 90"}, {{kAlerting}}, "CALLING"},
      {"ALERTING with cause 31", nullptr, nullptr, {GCEV_ALERTING, "08 02 82 9f"}, {{kAlerting}}, "CALLING"},
      {"ALERTING, PI 8, never", "never", nullptr, {GCEV_ALERTING, pi8}, {{kAlerting}}, "CALLING", EarlyMedia::NEVER,
       "ALERT msg with PI = 8 : not entering early PSTN media mode because this mode is disabled"},
      {"ALERTING, PI 8, as-needed", nullptr, nullptr, {GCEV_ALERTING, pi8}, {{kAlertingRemote}}, "CALLING",
       EarlyMedia::STARTED, "ALERT msg with PI = 8 : entering early PSTN media mode"},
      {"ALERTING, always", "always", nullptr, {GCEV_ALERTING, ""}, {{kAlertingRemote}}, "CALLING",
       EarlyMedia::STARTED, "ALERT msg with early media mode set to \"always\": entering early PSTN media mode"},
      {"PROGRESS, PI 1, as-needed", nullptr, nullptr, {GCEV_PROGRESSING, "1e 02 82 81"}, {{kMediaStart}}, "CALLING",
       EarlyMedia::STARTED, "PROGRESS msg with PI = 1 : entering early PSTN media mode"},
      {"PROGRESS, PI 2, as-needed", nullptr, nullptr, {GCEV_PROGRESSING, "1e 02 82 82"}, {{kMediaStart}}, "CALLING"},
      {"PROGRESS, PI 3, as-needed", nullptr, nullptr, {GCEV_PROGRESSING, "1e 02 82 83"}, {{kMediaStart}}, "CALLING"},
      {"PROGRESS, PI 8, as-needed", nullptr, nullptr, {GCEV_PROGRESSING, pi8}, {{kMediaStart}}, "CALLING"},
      {"PROGRESS, PI 4, as-needed", nullptr, nullptr, {GCEV_PROGRESSING, "1e 02 82 84"}, {}, "CALLING",
       EarlyMedia::AS_NEEDED},
      {"PROGRESS, PI 8, never", "never", nullptr, {GCEV_PROGRESSING, pi8}, {}, "CALLING", EarlyMedia::NEVER,
       "PROGRESS msg with PI = 8 : not entering early PSTN media mode because this mode is disabled"},
      {"PROGRESS, always", "always", nullptr, {GCEV_PROGRESSING, ""}, {{kMediaStart}}, "CALLING", EarlyMedia::STARTED},
      {"PROGRESS, early connect always", nullptr, "always", {GCEV_PROGRESSING, pi8}, {kEarlyConnect}, "CALLING",
       EarlyMedia::AS_NEEDED, "Progress msg with early connect mode set to \"always\""},
      {"PROGRESS, GCRV_BUSY", nullptr, nullptr, {GCEV_PROGRESSING, "", isdnValue(GCRV_BUSY, 0)}, {kBusy},
       "DISCONNECTED"},
      {"PROGRESS, EGC_BUSY", nullptr, nullptr, {GCEV_PROGRESSING, "", isdnValue(EGC_BUSY, 0)}, {kBusy},
       "DISCONNECTED"},
      {"PROGRESS, user busy of the ISDN library", nullptr, nullptr,
       {GCEV_PROGRESSING, "", isdnValue(EGC_CCLIBSPECIFIC, 0x211)}, {kBusy}, "DISCONNECTED"},
      {"PROGRESS, 0x211 of another library", nullptr, nullptr,
       {GCEV_PROGRESSING, "", qsim::dlg::GcResult{.gcValue = EGC_CCLIBSPECIFIC, .ccLibId = 1, .ccValue = 0x211}},
       {}, "CALLING", {}, "ISDNChannel got GCEV_PROGRESSING with result value 0x89"},
      {"PROGRESS, normal, early connect as-needed", nullptr, "AS-NEEDED",
       {GCEV_PROGRESSING, "", isdnValue(GCRV_NORMAL, 0)}, {kEarlyConnect}, "CALLING"},
      {"PROGRESS, normal, early connect never", nullptr, nullptr, {GCEV_PROGRESSING, "", isdnValue(GCRV_NORMAL, 0)},
       {}, "CALLING", {}, "Progressing without failure Cause IE: early PSTN connect mode is disabled"},
      {"PROGRESS, an ISDN cause, early connect as-needed", nullptr, "as-needed",
       {GCEV_PROGRESSING, "", isdnValue(GCRV_CCLIBSPECIFIC, 0x210)}, {kEarlyConnect}, "CALLING"},
      {"PROGRESS, another library's value", nullptr, "as-needed",
       {GCEV_PROGRESSING, "", qsim::dlg::GcResult{.gcValue = GCRV_CCLIBSPECIFIC, .ccLibId = 1, .ccValue = 0x210}},
       {}, "CALLING"},
      {"PROGRESS, an invalid early connect mode acts as never", nullptr, "sometimes",
       {GCEV_PROGRESSING, "", isdnValue(GCRV_NORMAL, 0)}, {}, "CALLING", {},
       "pstn.out.isdn.earlyConnectMode value (\"sometimes\") not valid in routing rules. Valid values: \"never\", "
       "\"always\", \"as-needed\""},
      {"CONNECT without analysis", nullptr, nullptr, {GCEV_CONNECTED, ""}, {{kConnected, Call::NOTENABLED_CONNECT}},
       "CONNECTED"},
      {"DISCONNECT, PI 8, as-needed", nullptr, nullptr, {GCEV_DISCONNECTED, pi8}, {{kMediaStart}}, "CALLING",
       EarlyMedia::STARTED, "DISCONNECT msg with PI = 8 : entering early PSTN media mode"},
      {"DISCONNECT, PI 8 and busy, as-needed", nullptr, nullptr, {GCEV_DISCONNECTED, busy + " " + pi8}, {{kFailed}},
       "DISCONNECTED", EarlyMedia::AS_NEEDED, "DISCONNECT msg with PI = 8 : NOT entering early PSTN media mode"},
      {"DISCONNECT, PI 8 and busy, always", "always", nullptr, {GCEV_DISCONNECTED, busy + " " + pi8},
       {{kMediaStart}}, "CALLING", EarlyMedia::STARTED},
      {"DISCONNECT, PI 8, never", "never", nullptr, {GCEV_DISCONNECTED, pi8}, {{kFailed}}, "DISCONNECTED",
       EarlyMedia::NEVER},
      {"DISCONNECT, busy", nullptr, nullptr, {GCEV_DISCONNECTED, "", isdnValue(GCRV_BUSY, 0x211)}, {kBusy},
       "DISCONNECTED"},
      {"TASKFAIL", nullptr, nullptr, {GCEV_TASKFAIL, "", isdnValue(GCRV_PROTOCOL, 0x100)}, {{kFailed}},
       "DISCONNECTED"},
      {"BLOCKED", nullptr, nullptr, {GCEV_BLOCKED, ""}, {{kFailed}}, "DISCONNECTED"},
      {"CALLSTATUS", nullptr, nullptr, {GCEV_CALLSTATUS, ""}, {{kFailed}}, "DISCONNECTED"},
      {"FACILITY", nullptr, nullptr, {GCEV_FACILITY, "1c 03 91 a1 00"}, {}, "CALLING", {},
       "Ignoring ISDN FACILITY msg received while placing outbound call: "},
      {"CALL PROCEEDING", nullptr, nullptr, {GCEV_PROCEEDING, ""}, {}, "CALLING", {}, "in state CALLING"},
  };
  // place() builds a new channel per row, so a mode that one row moved to STARTED does not carry
  // over to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Keys keys;
    // A null leaves the key out altogether, so the row tests the channel's default and not a value
    // that happens to equal it.
    if (c.earlyMedia != nullptr) keys.emplace_back(kEarlyMediaKey, c.earlyMedia);
    if (c.earlyConnect != nullptr) keys.emplace_back(kEarlyConnectKey, c.earlyConnect);
    ASSERT_EQ(place(keys), "CALLING");
    deliver(c.event);
    // A failure reported here carries the kind of the table when it names one.
    std::vector<Heard> got = heard();
    // Blanks the received detail where the row gives none: {kFailed, some kind} becomes {kFailed,
    // -1} and equals {{kFailed}}, while kBusy still demands the busy kind. The loop stops at the
    // shorter list; a difference in length is left for the comparison below to catch.
    for (std::size_t i = 0; i < got.size() && i < c.heard.size(); ++i)
      if (c.heard[i].detail == -1) got[i].detail = -1;
    EXPECT_EQ(got, c.heard);
    EXPECT_EQ(state(), c.next);
    if (c.mediaAfter) EXPECT_EQ(m_isdn->getEarlyMediaMode(), *c.mediaAfter);
    if (c.line != nullptr) {
      std::size_t n = 0;
      // Rows do not say at which level their line is written, so the counts of four levels are
      // added up. The total must be exactly one, which also catches a line written twice.
      for (const LogLevel level : {DEBUG, INFO, WARN, ERROR}) n += logged(level, c.line);
      EXPECT_EQ(n, 1u) << c.line;
    }
  }
}

// The first ALERTING moves the mode from as-needed to STARTED. The second must still be reported
// as remote alerting, although the mode is no longer the one that led to it.
TEST_F(DialogicISDNCallingStateTest, EarlyMediaOnceStartedGoesOnForTheNextAlerting) {
  ASSERT_EQ(place(), "CALLING");
  deliver({GCEV_ALERTING, "1e 02 82 88"});
  deliver({GCEV_ALERTING, "1e 02 82 88"});
  EXPECT_EQ(heard(), (std::vector<Heard>{{kAlertingRemote}, {kAlertingRemote}}));
  EXPECT_EQ(m_isdn->getEarlyMediaMode(), EarlyMedia::STARTED);
  // Media already runs: a PROGRESS that offers it again only says so.
  deliver({GCEV_PROGRESSING, "1e 02 82 88"});
  // The two ALERTING reports were consumed above, so an empty list proves that PROGRESS sent no
  // second media start.
  EXPECT_EQ(heard(), std::vector<Heard>{});
  EXPECT_EQ(logged(INFO, "PROGRESS msg with PI = 8 : not entering early PSTN media mode because this mode is disabled"),
            1u);
}

// The value is matched without regard to case, as AS-NEEDED and Always show. An unknown word gives
// INVALID, a mode of its own that is logged as an error, and the call is still placed.
TEST_F(DialogicISDNCallingStateTest, ReadsTheEarlyConnectModeOfTheLeg) {
  using Mode = PSTNEarlyConnectChannelImpl::EarlyConnectMode;
  const struct {
    // Without a value the key is not set on the leg at all.
    std::optional<std::string> value;
    Mode mode;
    const char* name;
  } cases[] = {{std::nullopt, Mode::NEVER, "never"},
               {"AS-NEEDED", Mode::AS_NEEDED, "as-needed"},
               {"Always", Mode::ALWAYS, "always"},
               {"soon", Mode::INVALID, "invalid"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Keys keys;
    if (c.value) keys.emplace_back(kEarlyConnectKey, *c.value);
    ASSERT_EQ(place(keys), "CALLING");
    EXPECT_EQ(m_isdn->getEarlyConnectMode(), c.mode);
    // The log gives the mode's own name, not the text of the leg: Always is written as always.
    EXPECT_EQ(logged(DEBUG, std::string("pstn.out.isdn.earlyConnectMode set to ") + c.name), 1u);
    // This part of the text occurs in the complaint about a bad value, so the count is one for
    // soon and zero for the other three.
    EXPECT_EQ(logged(ERROR, "pstn.out.isdn.earlyConnectMode value"), c.mode == Mode::INVALID ? 1u : 0u);
  }
}

// Here the simulated far end acts on the line instead of events being injected, so the messages
// are recorded too and their order can be checked at the end.
TEST_F(DialogicISDNCallingStateTest, ACallFollowsTheFarEndToTheAnswer) {
  ASSERT_EQ(place(), "CALLING");
  auto far = qsim::dlg::Line::at(m_isdn->getDisplayName());
  ASSERT_TRUE(far.alert());
  ASSERT_TRUE(runOne());
  // The argument is the progress indicator. PI 8 under the default as-needed mode starts media,
  // hence the kMediaStart below.
  ASSERT_TRUE(far.progress(8));
  ASSERT_TRUE(runOne());
  ASSERT_TRUE(far.answer());
  ASSERT_TRUE(runOne());
  EXPECT_EQ(heard(), (std::vector<Heard>{{kAlerting}, {kMediaStart}, {kConnected, Call::NOTENABLED_CONNECT}}));
  EXPECT_EQ(state(), "CONNECTED");
  // Without a voice device there is no reorder tone to listen for.
  EXPECT_EQ(logged(TRACE, "HMPPreConnectTone"), 0u);
  std::vector<std::string> types;
  // The SETUP sent by makeCall() comes first, followed by the far end's three messages; a repeated
  // or missing message would change the list.
  for (const auto& message : qsim::dlg::Line::at(m_isdn->getDisplayName()).messages()) types.push_back(message.type);
  EXPECT_EQ(types, (std::vector<std::string>{"SETUP", "ALERTING", "PROGRESS", "CONNECT"}));
}

TEST_F(DialogicISDNCallingStateTest, AFarEndThatIsBusyFailsTheCall) {
  ASSERT_EQ(place(), "CALLING");
  // Cause 17 is user busy, the value the table test sends as octet 91; here it travels the whole
  // way from the far end's hang-up to the failure kind.
  ASSERT_TRUE(qsim::dlg::Line::at(m_isdn->getDisplayName()).hangup(17));
  ASSERT_TRUE(runOne());
  EXPECT_EQ(heard(), std::vector<Heard>{kBusy});
  EXPECT_EQ(state(), "DISCONNECTED");
}

// With analysis on, CONNECT alone does not connect the call. It ends the reorder tone detection,
// starts media and records the connect time, and the channel stays in CALLING until
// GCEV_MEDIADETECTED arrives.
TEST_F(DialogicISDNCallingStateTest, CallProgressAnalysisHoldsAVoiceDeviceAndDecidesTheConnection) {
  ASSERT_EQ(place({{kCpaKey, "true"}}), "CALLING");
  EXPECT_EQ(logged(DEBUG, "Media detection required on an ISDN outbound call. Acquiring a voice device"), 1u);
  // The device is taken when the call is placed, before the far end has answered, and is held for
  // as long as the channel stays in CALLING.
  EXPECT_TRUE(m_isdn->holdsSignalingDevice());
  ASSERT_TRUE(m_isdn->isMediaDetectionEnabled());
  // The held device listens for the reorder tone until the connection.
  EXPECT_EQ(logged(TRACE, "entering Dialogic::GTDData::enableHMPPreConnectTone"), 1u);
  // DM3: the analysis goes on after CONNECT; media starts at once.
  deliver({GCEV_CONNECTED, ""});
  EXPECT_EQ(logged(TRACE, "entering Dialogic::GTDData::disableHMPPreConnectTone"), 1u);
  EXPECT_EQ(heard(), std::vector<Heard>{{kMediaStart}});
  EXPECT_EQ(state(), "CALLING");
  // The time is that of the CONNECT, set while the state is still CALLING; it does not wait for
  // the analysis result.
  EXPECT_NE(m_isdn->getConnectTime(), ACE_Time_Value::zero);
  EXPECT_EQ(logged(DEBUG, "CONNECT with CPA enabled : entering early PSTN media mode"), 1u);
  // The result of the analysis: this event, not CONNECT, brings the connected report and the
  // change of state.
  deliver({GCEV_MEDIADETECTED, ""});
  EXPECT_EQ(takeReports(), std::vector<int>{kConnected});
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_EQ(logged(INFO, "msec after connect received."), 1u);
  // Leaving CALLING gave the pooled device back.
  EXPECT_FALSE(m_isdn->holdsSignalingDevice());
}

// One event is enough here: the CONNECT brings both the connected report and the analysis result,
// with no GCEV_MEDIADETECTED to follow as on DM3.
TEST_F(DialogicISDNCallingStateTest, ASpringwareBoardHasTheAnalysisResultWithTheConnect) {
  // The analysis key is left out on purpose, since with it the call would fail for want of a voice
  // device on this span. Detection is switched on by hand once the call is out.
  ASSERT_EQ(place({}, 4, Dialogic::SpringWare), "CALLING");
  // The ISDN library of those boards does not run the analysis itself.
  m_isdn->setMediaDetectionEnabled(true);
  deliver({GCEV_CONNECTED, ""});
  EXPECT_EQ(takeReports(), std::vector<int>{kConnected});
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_EQ(logged(INFO, "CPA result: "), 1u);
}

// Without analysis a DISCONNECT while calling is reported as a failed call. With it the same event
// gives two reports, in this order: a connection of the discarded type, then the disconnection.
TEST_F(DialogicISDNCallingStateTest, AHangUpDuringTheAnalysisIsADiscardedConnection) {
  ASSERT_EQ(place({{kCpaKey, "true"}}), "CALLING");
  ASSERT_TRUE(m_isdn->isMediaDetectionEnabled());
  deliver({GCEV_DISCONNECTED, "", isdnValue(GCRV_NORMAL, 0x210)});
  EXPECT_EQ(heard(), (std::vector<Heard>{{kConnected, Call::DISCARDED_CONNECT}, {kDisconnected}}));
  EXPECT_EQ(state(), "DISCONNECTED");
  EXPECT_EQ(logged(INFO, "CPA result: caller hung up."), 1u);
}

TEST_F(DialogicISDNCallingStateTest, WithoutAVoiceDeviceForTheAnalysisNoCallIsPlaced) {
  // The pool holds no device a Springware span can use.
  const std::size_t before = qsim::dlg::Line::at("B4-T1").messages().size();
  // No reference is given to this call, so m_crn stays 0 and TearDown has no call to end.
  EXPECT_EQ(place({{kCpaKey, "true"}}, 4, Dialogic::SpringWare), "CALL_FAILED_NO_CRN");
  EXPECT_EQ(logged(ERROR, "Could not acquire voice resource to perform media detection"), 1u);
  EXPECT_EQ(heard(), (std::vector<Heard>{{kFailed, NO_RESOURCE_CONN_FAILURE}}));
  EXPECT_EQ(qsim::dlg::Line::at("B4-T1").messages().size(), before);
  // The failed call still has to be dropped: dropCall() is what reports it as dropped and takes
  // the channel back to IDLE.
  EXPECT_TRUE(m_isdn->dropCall());
  EXPECT_EQ(heard(), std::vector<Heard>{{PSTNEvent::eBOARD_CALL_DROPPED}});
  EXPECT_EQ(state(), "IDLE");
}

// The same library value is delivered twice. On a channel that can also take calls it counts as
// glare and marks the channel as suspected; on an outbound one it is a failure of some other kind.
// Both end in DISCONNECTED.
TEST_F(DialogicISDNCallingStateTest, TheIsdnLibrarysGlareValueIsGlareOnlyOnABidirectionalChannel) {
  for (const auto direction : {PSTNChannel::BIDIR, PSTNChannel::OUT}) {
    SCOPED_TRACE(direction);
    ASSERT_EQ(place(), "CALLING");
    // Set after place(), because makeIsdn() makes each new channel bidirectional.
    m_isdn->setDirection(direction);
    deliver({GCEV_TASKFAIL, "", isdnValue(EGC_CCLIBSPECIFIC, 0x111)});
    const std::vector<Heard> got = heard();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, kFailed);
    // Compares two truth values, so it demands the glare kind for BIDIR and forbids it for OUT.
    EXPECT_EQ(got[0].detail == GLARE_CONN_FAILURE, direction == PSTNChannel::BIDIR);
    EXPECT_EQ(m_isdn->isSuspectedGlare(), direction == PSTNChannel::BIDIR);
    EXPECT_EQ(state(), "DISCONNECTED");
  }
}

// The offer must be neither lost nor taken while the outbound call is alive: it stays in the
// channel's event queue through ALERTING, the hang-up and the drop, until waitForCall() takes it.
// The part after the loop works on the second round's channel, whose queue holds GCEV_OFFERED.
TEST_F(DialogicISDNCallingStateTest, AnOfferWhileCallingWaitsForTheCallToEnd) {
  for (const long type : {GCEV_DETECTED, GCEV_OFFERED}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(place(), "CALLING");
    // The network's call has a reference of its own.
    ASSERT_TRUE(qsim::dlg::injectGcEvent(m_isdn->getLineDev(), type, m_crn + 1));
    ASSERT_TRUE(runOne());
    EXPECT_EQ(state(), "CALLING");
    EXPECT_EQ(m_isdn->getEventQueueSize(), 1u);
    EXPECT_EQ(logged(DEBUG, "received after gc_MakeCall()"), 1u);
    // The next event is taken first; the offer stays queued.
    deliver({GCEV_ALERTING, ""});
    EXPECT_EQ(heard(), std::vector<Heard>{{kAlerting}});
    EXPECT_EQ(m_isdn->getEventQueueSize(), 1u);
  }
  // Once the call has ended the offer is taken.
  ASSERT_TRUE(qsim::dlg::Line::at(m_isdn->getDisplayName()).hangup(16));
  ASSERT_TRUE(runOne());
  EXPECT_EQ(state(), "DISCONNECTED");
  EXPECT_TRUE(m_isdn->dropCall());
  // Runs events until the drop has finished. The loop also ends when runOne() returns false, so a
  // channel that never gets there fails the checks below instead of hanging the test.
  while (state() != "IDLE" && runOne()) {
  }
  // IDLE keeps it for the line's next wait for calls.
  EXPECT_EQ(m_isdn->getEventQueueSize(), 1u);
  // The queued offer is taken inside this call: the queue is empty and the state is CALL_OFFERED
  // without another event being run.
  EXPECT_TRUE(m_isdn->waitForCall());
  EXPECT_EQ(m_isdn->getEventQueueSize(), 0u);
  EXPECT_EQ(state(), "CALL_OFFERED");
  EXPECT_EQ(m_isdn->getCRN().getValue(), m_crn + 1);
}

// Takes one line through a whole glare: failed outbound call, the inbound call answered and hung
// up, then a new outbound call. It shows that nothing of the collision stays behind to block the
// line.
TEST_F(DialogicISDNCallingStateTest, AfterAGlareTheOfferIsAnsweredAndTheLineCallsAgain) {
  // The far end seizes the line while the channel's SETUP is out. Each
  // build's ISDN library has its own glare result: the Springware one's
  // (suspected glare, nothing dropped or released) and the DM3 one's.
  const struct {
    int board;
    Dialogic::BoardFamily family;
  } lines[] = {{1, Dialogic::DM3}, {4, Dialogic::SpringWare}};
  for (const auto& line : lines) {
    SCOPED_TRACE(line.board);
    ASSERT_TRUE(makeIsdn(line.board, 1, line.family));
    ASSERT_TRUE(openIsdn());
    // The line first waits for calls and then places one, a step place() does not have, so the
    // channel is built and opened by hand here.
    ASSERT_TRUE(m_isdn->waitForCall());
    ASSERT_TRUE(m_isdn->makeCall(leg()));
    ASSERT_EQ(state(), "CALLING");
    takeReports();
    qsim::dlg::Line farEnd = qsim::dlg::Line::at(m_isdn->getDisplayName());
    std::string why;
    // Returns the reference of the far end's call, compared later with the one the channel
    // answers; 0 means that the offer was not made, and why tells the reason.
    const long offered = farEnd.offer(qsim::dlg::Offer{.ani = "5551000", .dnis = "100", .detected = false}, &why);
    ASSERT_NE(offered, 0) << why;
    ASSERT_TRUE(runOne());
    const std::vector<Heard> glare = heard();
    ASSERT_EQ(glare.size(), 1u);
    EXPECT_EQ(glare[0].type, kFailed);
    // The kind is checked in all cases but one, the Springware line in the HMP 200 build.
    if (line.family == Dialogic::DM3 || !Dialogic::kHmp200Build) EXPECT_EQ(glare[0].detail, GLARE_CONN_FAILURE);
    EXPECT_EQ(m_isdn->isSuspectedGlare(), !Dialogic::kHmp200Build);
    EXPECT_EQ(state(), "DISCONNECTED");
    EXPECT_TRUE(m_isdn->dropCall());
    while (state() != "IDLE" && runOne()) {
    }
    ASSERT_EQ(state(), "IDLE");

    // The offer, kept while the make-call ended, is taken and answered.
    ASSERT_TRUE(m_isdn->waitForCall());
    while (state() != "CALL_OFFERED" && runOne()) {
    }
    ASSERT_EQ(state(), "CALL_OFFERED");
    EXPECT_EQ(m_isdn->getCRN().getValue(), offered);
    EXPECT_TRUE(m_isdn->answerCall());
    while (state() != "CONNECTED" && runOne()) {
    }
    ASSERT_EQ(state(), "CONNECTED");
    ASSERT_TRUE(farEnd.hangup(16));
    while (state() != "DISCONNECTED" && runOne()) {
    }
    EXPECT_TRUE(m_isdn->dropCall());
    while (state() != "IDLE" && runOne()) {
    }
    ASSERT_EQ(state(), "IDLE");
    takeReports();

    // The line places a call again, and it connects.
    ASSERT_TRUE(m_isdn->makeCall(leg()));
    ASSERT_EQ(state(), "CALLING");
    EXPECT_TRUE(heard().empty());
    // Recorded so that TearDown ends the call if the assertion below stops the test early.
    m_crn = m_isdn->getCRN().getValue();
    ASSERT_TRUE(farEnd.answer());
    while (state() == "CALLING" && runOne()) {
    }
    EXPECT_EQ(state(), "CONNECTED");
    EXPECT_EQ(heard(), (std::vector<Heard>{{kConnected, Call::NOTENABLED_CONNECT}}));
    // The next round goes through makeIsdn() and not place(), so the call is ended here, and m_crn
    // is cleared so that TearDown does not end it again.
    endCall(m_crn);
    m_crn = 0;
  }
}

// Two conditions must hold for the call to fail: the HMP 200 build and the pre-connect reorder
// tone. In the other combinations the tone is reported to nobody and the call goes on.
TEST_F(DialogicISDNCallingStateTest, ThePreConnectReorderToneFailsTheCallInTheHmpBuild) {
  for (const auto tone : {ToneDetector::HMP_PRE_CONNECT_REORDER_TONE, ToneDetector::DISCONNECT_TONE}) {
    SCOPED_TRACE(tone);
    ASSERT_EQ(place(), "CALLING");
    METAEVENT meta{};
    meta.evttype = TDX_CST;
    // The tone event is handed straight to the channel; the call holds no voice device that could
    // raise it through the board.
    EXPECT_TRUE(m_isdn->processEvent(DialogicBoardSpecificToneEvent(m_isdn->getName(), meta, tone, 1, true)));
    const bool fails = Dialogic::kHmp200Build && tone == ToneDetector::HMP_PRE_CONNECT_REORDER_TONE;
    EXPECT_EQ(heard(), (fails ? std::vector<Heard>{{kFailed, NO_RESOURCE_CONN_FAILURE}} : std::vector<Heard>{}));
    EXPECT_EQ(state(), fails ? "DISCONNECTED" : "CALLING");
    EXPECT_EQ(logged(INFO, "Detected HMP Pre-Connect REORDER tone while placing outbound call: "),
              Dialogic::kHmp200Build ? 1u : 0u);
    // The warning stands for an event that CALLING did not act on, so it is expected exactly where
    // the call survives.
    EXPECT_EQ(logged(WARN, "in state CALLING"), fails ? 0u : 1u);
  }
}

TEST_F(DialogicISDNCallingStateTest, TwoChannelTransfersAreRefusedWhileCalling) {
  const struct {
    PSTN::TransferType type;
    // Expected errors in the order written. An RLT request gives two, the wrong state first and
    // then the unsupported type; a bridged one gives the second kind alone.
    std::vector<std::string> errors;
  } cases[] = {
      {PSTN::RLT_TRANSFER,
       {"RLT transfer only supported in state CONNECTED. Current state = CALLING",
        "unsupported transfer type : " + std::string(PSTN::getTransferTypeString(PSTN::RLT_TRANSFER)) + ". Ignoring"}},
      {PSTN::TWO_CHANNEL_BRIDGED_TRANSFER,
       {"unsupported transfer type : " + std::string(PSTN::getTransferTypeString(PSTN::TWO_CHANNEL_BRIDGED_TRANSFER)) +
        ". Ignoring"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(place(), "CALLING");
    // The channel stands in for the other leg as well; the refusal expected here depends on the
    // type and the state.
    EXPECT_FALSE(m_isdn->twoChannelTransfer(c.type, *m_isdn));
    // The machine adds its own line for the refused request.
    std::vector<std::string> errors = m_log->messages(ERROR);
    // Cuts off lines beyond the expected ones. A shorter list is left as it is, so a missing error
    // still fails the comparison.
    if (errors.size() > c.errors.size()) errors.resize(c.errors.size());
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(state(), "CALLING");
  }
}

// dropCall() only starts the cancelling: no event is run afterwards, so the state seen is the one
// between the request and its completion. TearDown ends the call.
TEST_F(DialogicISDNCallingStateTest, ADropWhileCallingCancelsTheCall) {
  ASSERT_EQ(place(), "CALLING");
  EXPECT_TRUE(m_isdn->dropCall());
  EXPECT_EQ(state(), "CANCELLING_OUTBOUND_CALL");
}

}  // namespace
}  // namespace Quorvel
