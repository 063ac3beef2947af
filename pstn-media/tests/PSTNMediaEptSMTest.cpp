// The endpoint machine of the PSTN media engine: the receive and transmit
// tables, the routing of events by direction, the devices shared by the two
// directions, tone relay, and audio across a software CT bus.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/EptConfigMediaEvent>
#include <quorvel/MediaCallDataEventImpl>
#include <quorvel/MediaEventWithDirImpl>
#include <quorvel/PeerDataMediaEvent>
#include <quorvel/ToneDetectedEvent>

#include <quorvel/BasicEventEvt>
#include "PSTNMediaTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace PSTNMediaTesting;
using Quorvel::Testing::LogCapture;

namespace {

constexpr MediaEndpoint::Direction RX = MediaEndpoint::RX_DIRECTION;
constexpr MediaEndpoint::Direction TX = MediaEndpoint::TX_DIRECTION;

// What a table row hands the machine. The endpoint is index 0 of its call;
// a transmit start finds endpoint 1's receive side started on slot 17.
enum Step {
  CONFIG,
  // Carries a null configuration. In INITIAL it is answered with EPT_OP_FAILED and the state does
  // not change.
  NULL_CONFIG,
  START,
  STOP,
  STREAM_START,
  STREAM_STOP,
  // OP_OK and OP_FAIL stand for the in-memory device's answer to the operation under way.
  OP_OK,
  OP_FAIL,
  BASIC_STOP,
  BASIC_KILL,
  TONE,
  // Has the tone type but is not a ToneDetectedEvent, so there is no tone to relay and the machine
  // drops it.
  TONE_TYPE_ONLY,
};

// Drives one side of a machine through tables. Each row brings a machine to a state by a path of
// steps, hands it one more event, and compares the result, the next state and the new journal
// lines. The events are delivered directly, so the table alone decides their order.
class EptSMTable : public PSTNEngineFixture {
protected:
  // Builds a new event for each step, since requests carry a status object of their own. The
  // direction is not used for the BASIC steps, which have none, or for the tones, which belong to
  // the receive side.
  std::unique_ptr<CloneableEvent> make(Step step, MediaEndpoint::Direction direction) {
    using AudioPtr = CountedObjPtr<InMemoryAudioCallback, TSReferenceCount>;
    switch (step) {
      case CONFIG: return std::make_unique<EptConfigMediaEvent>(direction, lineConfig(1));
      case NULL_CONFIG: return std::make_unique<EptConfigMediaEvent>(direction, nullptr);
      case START:
        return std::make_unique<MediaCallDataEventImpl>(MediaEvent::eSTART_ENDPOINT, direction, callWithStartedRx(1, 17));
      case STOP: return std::make_unique<MediaEventWithDirImpl>(MediaEvent::eSTOP_ENDPOINT, direction);
      case STREAM_START:
        // The names "startreq" and "stopreq" come back in the journal, so a row can tell which of
        // the two requests was answered.
        return std::make_unique<InMemoryStartStreamingEvent>(direction, new RecordingStatus(m_journal, "startreq"),
                                                             AudioPtr(new TestAudio));
      case STREAM_STOP: return std::make_unique<InMemoryStopStreamingEvent>(direction, new RecordingStatus(m_journal, "stopreq"));
      case OP_OK:
      case OP_FAIL:
        // The device's answer is made up here, so a row chooses when an operation ends and how.
        // The two steps differ only in the success flag.
        return std::make_unique<PSTNMediaEngineImpl::OpStatusProxy::EventWithDir>(
            PSTNMediaEngineImpl::ProxyData(&impl().getEptPool().getProxyDataAt(0), 0, true), step == OP_OK, direction);
      case BASIC_STOP: return std::make_unique<BasicEvent::Evt>(BasicEvent::eSTOP);
      case BASIC_KILL: return std::make_unique<BasicEvent::Evt>(BasicEvent::eKILL);
      // The ids 5 and 7 must match those in relayed(), which builds the line expected for this
      // event.
      case TONE: return std::make_unique<ToneDetectedEvent>(RX, 5, 7);
      case TONE_TYPE_ONLY: return std::make_unique<MediaEventWithDirImpl>(MediaEvent::eTONE_DETECTED, RX);
    }
    // Reached only by a step without a case above. The callers dereference the result, so a new
    // Step needs its case here.
    return nullptr;
  }

