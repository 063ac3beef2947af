// Why an outbound call failed, read from the event that ended it on a
// simulated line; the leg switches of call progress analysis; the order
// channels hunt in.
#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/dx.h>
#include <dlgsim/gc.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel/ParameterTrie>

#include "DialogicEvent.h"
#include "DialogicLineTest.h"
#include "DialogicTestBoardLoop.h"
#include "DialogicTestChannel.h"

namespace Quorvel {
namespace {

using Dialogic::BoardFamily;
using Dialogic::DM3;
using Dialogic::SpringWare;
using Testing::LogCapture;
using Testing::RecordingChannelNetIf;
using Testing::TestDialogicChannel;

// Logger of the two interLATA lines, which do not come from the test channel's own logger as the
// other rows' lines do.
constexpr const char* kClassLogger = "quorvel.pstn.dialogic.ChannelImplBase";

// A log line that a row demands. The level must be the same; the message and the logger need only
// begin with these texts, so a row can leave out the part that varies, such as the event printed
// at the end.
struct ExpectedLine {
  LogLevel level;
  std::string text;           // the start of the message
  std::string logger;         // empty: the channel's own
};

// One row of the table: the event to inject, how the channel is set up when it arrives, and the
// failure it must give. A row without a line still demands something, namely that nothing at WARN
// or above is logged.
struct FailCase {
  const char* what;
  long eventType;
  qsim::dlg::GcResult result;
  PSTN::SignalingType signaling;
  BoardFamily family;
  long lastTone;              // what ATDX_CRTNID answers
  ConnectionFailureEnum expected;
  std::optional<ExpectedLine> line;
};

// A row that names only the value gets the DM3 library, library value 0 and no text. Where the
// mapping looks at the library, the value or the text, as for 0x211, the row has to name them.
qsim::dlg::GcResult result(int value, int ccLibId = GC_DM3CC_LIB, long ccValue = 0, std::string ccMsg = "") {
  return qsim::dlg::GcResult{value, ccLibId, ccValue, std::move(ccMsg)};
}

// A failed make-call on an ISDN DM3 line unless the row says otherwise.
FailCase row(const char* what, qsim::dlg::GcResult gc, ConnectionFailureEnum expected,
             std::optional<ExpectedLine> line = std::nullopt) {
  return FailCase{what, GCEV_TASKFAIL, std::move(gc), PSTN::ISDN_SIGNALING, DM3, 0, expected, std::move(line)};
}

// A busy result comes with a disconnect event, not with a failed task as in row(), and here the
// last detected tone can change the answer. No log line is expected, so a warning fails the row.
FailCase busy(const char* what, int value, PSTN::SignalingType signaling, BoardFamily family, long tone,
              ConnectionFailureEnum expected) {
  return FailCase{what, GCEV_DISCONNECTED, result(value), signaling, family, tone, expected, std::nullopt};
}

// Works on its own copy and changes only the line kind, so a row can be tried on another kind with
// its result, failure and log line as they were.
FailCase on(FailCase c, PSTN::SignalingType signaling, BoardFamily family) {
  c.signaling = signaling;
  c.family = family;
  return c;
}

ExpectedLine warn(std::string text) { return ExpectedLine{WARN, std::move(text), ""}; }
ExpectedLine info(std::string text, std::string logger = "") { return ExpectedLine{INFO, std::move(text), logger}; }
ExpectedLine debug(std::string text) { return ExpectedLine{DEBUG, std::move(text), ""}; }

// The rows circle round each rule and change one input at a time. A fast busy (TID_BUSY2) means no
// resource only on a line that is both analog and Springware; the analog DM3, ISDN Springware and
// CAS Springware rows all fall back to plain busy. Protocol value 0x165 is glare on DM3 with ISDN,
// E1 CAS or T1 CAS, but a protocol failure on Springware or analog, and 0x166 is a protocol
// failure even on ISDN DM3.
const std::vector<FailCase>& commonRows() {
  // The text rows fix how a message is read. Capitals do not matter; "sit" must be a word of its
  // own, so "sitting no circuit" is only busy; and reorder wins over no circuit when both are
  // present. Text from the ISDN library is not searched for these tones: "sit reorder" from there
  // stays busy.
  static const std::vector<FailCase> rows = {
      row("ISDN user busy", result(EGC_CCLIBSPECIFIC, GC_ISDN_LIB, 0x211), BUSY_CONN_FAILURE),
      row("ISDN other cause", result(EGC_CCLIBSPECIFIC, GC_ISDN_LIB, 0x210), UNDEF_CONN_FAILURE,
          warn("unexpected EGC_CCLIBSPECIFIC result value")),
      row("user busy from another library", result(EGC_CCLIBSPECIFIC, GC_DM3CC_LIB, 0x211), UNDEF_CONN_FAILURE,
          warn("unexpected EGC_CCLIBSPECIFIC result value")),
      busy("fast busy, analog Springware", GCRV_BUSY, PSTN::ANALOG_SIGNALING, SpringWare, TID_BUSY2,
           NO_RESOURCE_CONN_FAILURE),
      busy("EGC_BUSY fast busy, analog Springware", EGC_BUSY, PSTN::ANALOG_SIGNALING, SpringWare, TID_BUSY2,
           NO_RESOURCE_CONN_FAILURE),
      busy("plain busy tone, analog Springware", GCRV_BUSY, PSTN::ANALOG_SIGNALING, SpringWare, TID_BUSY1,
           BUSY_CONN_FAILURE),
      busy("fast busy, analog DM3", GCRV_BUSY, PSTN::ANALOG_SIGNALING, DM3, TID_BUSY2, BUSY_CONN_FAILURE),
      busy("fast busy, ISDN Springware", GCRV_BUSY, PSTN::ISDN_SIGNALING, SpringWare, TID_BUSY2, BUSY_CONN_FAILURE),
      busy("fast busy, CAS Springware", EGC_BUSY, PSTN::T1_CAS_SIGNALING, SpringWare, TID_BUSY2, BUSY_CONN_FAILURE),
      row("normal clearing", result(GCRV_NORMAL), PSTN_PROTOCOL_CONN_FAILURE,
          warn("Got GCRV_NORMAL in DialogicBoardChannel::getMakeCallFailType. Event = ")),
      row("alarm", result(GCRV_ALARM), PSTN_PROTOCOL_CONN_FAILURE),
      row("time-out", result(GCRV_TIMEOUT), NO_ANSWER_CONN_FAILURE),
      row("DM3 glare, ISDN", result(GCRV_PROTOCOL, GC_DM3CC_LIB, 0x165), GLARE_CONN_FAILURE,
          info("PSTN protocol failure (glare) while making call")),
      on(row("DM3 glare, E1 CAS", result(GCRV_PROTOCOL, GC_DM3CC_LIB, 0x165), GLARE_CONN_FAILURE),
         PSTN::E1_CAS_SIGNALING, DM3),
      on(row("DM3 glare, T1 CAS", result(GCRV_PROTOCOL, GC_DM3CC_LIB, 0x165), GLARE_CONN_FAILURE),
         PSTN::T1_CAS_SIGNALING, DM3),
      on(row("glare value on Springware", result(GCRV_PROTOCOL, GC_DM3CC_LIB, 0x165), PSTN_PROTOCOL_CONN_FAILURE,
             debug("PSTN protocol failure while making call: ")),
         PSTN::ISDN_SIGNALING, SpringWare),
      on(row("glare value on analog", result(GCRV_PROTOCOL, GC_DM3CC_LIB, 0x165), PSTN_PROTOCOL_CONN_FAILURE),
         PSTN::ANALOG_SIGNALING, DM3),
      row("other protocol value", result(GCRV_PROTOCOL, GC_DM3CC_LIB, 0x166), PSTN_PROTOCOL_CONN_FAILURE,
          debug("PSTN protocol failure while making call: ")),
      row("no answer", result(GCRV_NOANSWER), NO_ANSWER_CONN_FAILURE),
      row("ISDN channel not available", result(GCRV_CCLIBSPECIFIC, GC_ISDN_LIB, 0x22, "cause: channel not available"),
          GLARE_CONN_FAILURE, info("Dialogic Call Control-specific failure while making call: ")),
      on(row("CAS channel not available", result(GCRV_CCLIBSPECIFIC, GC_DM3CC_LIB, 0x22, "channel not available"),
             PSTN_PROTOCOL_CONN_FAILURE, debug("Dialogic Call Control-specific failure while making call: ")),
         PSTN::T1_CAS_SIGNALING, DM3),
      row("ISDN other library text", result(GCRV_CCLIBSPECIFIC, GC_ISDN_LIB, 0x41, "temporary failure"),
          PSTN_PROTOCOL_CONN_FAILURE, debug("Dialogic Call Control-specific failure while making call: ")),
      row("not in service: the kind's tone", result(GCRV_NOT_INSERVICE), SIT_OPERATOR_INTERCEPT_CONN_FAILURE),
      row("CEPT: the kind's tone", result(GCRV_CEPT), SIT_OPERATOR_INTERCEPT_CONN_FAILURE),
      row("no ringback", result(GCRV_NORB), NO_RINGBACK_CONN_FAILURE),
      row("analysis stopped", result(GCRV_STOPD), CALL_PROGRESS_STOPPED_CONN_FAILURE),
      row("analysis error", result(GCRV_CPERROR), PSTN_PROTOCOL_CONN_FAILURE,
          warn("Unexpected MakeCall failure cause for channel B1-T1: GCRV_CPERROR")),
      row("no dial tone", result(GCRV_DIALTONE), NO_DIALTONE_CONN_FAILURE),
      row("unallocated, vacant SIT", result(GCRV_UNALLOCATED, GC_DM3CC_LIB, 0, "SIT cust irreg"),
          SIT_VACANT_CIRCUIT_CONN_FAILURE),
      row("unallocated, other SIT", result(GCRV_UNALLOCATED, GC_DM3CC_LIB, 0, "sit intercept"),
          INVALID_NUMBER_CONN_FAILURE, warn("Number not allocated failure while making call: ")),
      row("unallocated, vacant text from ISDN", result(GCRV_UNALLOCATED, GC_ISDN_LIB, 0, "sit cust irreg"),
          INVALID_NUMBER_CONN_FAILURE, warn("Number not allocated failure while making call: ")),
      row("congestion, no circuit", result(GCRV_CONGESTION, GC_DM3CC_LIB, 0, "SIT no circuit"),
          SIT_NO_CIRCUIT_FOUND_CONN_FAILURE),
      row("congestion, reorder first", result(GCRV_CONGESTION, GC_DM3CC_LIB, 0, "SIT reorder no circuit"),
          SIT_REORDER_CONN_FAILURE),
      row("congestion, capitals", result(GCRV_CONGESTION, GC_DM3CC_LIB, 0, "SIT NO CIRCUIT"),
          SIT_NO_CIRCUIT_FOUND_CONN_FAILURE),
      row("congestion, cust irreg", result(GCRV_CONGESTION, GC_DM3CC_LIB, 0, "sit: cust irreg"),
          SIT_VACANT_CIRCUIT_CONN_FAILURE),
      row("congestion, sit inside a word", result(GCRV_CONGESTION, GC_DM3CC_LIB, 0, "sitting no circuit"),
          BUSY_CONN_FAILURE),
      row("congestion, unknown SIT", result(GCRV_CONGESTION, GC_DM3CC_LIB, 0, "sit"), BUSY_CONN_FAILURE),
      row("congestion from ISDN", result(GCRV_CONGESTION, GC_ISDN_LIB, 0, "sit reorder"), BUSY_CONN_FAILURE),
      row("rejected", result(GCRV_REJECT), REJECT_CONN_FAILURE),
      row("glare", result(GCRV_GLARE), GLARE_CONN_FAILURE),
      row("unknown value", result(0x999), UNDEF_CONN_FAILURE,
          warn("unexpected GC Result Value 0x999 in ChannelImplBase::getMakeCallFailType")),
  };
  return rows;
}

// The tone results only the HMP software reports; the 6.0 software's are
// unknown values.
std::vector<FailCase> buildRows() {
  if (qsim::dlg::release() == qsim::dlg::Release::Hmp200) {
    // The two interLATA values are folded into the standard no circuit and reorder failures, and
    // an INFO line under the class logger tells of it. That line is the only trace of the
    // difference, as the returned failure is the same.
    return {
        row("vacant circuit", result(0x56f), SIT_VACANT_CIRCUIT_CONN_FAILURE),
        row("unknown SIT", result(0x570), SIT_UNKNOWN_CONN_FAILURE),
        row("interLATA no circuit", result(0x571), SIT_NO_CIRCUIT_FOUND_CONN_FAILURE,
            info("InterLATA no circuit SIT tone mapped to standard no circuit SIT", kClassLogger)),
        row("interLATA reorder", result(0x572), SIT_REORDER_CONN_FAILURE,
            info("InterLATA reorder SIT tone mapped to standard reorder SIT", kClassLogger)),
        row("ineffective other", result(0x573), SIT_INEFFECTIVE_OTHER_CONN_FAILURE),
    };
  }
  std::vector<FailCase> rows;
  // The same five values as in the HMP rows, so both builds go through the whole range and differ
  // only in the answer.
  for (int value = 0x56f; value <= 0x573; ++value) {
    std::ostringstream text;
    // std::hex lasts for this stream only, and the stream is new in each pass. It writes
    // lower-case digits without a prefix, so 1391 becomes "56f" and the 0x has to stand in the
    // text.
    text << "unexpected GC Result Value 0x" << std::hex << value << " in ChannelImplBase::getMakeCallFailType";
    rows.push_back(row("SIT value unknown here", result(value), UNDEF_CONN_FAILURE, warn(text.str())));
  }
  return rows;
}

// One ISDN line open under its channel name, a voice device whose last
// detected tone the rows set, and a channel on both.
class MakeCallFailTypeTest : public ::testing::Test {
protected:
  void SetUp() override {
    Testing::openIsdnLineWithVoiceBoard(m_line);
    // The helper's ASSERTs leave only the helper. Without this check the set-up would go on and
    // build a channel on a line that never opened.
    if (HasFatalFailure()) return;
    m_voice = dx_open("dxxxB1C1", 0);
    ASSERT_GT(m_voice, 0);
    m_channel = std::make_unique<TestDialogicChannel>(m_netIf, m_manager);
    m_channel->setName("B1-T1");
    m_channel->setDisplayName("B1-T1");
    // The tone is read from the network device: on an analog line that is
    // its voice channel.
    m_channel->adoptLine(m_line, m_voice, 0L);
    // The two rows named "the kind's tone" expect exactly this failure back, so it must change
    // together with them.
    m_channel->setSITFailure(SIT_OPERATOR_INTERCEPT_CONN_FAILURE);
    // Started last, so the lines of the set-up are not captured. The threshold is TRACE because
    // some rows look for DEBUG lines.
    m_log = std::make_unique<LogCapture>("quorvel", TRACE);
  }

