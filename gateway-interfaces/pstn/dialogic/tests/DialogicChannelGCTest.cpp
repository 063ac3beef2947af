// The channel's GlobalCall requests on a simulated line: what reaches the
// board (its journal), what is logged, and what the channel keeps.
#include <gtest/gtest.h>

#include <dlgsim/dx.h>

#include <functional>
#include <sstream>
#include <string>

#include "DialogicChannelLineFixture.h"
#include "DialogicEvent.h"

namespace Quorvel {
namespace {

using Dialogic::ChannelImplBase;
using qsim::dlg::Fault;
using qsim::dlg::fail;

// Drives the channel's request methods directly, without going through its state machine. Two
// records are compared: the journal, read with calledSinceMark() from the last mark(), shows what
// the board received, while apiCalls() counts what the channel wrote on the API logger. A fault
// armed with fail() hits one call and is then spent, so a repeated request succeeds without
// disarming anything.
class DialogicChannelGCTest : public Testing::DialogicChannelLineTest {
protected:
  // Open and idle, the line waiting for calls.
  void openWaiting() {
    // A failed ASSERT leaves just this helper, not the calling test, which then runs on with a
    // line that is not waiting.
    ASSERT_TRUE(openToIdle());
    ASSERT_TRUE(m_channel->waitForCall_i());
  }

  // An outbound call placed by the channel; its reference.
  long placeCall(int seconds = 0) {
    ParameterTrie parameters;
    parameters.setStringParameter("pstn.out.phoneNumber", "5551234");
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a long.
    EXPECT_TRUE(m_channel->makeCall_i(parameters, ACE_Time_Value(seconds)));
    // makeCall_i is called outside the state machine, so the helper sets the direction itself. The
    // drop tests depend on it, because dropCall_i treats a failed drop of an outbound call
    // differently from one of an inbound call.
    m_channel->setCallDirection(ChannelImplBase::OUTBOUND_CALL);
    // The events of the placement are removed so that a test reading the loop later does not take
    // them for its own.
    dropQueuedEvents();
    return m_channel->getCRN().getValue();
  }
};

TEST_F(DialogicChannelGCTest, OpenNamesTheLineAfterTheChannelAndAddsDetectedCalls) {
  mark();
  ASSERT_TRUE(m_channel->open(PSTNEventImpl(PSTNEvent::eINVALID)));
  ASSERT_TRUE(m_channel->isLineOpen());
  const auto opened = calledSinceMark("gc_OpenEx");
  // The size is asserted before opened[0] is read; with an empty journal the index would run past
  // the end.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].field("device"), kLineName);
  EXPECT_EQ(opened[0].field("mode"), "async");
  EXPECT_EQ(apiCalls(std::string("gc_OpenEx(") + kLineName + ")"), 1u);
  EXPECT_EQ(apiCalls("gc_SetEvtMsk(m_lineDev, GCMSK_DETECTED, GCACT_ADDMSK)"), 1u);
  // The user attribute is the channel's name: the board thread finds the channel by it.
  const auto event = m_loop.next();
  // Events are read in the order they were queued: GCEV_OPENEX here, GCEV_UNBLOCKED next. Both
  // must be taken off before the offer is made, or the check on the offer's first event would see
  // one of them.
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->getDialogicEvtType(), GCEV_OPENEX);
  EXPECT_STREQ(event->getChannelName(), kLineName);
  // The mask took: an offer now starts with GCEV_DETECTED.
  ASSERT_NE(m_loop.next(), nullptr);   // GCEV_UNBLOCKED
  // The offer needs a line that is waiting. With the mask set, its first event is GCEV_DETECTED;
  // without it the sequence would begin later, with GCEV_OFFERED.
  ASSERT_TRUE(m_channel->waitForCall_i());
  ASSERT_NE(farEnd().offer(qsim::dlg::Offer{}), 0);
  const auto first = m_loop.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getDialogicEvtType(), GCEV_DETECTED);
  // The reference is taken from the event because the test reads the loop itself and never hands
  // the event to the channel.
  endCall(first->getMetaEvent().crn);
  EXPECT_TRUE(m_channel->close());
}