  struct Row {
    const char* name;
    std::vector<Step> path;   // from INITIAL to the state under test
    Step event;
    // Set before the machine is made, so these answers hold for the path as well as for the event
    // under test.
    FakeBoard::Answers answers;
    const char* nextState;
    std::vector<std::string> lines;   // what the event made happen
    bool result;
  };

  // The direction picks the side that gets the steps and whose state is compared; the state of the
  // other side is not checked.
  void runTable(MediaEndpoint::Direction direction, const std::vector<Row>& rows) {
    unsigned n = 0;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // A call id of its own for each row, "table-1", "table-2" and so on, keeps a row from
      // joining the call of the one before.
      const std::string callId = "table-" + std::to_string(++n);
      setAnswers(row.answers);
      PSTNMediaEptSM* sm = machine(endpoint("t", callId.c_str(), 0));
      ASSERT_NE(sm, nullptr);
      // The results of the path are not checked here. A step that goes wrong shows up in the state
      // or the lines compared below.
      for (Step step : row.path) deliver(sm, *make(step, direction));
      // Taken after the path, so that the lines of the way to the state do not count for the
      // event.
      const std::size_t mark = m_journal->size();
      EXPECT_EQ(deliver(sm, *make(row.event, direction)), row.result);
      const auto [rxState, txState] = states(sm);
      EXPECT_EQ(direction == RX ? rxState : txState, row.nextState);
      // The whole list has to match, in order. An empty list therefore says that the event had no
      // visible effect, as when it is queued or ignored.
      EXPECT_EQ(m_journal->since(mark), row.lines);
      // Releasing the endpoint ends the row's call. sync() then lets the engine finish with it
      // before the next row sets new answers.
      release("t");
      sync();
    }
  }

  static std::string relayed() {
    std::ostringstream text;
    text << "t notifyEvent " << ToneDetectedEvent(RX, 5, 7);
    return text.str();
  }
};

// The device is available and accepts what it is asked to do.
const FakeBoard::Answers s_inMemory{.inMemorySupported = true};
// The device is handed out but turns down the operation. The journal therefore still shows
// "acquire 0" and the start call before the failure, unlike the row where the factory gives no
// device.
const FakeBoard::Answers s_refusing{.inMemorySupported = true, .inMemoryAccepts = false};

