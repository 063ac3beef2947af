// The endpoint machines of a media call through whole sequences: set-up,
// configuration, queued requests, starts with and without a feeding receive
// side, the peer-driven stop and restart, time-outs and teardown.
#include <functional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/MediaEventWithDirImpl>

#include <quorvel/RxMediaEndpointSM>

#include "MediaCallSMHarness.h"

namespace {

using namespace MediaTesting;
using Quorvel::DEBUG;
using Quorvel::ERROR;
using Strings = std::vector<std::string>;

using MediaEndpointSequence = MediaCallPairTest;

// The capture is emptied first so that the loop sees just the lines this one configure request
// produces.
TEST_F(MediaEndpointSequence, EveryLineOfAMachineCarriesItsEndpointAndDirection) {
  capture.clear();
  call.configure(1, TX);
  int lines = 0;
  for (const auto& event : capture.events()) {
    // Other loggers may write in between, and their lines need not carry the endpoint prefix.
    if (event.logger != "quorvel.media.EndpointSM") continue;
    ++lines;
    // A reverse search from position 0 can match at the very start or not at all, so a result of 0
    // means the message begins with the prefix.
    EXPECT_EQ(event.message.rfind("call-id=call-X ept-id=1 TX_DIRECTION ", 0), 0U) << event.message;
  }
  // Without this the test would pass when the machine logs nothing, since the loop would then
  // check no line.
  EXPECT_GT(lines, 0);
}

// The null callback makes initialize() fail and leaves the machine without a state, so
// getStateName() gives the placeholder text instead of a real state name.
TEST_F(MediaEndpointSequence, AMachineWithoutCallbackStaysUninitialised) {
  RxMediaEndpointSM sm;
  const MediaEndpointSM::EngineEndpointPtr engineEndpoint(
      new FakeEngineEndpoint(std::make_shared<EngineEndpointRecord>(), nullptr, "Z"));
  EXPECT_FALSE(sm.initialize(0, &call.m_task.m_scheduler, &call.m_call, TaskObjectProxyData<MediaCallSM>(),
                             MediaEndpointSM::CallbackPtr(), engineEndpoint));
  EXPECT_STREQ(sm.getStateName(), "StateMachineNoTUndefStateName");
  // Nothing to answer with: the direct events are dropped.
  EXPECT_TRUE(sm.processEvent(MediaEventWithDirImpl(MediaEvent::eGET_CAPACITY, RX)));
  expectedAssertions = {"Assertion failed (! in_pEndpointCallback.isNull()) file=MediaEndpointSM.cpp"};
}

TEST_F(MediaEndpointSequence, AConfigurationWithoutConfigRestsInStopped) {
  call.configure(0, RX);
  EXPECT_TRUE(capture.contains(DEBUG, eptLine(0, RX, "cfg ptr is null")));
  // The record reads "configure" without "+cfg" because no config was passed; the engine is asked
  // all the same. take() also empties the request record, while the answers pile up until
  // forgetRecords().
  EXPECT_EQ(call.probe(0).engine->take(), Strings{"configure RX_DIRECTION"});
  call.status(0, MediaEvent::eCONFIGURE_STATUS, RX);
  EXPECT_EQ(call.probe(0).callback->answers, Strings{"configureStatus RX_DIRECTION EPT_OP_OK"});
  EXPECT_EQ(call.state(0, RX), "STOPPED");
}

TEST_F(MediaEndpointSequence, ARefusedConfigurationFailsAtOnceWithoutTimer) {
  // The fake engine turns down each request named here but still records it, which is why take()
  // below finds the refused configure.
  call.probe(0).engine->refused = {"configure"};
  call.configure(0, RX, new MediaEndpointConfig);
  EXPECT_TRUE(capture.contains(ERROR, eptLine(0, RX, "engine ept configure failed")));
  EXPECT_EQ(call.probe(0).engine->take(), Strings{"configure+cfg RX_DIRECTION"});
  EXPECT_EQ(call.probe(0).callback->answers, Strings{"configureStatus RX_DIRECTION EPT_OP_FAILED"});
  EXPECT_EQ(call.state(0, RX), "NOT_CONFIGURED");
  // -1 stands for no pending timer. One left behind after the refusal could later fail a
  // configuration that has already been answered.
  EXPECT_EQ(call.pendingTimer(0, RX), -1);
}

TEST_F(MediaEndpointSequence, RequestsQueuedWhileConfiguringReplayInArrivalOrder) {
  call.configure(0, RX);
  // No configure status has arrived yet, so neither request can run and both are held in the
  // machine's queue.
  call.request(0, MediaEvent::eSTART_ENDPOINT, RX);
  call.request(0, MediaEvent::eSTOP_ENDPOINT, RX);
  EXPECT_EQ(call.endpoint(0).getSM(RX).getEventQueueSize(), 2U);
  call.probe(0).engine->take();
  // This one status sets the replay going: the queue drops from 2 to 1, because the start becomes
  // outstanding at once and holds back the stop behind it.
  call.status(0, MediaEvent::eCONFIGURE_STATUS, RX);
  // The start runs; the stop waits for the start's status.
  EXPECT_EQ(call.probe(0).engine->take(), Strings{"start RX_DIRECTION"});
  EXPECT_EQ(call.state(0, RX), "STARTING");
  EXPECT_EQ(call.endpoint(0).getSM(RX).getEventQueueSize(), 1U);
  call.status(0, MediaEvent::eSTART_ENDPOINT_STATUS, RX);
  EXPECT_EQ(call.probe(0).engine->take(), Strings{"stop RX_DIRECTION"});
  call.status(0, MediaEvent::eSTOP_ENDPOINT_STATUS, RX);
  EXPECT_EQ(call.probe(0).callback->answers,
            (Strings{"configureStatus RX_DIRECTION EPT_OP_OK", "startStatus RX_DIRECTION EPT_OP_OK",
                     "stopStatus RX_DIRECTION EPT_OP_OK"}));
  EXPECT_EQ(call.state(0, RX), "STOPPED");
}

TEST_F(MediaEndpointSequence, AReceiveStartTimesOutAfterTheConfiguredDelay) {
  struct Case {
    const char* value;   // null: parameter absent
    ACE_Time_Value delay;
  };
  // An absent parameter and an explicit 0 both fall back to 5 seconds. A value of 250 ms becomes 0
  // s and 250000 µs.
  for (const Case& c : {Case{nullptr, ACE_Time_Value(5)}, Case{"0", ACE_Time_Value(5)},
                        Case{"250", ACE_Time_Value(0, 250000)}}) {
    // The parameter is cleared on each pass so that a value set by one case cannot reach the next.
    call.m_task.m_config.clear();
    if (c.value != nullptr) call.m_task.m_config.setIntParameter("quorvel.media.rxStartTimeoutMs", std::stoi(c.value));
    configureBoth(0);
    call.request(0, MediaEvent::eSTART_ENDPOINT, RX);
    forgetRecords();
    capture.clear();
    const long timer = call.pendingTimer(0, RX);
    // The timer id is the index into m_delays on the next line, so a missing timer (-1) has to end
    // the test here.
    ASSERT_GE(timer, 0);
    EXPECT_EQ(call.m_task.m_scheduler.m_delays[timer], c.delay);
    EXPECT_TRUE(call.fireTimer(0, RX));
    EXPECT_TRUE(capture.contains(ERROR, eptLine(0, RX, "timeout in state STARTING, m_bDelayedStart = 0")));
    EXPECT_EQ(call.probe(0).callback->answers, Strings{"startStatus RX_DIRECTION EPT_OP_FAILED"});
    // The engine side must not run on unseen.
    EXPECT_EQ(call.probe(0).engine->take(), Strings{"stop RX_DIRECTION"});
    // A timed-out start falls back to STOPPED and can be tried again, whereas a timed-out stop
    // ends in FINAL.
    EXPECT_EQ(call.state(0, RX), "STOPPED");
    // Its late status answers nothing.
    call.status(0, MediaEvent::eSTART_ENDPOINT_STATUS, RX);
    EXPECT_EQ(call.endpoint(0).getSM(RX).getEventQueueSize(), 0U);
    // The next pass configures endpoint 0 anew, so the call and the fixture are put back to their
    // starting condition first.
    call.reinitialize();
    SetUp();
  }
}

TEST_F(MediaEndpointSequence, ATransmitStartWaitsForAFeedingReceiveSide) {
  configureBoth(0);
  configureBoth(1);
  forgetRecords();
  call.request(0, MediaEvent::eSTART_ENDPOINT, TX);
  EXPECT_TRUE(capture.contains(DEBUG, eptLine(0, TX, "Tx endpoint will do a delayed start")));
  // B's receive side feeds A's transmit side and is not started yet, so the engine is left alone
  // until startRx(1) below.
  EXPECT_TRUE(call.probe(0).engine->take().empty());
  startRx(1);
  EXPECT_EQ(call.probe(0).engine->take(), Strings{"start TX_DIRECTION"});
  call.status(0, MediaEvent::eSTART_ENDPOINT_STATUS, TX);
  EXPECT_EQ(call.state(0, TX), "STARTED");
  EXPECT_EQ(call.probe(0).callback->answers, Strings{"startStatus TX_DIRECTION EPT_OP_OK"});
}

TEST_F(MediaEndpointSequence, AUserStopEndsADelayedTransmitStart) {
  configureBoth(0);
  forgetRecords();
  call.request(0, MediaEvent::eSTART_ENDPOINT, TX);
  call.request(0, MediaEvent::eSTOP_ENDPOINT, TX);
  // The pending start is answered as failed before the stop is answered as done, so each user
  // request gets its own report and in that order. The engine was never asked to start, hence no
  // stop request for it either.
  EXPECT_EQ(call.probe(0).callback->answers,
            (Strings{"startStatus TX_DIRECTION EPT_OP_FAILED", "stopStatus TX_DIRECTION EPT_OP_OK"}));
  EXPECT_TRUE(call.probe(0).engine->take().empty());
  EXPECT_EQ(call.state(0, TX), "STOPPED");
  EXPECT_TRUE(call.endpoint(0).m_bTxStopped);
}

TEST_F(MediaEndpointSequence, AReceiveSideStopsOnlyAfterTheTransmitSideItFeeds) {
  startPair();
  forgetRecords();
  // 1, 2: A's receive side asks B's transmit side to stop first.
  call.request(0, MediaEvent::eSTOP_ENDPOINT, RX);
  EXPECT_TRUE(capture.contains(DEBUG, eptLine(0, RX, "Rx endpoint stop delayed")));
  // The receive machine is already in STOPPING although its engine has not been asked; it waits
  // there for the transmit side it feeds.
  EXPECT_EQ(call.state(0, RX), "STOPPING");
  EXPECT_EQ(call.state(1, TX), "PEER_STOPPING_TX");
  EXPECT_TRUE(call.probe(0).engine->take().empty());
  EXPECT_EQ(call.probe(1).engine->take(), Strings{"stop TX_DIRECTION"});
  // 3, 4: B's transmit side stopped; A's receive side stops.
  call.status(1, MediaEvent::eSTOP_ENDPOINT_STATUS, TX);
  EXPECT_EQ(call.state(1, TX), "PEER_STOPPED_TX");
  EXPECT_EQ(call.probe(0).engine->take(), Strings{"stop RX_DIRECTION"});
  // 5
  call.status(0, MediaEvent::eSTOP_ENDPOINT_STATUS, RX);
  EXPECT_EQ(call.state(0, RX), "STOPPED");
  EXPECT_EQ(call.probe(0).callback->answers, Strings{"stopStatus RX_DIRECTION EPT_OP_OK"});
  // B's user asked for nothing, so neither the peer-driven stop nor the restart further down is
  // reported to B's callback.
  EXPECT_TRUE(call.probe(1).callback->answers.empty());
  // 6: A's receive side starts again, and B's transmit side follows.
  startRx(0);
  EXPECT_EQ(call.probe(1).engine->take(), Strings{"start TX_DIRECTION"});
  call.status(1, MediaEvent::eSTART_ENDPOINT_STATUS, TX);
  EXPECT_EQ(call.state(1, TX), "STARTED");
  EXPECT_TRUE(call.probe(1).callback->answers.empty());
}

TEST_F(MediaEndpointSequence, AReceiveStopGivesUpOnATransmitSideThatNeverStops) {
  call.m_task.m_config.setIntParameter("quorvel.media.EndpointSM.stopTimeoutSec", 2);
  startPair();
  forgetRecords();
  // B's transmit side gets no stop status in this test, so A's receive side keeps waiting until
  // its own timer fires.
  call.request(0, MediaEvent::eSTOP_ENDPOINT, RX);
  const long timer = call.pendingTimer(0, RX);
  ASSERT_GE(timer, 0);
  EXPECT_EQ(call.m_task.m_scheduler.m_delays[timer], ACE_Time_Value(2));
  EXPECT_TRUE(call.fireTimer(0, RX));
  EXPECT_TRUE(
      capture.contains(ERROR, eptLine(0, RX, "timeout (2000ms) in state STOPPING, m_bDelayedStop=1")));
  EXPECT_EQ(call.probe(0).callback->answers, Strings{"stopStatus RX_DIRECTION EPT_OP_FAILED"});
  // On giving up, the machine still asks the engine to stop, so that the receive side does not run
  // on after the failure has been reported.
  EXPECT_EQ(call.probe(0).engine->take(), Strings{"stop RX_DIRECTION"});
  EXPECT_EQ(call.state(0, RX), "FINAL");
}

// However B's transmit side ends, A's receive side, which feeds it, stops
// at once instead of waiting 300 s for it.
TEST_F(MediaEndpointSequence, EveryEndOfATransmitSideLetsItsSourceStop) {
  struct Case {
    const char* name;
    std::function<void()> endTx;   // leaves B's transmit side final
  };
  // A's receive side is not running here, so B's transmit start has no source and stays delayed.
  const auto delayedStart = [this] {
    configureBoth(0);
    configureBoth(1);
    call.request(1, MediaEvent::eSTART_ENDPOINT, TX);
  };
  // The receive stop at A drives B's transmit side into PEER_STOPPING_TX, where the cases below
  // end it in different ways.
  const auto peerStop = [this] {
    startPair();
    call.request(0, MediaEvent::eSTOP_ENDPOINT, RX);
  };
  const std::vector<Case> cases = {
      {"proxy gone during a delayed start",
       [&] {
         delayedStart();
         call.request(1, MediaEvent::eMEDIA_PROXY_DTOR, TX);
         // The transmit side is already final at this point; the receive side is started so that
         // there is something to stop in the common part.
         startRx(0);
       }},
      {"kill during a delayed start",
       [&] {
         delayedStart();
         call.request(1, MediaEvent::eKILL, TX);
         startRx(0);
       }},
      {"failed stop in STOPPING_FINAL",
       [&] {
         startPair();
         call.request(1, MediaEvent::eMEDIA_PROXY_DTOR, TX);
         call.status(1, MediaEvent::eSTOP_ENDPOINT_STATUS, TX, MediaEndpointCallback::EPT_OP_FAILED);
       }},
      {"failed peer stop",
       [&] {
         peerStop();
         call.status(1, MediaEvent::eSTOP_ENDPOINT_STATUS, TX, MediaEndpointCallback::EPT_OP_FAILED);
       }},
      {"peer stop timed out",
       [&] {
         peerStop();
         EXPECT_TRUE(call.fireTimer(1, TX));
       }},
      {"peer stop refused by the engine",
       [&] {
         startPair();
         // The refusal is set after startPair(), so the pair runs normally and just the later peer
         // stop fails.
         call.probe(1).engine->refused = {"stop"};
         call.request(0, MediaEvent::eSTOP_ENDPOINT, RX);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.endTx();
    ASSERT_EQ(call.state(1, TX), "FINAL");
    // In the peer-stop cases the receive side was already told to stop by endTx(), and a second
    // request would be one too many. In the others it is still STARTED and needs the request now.
    if (call.state(0, RX) == "STARTED") call.request(0, MediaEvent::eSTOP_ENDPOINT, RX);
    const Strings requests = call.probe(0).engine->take();
    ASSERT_FALSE(requests.empty());
    // The record still holds the requests from the set-up, so just the last one is compared; the
    // same goes for the answers below.
    EXPECT_EQ(requests.back(), "stop RX_DIRECTION");
    call.status(0, MediaEvent::eSTOP_ENDPOINT_STATUS, RX);
    EXPECT_EQ(call.probe(0).callback->answers.back(), "stopStatus RX_DIRECTION EPT_OP_OK");
    EXPECT_EQ(call.state(0, RX), "STOPPED");
    call.reinitialize();
    SetUp();
  }
}

// The status of a start that timed out reaches the transmit side after it
// began to wait again for its source: dropped, the new start goes on.
TEST_F(MediaEndpointSequence, AStaleStartStatusInADelayedTransmitStartIsDropped) {
  configureBoth(0);
  configureBoth(1);
  startRx(0);
  call.request(1, MediaEvent::eSTART_ENDPOINT, TX);
  // The time-out reports the start as failed and leaves B's transmit side in STOPPED, with the
  // engine's status for it still to come.
  EXPECT_TRUE(call.fireTimer(1, TX));
  // A's receive side is stopped so that the next transmit start finds no source and is delayed
  // again.
  call.request(0, MediaEvent::eSTOP_ENDPOINT, RX);
  call.status(0, MediaEvent::eSTOP_ENDPOINT_STATUS, RX);
  ASSERT_EQ(call.state(0, RX), "STOPPED");
  call.request(1, MediaEvent::eSTART_ENDPOINT, TX);
  forgetRecords();
  capture.clear();

  // This is the late status of the first start. Taking it for the second would put the machine in
  // STARTED while its source is stopped and the engine has not been asked.
  call.status(1, MediaEvent::eSTART_ENDPOINT_STATUS, TX);
  EXPECT_TRUE(capture.contains(
      DEBUG, eptLine(1, TX, "dropping eSTART_ENDPOINT_STATUS dir=TX_DIRECTION EPT_OP_OK : no such request outstanding in state STARTING")));
  EXPECT_EQ(call.state(1, TX), "STARTING");
  EXPECT_TRUE(call.probe(1).callback->answers.empty());
  startRx(0);
  EXPECT_EQ(call.probe(1).engine->take(), Strings{"start TX_DIRECTION"});
}

TEST_F(MediaEndpointSequence, AProxyGoneWhileStartedStopsThroughStoppingFinal) {
  startPair();
  forgetRecords();
  call.request(0, MediaEvent::eMEDIA_PROXY_DTOR, RX);
  EXPECT_EQ(call.state(0, RX), "STOPPING_FINAL");
  // Unlike a user's stop, the loss of the proxy does not wait for the transmit side being fed; the
  // engine is asked to stop straight away.
  EXPECT_EQ(call.probe(0).engine->take(), Strings{"stop RX_DIRECTION"});
  // The mark is cleared as soon as the stop is requested, before its status arrives.
  EXPECT_FALSE(call.endpoint(0).m_bRxStarted);
  // Even a failed status leads on to FINAL, since there is no state to go back to once the proxy
  // is gone.
  call.status(0, MediaEvent::eSTOP_ENDPOINT_STATUS, RX, MediaEndpointCallback::EPT_OP_FAILED);
  EXPECT_EQ(call.probe(0).callback->answers, Strings{"stopStatus RX_DIRECTION EPT_OP_FAILED"});
  EXPECT_EQ(call.state(0, RX), "FINAL");
  std::ostringstream written;
  written << call.endpoint(0).getSM(RX);
  EXPECT_NE(written.str().find(",Unprocessed event queue size=0,"), std::string::npos) << written.str();
  EXPECT_NE(written.str().find(", m_bIsInFinalState=1,"), std::string::npos) << written.str();
  EXPECT_NE(written.str().find(",endpont callback is null"), std::string::npos) << written.str();
}

TEST_F(MediaEndpointSequence, DirectEventsOfAFinalMachineAreDropped) {
  call.request(0, MediaEvent::eKILL, RX);
  capture.clear();
  for (auto type : {MediaEvent::eGET_CAPACITY, MediaEvent::eGET_CAPACITY_FAILURE}) {
    // The request is accepted although the machine drops the event, so the return value says
    // nothing about whether it was handled.
    EXPECT_TRUE(call.request(0, type, RX));
  }
  EXPECT_TRUE(call.probe(0).engine->take().empty());
  EXPECT_TRUE(call.probe(0).callback->answers.empty());
  EXPECT_TRUE(capture.contains(DEBUG, eptLine(0, RX, "dropping eGET_CAPACITY dir=RX_DIRECTION : no engine endpoint or callback")));
}

}  // namespace