TEST_F(DialogicChannelGCTest, ARefusedOpenSetsNoMaskAndABadModeNeverReachesTheBoard) {
  // With the open refused there is no line device to set a mask on, so open() must stop there:
  // false, one error line and no gc_SetEvtMsk.
  fail("gc_OpenEx", Fault{.error = EGC_UNSUPPORTED});
  mark();
  EXPECT_FALSE(m_channel->open(PSTNEventImpl(PSTNEvent::eINVALID)));
  EXPECT_FALSE(m_channel->isLineOpen());
  EXPECT_EQ(logged(ERROR, std::string("Error opening Dialogic device ") + kLineName + " "), 1u);
  EXPECT_EQ(apiCalls("gc_SetEvtMsk("), 0u);

  // A second mark is needed because the journal also holds refused requests, and the gc_OpenEx
  // above would otherwise be counted.
  mark();
  // Mode 1 is neither 0x0000 (synchronous) nor 0x8000 (asynchronous). The assertion does not
  // abort: it logs its condition, and gcOpen returns an invalid result before any board call.
  EXPECT_FALSE(m_channel->gcOpen(kLineName, 1).valid());
  EXPECT_EQ(logged(ERROR, "Assertion failed ((in_iMode == 0x0000) || (in_iMode == 0x8000))"), 1u);
  EXPECT_TRUE(calledSinceMark("gc_OpenEx").empty());
}

TEST_F(DialogicChannelGCTest, ARefusedEventMaskIsBenign) {
  fail("gc_SetEvtMsk", Fault{.error = EGC_UNSUPPORTED});
  // Only the early GCEV_DETECTED notice is lost when the mask is refused, so the open still
  // succeeds and the failure is logged at INFO, not as an error.
  EXPECT_TRUE(m_channel->open(PSTNEventImpl(PSTNEvent::eINVALID)));
  EXPECT_EQ(logged(INFO, "Failed to configure GCEV_DETECTED notification. This is benign."), 1u);
  dropQueuedEvents();
  // Opened outside the machine: the manager never knew it.
  ASSERT_TRUE(m_channel->notifyDevManagerChannelOpen());
}