  // The log capture and the channel go first, while the devices the channel was given are still
  // open. The line must still close without error after that, so it belongs to the fixture and not
  // to the channel. The handles are counted last, once the reset has run.
  void TearDown() override {
    m_log.reset();
    m_channel.reset();
    dx_close(m_voice);
    EXPECT_EQ(gc_Close(m_line), 0);
    gc_Stop();
    qsim::dlg::reset();
    EXPECT_EQ(qsim::dlg::counters().handles, 0u);
  }

  // Sends the failure through the simulated board software and fetches it as the channel's event
  // loop would. This matters because the result can be read only from the board software's current
  // event; an event put together by hand has none, as a later test shows.
  std::unique_ptr<DialogicBoardSpecificEvent> failingEvent(const FailCase& c) {
    EXPECT_TRUE(qsim::dlg::injectGcEvent(m_line, c.eventType, 0x2A, c.result));
    return m_loop.next();
  }

  // Runs one row. The rows share one channel and one voice device, so the signaling type, board
  // family and last tone are all set anew before the event arrives; otherwise a row would inherit
  // them from the row before it.
  void check(const FailCase& c) {
    SCOPED_TRACE(c.what);
    m_channel->setSignalingType(c.signaling);
    m_channel->setBoardFamily(c.family);
    qsim::dlg::device("dxxxB1C1").setCallProgress(0, 0, c.lastTone);
    std::unique_ptr<DialogicBoardSpecificEvent> event = failingEvent(c);
    ASSERT_NE(event, nullptr);
    // Without valid result information the channel would answer with the unexpected value 0x0, and
    // a row would fail for a reason that has nothing to do with its mapping.
    ASSERT_TRUE(event->isGcInfoValid());
    // Drops what the settings and the fetched event logged, so the lines read below come from the
    // one call under test.
    m_log->clear();

    EXPECT_EQ(m_channel->getMakeCallFailType(*event).getValue(), c.expected);

    const std::vector<Testing::CapturedEvent> lines = m_log->events();
    // Two lines close the mapping whatever the failure: first the returned number, then an INFO
    // line with the failure's name. They are therefore read from the end, and the line special to
    // a row comes somewhere before them. The size check also keeps size() - 2 from wrapping round
    // when fewer lines were logged.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].message,
              "ChannelImplBase::getMakeCallFailType : returns " + std::to_string(static_cast<int>(c.expected)));
    EXPECT_EQ(lines.back().level, INFO);
    EXPECT_EQ(lines.back().message,
              std::string("Connection Failure encountered (PSTN Out) :") + getConnFailEnumString(c.expected));
    const bool warned = std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.level >= WARN; });
    // Works in both directions: a row with a WARN line must have warned, and a row with an INFO
    // line, a DEBUG line or none must have logged nothing at WARN or above.
    EXPECT_EQ(warned, c.line.has_value() && c.line->level == WARN);
    if (!c.line.has_value()) return;
    const bool found = std::any_of(lines.begin(), lines.end(), [&](const Testing::CapturedEvent& l) {
      const std::string logger = c.line->logger.empty() ? "quorvel.pstn.dialogic.TestDialogicChannel" : c.line->logger;
      // rfind from position 0 can match only at the very start, so both comparisons are prefix
      // tests. A logger whose name goes on after the expected one also passes.
      return l.level == c.line->level && l.message.rfind(c.line->text, 0) == 0 && l.logger.rfind(logger, 0) == 0;
    });
    EXPECT_TRUE(found) << "no line \"" << c.line->text << "\"";
  }

  // The interface and the manager are declared before the channel that is built on them, so they
  // are also destroyed after it.
  RecordingChannelNetIf m_netIf;
  Dialogic::ChannelImplBase::DeviceManagerPtr m_manager{new DialogicDeviceManager(Testing::idleNetIf())};
  Testing::DialogicTestBoardLoop m_loop;
  LINEDEV m_line = 0;
  int m_voice = 0;
  std::unique_ptr<TestDialogicChannel> m_channel;
  std::unique_ptr<LogCapture> m_log;
};