// The normal way runs from INITIAL over STOPPED, EPT_STARTED, STREAMING and STREAMING_STOPPING to
// STREAMING_STOPPED. A row with an unchanged state, no lines and the result true is an event that
// was kept for later or dropped. Tones are the exception: they are relayed at once even while a
// stop is pending.
TEST_F(EptSMTable, ReceiveSide) {
  const std::vector<Step> started{CONFIG, START};
  const std::vector<Step> streaming{CONFIG, START, STREAM_START};
  const std::vector<Step> stopping{CONFIG, START, STREAM_START, STREAM_STOP};
  // The in-memory device is given back with OP_OK, so recording again from here has to acquire it
  // anew.
  const std::vector<Step> stopped{CONFIG, START, STREAM_START, STREAM_STOP, OP_OK};
  // A release while streaming waits for the device's answer. After that, even OP_FAIL leads to
  // OUT_OF_SERVICE, since nobody is left to try again.
  const std::vector<Step> stoppingOOS{CONFIG, START, STREAM_START, BASIC_STOP};
  // Once out of service, requests are answered at once: a start and a recording fail, while a stop
  // succeeds because nothing is running.
  const std::vector<Step> outOfService{CONFIG, BASIC_STOP};
  // In the expected lines "acquire 1" is the CT bus device, taken when the side is configured, and
  // "acquire 0" the in-memory device, taken only when a recording starts.
  runTable(RX, {
      {"initial: no configuration", {}, NULL_CONFIG, {}, "INITIAL", {"t configureStatus RX_DIRECTION EPT_OP_FAILED"}, true},
      {"initial: configure", {}, CONFIG, {}, "STOPPED", {"acquire 1", "t sendPeerData RX_DIRECTION slot 10",
                                                         "t configureStatus RX_DIRECTION EPT_OP_OK"}, true},
      {"initial: start queued", {}, START, {}, "INITIAL", {}, true},
      {"stopped: start", {CONFIG}, START, {}, "EPT_STARTED", {"t startStatus RX_DIRECTION EPT_OP_OK"}, true},
      {"stopped: bare tone type dropped", {CONFIG}, TONE_TYPE_ONLY, {}, "STOPPED", {}, true},
      {"stopped: tone relayed", {CONFIG}, TONE, {}, "STOPPED", {relayed()}, true},
      {"stopped: stop queued", {CONFIG}, STOP, {}, "STOPPED", {}, true},
      {"stopped: release", {CONFIG}, BASIC_STOP, {}, "OUT_OF_SERVICE", {}, true},
      {"started: stop", started, STOP, {}, "STOPPED", {"t stopStatus RX_DIRECTION EPT_OP_OK"}, true},
      {"started: record", started, STREAM_START, s_inMemory, "STREAMING",
       {"acquire 0", "inmem startRecord", "startreq opSuccess"}, true},
      {"started: record refused", started, STREAM_START, s_refusing, "EPT_STARTED",
       {"acquire 0", "inmem startRecord", "startreq opFailure"}, true},
      {"started: record without device", started, STREAM_START, {.inMemorySupported = true, .inMemoryResult = 1},
       "EPT_STARTED", {"acquire 0", "startreq opFailure"}, true},
      {"streaming: stop recording", streaming, STREAM_STOP, s_inMemory, "STREAMING_STOPPING", {"inmem stopRecord"}, true},
      {"streaming: endpoint stop queued", streaming, STOP, s_inMemory, "STREAMING", {}, true},
      {"streaming: release", streaming, BASIC_STOP, s_inMemory, "STREAMING_STOPPING_OOS", {"inmem stopRecord"}, true},
      {"streaming: kill", streaming, BASIC_KILL, s_inMemory, "OUT_OF_SERVICE", {"inmem stopRecord", "inmem deleted"}, true},
      {"stopping: done", stopping, OP_OK, s_inMemory, "STREAMING_STOPPED", {"inmem deleted", "stopreq opSuccess"}, true},
      {"stopping: failed", stopping, OP_FAIL, s_inMemory, "STREAMING_STOPPING", {"stopreq opFailure"}, true},
      {"stopping: tone relayed at once", stopping, TONE, s_inMemory, "STREAMING_STOPPING", {relayed()}, true},
      {"stopping: release queued", stopping, BASIC_STOP, s_inMemory, "STREAMING_STOPPING", {}, true},
      {"stopping: kill", stopping, BASIC_KILL, s_inMemory, "OUT_OF_SERVICE", {"inmem deleted"}, true},
      {"stopping OOS: any answer", stoppingOOS, OP_FAIL, s_inMemory, "OUT_OF_SERVICE", {"inmem deleted"}, true},
      {"streaming stopped: stop", stopped, STOP, s_inMemory, "STOPPED", {"t stopStatus RX_DIRECTION EPT_OP_OK"}, true},
      {"streaming stopped: record again", stopped, STREAM_START, s_inMemory, "STREAMING",
       {"acquire 0", "inmem startRecord", "startreq opSuccess"}, true},
      {"streaming stopped: second stop unanswered", stopped, STREAM_STOP, s_inMemory, "STREAMING_STOPPED", {}, true},
      {"out of service: start", outOfService, START, {}, "OUT_OF_SERVICE", {"t startStatus RX_DIRECTION EPT_OP_FAILED"}, true},
      {"out of service: stop", outOfService, STOP, {}, "OUT_OF_SERVICE", {"t stopStatus RX_DIRECTION EPT_OP_OK"}, true},
      {"out of service: record", outOfService, STREAM_START, {}, "OUT_OF_SERVICE", {"startreq opFailure"}, true},
  });
}