TEST_F(DialogicChannelGCTest, TheNetworkTimeSlotIsKeptAndOutOfRangeWarned) {
  // Both ends of the range are included: 0 and 4095 pass quietly, while their neighbours -1 and
  // 4096 each cost one warning.
  const struct {
    long slot;
    std::size_t warnings;
  } cases[] = {{0, 0}, {4095, 0}, {4096, 1}, {-1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    // The log is emptied for each slot because the warning text does not contain the slot number.
    // Without this, -1 would count two lines, its own and the one left by 4096.
    m_log->clear();
    m_channel->setNetworkTimeSlot(c.slot);
    // An out-of-range slot is warned about but not rejected: 4096 and -1 are stored and read back
    // as given.
    EXPECT_EQ(m_channel->getNetworkTimeSlot().getValue(), c.slot);
    EXPECT_EQ(logged(WARN, std::string("Ctbus xmit timeslot for channel ") + kLineName +
                               " is NOT in the [0,4095] range. Ctbus configuration problem?"),
              c.warnings);
  }
}

// The channel remembers that a wait is pending and answers true to a further request without
// repeating it. Journal count through the test: refused wait 1, second wait 2, third wait still 2,
// and after the reset the next wait makes it 3.
TEST_F(DialogicChannelGCTest, WaitCallIsIssuedOncePerOpenOrResetAndAgainAfterAFailure) {
  ASSERT_TRUE(openToIdle());
  mark();
  // The fault must leave the channel free to try again: if a refused wait were remembered as
  // issued, the next call would answer true while the line waited for nothing.
  fail("gc_WaitCall", Fault{.error = EGC_UNSUPPORTED});
  EXPECT_FALSE(m_channel->waitForCall_i());
  EXPECT_EQ(logged(ERROR, "Error waiting for call on line device "), 1u);
  // The board's journal holds the refused request too.
  EXPECT_TRUE(m_channel->waitForCall_i());
  EXPECT_TRUE(m_channel->waitForCall_i());
  EXPECT_EQ(calledSinceMark("gc_WaitCall").size(), 2u);
  // A reset takes the line out of waiting, so it also has to clear the memory of the issued wait;
  // otherwise the following waitForCall_i would send nothing.
  ASSERT_TRUE(m_channel->reset_i());
  EXPECT_TRUE(m_channel->waitForCall_i());
  EXPECT_EQ(calledSinceMark("gc_WaitCall").size(), 3u);
  // The API log agrees with the journal because a request is written before it is issued, whether
  // or not the board then refuses it.
  EXPECT_EQ(apiCalls("gc_WaitCall("), 3u);
  dropQueuedEvents();
}

// A request the direction of the channel or of its call rules out never reaches the board.
TEST_F(DialogicChannelGCTest, DirectionRefusalsIssueNothing) {
  ASSERT_TRUE(openToIdle());
  ParameterTrie numbered;
  // A valid number is given so that the make rows can fail only on direction and not on a missing
  // number.
  numbered.setStringParameter("pstn.out.phoneNumber", "5551234");
  using Op = std::function<bool()>;
  const Op wait = [&] { return m_channel->waitForCall_i(); };
  const Op accept = [&] { return m_channel->acceptCall_i(RingType{}); };
  const Op answer = [&] { return m_channel->answerCall_i(); };
  const Op make = [&] { return m_channel->makeCall_i(numbered, ACE_Time_Value(30)); };
  // Each request has two rows, and each row trips one check. The channel rows pair a one-way
  // channel with NO_CALL; the call rows pair a BIDIR channel, which allows both directions, with a
  // call going the wrong way. The error text tells which check answered.
  const struct {
    const char* what;
    Op op;
    PSTNChannel::Direction channel;
    ChannelImplBase::CallDirection call;
    const char* error;
  } cases[] = {
      {"wait, out channel", wait, PSTNChannel::OUT, ChannelImplBase::NO_CALL, "Cannot waitForCall() on an output channel"},
      {"wait, out call", wait, PSTNChannel::BIDIR, ChannelImplBase::OUTBOUND_CALL,
       "invoking waitForCall during an OUTBOUND call"},
      {"accept, out channel", accept, PSTNChannel::OUT, ChannelImplBase::NO_CALL,
       "Cannot acceptCall() on an output channel"},
      {"accept, out call", accept, PSTNChannel::BIDIR, ChannelImplBase::OUTBOUND_CALL,
       "invoking acceptCall on an OUT call"},
      {"answer, out channel", answer, PSTNChannel::OUT, ChannelImplBase::NO_CALL,
       "Cannot answerCall() on an output channel"},
      {"answer, out call", answer, PSTNChannel::BIDIR, ChannelImplBase::OUTBOUND_CALL,
       "invoking answerCall on an OUT call"},
      {"make, in channel", make, PSTNChannel::IN, ChannelImplBase::NO_CALL, "Cannot makeCall() on an input channel"},
      {"make, in call", make, PSTNChannel::BIDIR, ChannelImplBase::INBOUND_CALL, "invoking makeCall on an IN call"},
  };
  // A reference is set, though no such call exists, so that accept and answer cannot be refused
  // for want of one.
  m_channel->setCRN(0x101);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    m_channel->setDirection(c.channel);
    m_channel->setCallDirection(c.call);
    EXPECT_FALSE(c.op());
    EXPECT_EQ(logged(ERROR, c.error), 1u);
    // The prefix gc_ matches a request of whatever name. The clear at the top of the round has
    // removed the lines written while opening, so 0 means this operation wrote no request.
    EXPECT_EQ(apiCalls("gc_"), 0u);
  }
  // The made-up reference is taken away again so that the channel does not end the test holding a
  // call the board never knew.
  m_channel->resetCRN();
}