// A fatal failure inside check() ends only that row. The loop goes on to the next one, and the
// scoped trace names the row that failed.
TEST_F(MakeCallFailTypeTest, EachResultValueGivesItsFailureAndLine) {
  for (const FailCase& c : commonRows()) check(c);
}

TEST_F(MakeCallFailTypeTest, ToneResultsFollowTheBoardSoftware) {
  for (const FailCase& c : buildRows()) check(c);
}

// The event type decides before the result is looked at. GCRV_NORMAL and 0x999 each give a warning
// in the rows above, yet on a blocked event they log nothing, not even the two closing lines.
TEST_F(MakeCallFailTypeTest, ABlockedLineIsAProtocolFailureWithoutAnyLine) {
  for (const long value : {GCRV_BUSY, GCRV_NORMAL, 0x999L}) {
    FailCase c = row("blocked", result(static_cast<int>(value)), PSTN_PROTOCOL_CONN_FAILURE);
    c.eventType = GCEV_BLOCKED;
    std::unique_ptr<DialogicBoardSpecificEvent> event = failingEvent(c);
    ASSERT_NE(event, nullptr);
    m_log->clear();
    EXPECT_EQ(m_channel->getMakeCallFailType(*event).getValue(), PSTN_PROTOCOL_CONN_FAILURE);
    EXPECT_TRUE(m_log->messages().empty()) << m_log->messages().front();
  }
}