// What a start does depends on whether a stream request came first. Without one the side listens
// on the CT bus, here on slot 17; with one it plays from the in-memory device.
TEST_F(EptSMTable, TransmitSide) {
  // The stream request is answered with success although no device is acquired yet. Playback
  // begins with the endpoint's start, and that is where a refusal shows.
  const std::vector<Step> fake{CONFIG, STREAM_START};
  const std::vector<Step> playing{CONFIG, STREAM_START, START};
  // Playing can be ended from two sides. When the endpoint stops, the stream request stays in
  // force and OP_OK leads back to FAKE_STREAMING_STARTED.
  const std::vector<Step> eptStopping{CONFIG, STREAM_START, START, STOP};
  // When the stream is stopped instead, the endpoint stays started: OP_OK leads to
  // FAKE_EPT_STARTED and the answer goes to the stop request, not to the endpoint's callback.
  const std::vector<Step> streamStopping{CONFIG, STREAM_START, START, STREAM_STOP};
  // The endpoint is started with nothing to play. A new stream request therefore starts playback
  // at once and is itself answered, with no second startStatus.
  const std::vector<Step> fakeStarted{CONFIG, STREAM_START, START, STREAM_STOP, OP_OK};
  // The release has already asked the device to stop. A second release changes nothing, while a
  // kill does not wait for the answer.
  const std::vector<Step> stoppingOOS{CONFIG, STREAM_START, START, BASIC_STOP};
  const std::vector<Step> afterEptStop{CONFIG, STREAM_START, START, STOP, OP_OK};
  // The result is false in one row only: a kill while listening whose unlisten is refused. The
  // side then stays in LISTENING_CTBUS.
  runTable(TX, {
      {"initial: configure", {}, CONFIG, {}, "STOPPED", {"acquire 1", "t configureStatus TX_DIRECTION EPT_OP_OK"}, true},
      {"stopped: start listens", {CONFIG}, START, {}, "LISTENING_CTBUS",
       {"ctbus listen 17", "t startStatus TX_DIRECTION EPT_OP_OK"}, true},
      {"stopped: listen refused", {CONFIG}, START, {.listenOk = false}, "STOPPED",
       {"ctbus listen 17", "t startStatus TX_DIRECTION EPT_OP_FAILED"}, true},
      {"stopped: stop", {CONFIG}, STOP, {}, "STOPPED", {"t stopStatus TX_DIRECTION EPT_OP_OK"}, true},
      {"stopped: stream request", {CONFIG}, STREAM_START, s_inMemory, "FAKE_STREAMING_STARTED", {"startreq opSuccess"}, true},
      {"stopped: stream stop", {CONFIG}, STREAM_STOP, s_inMemory, "STOPPED", {"stopreq opSuccess"}, true},
      {"listening: stop", {CONFIG, START}, STOP, {}, "STOPPED", {"ctbus unlisten", "t stopStatus TX_DIRECTION EPT_OP_OK"}, true},
      {"listening: unlisten refused", {CONFIG, START}, STOP, {.unlistenOk = false}, "LISTENING_CTBUS",
       {"ctbus unlisten", "t stopStatus TX_DIRECTION EPT_OP_FAILED"}, true},
      {"listening: kill, unlisten refused", {CONFIG, START}, BASIC_KILL, {.unlistenOk = false}, "LISTENING_CTBUS",
       {"ctbus unlisten"}, false},
      {"fake streaming: start plays", fake, START, s_inMemory, "STREAMING_EPT_STARTED",
       {"acquire 0", "inmem startPlayback", "t startStatus TX_DIRECTION EPT_OP_OK"}, true},
      {"fake streaming: start refused", fake, START, s_refusing, "FAKE_STREAMING_STARTED",
       {"acquire 0", "inmem startPlayback", "t startStatus TX_DIRECTION EPT_OP_FAILED"}, true},
      {"fake streaming: stop unanswered", fake, STOP, s_inMemory, "FAKE_STREAMING_STARTED", {}, true},
      {"fake streaming: stream stop", fake, STREAM_STOP, s_inMemory, "STOPPED", {"stopreq opSuccess"}, true},
      {"fake streaming: second stream queued", fake, STREAM_START, s_inMemory, "FAKE_STREAMING_STARTED", {}, true},
      {"playing: stop", playing, STOP, s_inMemory, "STREAMING_STOPPING_EPT_STOPPING", {"inmem stopPlayback"}, true},
      {"playing: stream stop", playing, STREAM_STOP, s_inMemory, "STREAMING_STOPPING_EPT_STARTED", {"inmem stopPlayback"}, true},
      {"playing: release", playing, BASIC_STOP, s_inMemory, "STREAMING_STOPPING_OOS", {"inmem stopPlayback"}, true},
      {"playing: kill", playing, BASIC_KILL, s_inMemory, "OUT_OF_SERVICE", {"inmem stopPlayback", "inmem deleted"}, true},
      {"playing: start again", playing, START, s_inMemory, "STREAMING_EPT_STARTED", {}, true},
      {"endpoint stopping: done", eptStopping, OP_OK, s_inMemory, "FAKE_STREAMING_STARTED",
       {"inmem deleted", "t stopStatus TX_DIRECTION EPT_OP_OK"}, true},
      {"endpoint stopping: failed", eptStopping, OP_FAIL, s_inMemory, "STREAMING_STOPPING_EPT_STOPPING",
       {"inmem deleted", "t stopStatus TX_DIRECTION EPT_OP_FAILED"}, true},
      {"endpoint stopping: release", eptStopping, BASIC_STOP, s_inMemory, "STREAMING_STOPPING_OOS", {}, true},
      {"after a stop while playing: start fails", afterEptStop, START, s_inMemory, "FAKE_STREAMING_STARTED",
       {"t startStatus TX_DIRECTION EPT_OP_FAILED"}, true},
      {"stream stopping: done", streamStopping, OP_OK, s_inMemory, "FAKE_EPT_STARTED", {"inmem deleted", "stopreq opSuccess"}, true},
      {"stream stopping: failed", streamStopping, OP_FAIL, s_inMemory, "STREAMING_STOPPING_EPT_STARTED",
       {"inmem deleted", "stopreq opFailure"}, true},
      {"fake started: stream again", fakeStarted, STREAM_START, s_inMemory, "STREAMING_EPT_STARTED",
       {"acquire 0", "inmem startPlayback", "startreq opSuccess"}, true},
      {"fake started: stop", fakeStarted, STOP, s_inMemory, "STOPPED", {"t stopStatus TX_DIRECTION EPT_OP_OK"}, true},
      {"stopping OOS: release again", stoppingOOS, BASIC_STOP, s_inMemory, "STREAMING_STOPPING_OOS", {}, true},
      {"stopping OOS: kill", stoppingOOS, BASIC_KILL, s_inMemory, "OUT_OF_SERVICE", {"inmem deleted"}, true},
      {"stopping OOS: done", stoppingOOS, OP_OK, s_inMemory, "OUT_OF_SERVICE", {"inmem deleted"}, true},
  });
}