TEST_F(DialogicChannelGCTest, AcceptPassesTheConfiguredRingsUnchanged) {
  openWaiting();
  // The two values show that the number is passed through as it is: 0 is sent as 0 and not
  // replaced by a default, and 15 is not cut down.
  for (const int rings : {0, 15}) {
    SCOPED_TRACE(rings);
    // The ring count is read by configure(), so every round configures again, and the direction is
    // set after it.
    ASSERT_TRUE(m_channel->configure(channelKeys(false, rings)));
    m_channel->setDirection(PSTNChannel::BIDIR);
    const long crn = offerCall();
    mark();
    // The same default RingType is passed in both rounds, so the difference between 0 and 15 in
    // the request can come only from the configuration.
    EXPECT_TRUE(m_channel->acceptCall_i(RingType{}));
    const auto accepted = calledSinceMark("gc_AcceptCall");
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].field("rings"), std::to_string(rings));
    EXPECT_EQ(apiCalls("gc_AcceptCall(" + std::to_string(crn) + ", " + std::to_string(rings) + ", EV_ASYNC)"), 1u);
    endCall(crn);
    // The order matters for the next round. The reset clears the memory of the issued wait, the
    // leftover events are dropped, and only then does waitForCall_i send a new request; without
    // the reset it would answer true and send nothing.
    ASSERT_TRUE(m_channel->reset_i());
    dropQueuedEvents();
    ASSERT_TRUE(m_channel->waitForCall_i());
  }
}

// GlobalCall's wrong-state answers are expected in a race with the far end.
TEST_F(DialogicChannelGCTest, InvalidStateFailuresOfAcceptAndAnswerAreDebugOthersError) {
  openWaiting();
  using Op = std::function<bool()>;
  const Op accept = [&] { return m_channel->acceptCall_i(RingType{}); };
  const Op answer = [&] { return m_channel->answerCall_i(); };
  // EGC_INVSTATE and EGC_ILLSTATE give the same DEBUG line, while EGC_UNSUPPORTED stands for a
  // real failure and is logged as ERROR. The result is false in every row: the error code changes
  // how loudly the failure is reported, not the answer to the caller.
  const struct {
    const char* function;
    Op op;
    int error;
    LogLevel level;
    const char* line;
  } cases[] = {
      {"gc_AcceptCall", accept, EGC_INVSTATE, DEBUG,
       "DialogicBoardChannel::acceptCall - Invalid state while calling gc_AcceptCall on line device "},
      {"gc_AcceptCall", accept, EGC_ILLSTATE, DEBUG,
       "DialogicBoardChannel::acceptCall - Invalid state while calling gc_AcceptCall on line device "},
      {"gc_AcceptCall", accept, EGC_UNSUPPORTED, ERROR, "Error accepting call "},
      {"gc_AnswerCall", answer, EGC_INVSTATE, DEBUG,
       "DialogicBoardChannel::answerCall - Invalid state while calling gc_AnswerCall on line device "},
      {"gc_AnswerCall", answer, EGC_ILLSTATE, DEBUG,
       "DialogicBoardChannel::answerCall - Invalid state while calling gc_AnswerCall on line device "},
      {"gc_AnswerCall", answer, EGC_UNSUPPORTED, ERROR, "Error answering call "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.error));
    // Every row needs a fresh offer, since the previous round ended its call. The log is cleared
    // after the offer, so only the refused request is counted.
    const long crn = offerCall();
    m_log->clear();
    fail(c.function, Fault{.error = c.error});
    EXPECT_FALSE(c.op());
    EXPECT_EQ(logged(c.level, c.line), 1u);
    // Counting all ERROR messages, not just the expected text, catches a second line that would
    // report an expected race as an error.
    EXPECT_EQ(m_log->messages(ERROR).size(), c.level == ERROR ? 1u : 0u);
    endCall(crn);
    ASSERT_TRUE(m_channel->reset_i());
    dropQueuedEvents();
    ASSERT_TRUE(m_channel->waitForCall_i());
  }
}

TEST_F(DialogicChannelGCTest, MakeCallWithoutANumberIssuesNothing) {
  ASSERT_TRUE(openToIdle());
  // The trie is empty, so the lookup of pstn.out.phoneNumber fails and the method returns before
  // writing or issuing a request.
  EXPECT_FALSE(m_channel->makeCall_i(ParameterTrie(), ACE_Time_Value(30)));
  EXPECT_EQ(logged(ERROR, "Call could not be made because the pstn.out.phoneNumber out leg parameter is not defined. "
                          "Set this paramter in all your routing rules having \"pstn\" as the outbound interface"),
            1u);
  EXPECT_EQ(apiCalls("gc_MakeCall("), 0u);
}

