#include <thread>

#include "KtSimTestSupport.h"
#include "simmedia/Simulation.h"

using namespace qsim::kt;
using namespace qsim::kt::testing;

namespace {

class ThreadTest : public KtSimTest {};

// One thread's round on the shared board: a media object, a port bound to
// a slot of the thread's own, a tone buffer, queries and a poll.
void round(KTAPI_HANDLE instance, uint32_t slot, std::vector<std::string>& errors) {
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
  bind.destination = KTApiTdmTsstHandleGet(slot / 128, slot % 128, KTAPI_CODEC_ALAW);
  check(KTApiTdmBind(instance, &bind), "bind");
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
  std::vector<std::vector<std::string>> errors(kThreads);
  std::vector<std::thread> threads;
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
  for (auto& thread : threads) thread.join();
  for (const auto& failed : errors) EXPECT_TRUE(failed.empty()) << failed.front();
  qsim::Simulation::instance().clock().runDue();
  EXPECT_EQ(BoardLog::instance().lines().size(), 1u + kRounds);
  const Counters after = counters();
  EXPECT_EQ(after.mediaObjects + after.binds + after.busClaims, 0u);
  EXPECT_EQ(after.toneBuffers, uint64_t{kThreads} * kRounds);
  EXPECT_EQ(after.polls, uint64_t{kThreads} * kRounds);
}

}  // namespace
