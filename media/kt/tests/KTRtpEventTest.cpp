// The RFC 2833 event receiver: the event table's edge cases on a clock of
// the test's own, the receive wait's bounds, the receive loop on a board of
// the test's own, and, on a running engine, a peer's digit played as the
// tone bank's buffer on the endpoint's receive slot until its end.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CTBusPeerData>

#include "KTMediaObject.h"
#include "KTRtpEventRunnable.h"
#include "KTTestSupport.h"
#include "MediaTaskTestSupport.h"
#include "MediaTestSupport.h"
#include "RtpMediaConfig.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/LoopbackPort.h"
#include "simmedia/Simulation.h"

using namespace KTTesting;
using Quorvel::Testing::LogCapture;

namespace {

// What was posted: "<START|STOP> <event> <user id>", waited for by count.
class PostedEvents : public KTEventProcessor {
public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool waitFor(std::size_t count) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(60), [&] { return events.size() >= count; });
    }
    std::vector<std::string> take() {
      const std::lock_guard<std::mutex> lock(mutex);
      return events;
    }
  };
  explicit PostedEvents(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
  bool processEvent(KTMediaEvent* event, unsigned int mediaId) override {
    const std::unique_ptr<KTMediaEvent> owned(event);
    const auto* telephony = dynamic_cast<const KTTelephonyEvent*>(event);
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->events.push_back(
        std::string(event->getType() == KTEventType::eRTP_EVENT_START ? "START " : "STOP ") +
        std::to_string(telephony != nullptr ? telephony->getEvent() : 999) + " " + std::to_string(mediaId));
    m_shared->changed.notify_all();
    return true;
  }

private:
  std::shared_ptr<Shared> m_shared;
};

ACE_Time_Value atMs(std::uint64_t ms) {
  return ACE_Time_Value(static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000));
}

KTAPI_RTP_TONE_RELAY_RECORD packet(unsigned event, unsigned timestamp, unsigned duration, bool end,
                                   unsigned userId = 7) {
  KTAPI_RTP_TONE_RELAY_RECORD record{};
  record.payloadType = 101;
  record.timestamp = timestamp;
  record.event = event;
  record.endBit = end ? 1 : 0;
  record.duration = duration;
  record.userId = userId;
  return record;
}

// The packet as received on the connection.
KTAPI_RTP_TONE_RELAY_RECORD on(KTAPI_HANDLE rtpHandle, KTAPI_RTP_TONE_RELAY_RECORD record) {
  record.rtpHandle = rtpHandle;
  return record;
}

// One step of a scenario: a packet received, or the wait asked for, at a
// time in milliseconds.
struct RelayStep {
  std::uint64_t atMs;
  bool isPacket;
  KTAPI_RTP_TONE_RELAY_RECORD record{};
  unsigned wait = 0;   // for a wait: the answer expected
};
RelayStep relayed(std::uint64_t at, const KTAPI_RTP_TONE_RELAY_RECORD& record) { return {at, true, record}; }
RelayStep waitIs(std::uint64_t at, unsigned expected) { return {at, false, {}, expected}; }

}  // namespace