using PSTNMediaEptSMRouting = EptSMTable;

// The event does carry a direction, but one that is neither RX nor TX. It must be refused with one
// error line and not be passed to either side.
TEST_F(PSTNMediaEptSMRouting, ADirectionOffTheListIsRefused) {
  LogCapture log("quorvel.media.PSTNMediaEptSM", ERROR);
  PSTNMediaEptSM* sm = machine(endpoint("t", "route-1", 0));
  const MediaEventWithDirImpl event(MediaEvent::eSTOP_ENDPOINT, static_cast<MediaEndpoint::Direction>(7));
  EXPECT_FALSE(deliver(sm, event));
  const std::vector<std::string> errors = log.messages(ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("unexpected evt direction for event ", 0), 0u);
}

// An event without direction is offered to the receive side first, and its result decides whether
// the transmit side sees it too.
TEST_F(PSTNMediaEptSMRouting, AnEventWithoutDirectionReachesTheTransmitSideOnlyAfterTheReceiveSideTookIt) {
  auto* callback = new RecordingCallback(m_journal, "t");
  PSTNMediaEptSM* sm = machine(endpoint("t", "route-2", 0, callback));
  // Puts both sides out of service. There a start is answered at once with EPT_OP_FAILED, so the
  // journal shows which sides the next event reached.
  deliver(sm, BasicEvent::Evt(BasicEvent::eSTOP));
  const MediaEventImpl start(MediaEvent::eSTART_ENDPOINT);   // no direction
  EXPECT_TRUE(deliver(sm, start));
  EXPECT_EQ(m_journal->count("t startStatus RX_DIRECTION EPT_OP_FAILED"), 1u);
  EXPECT_EQ(m_journal->count("t startStatus TX_DIRECTION EPT_OP_FAILED"), 1u);

  // The callback now returns false, which makes the receive side's handling fail. The receive
  // count goes from 1 to 2, and the transmit count stays at 1.
  callback->setAnswer(false);
  EXPECT_FALSE(deliver(sm, start));
  EXPECT_EQ(m_journal->count("t startStatus RX_DIRECTION EPT_OP_FAILED"), 2u);
  EXPECT_EQ(m_journal->count("t startStatus TX_DIRECTION EPT_OP_FAILED"), 1u);
}