// With no result to read, the value counts as 0 and takes the path of an unknown value, hence 0x0
// in the warning. Validity has to be checked without a failed assertion, since such an event can
// reach the mapping.
TEST_F(MakeCallFailTypeTest, AnEventWithoutResultInformationIsUnexpectedNotAnAssertion) {
  METAEVENT meta{};
  meta.flags = GCME_GC_EVENT;
  meta.evttype = GCEV_TASKFAIL;
  meta.evtdev = m_line;
  // Not the board software's current event: it has no result to give.
  const DialogicBoardSpecificEvent event("B1-T1", meta);
  ASSERT_FALSE(event.isGcInfoValid());
  m_log->clear();
  EXPECT_EQ(m_channel->getMakeCallFailType(event).getValue(), UNDEF_CONN_FAILURE);
  EXPECT_TRUE(m_log->failedAssertions().empty());
  EXPECT_TRUE(m_log->contains(WARN, "unexpected GC Result Value 0x0 in ChannelImplBase::getMakeCallFailType"));
}

// The leg switches need no line.
class LegSwitchTest : public ::testing::Test {
protected:
  // A null value leaves the key out, which is not the same as an empty text: for the analysis
  // switch an absent key is a silent no, while an empty text is an error.
  ParameterTrie leg(const char* key, const char* value) {
    ParameterTrie parameters;
    if (value != nullptr) parameters.setStringParameter(key, value);
    return parameters;
  }

