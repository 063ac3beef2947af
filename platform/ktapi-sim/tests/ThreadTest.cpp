/*
 * Exercises the board calls from several threads at once. The first test lets four threads repeat
 * a full open, bind, load, unbind and close round on one board while the main thread reads
 * counters and injects log lines, then compares the totals. The second runs in a child process on
 * the real clock, where media passes in a loop between a peer and the board while three threads
 * keep calling. Worker threads record failures instead of asserting, and the results are judged
 * after they have been joined.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "MediaTestSupport.h"
#include "quorvel-testing/ChildProcess.h"
#include "simmedia/Simulation.h"

using namespace qsim::kt;
using namespace qsim::kt::testing;

namespace {

class ThreadTest : public KtSimTest {};

// One thread's round on the shared board: a media object, a port bound to
// a slot of the thread's own, a tone buffer, queries and a poll.
void round(KTAPI_HANDLE instance, uint32_t slot, std::vector<std::string>& errors) {
  // A failure is noted and the round goes on, so the later calls are still made. Each thread
  // writes to a vector of its own, which is why no lock is needed here.
  const auto check = [&](KTAPI_RESULT result, const char* what) {
    if (result != 0) errors.push_back(std::string(what) + " failed");
  };
  KTAPI_HANDLE media = 0;
  KTAPI_MEDIA_OPEN_PARAMS open{};
  check(KTApiMediaOpenDef(&open), "media open def");
  open.pMediaHandle = &media;
  check(KTApiMediaOpen(instance, &open), "media open");
  KTAPI_TDM_BIND_PARAMS bind{};
  check(KTApiTdmBindDef(&bind), "bind def");
  bind.source = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_ROUT);
  // The slot number is split into a stream and a slot of 128 per stream: 400 gives stream 3, slot
  // 16, and 403 gives stream 3, slot 19.
  bind.destination = KTApiTdmTsstHandleGet(slot / 128, slot % 128, KTAPI_CODEC_ALAW);
  check(KTApiTdmBind(instance, &bind), "bind");
  // All threads read this one buffer at the same time; it is const, so sharing it needs no lock.
  static const uint8_t audio[16] = {};
  KTAPI_HANDLE index = 0;
  KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS tone{};
  check(KTApiMediaToneBufferLoadDef(&tone), "tone def");
  tone.ulBufferSize = sizeof audio;
  tone.pBuffer = audio;
  tone.pulBufferIndex = &index;
  check(KTApiMediaToneBufferLoad(instance, &tone), "tone");
  KTAPI_BOARD_POLL_PARAMS poll{};
  check(KTApiBoardPoll(instance, &poll), "poll");
  KTAPI_BOARD_INFO_PARAMS info{};
  check(KTApiBoardInfoGet(instance, &info), "info");
  KTAPI_VERSION_PARAMS version{};
  check(KTApiVersionGet(&version), "version");
  KTAPI_TDM_UNBIND_PARAMS unbind{};
  check(KTApiTdmUnbindDef(&unbind), "unbind def");
  // The unbind names the same two ends as the bind, and comes before the media object that owns
  // the source port is closed.
  unbind.source = bind.source;
  unbind.destination = bind.destination;
  check(KTApiTdmUnbind(instance, &unbind), "unbind");
  KTAPI_MEDIA_CLOSE_PARAMS close{};
  check(KTApiMediaCloseDef(&close), "media close def");
  close.mediaHandle = media;
  check(KTApiMediaClose(instance, &close), "media close");
}

TEST_F(ThreadTest, FourThreadsCallAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  const KTAPI_HANDLE instance = openBoard();
  // Sized before the first thread starts and not resized later, so the references to errors[t]
  // stay valid.
  std::vector<std::vector<std::string>> errors(kThreads);
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while the threads run; the rest is captured
  // by reference and must outlive them.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) round(instance, 400 + static_cast<uint32_t>(t), errors[t]);
    });
  // Meanwhile the control side reads and injects.
  for (int i = 0; i < kRounds; ++i) {
    counters();
    describe();
    ASSERT_TRUE(injectLog(2, "busy"));
  }
  // The error vectors and the totals are read only after this join, when no worker can change
  // them.
  for (auto& thread : threads) thread.join();
  for (const auto& failed : errors) EXPECT_TRUE(failed.empty()) << failed.front();
  // Work that is due on the clock is run first, so that the log count below is complete.
  qsim::Simulation::instance().clock().runDue();
  // 101 lines are expected: the 100 injected ones and one more.
  EXPECT_EQ(BoardLog::instance().lines().size(), 1u + kRounds);
  const Counters after = counters();
  // Each round undoes its own open and bind, so nothing of these may be left; one sum checks all
  // three counters.
  EXPECT_EQ(after.mediaObjects + after.binds + after.busClaims, 0u);
  // A round loads one buffer and never unloads it, and it polls once, so this count and the next
  // are 4 * 100 = 400.
  EXPECT_EQ(after.toneBuffers, uint64_t{kThreads} * kRounds);
  EXPECT_EQ(after.polls, uint64_t{kThreads} * kRounds);
}

class MediaThreadTest : public MediaTest {};

// On the real clock the media tick runs on the clock's thread while three
// threads call the board: statistics, remote modifies, relay receives and
// tone queries on the connections and media object the tick is using.
TEST_F(MediaThreadTest, TheMediaTickRunsBesideTheCalls) {
  // The clock mode is given through the child's environment, so the parent process is not
  // affected. What happens in the child is judged by its exit code and printed text.
  const auto child = Quorvel::Testing::runInChild(
      [this] {
        auto& bus = qsim::Simulation::instance().bus();
        if (qsim::Simulation::instance().clock().mode() != qsim::Clock::Mode::Real) std::printf("not real\n");
        const Peer peer;
        const KTAPI_HANDLE rtp = openRtp({.options = 3, .remotePort = peer.port(), .toneRelay = 1,
                                          .toneRelayPayloadType = 101});
        const KTAPI_HANDLE media = openMedia();
        const KTAPI_HANDLE sin = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_SIN);
        bind(rtp, KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_RIN));
        bind(KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_ROUT), tsst(440));
        bind(tsst(440), sin);
        bind(KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_SOUT), rtp);
        KTAPI_MEDIA_TONE_DETECTION_ENABLE_PARAMS enable{};
        KTApiMediaToneDetectionEnableDef(&enable);
        enable.portHandle = sin;
        enable.toneId = KTAPI_TONE_GROUP_DTMF;
        KTApiMediaToneDetectionEnable(m_board, &enable);
        // Both are used by several threads without a lock, hence atomic.
        std::atomic<bool> done{false};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
          while (!done) {
            KTAPI_HANDLE handle = rtp;
            KTAPI_RTP_CNCT_STATS_PARAMS stats{};
            stats.pRtpHandle = &handle;
            if (KTApiRtpCnctGetStats(m_board, &stats) != 0) ++failures;
          }
        });
        threads.emplace_back([&] {
          while (!done) {
            KTAPI_RTP_CNCT_REMOTE_MODIFY_PARAMS modify{};
            modify.rtpHandle = rtp;
            modify.mask = KTAPI_MODIFY_REMOTE_PORT;
            // The port is the one the connection was opened with, so the modify runs over and over
            // without diverting the media from the peer.
            modify.remoteRtpPort = peer.port();
            if (KTApiRtpCnctRemoteModify(m_board, &modify) != 0) ++failures;
          }
        });
        threads.emplace_back([&] {
          KTAPI_RTP_TONE_RELAY_RECORD records[32];
          KTAPI_MEDIA_TONE_RECORD tones[32];
          while (!done) {
            KTAPI_RTP_CNCT_TONE_RELAY_RECEIVE_PARAMS receive{.waitMs = 5, .capacity = 32, .pRecords = records};
            KTAPI_MEDIA_GET_TONE_EVENT_PARAMS get{.capacity = 32, .pRecords = tones};
            // When the relay receive fails, the tone query is skipped and the pass counts as one
            // failure.
            if (KTApiRtpCnctToneRelayReceive(m_board, &receive) != 0 || KTApiMediaGetToneEvent(m_board, &get) != 0)
              ++failures;
          }
        });
        // The board sends back what it receives (RTP -> RIN -> ROUT -> slot
        // -> SIN -> SOUT -> RTP); wait for the first packets of it.
        size_t back = 0;
        // The loop ends by packets returned, not by packets sent. Timestamps advance by 160
        // samples a packet, 20 ms at 8 kHz, which matches the sleep: packet 3 carries 480.
        for (uint16_t sequence = 0; back < 10; ++sequence) {
          peer.send(boardAddress(), 5000, encode(0, sequence, sequence * 160u, std::vector<uint8_t>(160, 0x42)));
          // Payload type 101 is the one openRtp was given for tone relay.
          peer.send(boardAddress(), 5000, encode(101, sequence, 0, eventPayload(1, false, 0, 160)));
          std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a peer's packet time, not a wait for an event
          back += peer.drain().size();
        }
        done = true;
        // The threads use locals of this lambda and the board, so they must end before the totals
        // are printed and the simulation is reset.
        for (auto& thread : threads) thread.join();
        std::printf("failures=%d routes=%zu\n", failures.load(), bus.routes().size());
        qsim::kt::reset();
      },
      {{"QUORVEL_SIM_CLOCK", "real"}});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("failures=0 routes="), std::string::npos) << child.output;
  // On another clock the tick would not run beside the calls and the test would prove nothing, so
  // the child's mode is checked too.
  EXPECT_EQ(child.output.find("not real"), std::string::npos) << child.output;
}

}  // namespace