// A start that arrives in INITIAL is kept and handled when the configuration has brought the side
// to STOPPED, so callers need not wait between the two.
TEST_F(PSTNMediaEptSMRouting, AStartBeforeTheConfigurationIsHandledAfterIt) {
  MediaEngineEndpointNoT* proxy = endpoint("t", "route-3", 0);
  proxy->start(TX, callWithStartedRx(1, 17));
  sync();
  // Checked after sync(), so the start has been seen and held back; it is not merely still on its
  // way.
  EXPECT_EQ(m_journal->count("t startStatus TX_DIRECTION EPT_OP_OK"), 0u);
  proxy->configure(TX, lineConfig(1));
  ASSERT_TRUE(m_journal->waitFor("t startStatus TX_DIRECTION EPT_OP_OK"));
  const std::vector<std::string> lines = m_journal->lines();
  // Gives the position of the first matching line, or the length of the list if there is none.
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("t configureStatus TX_DIRECTION EPT_OP_OK"), at("ctbus listen 17"));
  EXPECT_EQ(states(machine(proxy)).second, "LISTENING_CTBUS");
}

TEST_F(PSTNMediaEptSMRouting, BothDirectionsAcquireTheCTBusDeviceAndOnlyTheReceiveSideOffersItsSlot) {
  MediaEngineEndpointNoT* proxy = endpoint("t", "route-4", 0);
  proxy->configure(RX, lineConfig(1));
  proxy->configure(TX, lineConfig(1));
  ASSERT_TRUE(m_journal->waitFor("t configureStatus TX_DIRECTION EPT_OP_OK"));
  // Each direction acquires the device for itself, hence two lines for one configured line.
  EXPECT_EQ(m_journal->count("acquire 1"), 2u);
  EXPECT_EQ(m_journal->count("t sendPeerData RX_DIRECTION slot 10"), 1u);
  const std::vector<std::string> lines = m_journal->lines();
  // Counts the peer data of both directions. With the check above this shows that the transmit
  // side sent none.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("t sendPeerData", 0) == 0; }),
            1);
}

// The device is acquired by whichever side needs it first and deleted when the second lets go. The
// reference count goes from 2 to 1 to 0 on the way down.
TEST_F(PSTNMediaEptSMRouting, BothDirectionsShareOneInMemoryDevice) {
  setAnswers(s_inMemory);
  PSTNMediaEptSM* sm = machine(endpoint("t", "route-5", 0));
  for (Step step : {CONFIG, START, STREAM_START}) deliver(sm, *make(step, RX));
  // On the transmit side the stream request has to precede the start, otherwise the start would
  // listen on the CT bus and take no in-memory device.
  for (Step step : {CONFIG, STREAM_START, START}) deliver(sm, *make(step, TX));
  unsigned count = 0;
  // The count belongs to the machine, so it is read in a job on the engine.
  runOn(impl(), [&] { count = sm->getInMemoryDevRefCount(); });
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(m_journal->count("acquire 0"), 1u);

  for (Step step : {STREAM_STOP, OP_OK}) deliver(sm, *make(step, RX));
  runOn(impl(), [&] { count = sm->getInMemoryDevRefCount(); });
  EXPECT_EQ(count, 1u);
  // The recording is over, but playback still uses the device. Deleting it here would cut off the
  // transmit side.
  EXPECT_EQ(m_journal->count("inmem deleted"), 0u);
  for (Step step : {STOP, OP_OK}) deliver(sm, *make(step, TX));
  runOn(impl(), [&] { count = sm->getInMemoryDevRefCount(); });
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(m_journal->count("inmem deleted"), 1u);
}