TEST_F(DialogicChannelGCTest, MakeCallRoundsTheTimeoutToWholeSeconds) {
  ASSERT_TRUE(openToIdle());
  ParameterTrie parameters;
  parameters.setStringParameter("pstn.out.phoneNumber", "5551234");
  // The board takes whole seconds. 2 s and 500000 us is exactly half and goes up to 3; 2 s and
  // 499900 us is just under and goes down to 2. ACE_Time_Value::max_time is not rounded but sent
  // as 0, meaning no limit.
  const struct {
    const char* what;
    ACE_Time_Value timeout;
    const char* seconds;
  } cases[] = {
      {"no limit", ACE_Time_Value::max_time, "0"},
      {"2.5 s", ACE_Time_Value(2, 500000), "3"},
      {"2.4999 s", ACE_Time_Value(2, 499900), "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The journal and the log are reset separately, one by mark() and the other by clear(), so
    // that each row sees one placed call and one assigned reference.
    mark();
    m_log->clear();
    ASSERT_TRUE(m_channel->makeCall_i(parameters, c.timeout));
    const auto placed = calledSinceMark("gc_MakeCall");
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].field("timeout"), c.seconds);
    EXPECT_EQ(placed[0].field("number"), "5551234");
    const long crn = m_channel->getCRN().getValue();
    EXPECT_EQ(placed[0].field("crn"), std::to_string(crn));
    std::ostringstream assigned;
    // std::hex writes no prefix, so the 0x is part of the literal text. The request lines of the
    // API log show the same reference in decimal, except for gc_DropCall.
    assigned << "Assigned crn for the out call : 0x" << std::hex << crn;
    EXPECT_EQ(logged(DEBUG, assigned.str()), 1u);
    EXPECT_NE(m_channel->getMakeCallTime(), ACE_Time_Value::zero);
    endCall(crn);
  }
}

TEST_F(DialogicChannelGCTest, ASynchronousMakeCallRefusalLeavesNoCallReference) {
  ASSERT_TRUE(openToIdle());
  // An old reference is planted first. Without it the final check would also pass if the failure
  // path left the reference untouched; with it, the path has to clear it.
  m_channel->setCRN(0x7777);
  fail("gc_MakeCall", Fault{.error = EGC_UNSUPPORTED});
  ParameterTrie parameters;
  parameters.setStringParameter("pstn.out.phoneNumber", "5551234");
  EXPECT_FALSE(m_channel->makeCall_i(parameters, ACE_Time_Value(30)));
  EXPECT_FALSE(m_channel->getCRN().valid());
  const std::string line =
      "gc_MakeCall failed synchronously with rv = -1 on linedev " + std::to_string(m_channel->getLineDev());
  // Once on the GlobalCall logger, once on the channel's.
  EXPECT_EQ(logged(DEBUG, line), 2u);
}

// Each request is written on the GlobalCall API logger before it is issued.
TEST_F(DialogicChannelGCTest, EachRequestIsWrittenWithItsArguments) {
  openWaiting();
  const std::string lineDev = std::to_string(m_channel->getLineDev());
  const long inbound = offerCall();
  EXPECT_TRUE(m_channel->answerCall_i());
  EXPECT_EQ(apiCalls("gc_AnswerCall(" + std::to_string(inbound) + ", 0, EV_ASYNC)"), 1u);
  endCall(inbound);
  // The reset clears the finished inbound call from the channel before the outbound one is placed
  // on the same line.
  ASSERT_TRUE(m_channel->reset_i());
  EXPECT_EQ(apiCalls("gc_ResetLineDev(" + lineDev + ", EV_ASYNC)"), 1u);
  dropQueuedEvents();

  const long crn = placeCall(30);
  EXPECT_EQ(apiCalls("gc_MakeCall(" + lineDev + ", &crn, 5551234, gcMakeCallSetup(in_config), 30, EV_ASYNC)"), 1u);
  // The far end answers as PVD, which the board reports as connection type 3. The event is then
  // dropped, so the type is learned from the gc_GetCallInfo query and not from the event.
  ASSERT_TRUE(farEnd().answer("PVD"));
  dropQueuedEvents();
  EXPECT_EQ(m_channel->gcGetCallInfoConnType(), Call::PVD_CONNECT);
  EXPECT_EQ(apiCalls("gc_GetCallInfo(" + std::to_string(crn) + ", CONNECT_TYPE, &cConnectType)"), 1u);
  EXPECT_EQ(logged(DEBUG, "CONNECT_TYPE = 3 : PVD_CONNECT"), 1u);
  EXPECT_TRUE(m_channel->dropCall_i(17));
  std::ostringstream drop;
  // This request is written in hexadecimal throughout, as the std::hex setting stays on for the
  // cause as well: 17 appears as 11.
  drop << "gc_DropCall(" << std::hex << crn << ", 11, EV_ASYNC)";
  EXPECT_EQ(apiCalls(drop.str()), 1u);
  endCall(crn);
}