  RecordingChannelNetIf m_netIf;
  Dialogic::ChannelImplBase::DeviceManagerPtr m_manager{new DialogicDeviceManager(Testing::idleNetIf())};
  // Members are built in the order they are declared, so the channel has to stand after the
  // interface and the manager it takes.
  TestDialogicChannel m_channel{m_netIf, m_manager};
  LogCapture m_log{"quorvel", TRACE};
};

// Capitals are accepted but blanks are not trimmed, so "TRUE" switches the analysis on while "
// true" is an error. Whatever is not understood leaves the analysis off.
TEST_F(LegSwitchTest, CallProgressAnalysisIsOnlyForTrueOrFalse) {
  const char* const kError =
      "pstn.out.cpa.enable call info parameter in routing rules must be set to either 'true' or 'false'";
  struct Case {
    const char* value;
    bool expected;
    bool error;
  };
  for (const Case& c : {Case{nullptr, false, false}, Case{"true", true, false}, Case{"TRUE", true, false},
                        Case{"False", false, false}, Case{"maybe", false, true}, Case{"", false, true},
                        Case{" true", false, true}}) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "absent");
    m_log.clear();
    EXPECT_EQ(m_channel.mediaDetectionRequired(leg("pstn.out.cpa.enable", c.value)), c.expected);
    EXPECT_EQ(m_log.contains(ERROR, kError), c.error);
  }
  // The number 1 does not stand for true: it gives the same no and the same error as a wrong word.
  ParameterTrie number;
  number.setIntParameter("pstn.out.cpa.enable", 1);
  m_log.clear();
  EXPECT_FALSE(m_channel.mediaDetectionRequired(number));
  EXPECT_TRUE(m_log.contains(ERROR, kError)) << "a value that is no text is not silently taken as absent";
}