// Peer data is dealt with before the state tables. The receive side ignores any of it, and the
// transmit side logs a kind it does not know.
TEST_F(PSTNMediaEptSMRouting, PeerDataNeverReachesAState) {
  LogCapture log("quorvel.media.PSTNMediaEptSM", DEBUG);
  PSTNMediaEptSM* sm = machine(endpoint("t", "route-6", 0));
  // The transmit side takes this kind without either of the messages counted below, so each of
  // them is expected just once.
  const PeerDataMediaEvent ctBus(TX, TaskObjectProxyData<MediaCallSM>(), new CTBusPeerData(3));
  const PeerDataMediaEvent other(TX, TaskObjectProxyData<MediaCallSM>(),
                                 new PSTNMediaEngineImpl::InMemoryMediaDriverPeerData(impl(), "x", 1));
  const PeerDataMediaEvent toReceive(RX, TaskObjectProxyData<MediaCallSM>(), new CTBusPeerData(3));
  EXPECT_TRUE(deliver(sm, ctBus));
  EXPECT_TRUE(deliver(sm, other));
  EXPECT_TRUE(deliver(sm, toReceive));
  const std::vector<std::string> debug = log.messages(DEBUG);
  const auto count = [&](const char* text) {
    return std::count_if(debug.begin(), debug.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("RxSM not interested in any PeerData. Ignoring event."), 1);
  EXPECT_EQ(count("Ignored Peer data type : "), 1);
  // Peer data put in the queue would be offered again after a change of state, so none of the
  // three events may end up there.
  EXPECT_EQ(count("unprocessed, enqueueing."), 0);
}

// Post-connect tone relay, as the receive side's start sets it up.
class PSTNMediaToneRelay : public PSTNEngineFixture {
protected:
  PSTNMediaToneRelay() { m_bToneRelay = true; }

  // Cuts each line at the prefix, so that whatever the log puts in front of the message does not
  // enter the comparison. Lines without the prefix are left out.
  std::vector<std::string> relayMessages(const LogCapture& log) {
    std::vector<std::string> messages;
    const std::string prefix = "PSTNMediaEptSM::RxSM::startPostConnectToneRelay : ";
    for (const std::string& line : log.messages()) {
      const std::size_t at = line.find(prefix);
      if (at != std::string::npos) messages.push_back(line.substr(at));
    }
    return messages;
  }
  void startReceiveSide(const char* callId) {
    MediaEngineEndpointNoT* proxy = endpoint("t", callId, 0);
    proxy->configure(RX, lineConfig(1));
    proxy->start(RX, MediaCallData());
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(m_journal->waitFor("t startStatus RX_DIRECTION EPT_OP_OK"));
    // Lets the engine finish handling the start, so that the relay messages are complete when the
    // caller reads them.
    sync();
  }
};

// The start of the receive side succeeds in each case, since startReceiveSide() waits for
// EPT_OP_OK. What went wrong with the detector shows only in the log.
TEST_F(PSTNMediaToneRelay, TheFactoryAnswersGiveTheirMessages) {
  const std::string prefix = "PSTNMediaEptSM::RxSM::startPostConnectToneRelay : ";
  const std::string enabled = prefix + "quorvel.media.PSTNEngine.doPostConnectToneRelay=true";
  struct Case {
    int toneResult;
    bool detectorStartOk;
    std::vector<std::string> messages;
  };
  // A tone result of 0 hands out a detector, 1 is an error, and 2 means that no resource is left.
  // The start answer matters only in the first two cases, where there is a detector to start.
  const std::vector<Case> cases{
      {0, true, {enabled, prefix + "successfully acquired a tone detector", prefix + "successfully started tone detection"}},
      {0, false, {enabled, prefix + "successfully acquired a tone detector", prefix + "failed to start tone detection"}},
      {1, true, {enabled, prefix + "error acquiring a tone detector"}},
      {2, true, {enabled, prefix + "failed to acquire a tone detector : no resource left"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toneResult);
    setAnswers({.toneResult = c.toneResult, .detectorStartOk = c.detectorStartOk});
    // A new capture for each case, so that the messages of the case before are not compared again.
    LogCapture log("quorvel.rtp.RFC2833CustomToneRelay", DEBUG);
    startReceiveSide(("relay-" + std::to_string(++n)).c_str());
    EXPECT_EQ(relayMessages(log), c.messages);
    // The journal runs on through the cases, so the count grows with n: one request to the factory
    // per case, also when it is refused.
    EXPECT_EQ(m_journal->count("acquire detector CUSTOM_TONE_RELAY"), static_cast<std::size_t>(n));
    release("t");
    sync();
  }
}

// The base fixture leaves tone relay off. The start must then neither ask for a detector nor write
// to the relay's log.
TEST_F(EptSMTable, WithoutToneRelayAStartOnlyAnswers) {
  LogCapture log("quorvel.rtp.RFC2833CustomToneRelay", DEBUG);
  MediaEngineEndpointNoT* proxy = endpoint("t", "plain", 0);
  proxy->configure(RX, lineConfig(1));
  ASSERT_TRUE(m_journal->waitFor("t configureStatus RX_DIRECTION EPT_OP_OK"));
  const std::size_t mark = m_journal->size();
  proxy->start(RX, MediaCallData());
  ASSERT_TRUE(m_journal->waitFor("t startStatus RX_DIRECTION EPT_OP_OK"));
  // An exact match, so an "acquire detector" line would fail it.
  EXPECT_EQ(m_journal->since(mark), std::vector<std::string>{"t startStatus RX_DIRECTION EPT_OP_OK"});
  EXPECT_EQ(log.messages(), std::vector<std::string>());
}

// Two endpoints of one call are joined crosswise: each transmit side listens on the slot where the
// other's line is received.
TEST_F(EptSMTable, AudioCrossesTheSoftwareCTBusBetweenPeers) {
  MediaEngineEndpointNoT* a = endpoint("a", "bus", 0);
  MediaEngineEndpointNoT* b = endpoint("b", "bus", 1);
  for (auto [proxy, line] : {std::pair{a, 1}, std::pair{b, 2}}) {
    proxy->configure(RX, lineConfig(line));
    proxy->configure(TX, lineConfig(line));
    // Only the receive sides are started here. A transmit start needs the peer's receive slot, so
    // it comes later.
    proxy->start(RX, MediaCallData());
  }
  // The receive start of "b" is the last request of the loop, so its answer is the one to wait
  // for.
  ASSERT_TRUE(m_journal->waitFor("b startStatus RX_DIRECTION EPT_OP_OK"));
  FakeCTBusDevice* lineA = m_board->ctBusDevice(1);
  FakeCTBusDevice* lineB = m_board->ctBusDevice(2);
  // The media call hands each transmit side the receive slot its peer offered.
  a->start(TX, callWithStartedRx(1, lineB->getRxSlot()));
  // The first argument is the index of the peer in the call: "b" has index 1 and names "a", which
  // has index 0.
  b->start(TX, callWithStartedRx(0, lineA->getRxSlot()));
  ASSERT_TRUE(m_journal->waitFor("b startStatus TX_DIRECTION EPT_OP_OK"));
  ASSERT_TRUE(m_journal->waitFor("a startStatus TX_DIRECTION EPT_OP_OK"));

  lineA->lineSays("frame A1");
  lineA->lineSays("frame A2");
  lineB->lineSays("frame B1");
  EXPECT_EQ(lineB->lineHears(), (std::vector<std::string>{"frame A1", "frame A2"}));
  // Each line hears the other and not itself, and the two frames of line A arrive in the order
  // they were spoken.
  EXPECT_EQ(lineA->lineHears(), std::vector<std::string>{"frame B1"});

  // It is the transmit side of "b" that listens to line A, so this stop cuts what line B hears.
  b->stop(TX);
  ASSERT_TRUE(m_journal->waitFor("b stopStatus TX_DIRECTION EPT_OP_OK"));
  EXPECT_EQ(lineB->lineHears(), std::vector<std::string>());
}

}  // namespace