TEST_F(DialogicChannelGCTest, ConnectionTypeIsUnknownWithoutACallOrAfterAFailedQuery) {
  ASSERT_TRUE(openToIdle());
  // Without a reference the assertion stops the method before the query, so it logs an ERROR and
  // sends nothing. The second half sets a reference the board does not know: there the query is
  // issued, fails, and costs only a WARN. Both ways end in UNKNOWN_CONNECT.
  EXPECT_EQ(m_channel->gcGetCallInfoConnType(), Call::UNKNOWN_CONNECT);
  EXPECT_EQ(logged(ERROR, "Assertion failed (m_crn.valid() != 0)"), 1u);
  EXPECT_EQ(apiCalls("gc_GetCallInfo("), 0u);
  m_channel->setCRN(0x7777);   // no such call
  EXPECT_EQ(m_channel->gcGetCallInfoConnType(), Call::UNKNOWN_CONNECT);
  EXPECT_EQ(logged(WARN, std::string("gc_GetCallInfo failed on CONNECT_TYPE for channel ") + kLineName), 1u);
  m_channel->resetCRN();
}

TEST_F(DialogicChannelGCTest, OverriddenCausesAreSentAsCallRejectedExceptNormalClearing) {
  // With the override on, cause 17 is sent as 21 (call rejected), but 16 (normal clearing) stays
  // 16. With it off, 17 goes out as 17, which shows that the first row's change comes from the
  // setting and not from the cause.
  const struct {
    bool override;
    int cause;
    const char* sent;
  } cases[] = {{true, 17, "21"}, {true, 16, "16"}, {false, 17, "17"}};
  ASSERT_TRUE(openToIdle());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cause) + (c.override ? " overridden" : ""));
    // The override is read when the channel is configured, so it has to be set before the round's
    // call is placed.
    ASSERT_TRUE(m_channel->configure(channelKeys(c.override)));
    const long crn = placeCall();
    mark();
    EXPECT_TRUE(m_channel->dropCall_i(c.cause));
    const auto dropped = calledSinceMark("gc_DropCall");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].field("cause"), c.sent);
    endCall(crn);
  }
}

TEST_F(DialogicChannelGCTest, AFailedDropOfAnOutboundCallStillAnswersTrue) {
  ASSERT_TRUE(openToIdle());
  const long crn = placeCall();
  fail("gc_DropCall", Fault{.error = EGC_UNSUPPORTED});
  mark();
  // The caller is told true although the board refused, and the error is logged only at DEBUG.
  EXPECT_TRUE(m_channel->dropCall_i(16));
  EXPECT_EQ(logged(DEBUG, "Error dropping call " + std::to_string(crn)), 1u);
  // Answering before a second drop is reserved for inbound calls, so the outbound path must not
  // try it.
  EXPECT_TRUE(calledSinceMark("gc_AnswerCall").empty());
  endCall(crn);
}

