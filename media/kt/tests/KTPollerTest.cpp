// The board event poller and the tone poller: one tone poll on a board of
// the test's own (records read 32 at a time, only starts and stops become
// events, the bound on the calls of one poll, board failures), and both
// pollers on a running engine, each on its own thread, the tones reaching
// the media call of their media id.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/FunctionRequest>
#include <quorvel/MediaEngineImplNoT>
#include <quorvel/Task>

#include "KTPollerTask.h"
#include "KTTestSupport.h"
#include "MediaTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace KTTesting;
using Quorvel::Testing::LogCapture;

namespace {

// What the processor was handed: "<type> <tone id> <media id>".
struct Handed {
  std::mutex mutex;
  std::vector<std::string> events;
  bool deleted = false;
  std::vector<std::string> take() {
    const std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

class RecordingProcessor : public KTEventProcessor {
public:
  explicit RecordingProcessor(std::shared_ptr<Handed> handed) : m_handed(std::move(handed)) {}
  ~RecordingProcessor() override {
    const std::lock_guard<std::mutex> lock(m_handed->mutex);
    m_handed->deleted = true;
  }
  bool processEvent(KTMediaEvent* event, unsigned int mediaId) override {
    const std::unique_ptr<KTMediaEvent> owned(event);
    const auto* tone = dynamic_cast<const KTToneEvent*>(event);
    const std::lock_guard<std::mutex> lock(m_handed->mutex);
    m_handed->events.push_back(std::string(KTEventType::getTypeString(event->getType())) + " " +
                               std::to_string(tone != nullptr ? tone->getToneId() : 0) + " " +
                               std::to_string(mediaId));
    return true;
  }

private:
  std::shared_ptr<Handed> m_handed;
};

std::string handed(KTEventType::Type type, std::uint32_t tone, std::uint32_t mediaId) {
  return std::string(KTEventType::getTypeString(type)) + " " + std::to_string(tone) + " " + std::to_string(mediaId);
}

// A media object on the board: the handle of its SOUT port, which the tone
// records name.
KTAPI_HANDLE mediaPort(KTAPI_HANDLE board) {
  KTAPI_HANDLE media = 0;
  KTAPI_MEDIA_OPEN_PARAMS open;
  KTApiMediaOpenDef(&open);
  open.pMediaHandle = &media;
  if (KTApiMediaOpen(board, &open) != 0) return 0;
  return KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_SOUT);
}

// The counts that the tone queries since the mark read ("" for a refused one).
std::vector<std::string> toneQueries(std::uint64_t start) {
  std::vector<std::string> counts;
  for (const qsim::JournalEntry& entry : since(start, "KTApiMediaGetToneEvent")) counts.push_back(entry.field("count"));
  return counts;
}

// The tone poller alone, on a board of the test's own.
class KTTonePollerTest : public KTTest {};

}  // namespace

TEST_F(KTTonePollerTest, OneTonePollReadsThirtyTwoRecordsACallWhileMoreWaitAndHandsOnStartsAndStops) {
  struct Case {
    const char* name;
    unsigned records;            // queued, in states 0, 1, 2, 3 in turn
    bool noBoard = false;
    bool refused = false;        // the board refuses the query
    bool moreHeld = false;       // the board always says more wait
    std::vector<std::string> queries;
    LogLevel level = DEBUG;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"nothing waiting", 0, false, false, false, {"0"}, DEBUG, ""},
      {"forty records", 40, false, false, false, {"32", "8"}, DEBUG,
       "Number of tones detected:32, more tone event = true"},
      {"a board that refuses", 3, false, true, false, {""}, ERROR,
       "Error returned by Doduredov API performing KTApiMediaGetToneEvent(), rc= 47ff0004"},
      {"a queue that never drains", 0, false, false, true, std::vector<std::string>(100, "0"), WARN,
       "Unexpected high number of tone events"},
      {"no board", 5, true, false, false, {}, DEBUG, "Board instance is NULL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qsim::kt::reset();
    const KTAPI_HANDLE board = openOwnBoard();
    ASSERT_NE(board, 0u);
    const KTAPI_HANDLE port = mediaPort(board);
    ASSERT_NE(port, 0u);
    std::vector<std::string> expected;
    for (std::uint32_t i = 0; i < c.records; ++i) {
      const std::uint32_t state = i % 4;
      const std::uint32_t tone = KTAPI_TONE_DTMF_0 + i % 16;
      ASSERT_TRUE(qsim::kt::injectToneEvent(
          {.mediaPort = port, .userId = 100 + i, .toneId = tone, .time = 7 * i, .state = state}));
      if (state == KTAPI_TONE_STATE_PRESENT) expected.push_back(handed(KTEventType::eTONE_START, tone, 100 + i));
      if (state == KTAPI_TONE_STATE_STOP) expected.push_back(handed(KTEventType::eTONE_STOP, tone, 100 + i));
    }
    if (c.refused) ASSERT_TRUE(qsim::kt::fail("KTApiMediaGetToneEvent", {KTAPI_RESULT_NO_RESOURCES, 1}));
    qsim::kt::holdToneMore(c.moreHeld);
    if (c.refused || c.noBoard) expected.clear();

    auto record = std::make_shared<Handed>();
    KTTonePollerTask::KTPoller poller(c.noBoard ? 0 : board, new RecordingProcessor(record));
    const LogCapture capture("quorvel.media.kt.KTTonePollerTask", DEBUG);
    const std::uint64_t start = mark();
    EXPECT_TRUE(poller.processTimeout(ACE_Time_Value::zero, nullptr));
    EXPECT_EQ(toneQueries(start), c.queries);
    EXPECT_EQ(record->take(), expected);
    if (!c.line.empty()) EXPECT_TRUE(logged(capture, c.level, c.line));
    if (c.records == 0 || c.noBoard) EXPECT_FALSE(logged(capture, DEBUG, "Number of tones detected:"));
    if (c.moreHeld == false) EXPECT_FALSE(logged(capture, WARN, "Unexpected high number of tone events"));
  }
}

TEST_F(KTTonePollerTest, EveryToneRecordIsLoggedAndOnlyItsStartOrStopBecomesAnEvent) {
  qsim::kt::reset();
  const KTAPI_HANDLE board = openOwnBoard();
  const KTAPI_HANDLE port = mediaPort(board);
  ASSERT_NE(port, 0u);
  for (const std::uint32_t state : {0u, 1u, 2u, 3u, 9u})
    ASSERT_TRUE(qsim::kt::injectToneEvent({.mediaPort = port,
                                           .source = 0xA,
                                           .destination = 0xB,
                                           .userId = 42,
                                           .toneId = KTAPI_TONE_CNG,
                                           .time = 1000 + state,
                                           .state = state}));
  auto record = std::make_shared<Handed>();
  KTTonePollerTask::KTPoller poller(board, new RecordingProcessor(record));
  const LogCapture capture("quorvel.media.kt.KTTonePollerTask", DEBUG);
  EXPECT_TRUE(poller.processTimeout(ACE_Time_Value::zero, nullptr));
  std::ostringstream portText;
  portText << std::hex << port;
  const std::string tail = ", Media port=" + portText.str() + ", Source=a, Dest=b, User ID=42";
  EXPECT_TRUE(logged(capture, DEBUG, "Number of tones detected:5, more tone event = false"));
  for (const auto& [state, name] : std::vector<std::pair<int, std::string>>{
           {0, "INVALID"}, {1, "PRESENT"}, {2, "STOP"}, {3, "REFRESH"}, {9, "UNKNOWN"}})
    EXPECT_TRUE(logged(capture, DEBUG,
                       " Tone detected: time= " + std::to_string(1000 + state) + ", tone ID=65539 " + name + tail))
        << name;
  EXPECT_EQ(record->take(), (std::vector<std::string>{handed(KTEventType::eTONE_START, KTAPI_TONE_CNG, 42),
                                                      handed(KTEventType::eTONE_STOP, KTAPI_TONE_CNG, 42)}));
}

TEST_F(KTTonePollerTest, TheTonePollersTimerAndProcessorGoAtItsStopAndAtARenewedStart) {
  KTTonePollerTask task;
  StateWaiter waiter;
  Task::State current;
  ASSERT_TRUE(task.addTaskStateObserver(&waiter, current));
  auto first = std::make_shared<Handed>();
  auto second = std::make_shared<Handed>();
  // A second initialize cancels the first timer; the task frees its poller.
  ASSERT_TRUE(task.initialize(0, new RecordingProcessor(first)));
  ASSERT_TRUE(task.initialize(0, new RecordingProcessor(second)));
  ASSERT_TRUE(task.start());
  ASSERT_TRUE(waiter.waitFor(Task::RUNNING_STATE));
  ASSERT_TRUE(task.stop());
  ASSERT_TRUE(waiter.waitFor(Task::STOPPED_STATE));
  ASSERT_TRUE(task.waitUntilDone());
  for (const auto& handed : {first, second}) {
    const std::lock_guard<std::mutex> lock(handed->mutex);
    EXPECT_TRUE(handed->deleted);
  }
  task.removeTaskStateObserver(&waiter);
}

namespace {

class KTPollersOnTheEngineTest : public KTRunningEngineTest {
protected:
  void onEngine(const std::function<void()>& function) { KTTesting::onEngine(engine(), function); }
};

// The nth call of that function from the mark on, waited for.
std::optional<qsim::JournalEntry> nthCall(const std::string& function, unsigned nth, std::uint64_t after = 0) {
  std::optional<qsim::JournalEntry> entry;
  for (unsigned i = 0; i < nth; ++i) {
    entry = awaitBoardCall(function, after);
    if (!entry) return entry;
    after = entry->sequence;
  }
  return entry;
}

}  // namespace

TEST_F(KTPollersOnTheEngineTest, BothPollersAskTheBoardEveryFiftyMillisecondsOnTheirOwnThreads) {
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t start = mark();
  startEngine(boardSettings());
  // The first poll goes at once and one every 50 ms after it, so the sixth
  // cannot come before 250 ms, however late the timers fire.
  for (const std::string function : {"KTApiBoardPoll", "KTApiMediaGetToneEvent"}) {
    SCOPED_TRACE(function);
    const auto sixth = nthCall(function, 6, start);
    ASSERT_TRUE(sixth);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  }
  const auto boardPoll = nthCall("KTApiBoardPoll", 1, start);
  const auto tonePoll = nthCall("KTApiMediaGetToneEvent", 1, start);
  ASSERT_TRUE(boardPoll && tonePoll);
  EXPECT_EQ(boardPoll->thread, "KTPollerTask");
  EXPECT_EQ(tonePoll->thread, "KTTonePollerTas");
  EXPECT_EQ(boardPoll->field("instance"), tonePoll->field("instance"));
  // With KeyTrunk calls enabled the RFC 2833 receiver runs too, before the media task.
  EXPECT_EQ(engine().getSubTaskNames(),
            (std::vector<std::string>{"KTPollerTask", "KTTonePollerTask", "KTRtpEventRunnable",
                                      MediaEngineImplNoT::getTaskHandle()->getTaskName()}));
}

TEST_F(KTPollersOnTheEngineTest, ADetectedToneReachesTheMediaCallOfItsMediaIdOnly) {
  startEngine(boardSettings());
  auto record = std::make_shared<MediaTesting::CallbackRecord>();
  std::unique_ptr<MediaEngineEndpointNoT> endpoint(engine().newEngineEndpoint(
      "call-p", 0, new MediaTesting::RecordingCallback(record), new SndRecvEndpointSpec, "ept"));
  ASSERT_TRUE(endpoint);
  std::uint32_t mediaId = 0;
  onEngine([&] { mediaId = engine().getCallContainer().find("call-p")->getMediaId(); });
  ASSERT_NE(mediaId, 0u);
  const KTAPI_HANDLE port = mediaPort(engine().getBoardInstance());
  ASSERT_NE(port, 0u);
  LogCapture capture("quorvel.media.kt", DEBUG);
  // A record of another media id first: the poller posts in order, so it
  // was handled before the one that reaches the call.
  ASSERT_TRUE(qsim::kt::injectToneEvent(
      {.mediaPort = port, .userId = mediaId + 1000, .toneId = KTAPI_TONE_CNG, .state = KTAPI_TONE_STATE_PRESENT}));
  ASSERT_TRUE(qsim::kt::injectToneEvent(
      {.mediaPort = port, .userId = mediaId, .toneId = KTAPI_TONE_CNG, .state = KTAPI_TONE_STATE_PRESENT}));
  ASSERT_TRUE(capture.waitFor(DEBUG, "call-id=call-p Processing a fax tone."));
  onEngine([] {});
  std::size_t reached = 0;
  for (const std::string& line : capture.messages(DEBUG))
    reached += line.find("Processing a fax tone.") != std::string::npos;
  EXPECT_EQ(reached, 1u);
  EXPECT_TRUE(logged(capture, DEBUG, "Found KTMediaCall with media id " + std::to_string(mediaId)));
  endpoint.reset();
}