// Here an unknown word such as "yes" counts as off. The warning does not change the answer: with
// "true" and the analysis off, detection is still required, and the log only points out that the
// two settings disagree.
TEST_F(LegSwitchTest, EnhancedDetectionWarnsWhenAnalysisIsOff) {
  const char* const kWarn =
      "Enhance Answering Machine Detection is enabled but CPA is disable. Review your routing rules and ensure "
      "that pstn.out.cpa.enhancedAMD is consistent with pstn.out.cpa.enable";
  struct Case {
    const char* value;
    bool analysis;
    bool expected;
    bool warned;
  };
  for (const Case& c : {Case{nullptr, false, false, false}, Case{"yes", true, false, false},
                        Case{"TRUE", true, true, false}, Case{"true", false, true, true}}) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "absent");
    // The channel is shared by the cases, so the analysis setting is written on each pass and not
    // left over from the last one.
    m_channel.setMediaDetectionEnabled(c.analysis);
    m_log.clear();
    EXPECT_EQ(m_channel.EAMDDetectionRequired(leg("pstn.out.cpa.enhancedAMD", c.value)), c.expected);
    EXPECT_EQ(m_log.contains(DEBUG, "Enhanced Ansering Machine Detection is enabled"), c.expected);
    EXPECT_EQ(m_log.contains(WARN, kWarn), c.warned);
  }
}

// A channel of another plug-in in the same hunting group.
class OtherPluginChannel : public PSTNChannelImpl {
public:
  // Derived from PSTNChannelImpl and not from ChannelImplBase, which is what makes the cast inside
  // the Dialogic comparison fail. The overrides below are fixed answers and play no part in the
  // order tested.
  explicit OtherPluginChannel(const char* name) : PSTNChannelImpl(name, BIDIR) {}
  bool availableForOutCall() const override { return false; }
  bool comesBefore(const PSTNChannel&) const override { return false; }
};

class HuntingOrderTest : public ::testing::Test {
protected:
  // The fixture owns the channel until the test ends. The reference stays good when later calls
  // make the vector grow, because the vector moves only its pointers and not the channels.
  TestDialogicChannel& channel(const char* name, Fallible<int> board, Fallible<int> number) {
    m_channels.push_back(std::make_unique<TestDialogicChannel>(m_netIf, m_manager));
    m_channels.back()->setDisplayName(name);
    m_channels.back()->setPosition(board, number);
    return *m_channels.back();
  }