// Some protocols will not drop an inbound call never answered: it is
// answered synchronously, then dropped.
TEST_F(DialogicChannelGCTest, AnInboundCallThatWillNotDropIsAnsweredThenDropped) {
  openWaiting();
  // Unlike a fault from fail(), this setting stays on until it is switched off. The second half of
  // the test still runs under it.
  qsim::dlg::setRefuseDropUnanswered(true);
  const long crn = offerCall();
  mark();
  // The sequence is a refused drop, a synchronous answer and a second drop that is taken. The
  // answer uses EV_SYNC because the call must already be answered when the second drop is issued;
  // an asynchronous one would return too early.
  EXPECT_TRUE(m_channel->dropCall_i(16));
  EXPECT_EQ(logged(DEBUG, "Was unabled to drop the call (unsupported in some protocols). Trying to answer the call "
                          "before dropping it"),
            1u);
  EXPECT_EQ(apiCalls("gc_AnswerCall(" + std::to_string(crn) + ", 0, EV_SYNC)"), 1u);
  EXPECT_EQ(calledSinceMark("gc_AnswerCall").size(), 1u);
  const auto drops = calledSinceMark("gc_DropCall");
  // Both drops are in the journal, the refused one first, so drops[1] is the one that followed the
  // answer.
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[1].field("crn"), std::to_string(crn));
  EXPECT_EQ(apiCalls("gc_DropCall("), 2u);
  endCall(crn);

  ASSERT_TRUE(m_channel->reset_i());
  dropQueuedEvents();
  ASSERT_TRUE(m_channel->waitForCall_i());
  const long second = offerCall();
  // Now the fallback fails too. With neither a drop nor an answer possible, dropCall_i reports
  // false, unlike the outbound case.
  fail("gc_AnswerCall", Fault{.error = EGC_UNSUPPORTED});
  m_log->clear();
  EXPECT_FALSE(m_channel->dropCall_i(16));
  EXPECT_EQ(logged(ERROR, "Error answering call " + std::to_string(second)), 1u);
  // The simulation's setting is put back before the call is ended, so that it does not carry over
  // into later tests.
  qsim::dlg::setRefuseDropUnanswered(false);
  endCall(second);
}