TEST(KTRtpEventTableTest, EventsStartStopAndExpireOnTheReceiversClock) {
  struct Case {
    const char* name;
    std::vector<RelayStep> steps;
    std::vector<std::string> posted;
  };
  const std::vector<Case> cases = {
      {"retransmissions of one event post one start",
       {relayed(10000, packet(5, 800, 160, false)), relayed(10020, packet(5, 800, 320, false)),
        relayed(10040, packet(5, 800, 480, false))},
       {"START 5 7"}},
      {"an end packet sent three times posts one stop",
       {relayed(10000, packet(5, 800, 160, false)), relayed(10020, packet(5, 800, 320, true)),
        relayed(10021, packet(5, 800, 320, true)), relayed(10022, packet(5, 800, 320, true))},
       {"START 5 7", "STOP 5 7"}},
      {"a new time stamp stops the old event and starts the new",
       {relayed(10000, packet(5, 800, 160, false)), relayed(10100, packet(5, 2400, 160, false))},
       {"START 5 7", "STOP 5 7", "START 5 7"}},
      {"a new event code does the same",
       {relayed(10000, packet(5, 800, 160, false)), relayed(10100, packet(6, 800, 160, false))},
       {"START 5 7", "STOP 5 7", "START 6 7"}},
      {"an end whose start was not seen posts nothing", {relayed(10000, packet(5, 800, 160, true))}, {}},
      {"each user id has its own event",
       {relayed(10000, packet(5, 800, 160, false, 7)), relayed(10000, packet(9, 800, 160, false, 8)),
        relayed(10020, packet(5, 800, 320, true, 7))},
       {"START 5 7", "START 9 8", "STOP 5 7"}},
      // The two RTP legs of one call share its media id.
      {"each connection of a user id has its own event",
       {relayed(10000, on(0x11, packet(5, 800, 160, false))), relayed(10000, on(0x12, packet(9, 800, 160, false))),
        relayed(10020, on(0x11, packet(5, 800, 320, true)))},
       {"START 5 7", "START 9 7", "STOP 5 7"}},
      // Duration 800 covers 100 ms: the expiry is 250 ms after the first
      // packet, and a sweep at exactly that millisecond ends the event.
      {"a lost end expires at received time + duration / 8 + 150 ms",
       {waitIs(9000, 1000), relayed(10000, packet(5, 800, 800, false)), waitIs(10100, 150), waitIs(10249, 50),
        waitIs(10250, 1000)},
       {"START 5 7", "STOP 5 7"}},
      {"the expiry follows the last duration, not the first",
       {relayed(10000, packet(5, 800, 160, false)), waitIs(10000, 150), relayed(10100, packet(5, 800, 1600, false)),
        waitIs(10150, 150), waitIs(10300, 150), waitIs(10450, 1000)},
       {"START 5 7", "STOP 5 7"}},
      {"a clock gone back gives the longest wait",
       {relayed(10000, packet(5, 800, 8000, false)), waitIs(10000, 150), waitIs(8000, 1000)},
       {"START 5 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<PostedEvents::Shared>();
    ACE_Time_Value now = atMs(5000);
    KTRtpEventRunnable runnable(0, new PostedEvents(shared), [&] { return now; });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const RelayStep& step = c.steps[i];
      now = atMs(step.atMs);
      if (step.isPacket) {
        runnable.handle(step.record, now);
        continue;
      }
      EXPECT_EQ(runnable.nextWaitMs(now), step.wait);
    }
    EXPECT_EQ(shared->take(), c.posted);
  }
}

TEST(KTRtpEventTableTest, TheWaitStaysWithinFiftyAndAThousandMilliseconds) {
  struct Case {
    const char* name;
    std::uint64_t sweepAt, askAt;   // a sweep that leaves an event, then the question
    unsigned wait;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"150 ms after a sweep", 10000, 10000, 150, false},
      {"20 ms left becomes 50", 10000, 10130, 50, false},
      {"90 ms left", 10000, 10060, 90, false},
      {"1500 ms becomes 1000, said", 10000, 8650, 1000, true},
      {"1000 ms exactly is no surprise", 10000, 9150, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<PostedEvents::Shared>();
    KTRtpEventRunnable runnable(0, new PostedEvents(shared), [] { return atMs(5000); });
    runnable.handle(packet(5, 800, 80000, false), atMs(c.sweepAt));
    ASSERT_EQ(runnable.nextWaitMs(atMs(c.sweepAt)), 150u);
    const LogCapture capture("quorvel.media.kt.KTRtpEventRunnable");
    EXPECT_EQ(runnable.nextWaitMs(atMs(c.askAt)), c.wait);
    EXPECT_EQ(logged(capture, WARN, "Unexpected long timeout in Doduredov media event handler (1500)"), c.warned);
    EXPECT_EQ(capture.messages(WARN).empty(), !c.warned);
  }
  // With no event in progress the receiver waits a second.
  auto shared = std::make_shared<PostedEvents::Shared>();
  KTRtpEventRunnable idle(0, new PostedEvents(shared), [] { return atMs(5000); });
  EXPECT_EQ(idle.nextWaitMs(atMs(5000)), 1000u);
}

namespace {

class KTRtpEventRunnableTest : public KTTest {};

}  // namespace

TEST_F(KTRtpEventRunnableTest, EachReceiveHandlesThirtyTwoRecordsAtMostAndTerminateEndsTheLoop) {
  const KTAPI_HANDLE board = openOwnBoard();
  ASSERT_NE(board, 0u);
  // 40 packets, each of a new time stamp: a start, then a stop and a start each.
  std::vector<KTAPI_RTP_TONE_RELAY_RECORD> records;
  // A minute's duration: no event expires while the test runs.
  for (unsigned i = 0; i < 40; ++i) records.push_back(packet(5, 1000 + 160 * i, 480000, false));
  ASSERT_TRUE(qsim::kt::injectRelayRecords(board, records));
  auto shared = std::make_shared<PostedEvents::Shared>();
  KTRtpEventRunnable runnable(board, new PostedEvents(shared));
  const std::uint64_t start = mark();
  unsigned long result = 1;
  std::thread thread([&] { result = runnable.run(); });
  ASSERT_TRUE(shared->waitFor(1 + 2 * 39));
  EXPECT_TRUE(runnable.terminate());
  thread.join();
  EXPECT_EQ(result, 0u);
  std::vector<std::string> counts;
  for (const qsim::JournalEntry& entry : since(start, "KTApiRtpCnctToneRelayReceive"))
    counts.push_back(entry.field("count"));
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts[0], "32");
  EXPECT_EQ(counts[1], "8");
  const std::vector<std::string> posted = shared->take();
  EXPECT_EQ(posted.size(), 79u);
  EXPECT_EQ(posted.front(), "START 5 7");
}