  RecordingChannelNetIf m_netIf;
  Dialogic::ChannelImplBase::DeviceManagerPtr m_manager{new DialogicDeviceManager(Testing::idleNetIf())};
  std::vector<std::unique_ptr<TestDialogicChannel>> m_channels;
};

// The places are compared as numbers: channel 2 comes before 10, although "B1-T10" would come
// before "B1-T2" as text. The name counts only when board and channel are both equal or both
// unset, so "Z" on an unset board still comes before "A" on board 1.
TEST_F(HuntingOrderTest, BoardThenChannelThenName) {
  struct Case {
    const char* what;
    Fallible<int> boardA, channelA;
    const char* nameA;
    Fallible<int> boardB, channelB;
    const char* nameB;
    bool aFirst, bFirst;
  };
  // Holds no value, which differs from holding a low one: -1 is an ordinary board number that
  // sorts below 1.
  const Fallible<int> unset;
  for (const Case& c : {
           Case{"channel 2 before 10", 1, 2, "B1-T2", 1, 10, "B1-T10", true, false},
           Case{"unset board first", unset, 5, "Z", 1, 1, "A", true, false},
           Case{"board before channel", 2, 1, "B2-T1", 1, 5, "B1-T5", false, true},
           Case{"negative board below", -1, 9, "X", 1, 1, "A", true, false},
           Case{"unset channel first", 1, unset, "Z", 1, 3, "A", true, false},
           Case{"same place: by name", 1, 1, "a", 1, 1, "b", true, false},
           Case{"nothing set: by name", unset, unset, "b", unset, unset, "a", false, true},
           Case{"ties are not before", 1, 1, "same", 1, 1, "same", false, false},
       }) {
    SCOPED_TRACE(c.what);
    const TestDialogicChannel& a = channel(c.nameA, c.boardA, c.channelA);
    const TestDialogicChannel& b = channel(c.nameB, c.boardB, c.channelB);
    // Asked both ways round because std::sort needs a strict order. At most one of the two may
    // come first, and channels that tie must answer false both times.
    EXPECT_EQ(a.comesBefore(b), c.aFirst);
    EXPECT_EQ(b.comesBefore(a), c.bFirst);
  }
}

TEST_F(HuntingOrderTest, AGroupSortsInHuntingOrder) {
  std::vector<const PSTNChannel*> group = {&channel("B2-T1", 2, 1), &channel("B1-T10", 1, 10),
                                           &channel("spare", Fallible<int>(), Fallible<int>()),
                                           &channel("B1-T2", 1, 2)};
  // The comparator takes pointers to the general channel type, so this also shows that sorting a
  // group reaches the Dialogic order. The spare channel without a place comes first, then board 1
  // with 2 before 10, then board 2.
  std::sort(group.begin(), group.end(), PSTNChannel::AscendingLinearComparator());
  std::vector<std::string> names;
  for (const PSTNChannel* c : group) names.emplace_back(c->getDisplayName());
  EXPECT_EQ(names, (std::vector<std::string>{"spare", "B1-T2", "B1-T10", "B2-T1"}));
}

// A channel of another type has no board or number to compare, so the display name alone decides:
// "B1-T1" is not before "A" but is before "Z". The failed assertion is recorded and the comparison
// still returns an answer.
TEST_F(HuntingOrderTest, AChannelOfAnotherPlugInIsOrderedByNameAfterTheAssertion) {
  const TestDialogicChannel& dialogic = channel("B1-T1", 1, 1);
  for (const auto& [name, expected] : {std::pair{"A", false}, std::pair{"Z", true}}) {
    // A new capture in each pass, so the single assertion counted below belongs to this
    // comparison.
    LogCapture log("quorvel", TRACE);
    const OtherPluginChannel other(name);
    EXPECT_EQ(dialogic.comesBefore(other), expected) << name;
    const std::vector<std::string> assertions = log.failedAssertions();
    // Must be an ASSERT, since front() on an empty vector is undefined.
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_NE(assertions.front().find("QUORVEL_DYNCAST_ASSERT(const ChannelImplBase, &other)"), std::string::npos)
        << assertions.front();
  }
}

}  // namespace
}  // namespace Quorvel
