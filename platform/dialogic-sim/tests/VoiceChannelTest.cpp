/*
 * Drives simulated voice channels through their C-style API: plays, records, stops and parameter
 * changes, checked against the bus slots, the queued events and the recorded settings. The clock
 * moves only when a test advances it, so amounts of audio and event times can be worked out
 * exactly. User I/O goes through free functions that get their state back from the file handle in
 * the chain, and they run while the clock advances. A call that waits for the end of a play
 * therefore needs a second thread to move the clock.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "DlgSimTestSupport.h"
#include "dlgsim/ec.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;
using qsim::dlg::testing::alawToLinear;

namespace {

// What the user-I/O routines reach through the file handle: a source to
// play from, a sink to record into.
struct UserData {
  // Held by the two I/O routines and by reads() and writes(). It is not recursive, so neither
  // counter may be called by a thread that already holds it.
  std::mutex mutex;
  std::vector<uint8_t> source;
  bool endless = false;        // the source never ends
  // Stays at or below source.size(), so the subtraction in userRead cannot wrap around.
  size_t position = 0;
  int failWith = 0;            // u_read answers this when not 0
  std::vector<uint8_t> written;
  // Holds the size asked for in each call, not the size delivered, so a read that fails or meets
  // the end is counted as well.
  std::vector<unsigned> readCounts;
  std::vector<unsigned> writeCounts;
  // Runs on the thread that called userRead, after that read has been counted: during the third
  // read, reads() already answers 3.
  std::function<void()> onRead;

  size_t reads() {
    std::lock_guard<std::mutex> guard(mutex);
    return readCounts.size();
  }
  size_t writes() {
    std::lock_guard<std::mutex> guard(mutex);
    return writeCounts.size();
  }
};

// Chooses its answer in a fixed order: failWith first, then the endless filler, then the finite
// source. The hook cannot change the answer of the read it runs in, because the result is settled
// before it is called.
int userRead(intptr_t handle, char* buffer, unsigned count) {
  auto* data = reinterpret_cast<UserData*>(handle);
  std::function<void()> hook;
  int result = 0;
  {
    std::lock_guard<std::mutex> guard(data->mutex);
    data->readCounts.push_back(count);
    // The hook is copied under the lock and called after the lock is released, since hooks call
    // reads(), which takes the same mutex.
    hook = data->onRead;
    if (data->failWith != 0) {
      result = data->failWith;
    } else if (data->endless) {
      std::memset(buffer, 0x2A, count);
      result = static_cast<int>(count);
    } else {
      // Hands out what is left, at most count. A source of 800 bytes read in requests of 400 gives
      // 400, 400 and then 0, and that 0 tells the play its data has ended.
      const size_t n = std::min<size_t>(count, data->source.size() - data->position);
      std::memcpy(buffer, data->source.data() + data->position, n);
      data->position += n;
      result = static_cast<int>(n);
    }
  }
  if (hook) hook();
  return result;
}

// Takes every byte offered. The data is joined up in written, while writeCounts keeps the chunk
// boundaries that the joined bytes no longer show.
int userWrite(intptr_t handle, char* buffer, unsigned count) {
  auto* data = reinterpret_cast<UserData*>(handle);
  std::lock_guard<std::mutex> guard(data->mutex);
  data->writeCounts.push_back(count);
  data->written.insert(data->written.end(), buffer, buffer + count);
  return static_cast<int>(count);
}

// Keeps no position and reports the offset asked for as reached; it fills the third place in
// DX_UIO.
long userSeek(intptr_t, long offset, int) { return offset; }

// G.711 A-law to linear, as the bus decodes it.
std::vector<uint8_t> pattern(size_t count, unsigned seed) {
  std::vector<uint8_t> bytes(count);
  // 31 and 251 share no factor, so the sequence repeats only after 251 bytes, and a chunk that is
  // lost, doubled or shifted by 160 or 400 bytes shows up as a mismatch. Seed 3 starts 3, 34, 65.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + seed) % 251);
  return bytes;
}

// Republishes advance as a public member, so that playAFreedBuffer, a free function outside the
// fixture, can move the clock.
struct DlgSimTestAccess : DlgSimTest {
  using DlgSimTest::advance;
};

class VoiceChannelTest : public DlgSimTest {
protected:
  void SetUp() override {
    DlgSimTest::SetUp();
    configureVoiceBoards();
    // The routines have to be in place before a chain marked IO_UIO is started. A fatal failure in
    // SetUp keeps the test body from running.
    ASSERT_EQ(dx_setuio(DX_UIO{userRead, userWrite, userSeek}), 0);
  }

  // Builds a chain of one entry with no length limit, so the transfer runs until the source ends,
  // a read fails or the channel is stopped. The handle is the address of data, which must outlive
  // the transfer.
  static DX_IOTT userChain(UserData& data) {
    return DX_IOTT{.io_type = static_cast<unsigned short>(IO_UIO | IO_EOT),
                   .io_fhandle = reinterpret_cast<intptr_t>(&data), .io_length = -1};
  }
  // At 8000 samples a second and 8 bits each, one millisecond is 8 bytes. The sizes and times in
  // the tests follow from that: 160 bytes last 20 ms, 800 last 100 ms.
  static DX_XPB alaw() { return DX_XPB{FILE_FORMAT_VOX, DATA_FORMAT_ALAW, DRT_8KHZ, 8}; }
  // Takes the size by value because dx_setparm wants a pointer to it; the parameter's own copy
  // supplies the address.
  static int chunk(int handle, long parameter, int size) { return dx_setparm(handle, parameter, &size); }

  // Advances tick by tick until an event is queued, up to a bound.
  static std::optional<VoiceEvent> eventWithin(int64_t ms) {
    // The queue is looked at before each step, so an event already waiting is returned without
    // moving the clock. The event returned is taken off the queue.
    for (int64_t waited = 0; waited <= ms; waited += qsim::kTickMs) {
      if (auto event = queuedEvent()) return event;
      advance(qsim::kTickMs);
    }
    return std::nullopt;
  }
};

TEST_F(VoiceChannelTest, ASecondOfALawReachesTheTransmitSlotByteForByteThenEndOfData) {
  const int voice = dx_open("dxxxB1C1", 0);
  ASSERT_EQ(chunk(voice, DXCH_TXDATABUFSIZE, 400), 0);
  UserData data;
  data.source = pattern(8000, 3);
  DX_IOTT chain = userChain(data);
  DX_XPB format = alaw();
  auto capture = qsim::Simulation::instance().bus().capture(100);
  // Time is counted from the next tick rather than from now(), as that is the earliest the play
  // can put a byte on the slot.
  const int64_t started = nextTick();
  ASSERT_EQ(dx_playiottdata(voice, &chain, nullptr, &format, 0xC020), 0);
  EXPECT_EQ(ATDX_STATE(voice), CS_PLAY);
  const std::optional<VoiceSettings> settings = voiceSettings("dxxxB1C1");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->playMode, 0xC020);
  EXPECT_EQ(settings->playFormat, 3);

  // Moves to 980 ms after that first tick. The 8000 bytes last 1000 ms, so no end event may be
  // queued yet.
  advance(started + 980 - now());
  EXPECT_FALSE(queuedEvent()) << "the play ended before a second of audio";
  const std::optional<VoiceEvent> end = eventWithin(100);
  ASSERT_TRUE(end);
  EXPECT_GE(now(), started + 1000);
  EXPECT_EQ(end->type, TDX_PLAY);
  EXPECT_EQ(end->device, voice);
  EXPECT_EQ(ATDX_TERMMSK(voice), TM_EOD);
  EXPECT_EQ(ATDX_STATE(voice), CS_IDLE);
  const std::vector<uint8_t> heard = capture->bytes();
  // The capture goes on after the last byte of the source, so it may be longer; only its first
  // 8000 bytes are compared.
  ASSERT_GE(heard.size(), data.source.size());
  EXPECT_TRUE(std::equal(data.source.begin(), data.source.end(), heard.begin()));
  // The request that finds the source empty asks for the full chunk too.
  for (unsigned count : data.readCounts) EXPECT_EQ(count, 400u);
  dx_close(voice);
}

TEST_F(VoiceChannelTest, APlayOnASlotAnotherDeviceOfTheProcessTransmitsOnIsNotHeard) {
  // Another device of this same process holds the voice device's slot.
  qsim::Bus& bus = qsim::Simulation::instance().bus();
  ASSERT_EQ(bus.claim(100, 4000), qsim::Claim::Granted);
  // Read after the claim and before the play, so an equal count later means that the play wrote
  // nothing.
  const uint64_t before = bus.writeCount(100);
  const int voice = dx_open("dxxxB1C1", 0);
  UserData data;
  data.source = pattern(800, 5);
  DX_IOTT chain = userChain(data);
  DX_XPB format = alaw();
  ASSERT_EQ(dx_playiottdata(voice, &chain, nullptr, &format, EV_ASYNC), 0);
  // The play still runs its course and queues its event, although none of its 100 ms of audio
  // reaches the slot.
  ASSERT_TRUE(eventWithin(300));
  EXPECT_EQ(bus.writeCount(100), before) << "only the slot's transmitter writes on it";
  EXPECT_EQ(bus.transmitter(100).device, 4000u);
  dx_close(voice);
  // Succeeds only if device 4000 still holds the slot, so closing the voice device must not have
  // released it.
  EXPECT_TRUE(bus.release(100, 4000));
}

TEST_F(VoiceChannelTest, AChainOfMemoryThenUserIoPlaysInOrder) {
  const int voice = dx_open("dxxxB2C1", 0);
  std::vector<uint8_t> memory = pattern(320, 9);
  UserData data;
  data.source = pattern(320, 77);
  DX_IOTT chain[2] = {
      {.io_type = static_cast<unsigned short>(IO_MEM | IO_LINK), .io_bufp = reinterpret_cast<char*>(memory.data()),
       .io_length = 320},
      userChain(data)};
  chain[0].io_nextp = &chain[1];
  auto capture = qsim::Simulation::instance().bus().capture(200);
  // dx_play takes no DX_XPB, so the coding is given in the mode word as PM_ALAW.
  ASSERT_EQ(dx_play(voice, chain, nullptr, static_cast<unsigned short>(EV_ASYNC | PM_ALAW)), 0);
  ASSERT_TRUE(eventWithin(200));
  const std::vector<uint8_t> heard = capture->bytes();
  ASSERT_GE(heard.size(), 640u);
  EXPECT_TRUE(std::equal(memory.begin(), memory.end(), heard.begin()));
  // The user data must start exactly at byte 320, with no gap or filler where the two entries
  // meet.
  EXPECT_TRUE(std::equal(data.source.begin(), data.source.end(), heard.begin() + 320));
  dx_close(voice);
}

TEST_F(VoiceChannelTest, ADescriptorIsReadAndWrittenThroughItsChain) {
  const std::vector<uint8_t> sent = pattern(480, 11);
  FILE* source = std::tmpfile();
  FILE* target = std::tmpfile();
  ASSERT_TRUE(source != nullptr && target != nullptr);
  ASSERT_EQ(std::fwrite(sent.data(), 1, sent.size(), source), sent.size());
  // The player reads the descriptor beneath the stdio buffer, so the bytes have to be flushed to
  // the file and the offset set back to 0 first.
  std::fflush(source);
  std::rewind(source);
  const int player = dx_open("dxxxB2C3", 0);
  const int recorder = dx_open("dxxxB2C4", 0);
  long slot = 202;
  SC_TSINFO slots{1, &slot};
  ASSERT_EQ(dx_listen(recorder, &slots), 0);
  ASSERT_EQ(chunk(recorder, DXCH_RXDATABUFSIZE, 160), 0);
  DX_IOTT readChain{.io_type = static_cast<unsigned short>(IO_DEV | IO_EOT), .io_fhandle = fileno(source),
                    .io_length = -1};
  DX_IOTT writeChain{.io_type = static_cast<unsigned short>(IO_DEV | IO_EOT), .io_fhandle = fileno(target),
                     .io_length = 480};
  DX_XPB format = alaw();
  // The recorder is started before the player, so that it cannot miss the first bytes. Its 480
  // bytes last 60 ms, or three chunks of 160.
  ASSERT_EQ(dx_reciottdata(recorder, &writeChain, nullptr, &format, EV_ASYNC), 0);
  ASSERT_EQ(dx_playiottdata(player, &readChain, nullptr, &format, EV_ASYNC), 0);
  std::set<long> ended;
  // The two ends may come in either order and on different ticks, so the events are gathered in a
  // set, for 20 ticks at most.
  for (int tick = 0; tick < 20 && ended.size() < 2; ++tick) {
    advance(qsim::kTickMs);
    while (auto event = queuedEvent()) ended.insert(event->type);
  }
  EXPECT_EQ(ended, (std::set<long>{TDX_PLAY, TDX_RECORD}));
  EXPECT_EQ(ATDX_TERMMSK(recorder), TM_MAXDATA) << "the chain holds 480 bytes";
  std::rewind(target);
  // The buffer is larger than the 480 bytes expected, so surplus bytes in the file would make the
  // comparison fail; resize then cuts it to what was read.
  std::vector<uint8_t> recorded(600);
  recorded.resize(std::fread(recorded.data(), 1, recorded.size(), target));
  EXPECT_EQ(recorded, sent);
  std::fclose(source);
  std::fclose(target);
  dx_close(player);
  dx_close(recorder);
}

TEST_F(VoiceChannelTest, TheVolumeStepsTwoDecibelsInAudioMode) {
  setSignalDetection(qsim::SignalMode::Audio);
  const int voice = dx_open("dxxxB2C1", 0);
  // Position 2 is two steps of 2 dB, together 4 dB, and 10^(4/20) is about 1.585.
  ASSERT_EQ(dx_adjsv(voice, SV_VOLUMETBL, SV_ABSPOS, 2), 0);
  // A-law 0xA5 is a steady sample; 4 dB louder is 1.58 times it.
  std::vector<uint8_t> memory(160, 0xA5);
  DX_IOTT chain{.io_type = static_cast<unsigned short>(IO_MEM | IO_EOT), .io_bufp = reinterpret_cast<char*>(memory.data()),
                .io_length = 160};
  DX_XPB format = alaw();
  auto capture = qsim::Simulation::instance().bus().capture(200);
  ASSERT_EQ(dx_playiottdata(voice, &chain, nullptr, &format, EV_ASYNC), 0);
  ASSERT_TRUE(eventWithin(100));
  const std::vector<uint8_t> heard = capture->bytes();
  ASSERT_GE(heard.size(), 160u);
  const double ratio = static_cast<double>(alawToLinear(heard[0])) / alawToLinear(0xA5);
  // The tolerance allows for A-law's coarse levels. On a 16-bit scale 0xA5 is 16896 and its
  // neighbours lie 1024 apart; 16896 times 1.585 is about 26780, whose nearest level is 27136, a
  // ratio of 1.606.
  EXPECT_NEAR(ratio, 1.585, 0.05);
  dx_close(voice);
}

TEST_F(VoiceChannelTest, ARecordHandsTheListenedSlotOverInChunks) {
  const int voice = dx_open("dxxxB2C2", 0);
  ASSERT_EQ(chunk(voice, DXCH_RXDATABUFSIZE, 480), 0);
  const std::vector<uint8_t> sent = pattern(1600, 5);
  auto player = qsim::Simulation::instance().bus().play(700, qsim::Timeline().bytes(sent));
  long slot = 700;
  SC_TSINFO slots{1, &slot};
  ASSERT_EQ(dx_listen(voice, &slots), 0);
  UserData data;
  DX_IOTT chain = userChain(data);
  DX_XPB format = alaw();
  ASSERT_EQ(dx_reciottdata(voice, &chain, nullptr, &format, 0x9000), 0);
  EXPECT_EQ(ATDX_STATE(voice), CS_RECD);
  // 200 ms bring 1600 bytes: three chunks of 480 handed over and 160 still held back until the
  // stop.
  advance(200);
  ASSERT_EQ(data.writes(), 3u);
  for (unsigned count : data.writeCounts) EXPECT_EQ(count, 480u);
  EXPECT_TRUE(std::equal(data.written.begin(), data.written.end(), sent.begin()));

  ASSERT_EQ(dx_stopch(voice, EV_ASYNC), 0);
  const std::optional<VoiceEvent> end = eventWithin(40);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, TDX_RECORD);
  EXPECT_EQ(ATDX_TERMMSK(voice), TM_USRSTOP);
  // The rest, 160 bytes, in one last call.
  ASSERT_EQ(data.writes(), 4u);
  EXPECT_TRUE(std::equal(data.written.begin(), data.written.end(), sent.begin()));
  EXPECT_EQ(voiceSettings("dxxxB2C2")->recordMode, 0x9000);
  dx_close(voice);
}

TEST_F(VoiceChannelTest, ARecordOfAChannelThatListensToNothingIsSilence) {
  const int voice = dx_open("dxxxB2C3", 0);
  ASSERT_EQ(chunk(voice, DXCH_RXDATABUFSIZE, 160), 0);
  UserData data;
  DX_IOTT chain = userChain(data);
  DX_XPB format = alaw();
  ASSERT_EQ(dx_reciottdata(voice, &chain, nullptr, &format, EV_ASYNC), 0);
  advance(100);
  EXPECT_EQ(data.writes(), 5u);
  // 0xD5 is the A-law code for a zero sample. 100 ms make 800 bytes, in five chunks of 160.
  EXPECT_EQ(data.written, std::vector<uint8_t>(800, 0xD5));
  ASSERT_EQ(dx_stopch(voice, EV_ASYNC), 0);
  ASSERT_TRUE(eventWithin(40));
  dx_close(voice);
}

TEST_F(VoiceChannelTest, AfterAStopAtMostOneMoreReadAndNoneAfterTheEvent) {
  const int voice = dx_open("dxxxB1C2", 0);
  ASSERT_EQ(chunk(voice, DXCH_TXDATABUFSIZE, 160), 0);
  UserData data;
  data.endless = true;
  DX_IOTT chain = userChain(data);
  DX_XPB format = alaw();
  ASSERT_EQ(dx_playiottdata(voice, &chain, nullptr, &format, EV_ASYNC), 0);
  advance(100);
  const size_t before = data.reads();
  // One chunk of 160 bytes lasts 20 ms, so 100 ms take five reads; the play does not read further
  // ahead than it needs.
  EXPECT_EQ(before, 5u);
  ASSERT_EQ(dx_stopch(voice, EV_ASYNC), 0);
  const std::optional<VoiceEvent> end = eventWithin(40);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, TDX_PLAY);
  EXPECT_EQ(ATDX_TERMMSK(voice), TM_USRSTOP);
  // One further read is allowed between the stop and the end event.
  EXPECT_LE(data.reads(), before + 1);
  const size_t atEvent = data.reads();
  // Long enough for ten more chunks, so an unchanged count shows that reading has really ceased. A
  // caller may then free what the routine uses.
  advance(200);
  EXPECT_EQ(data.reads(), atEvent);
  dx_close(voice);
}

TEST_F(VoiceChannelTest, AStopFromInsideTheReadRoutineEndsThePlayWithNoFurtherRead) {
  const int voice = dx_open("dxxxB1C3", 0);
  ASSERT_EQ(chunk(voice, DXCH_TXDATABUFSIZE, 160), 0);
  UserData data;
  data.endless = true;
  data.onRead = [&data, voice] {
    if (data.reads() == 3) dx_stopch(voice, 0);  // synchronous, on the clock's thread: must not wait
  };
  DX_IOTT chain = userChain(data);
  DX_XPB format = alaw();
  ASSERT_EQ(dx_playiottdata(voice, &chain, nullptr, &format, EV_ASYNC), 0);
  ASSERT_TRUE(eventWithin(200));
  advance(100);
  EXPECT_EQ(data.reads(), 3u);
  EXPECT_EQ(ATDX_TERMMSK(voice), TM_USRSTOP);
  dx_close(voice);
}

TEST_F(VoiceChannelTest, ASynchronousPlayFromInsideUserIoIsRefusedRatherThanHangingTheClock) {
  const int voice = dx_open("dxxxB1C3", 0);
  const int other = dx_open("dxxxB1C4", 0);
  UserData data, nested;
  data.endless = nested.endless = true;
  DX_IOTT nestedChain = userChain(nested);
  // Atomic because the hook that sets them may run on another thread than the test's. Starting at
  // 0, they also show whether the hook ran at all.
  std::atomic<int> result{0};
  std::atomic<long> error{0};
  data.onRead = [&, other] {
    // Only the first read tries the nested play; later reads pass straight through.
    if (data.reads() != 1) return;
    DX_XPB format = alaw();
    // A synchronous play would wait for ticks that cannot come until this hook returns, so it has
    // to fail at once.
    result = dx_playiottdata(other, &nestedChain, nullptr, &format, EV_SYNC);
    error = ATDV_LASTERR(other);
  };
  DX_IOTT chain = userChain(data);
  DX_XPB format = alaw();
  ASSERT_EQ(dx_playiottdata(voice, &chain, nullptr, &format, EV_ASYNC), 0);
  advance(40);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EDX_SIM_BUSY);
  EXPECT_EQ(ATDX_STATE(other), CS_IDLE);
  ASSERT_EQ(dx_stopch(voice, EV_ASYNC), 0);
  ASSERT_TRUE(eventWithin(40));
  dx_close(voice);
  dx_close(other);
}

TEST_F(VoiceChannelTest, ASynchronousStopReturnsAfterTheEndWithTheEventQueued) {
  const int voice = dx_open("dxxxB1C4", 0);
  UserData data;
  data.endless = true;
  DX_IOTT chain = userChain(data);
  DX_XPB format = alaw();
  ASSERT_EQ(dx_playiottdata(voice, &chain, nullptr, &format, EV_ASYNC), 0);
  advance(40);
  std::atomic<bool> stopped{false};
  // The synchronous stop returns only once the play has ended, and that takes ticks, so another
  // thread moves the clock meanwhile.
  std::thread ticker([&stopped] {
    while (!stopped) advance(qsim::kTickMs);
  });
  // EXPECT rather than ASSERT: a fatal failure would return with the ticker still joinable, and
  // destroying such a thread terminates the process.
  EXPECT_EQ(dx_stopch(voice, EV_SYNC), 0);
  stopped = true;
  ticker.join();
  EXPECT_EQ(ATDX_STATE(voice), CS_IDLE);
  // The play was started asynchronously, so its event is queued even though the stop was
  // synchronous.
  const std::optional<VoiceEvent> end = queuedEvent();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, TDX_PLAY);
  EXPECT_EQ(ATDX_TERMMSK(voice), TM_USRSTOP);
  dx_close(voice);
}

TEST_F(VoiceChannelTest, ASynchronousPlayReturnsAtItsEndWithNoEvent) {
  const int voice = dx_open("dxxxB2C2", 0);
  UserData data;
  data.source = pattern(800, 1);
  DX_IOTT chain = userChain(data);
  DX_XPB format = alaw();
  std::atomic<bool> ended{false};
  std::thread ticker([&ended] {
    while (!ended) advance(qsim::kTickMs);
  });
  const int64_t before = now();
  EXPECT_EQ(dx_playiottdata(voice, &chain, nullptr, &format, EV_SYNC), 0);
  const int64_t after = now();
  ended = true;
  ticker.join();
  // 800 bytes at 8 bytes a millisecond take 100 ms. The ticker may run on before the second
  // reading, so this is only a lower bound.
  EXPECT_GE(after - before, 100);
  EXPECT_EQ(ATDX_TERMMSK(voice), TM_EOD);
  EXPECT_FALSE(queuedEvent());
  dx_close(voice);
}

TEST_F(VoiceChannelTest, AStopOnAnIdleChannelQueuesNothing) {
  const int voice = dx_open("dxxxB2C4", 0);
  EXPECT_EQ(dx_stopch(voice, EV_ASYNC), 0);
  // No thread moves the clock here, so a synchronous stop that waited on an idle channel would
  // hang the test.
  EXPECT_EQ(dx_stopch(voice, EV_SYNC), 0);
  advance(100);
  EXPECT_EQ(counters().eventsQueued, 0u);
  dx_close(voice);
}

TEST_F(VoiceChannelTest, ANegativeReadEndsThePlayInError) {
  const int voice = dx_open("dxxxB2C1", 0);
  UserData data;
  data.failWith = -1;
  DX_IOTT chain = userChain(data);
  DX_XPB format = alaw();
  ASSERT_EQ(dx_playiottdata(voice, &chain, nullptr, &format, EV_ASYNC), 0);
  const std::optional<VoiceEvent> end = eventWithin(40);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, TDX_PLAY);
  EXPECT_EQ(ATDX_TERMMSK(voice), TM_ERROR);
  advance(100);
  // The play must not try the failed read again, even with 100 ms more to do so.
  EXPECT_EQ(data.reads(), 1u);
  dx_close(voice);
}

TEST_F(VoiceChannelTest, APlainChannelRunsOneFunctionACspChannelStreamsBesideAPlay) {
  UserData played, recorded, streamed;
  // Both plays below read from this one source; being endless, it keeps them running until they
  // are stopped.
  played.endless = true;
  DX_IOTT playChain = userChain(played), recordChain = userChain(recorded), streamChain = userChain(streamed);
  DX_XPB format = alaw();

  const int plain = dx_open("dxxxB2C1", 0);
  ASSERT_EQ(dx_playiottdata(plain, &playChain, nullptr, &format, EV_ASYNC), 0);
  EXPECT_EQ(dx_playiottdata(plain, &playChain, nullptr, &format, EV_ASYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(plain), EDX_SIM_BUSY);
  EXPECT_EQ(dx_reciottdata(plain, &recordChain, nullptr, &format, EV_ASYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(plain), EDX_SIM_BUSY);
  EXPECT_EQ(ec_reciottdata(plain, &streamChain, nullptr, &format, EV_ASYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(plain), EDX_SIM_NOTCSP);

  const int csp = dx_open("dxxxB1C1", 0);
  ASSERT_EQ(chunk(csp, DXCH_TXDATABUFSIZE, 160), 0);
  // 320 bytes are 40 ms, so 100 ms hold two whole transfers and leave 160 bytes for the stop to
  // hand over.
  int transfer = 320;
  ASSERT_EQ(ec_setparm(csp, ECCH_XFERBUFFERSIZE, &transfer), 0);
  ASSERT_EQ(dx_playiottdata(csp, &playChain, nullptr, &format, EV_ASYNC), 0);
  // A CSP channel takes an ec_ stream beside its play, but a dx_ record is still refused.
  EXPECT_EQ(dx_reciottdata(csp, &recordChain, nullptr, &format, EV_ASYNC), -1);
  ASSERT_EQ(ec_reciottdata(csp, &streamChain, nullptr, &format, 0x9000), 0);
  advance(100);
  EXPECT_GE(streamed.writes(), 2u);
  // RECEIVING stops only the stream; the play is stopped separately further down with SENDING.
  ASSERT_EQ(ec_stopch(csp, RECEIVING, EV_ASYNC), 0);
  const std::optional<VoiceEvent> end = eventWithin(40);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, TEC_STREAM);
  EXPECT_EQ(end->device, csp);
  EXPECT_EQ(ATDX_STATE(csp), CS_PLAY) << "the play goes on";
  // Whole chunks, then what was left at the stop.
  ASSERT_FALSE(streamed.writeCounts.empty());
  for (size_t i = 0; i + 1 < streamed.writeCounts.size(); ++i) EXPECT_EQ(streamed.writeCounts[i], 320u);
  EXPECT_LE(streamed.writeCounts.back(), 320u);

  ASSERT_EQ(dx_stopch(plain, EV_ASYNC), 0);
  ASSERT_EQ(ec_stopch(csp, SENDING, EV_ASYNC), 0);
  advance(40);
  // Both ends are TDX_PLAY, so the key combines device and type to keep the two channels apart in
  // the set.
  std::set<long> ended;
  while (auto event = queuedEvent()) ended.insert(event->device * 1000 + event->type);
  EXPECT_EQ(ended, (std::set<long>{plain * 1000 + TDX_PLAY, csp * 1000 + TDX_PLAY}));
  dx_close(plain);
  dx_close(csp);
}

TEST_F(VoiceChannelTest, EchoCancellationParametersAreRecordedInOrderOnCspChannelsOnly) {
  const int csp = dx_open("dxxxB1C2", 0);
  const std::pair<long, int> sent[] = {{DXCH_EC_TAP_LENGTH, 128}, {ECCH_NLP, 1}, {ECCH_ECHOCANCELLER, 0},
                                       {ECCH_XFERBUFFERSIZE, 160}, {ECCH_VADINITIATED, 0}};
  // The pairs are copied into the binding, which gives ec_setparm a pointer to a value that is not
  // const.
  for (auto [parameter, value] : sent) ASSERT_EQ(ec_setparm(csp, parameter, &value), 0);
  const std::vector<std::pair<long, long>> recorded = voiceSettings("dxxxB1C2")->ecParameters;
  ASSERT_EQ(recorded.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(recorded[i], (std::pair<long, long>{sent[i].first, sent[i].second}));

  const int plain = dx_open("dxxxB2C2", 0);
  int value = 1;
  EXPECT_EQ(ec_setparm(plain, ECCH_NLP, &value), -1);
  EXPECT_EQ(ATDV_LASTERR(plain), EDX_SIM_NOTCSP);
  EXPECT_EQ(ec_stopch(plain, SENDING, EV_ASYNC), -1);
  dx_close(csp);
  dx_close(plain);
}

TEST_F(VoiceChannelTest, SettingsAreCheckedAndRecorded) {
  const int voice = dx_open("dxxxB2C3", 0);
  struct Case {
    long parameter;
    int value;
    bool accepted;
  };
  // Buffer sizes from 1 to 65536 are accepted, and the cases sit on both edges. A parameter number
  // the library has no rule for is accepted and recorded.
  const Case cases[] = {{DXCH_TXDATABUFSIZE, 0, false},     {DXCH_TXDATABUFSIZE, 1, true},
                        {DXCH_RXDATABUFSIZE, 65536, true},  {DXCH_RXDATABUFSIZE, 65537, false},
                        {DXCH_RXDATABUFSIZE, -4, false},    {0x12345, 7, true}};
  for (const Case& c : cases) {
    int value = c.value;
    EXPECT_EQ(dx_setparm(voice, c.parameter, &value), c.accepted ? 0 : -1) << c.parameter << " " << c.value;
    if (!c.accepted) EXPECT_EQ(ATDV_LASTERR(voice), EDX_BADPARM);
  }
  EXPECT_EQ(dx_setparm(voice, DXCH_TXDATABUFSIZE, nullptr), -1);

  // The volume goes to -4; one step lower is refused, as is position 5, and neither moves it; six
  // steps up from -4 then give the 2 checked below.
  EXPECT_EQ(dx_adjsv(voice, SV_VOLUMETBL, SV_ABSPOS, -4), 0);
  EXPECT_EQ(dx_adjsv(voice, SV_VOLUMETBL, SV_RELCURPOS, -1), -1);
  EXPECT_EQ(dx_adjsv(voice, SV_VOLUMETBL, SV_ABSPOS, 5), -1);
  EXPECT_EQ(dx_adjsv(voice, SV_VOLUMETBL, SV_RELCURPOS, 6), 0);
  EXPECT_EQ(dx_setevtmsk(voice, DM_DIGITS | DM_SILON), 0);

  const VoiceSettings settings = *voiceSettings("dxxxB2C3");
  EXPECT_EQ(settings.volume, 2);
  EXPECT_EQ(settings.eventMask, static_cast<unsigned>(DM_DIGITS | DM_SILON));
  // Refused settings leave no entry, so just the three accepted ones appear, in the order they
  // were made.
  EXPECT_EQ(settings.parameters, (std::vector<std::pair<long, long>>{
                                     {DXCH_TXDATABUFSIZE, 1}, {DXCH_RXDATABUFSIZE, 65536}, {0x12345, 7}}));

  UserData data;
  DX_IOTT chain = userChain(data);
  // The chain is valid here, so the refusal comes from the format: 16-bit samples are not played.
  DX_XPB linear{FILE_FORMAT_VOX, 1, DRT_8KHZ, 16};
  EXPECT_EQ(dx_playiottdata(voice, &chain, nullptr, &linear, EV_ASYNC), -1);
  EXPECT_EQ(dx_playiottdata(voice, &chain, nullptr, nullptr, EV_ASYNC), -1);
  EXPECT_EQ(dx_playiottdata(voice, nullptr, nullptr, &linear, EV_ASYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(voice), EDX_BADPARM);
  EXPECT_EQ(dx_setuio(DX_UIO{nullptr, userWrite, userSeek}), -1);
  dx_close(voice);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. That test is nested
// because a preprocessor without __has_feature could not parse it within the same condition.
#define DLGSIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DLGSIM_ASAN 1
#endif
#endif

using VoiceChannelDeathTest = VoiceChannelTest;

// Plays a buffer and frees it while it plays: the next tick reads freed memory.
[[maybe_unused]] void playAFreedBuffer() {
  const int voice = dx_open("dxxxB2C1", 0);
  // Small chunks make the play return to the buffer every 20 ms. After 100 ms about 800 of the
  // 8000 bytes are used, so plenty is still to be read once the buffer is freed.
  int size = 160;
  dx_setparm(voice, DXCH_TXDATABUFSIZE, &size);
  auto* buffer = new char[8000]();
  DX_IOTT chain{.io_type = static_cast<unsigned short>(IO_MEM | IO_EOT), .io_bufp = buffer, .io_length = 8000};
  DX_XPB format{FILE_FORMAT_VOX, DATA_FORMAT_ALAW, DRT_8KHZ, 8};
  dx_playiottdata(voice, &chain, nullptr, &format, EV_ASYNC);
  DlgSimTestAccess::advance(100);
  delete[] buffer;
  DlgSimTestAccess::advance(100);
}

TEST_F(VoiceChannelDeathTest, AMemoryBufferFreedDuringThePlayIsCaught) {
#if !defined(DLGSIM_ASAN)
  // Without the sanitizer, reading freed memory need not end the process, so there would be no
  // dependable death to expect.
  GTEST_SKIP() << "needs AddressSanitizer";
#else
  // In this style the child process runs the test afresh from the start instead of carrying on
  // from a fork of a process that may have several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(playAFreedBuffer(), "heap-use-after-free");
#endif
}

}  // namespace