TEST_F(DialogicChannelGCTest, AResetRefusedAsIllegalStateCountsAsDone) {
  ASSERT_TRUE(openToIdle());
  // The two state errors are told apart here, though accept and answer treat them alike:
  // EGC_ILLSTATE counts as a finished reset, while EGC_INVSTATE is an error and returns false.
  const struct {
    const char* what;
    int error;   // 0: no fault
    bool done;
    LogLevel level;
    const char* line;
  } cases[] = {
      {"taken", 0, true, DEBUG, "gc_ResetLineDev("},
      {"illegal state", EGC_ILLSTATE, true, DEBUG,
       "ChannelImplBase::reset_i - Invalid state while calling gc_ResetLineDev on line device "},
      {"invalid state", EGC_INVSTATE, false, ERROR,
       "Error (ChannelImplBase::reset_i) invoking gc_ResetLineDev for lineDev "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The channel is loaded with the three things a reset must clear: an issued wait, a call
    // reference and a call direction.
    ASSERT_TRUE(m_channel->waitForCall_i());
    m_channel->setCRN(0x7777);
    m_channel->setCallDirection(ChannelImplBase::OUTBOUND_CALL);
    m_log->clear();
    if (c.error != 0) fail("gc_ResetLineDev", Fault{.error = c.error});
    EXPECT_EQ(m_channel->reset_i(), c.done);
    EXPECT_EQ(logged(c.level, c.line), 1u);
    // All three follow the result together. A reset that counts as done clears them; a refused one
    // keeps them, so the channel does not forget a call that may still be on the line.
    EXPECT_EQ(m_channel->getCRN().valid(), !c.done);
    EXPECT_EQ(m_channel->getCallDirection(), c.done ? ChannelImplBase::NO_CALL : ChannelImplBase::OUTBOUND_CALL);
    EXPECT_EQ(m_channel->isWaitCallIssued(), !c.done);
    // After the refused row the reference and direction are still there, so they are removed by
    // hand.
    m_channel->resetCRN();
    m_channel->setCallDirection(ChannelImplBase::NO_CALL);
    dropQueuedEvents();
  }
}

TEST_F(DialogicChannelGCTest, AParameterFileTheLineCannotLoadIsLoggedWithItsReason) {
  ASSERT_TRUE(openToIdle());
  const long lineDev = m_channel->getLineDev();
  // The function is static and gets the line device as an argument; the open channel serves only
  // to supply a valid one.
  EXPECT_FALSE(ChannelImplBase::loadDxParm("/nonexistent/country.dxp", lineDev));
  EXPECT_EQ(apiCalls("gc_LoadDxParm(" + std::to_string(lineDev) +
                     ", /nonexistent/country.dxp, l_strMsgBuffer, MSG_BUFFER_SIZE)"),
            1u);
  EXPECT_EQ(logged(ERROR, "gc_LoadDxParm(linedev=" + std::to_string(lineDev) +
                              ") Failed loading file /nonexistent/country.dxp reason: cannot open "
                              "/nonexistent/country.dxp. "),
            1u);
}

TEST(DialogicChannelSIT, TonesAreClassifiedByBandAndDuration) {
  // The limits themselves are outside the bands. The first tone is low from 891 to 949 and high
  // from 951 to 999; the second is low from 1326 to 1399 and high from 1401 to 1449. High/high is
  // no circuit, low/low operator intercept, high/low vacant circuit and low/high reorder. So 950
  // or 1400 fits neither band and gives unknown. Each duration must be under 500: 499 passes, and
  // 500 on either tone gives unknown.
  const struct {
    long f1, d1, f2, d2;
    ConnectionFailureEnum expected;
  } cases[] = {
      {951, 30, 1401, 30, SIT_NO_CIRCUIT_FOUND_CONN_FAILURE},
      {999, 30, 1449, 30, SIT_NO_CIRCUIT_FOUND_CONN_FAILURE},
      {891, 30, 1326, 30, SIT_OPERATOR_INTERCEPT_CONN_FAILURE},
      {949, 30, 1399, 30, SIT_OPERATOR_INTERCEPT_CONN_FAILURE},
      {999, 30, 1326, 30, SIT_VACANT_CIRCUIT_CONN_FAILURE},
      {951, 30, 1399, 30, SIT_VACANT_CIRCUIT_CONN_FAILURE},
      {891, 30, 1449, 30, SIT_REORDER_CONN_FAILURE},
      {949, 30, 1401, 30, SIT_REORDER_CONN_FAILURE},
      {950, 30, 1401, 30, SIT_UNKNOWN_CONN_FAILURE},
      {951, 30, 1400, 30, SIT_UNKNOWN_CONN_FAILURE},
      {951, 30, 1450, 30, SIT_UNKNOWN_CONN_FAILURE},
      {890, 30, 1380, 30, SIT_UNKNOWN_CONN_FAILURE},
      {1000, 30, 1380, 30, SIT_UNKNOWN_CONN_FAILURE},
      {920, 30, 1325, 30, SIT_UNKNOWN_CONN_FAILURE},
      {920, 499, 1380, 499, SIT_OPERATOR_INTERCEPT_CONN_FAILURE},
      {920, 500, 1380, 30, SIT_UNKNOWN_CONN_FAILURE},
      {920, 30, 1380, 500, SIT_UNKNOWN_CONN_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.f1) + "/" + std::to_string(c.d1) + " " + std::to_string(c.f2) + "/" +
                 std::to_string(c.d2));
    EXPECT_EQ(ChannelImplBase::classifySITTones(c.f1, c.d1, c.f2, c.d2), c.expected);
  }
}

TEST_F(DialogicChannelGCTest, AZeroToneReadingIsUnknown) {
  const int voice = dx_open(kVoiceName, 0);
  // dx_open returns -1 on failure, and the readings below need a real handle.
  ASSERT_GT(voice, 0);
  // No analysis ran on the device: every reading is 0.
  EXPECT_EQ(m_channel->getSITFailureTypeFromTones(voice).getValue(), SIT_UNKNOWN_CONN_FAILURE);
  // A frequency of 0 would also fall outside the bands and come out as unknown. The assertion
  // line, together with the absent "SIT detected", shows that the method stopped at the first
  // reading and never classified.
  EXPECT_EQ(logged(ERROR, "Assertion failed (lFreq1!=0)"), 1u);
  EXPECT_EQ(logged(DEBUG, "SIT detected"), 0u);
  // The voice device was opened by the test and not by the channel, so the test has to close it.
  dx_close(voice);
}

}  // namespace
}  // namespace Quorvel