namespace {

// An engine with one CT-bus slot, on a loopback address of its own, whose
// tone bank holds a digit 5 of the test's own.
class KTRtpRelayOnTheEngineTest : public KTRunningEngineTest {
protected:
  void SetUp() override {
    KTTest::SetUp();
    for (std::size_t i = 0; i < m_tone.size(); ++i) m_tone[i] = static_cast<std::uint8_t>((i * 7) % 0x7E + 1);
    std::ofstream(m_dir / "tones" / "tone_5_ulaw.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(m_tone.data()), static_cast<std::streamsize>(m_tone.size()));
    startEngine(with(boardSettings(), {{"quorvel.media.kt.ipAddress", m_address},
                                       {"quorvel.media.kt.ctBusTimeSlots", std::string("10-10")}}));
  }
  // An RFC 2833 packet of event 5 from a socket of the test's own to the
  // endpoint's RTP port (the engine's first, 5000).
  void sendDigit(unsigned sequence, unsigned duration, bool end) const {
    const std::uint8_t datagram[] = {0x80, 101, static_cast<std::uint8_t>(sequence >> 8),
                                     static_cast<std::uint8_t>(sequence), 0, 0, 0x12, 0x34, 0x55, 0x66, 0x77, 0x88, 5,
                                     static_cast<std::uint8_t>(end ? 0x8A : 0x0A), static_cast<std::uint8_t>(duration >> 8),
                                     static_cast<std::uint8_t>(duration)};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5000);
    inet_pton(AF_INET, m_address.c_str(), &to.sin_addr);
    ::sendto(m_socket, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void TearDown() override {
    ::close(m_socket);
    KTRunningEngineTest::TearDown();
  }

  std::string m_address = Quorvel::Testing::freeLoopbackAddress();
  int m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<std::uint8_t> m_tone = std::vector<std::uint8_t>(800);   // 100 ms
};

// This file's name for the shared wait.
std::optional<qsim::JournalEntry> awaitCall(const std::string& function, std::uint64_t after) {
  return awaitBoardCall(function, after);
}

}  // namespace

TEST_F(KTRtpRelayOnTheEngineTest, APeersDigitPlaysItsToneOnTheReceiveSlotUntilItsEndOrItsExpiry) {
  struct Case {
    const char* name;
    bool endPackets;
  };
  const std::vector<Case> cases = {{"three end packets", true}, {"the end packets lost", false}};
  auto& bus = qsim::Simulation::instance().bus();
  unsigned sequence = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<MediaTaskTesting::SyncRecord>();
    std::unique_ptr<MediaEndpoint> endpoint(m_engine.getEndpoint(new MediaTaskTesting::SyncCallback(record),
                                                                  "call-r", "ept0", new SndRecvEndpointSpec));
    ASSERT_TRUE(endpoint);
    RtpMediaConfig rx;
    rx.setPayloadType(0);
    rx.setIPv4(m_address.c_str());
    rx.setPayloadSizeMs(20);
    rx.enable2833Support();
    rx.set2833PayloadType(101);
    auto* config = new MediaEndpointConfig;
    rx.copyInto(*config);
    ASSERT_TRUE(endpoint->configure(MediaEndpoint::RX_DIRECTION, config));
    ASSERT_TRUE(endpoint->start(MediaEndpoint::RX_DIRECTION));
    ASSERT_TRUE(record->waitFor("startStatus RX_DIRECTION EPT_OP_OK"));
    const auto heard = bus.capture(10);   // the engine's only slot: the receive slot

    const std::uint64_t start = mark();
    for (unsigned duration : {160u, 320u, 480u}) {
      sendDigit(sequence++, duration, false);
      tick(1);
    }
    ASSERT_TRUE(awaitCall("KTApiMediaTonePlayerStart", start));
    tick(12);   // 240 ms: the 100 ms tone twice at least
    const std::vector<std::uint8_t> played = heard->bytes();
    EXPECT_NE(std::search(played.begin(), played.end(), m_tone.begin(), m_tone.end()), played.end())
        << "the tone bank's digit 5 is not on the receive slot";
    EXPECT_TRUE(since(start, "KTApiMediaTonePlayerStop").empty());

    const std::uint64_t beforeEnd = mark();
    if (c.endPackets) {
      for (int i = 0; i < 3; ++i) sendDigit(sequence, 640, true);
      ++sequence;
      tick(1);
    }
    // Without its end the event expires by the receiver's own clock.
    const auto stopped = awaitCall("KTApiMediaTonePlayerStop", beforeEnd);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(since(start, "KTApiMediaTonePlayerStart").size(), 1u);
    EXPECT_EQ(since(beforeEnd, "KTApiMediaTonePlayerStop").size(), 1u);

    ASSERT_TRUE(endpoint->stop(MediaEndpoint::RX_DIRECTION));
    ASSERT_TRUE(record->waitFor("stopStatus RX_DIRECTION EPT_OP_OK"));
    endpoint.reset();
    ASSERT_TRUE(record->waitDeleted());
  }
}
