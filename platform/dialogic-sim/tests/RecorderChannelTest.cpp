// Voice channels as a time-slot recorder drives them: the multithreaded
// model, a user context and a handler per channel, the voice library's file
// calls, recordings into files, and a slot that another process writes on
// the shared bus.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "DlgSimTestSupport.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/SharedBusSegment.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;
using Quorvel::Testing::ChildResult;
using Quorvel::Testing::runInChild;
using Quorvel::Testing::runProgram;
using Quorvel::Testing::TempDir;

namespace {

// Limits waits in real time, not simulated time, so a hang becomes a test failure.
constexpr auto kBound = std::chrono::seconds(30);
// The sum of 0x0001, 0x0100, 0x0200 and 0x8000, in the order of the note. These are the library's
// own values and differ from Linux's open flags, so they belong in dx_fileopen only.
constexpr int kRecordFlags = 0x8301;  // write-only, create, truncate, binary

// What a channel's handler saw when it ran.
struct HandlerCall {
  long device = 0;
  long type = 0;
  void* context = nullptr;
  long termMask = 0;
  // Lets a test compare whole lists of calls at once; contexts are compared by address, not by
  // what they point to.
  bool operator==(const HandlerCall&) const = default;
};

// The calls of every channel's handler, and a gate that holds the handler
// of one device until it is opened.
class ChannelHandlerLog {
public:
  // Records the call before it waits at the gate, so waitForCalls can see a handler that is still
  // held. The wait gives up the mutex, which lets other threads record, read or release in the
  // meantime.
  void called(const HandlerCall& call) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_held != call.device; });
  }
  // Holds one device at a time; a later call replaces the earlier one. Set it before the event can
  // be delivered, or the handler may pass the gate first.
  void hold(long device) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_held = device;
  }
  // No device is held while m_held is 0. Handlers at the gate and threads in waitForCalls share
  // one condition variable, so all of them have to be woken.
  void release() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_held = 0;
    m_changed.notify_all();
  }
  // The count is the total since the log was made, not the calls still to come: after one call,
  // waitForCalls(2) waits for one more. False means that the bound ran out.
  bool waitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kBound, [&] { return m_calls.size() >= count; });
  }
  // Returns a copy made under the lock, so the caller can examine it while handlers go on adding
  // calls.
  std::vector<HandlerCall> calls() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<HandlerCall> m_calls;
  long m_held = 0;
};

// A plain handler function has no fixture to refer to, so it finds the current test's log here.
// The pointer is valid from the end of SetUp to the end of TearDown.
ChannelHandlerLog* g_log = nullptr;

// The recorder's way: the device and type of the current event, and the
// channel's user context, all read inside the handler.
long channelHandler(void*) {
  const long device = sr_getevtdev();
  void* context = nullptr;
  if (sr_getparm(device, SR_USERCONTEXT, &context) != 0) context = nullptr;
  g_log->called(HandlerCall{device, sr_getevttype(), context, ATDX_TERMMSK(static_cast<int>(device))});
  return 0;
}

// A chain of a single entry, which is also marked as the last. The length of -1 sets no byte
// limit, so the recordings here run until they are stopped or a write fails.
DX_IOTT fileChain(int fd) {
  return DX_IOTT{.io_type = static_cast<unsigned short>(IO_DEV | IO_EOT), .io_fhandle = fd, .io_bufp = nullptr,
                 .io_offset = 0, .io_length = -1};
}

// The recorder's format block: mu-law said to be 4 bits a sample.
DX_XPB recorderFormat() {
  return DX_XPB{.wFileFormat = FILE_FORMAT_VOX, .wDataFormat = DATA_FORMAT_MULAW, .nSamplesPerSec = DRT_8KHZ,
                .wBitsPerSample = 4};
}

int listenTo(int device, long slot) {
  long slots[] = {slot};
  SC_TSINFO info{.sc_numts = 1, .sc_tsarrayp = slots};
  return dx_listen(device, &info);
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  const std::string text = Quorvel::Testing::readFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Gives -1 for a file that does not exist, which keeps it apart from an empty one with size 0.
off_t fileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// G.711 as the standard gives it: linear to mu-law.
uint8_t linearToMulaw(int sample) {
  // Worked example: 1000 plus the bias is 1132. The loop runs on 4, 2 and 1, so the segment is 3;
  // 1132 >> 6 is 17, whose low four bits are 1. That makes 0x31, and the mask turns it into 0xCE.
  // For -1000 the magnitude is 1131, with the same segment and step, and the other mask gives
  // 0x4E.
  constexpr int kBias = 0x84;
  const int mask = sample < 0 ? 0x7F : 0xFF;
  int magnitude = sample < 0 ? kBias - sample - 1 : kBias + sample;
  // Without this limit 32767 + 132 would pass 0x7FFF and count as segment 8, which spills into the
  // sign bit.
  magnitude = std::min(magnitude, 0x7FFF);
  int segment = 0;
  for (int top = (magnitude | 0xFF) >> 8; top > 0; top >>= 1) ++segment;
  return static_cast<uint8_t>((((segment << 4) | ((magnitude >> (segment + 3)) & 0x0F))) ^ mask);
}

// Runs a step of simulated time on another thread: it must end within the
// bound even while a handler is held. On time-out the holder is freed.
bool advanceWithin(int64_t ms, ChannelHandlerLog& log) {
  auto done = std::async(std::launch::async, [ms] { qsim::Simulation::instance().clock().advance(ms); });
  if (done.wait_for(kBound) == std::future_status::ready) return true;
  // The future of std::async waits for its thread when destroyed, so returning while a handler
  // still blocked the clock would hang here. Opening the gate first lets the step finish, and the
  // caller still gets false.
  log.release();
  done.wait();
  return false;
}

class RecorderChannelTest : public DlgSimTest {
protected:
  void SetUp() override {
    DlgSimTest::SetUp();
    configureVoiceBoards();
    g_log = &log;
  }
  // The gate is opened first because a test that ended early may have left a handler waiting at
  // it. g_log is cleared last, so a handler that runs during the base class's teardown still finds
  // a log.
  void TearDown() override {
    log.release();
    DlgSimTest::TearDown();
    g_log = nullptr;
  }
  // A function with no journal entry yields a default entry instead of an access to an empty list.
  static qsim::JournalEntry lastEntry(const std::string& function) {
    const auto entries = journal().latest(1, function);
    return entries.empty() ? qsim::JournalEntry{} : entries[0];
  }

  ChannelHandlerLog log;
  TempDir dir;
};

}  // namespace

TEST_F(RecorderChannelTest, TheMultithreadedModelAndAUserContextPerOpenChannel) {
  int model = SR_MTASYNC;
  ASSERT_EQ(sr_setparm(SRL_DEVICE, SR_MODELTYPE, &model), 0);
  EXPECT_EQ(lastEntry("sr_setparm").field("value"), "1");
  EXPECT_EQ(lastEntry("sr_setparm").field("result"), "0");
  const int first = dx_open("dxxxB2C1", 0);
  const int second = dx_open("dxxxB2C2", 0);
  int firstContext = 0, secondContext = 0;
  // sr_setparm takes the address of the value, and the value is itself a pointer. So the calls
  // pass &pointers[0], while sr_getparm must later give back &firstContext.
  void* pointers[] = {&firstContext, &secondContext};
  ASSERT_EQ(sr_setparm(first, SR_USERCONTEXT, &pointers[0]), 0);
  ASSERT_EQ(sr_setparm(second, SR_USERCONTEXT, &pointers[1]), 0);
  // The journal writes the word "pointer" in place of an address.
  EXPECT_EQ(lastEntry("sr_setparm").field("value"), "pointer");
  void* out = nullptr;
  int otherModel = 2;
  ASSERT_EQ(sr_getparm(first, SR_USERCONTEXT, &out), 0);
  EXPECT_EQ(out, &firstContext);
  ASSERT_EQ(sr_getparm(second, SR_USERCONTEXT, &out), 0);
  EXPECT_EQ(out, &secondContext);

  // Errors are kept per device, so each row also names the device to ask. The two directions
  // differ: for the unknown parameter 7, setting leaves the error on SRL_DEVICE, but reading
  // leaves it on the channel.
  struct Case {
    const char* what;
    bool set;
    long device;
    int parameter;
    void* value;
    long failing;   // the device that holds the error
    long error;
  } refused[] = {
      {"a context of no open device", true, 999, SR_USERCONTEXT, &pointers[0], SRL_DEVICE, ESR_SIM_BADDEV},
      {"a context of the SRL itself", true, SRL_DEVICE, SR_USERCONTEXT, &pointers[0], SRL_DEVICE, ESR_SIM_BADDEV},
      {"a context without its pointer", true, first, SR_USERCONTEXT, nullptr, first, ESR_SIM_BADPARM},
      {"an unknown parameter", true, first, 7, &pointers[0], SRL_DEVICE, ESR_SIM_BADPARM},
      {"a model neither single nor multithreaded", true, SRL_DEVICE, SR_MODELTYPE, &otherModel, SRL_DEVICE,
       ESR_SIM_BADPARM},
      {"reading no open device", false, 999, SR_USERCONTEXT, &out, SRL_DEVICE, ESR_SIM_BADDEV},
      {"reading an unknown parameter", false, first, 7, &out, first, ESR_SIM_BADPARM},
      {"reading into nothing", false, first, SR_USERCONTEXT, nullptr, first, ESR_SIM_BADPARM},
  };
  for (const Case& c : refused) {
    const int result = c.set ? sr_setparm(c.device, c.parameter, c.value) : sr_getparm(c.device, c.parameter, c.value);
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_EQ(ATDV_LASTERR(static_cast<int>(c.failing)), c.error) << c.what;
  }
  // The order of the rows matters here: the last one that sets something is the refused model, and
  // the reading rows after it make no sr_setparm entry.
  EXPECT_EQ(lastEntry("sr_setparm").field("result"), "ESR_SIM_BADPARM");
  ASSERT_EQ(sr_getparm(first, SR_USERCONTEXT, &out), 0);
  EXPECT_EQ(out, &firstContext) << "a refused call changes no context";

  EXPECT_EQ(dx_close(first), 0);
  EXPECT_EQ(sr_getparm(first, SR_USERCONTEXT, &out), -1) << "the context goes with the close";
  // The channel is no longer open, so its error has to be read from SRL_DEVICE.
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), ESR_SIM_BADDEV);
  EXPECT_EQ(dx_close(second), 0);
}

TEST_F(RecorderChannelTest, FilesOpenAsTheLibrarysFlagsSayAndFailuresGiveErrno) {
  const std::string created = dir.file("created.vox");
  const std::string existing = dir.file("existing.vox");
  std::ofstream(existing) << "old content";
  // umask can only be read by setting it, so a passing value is set and the old one put back at
  // once. It is needed below: with a mask of 022, a file asked for with 0666 gets 0644.
  const mode_t mask = umask(022);
  umask(mask);

  const int fd = dx_fileopen(created.c_str(), kRecordFlags, 0666);
  ASSERT_GE(fd, 0) << dx_lasterrno();
  struct stat info {};
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(write(fd, "ab", 2), 2);
  EXPECT_EQ(dx_fileclose(fd), 0);
  // Nothing is opened between the two closes, so the descriptor number cannot have been given out
  // again and the second close must fail.
  EXPECT_EQ(dx_fileclose(fd), -1);
  EXPECT_EQ(dx_lasterrno(), EBADF);

  const int truncated = dx_fileopen(existing.c_str(), kRecordFlags, 0666);
  ASSERT_GE(truncated, 0);
  EXPECT_EQ(fileSize(existing), 0);
  EXPECT_EQ(dx_fileclose(truncated), 0);

  const int both = dx_fileopen(created.c_str(), 0x0002, 0);
  ASSERT_GE(both, 0) << "read-write";
  // Zero-filled and one longer than the read, so the two bytes written earlier form a terminated
  // string.
  char text[3] = {};
  EXPECT_EQ(read(both, text, 2), 2);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(dx_fileclose(both), 0);

  // The three rows with EINVAL also carry the create bit. The loop after this one checks that
  // their files are absent, so bad flags must be refused before anything is created.
  struct Case {
    std::string path;
    int flags;
    int error;
  } refused[] = {
      {existing, 0x0400 | 0x0100 | 0x0001, EEXIST},
      {dir.file("unknown-bit.vox"), kRecordFlags | 0x0010, EINVAL},
      {dir.file("text-mode.vox"), 0x4000 | 0x0100 | 0x0001, EINVAL},
      {dir.file("both-modes.vox"), 0x0003 | 0x0100, EINVAL},
      {dir.file("missing/folder.vox"), kRecordFlags, ENOENT},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(dx_fileopen(c.path.c_str(), c.flags, 0666), -1) << c.path;
    EXPECT_EQ(dx_lasterrno(), c.error) << c.path;
  }
  for (const char* name : {"unknown-bit.vox", "text-mode.vox", "both-modes.vox"})
    EXPECT_EQ(fileSize(dir.file(name)), -1) << name << " was created";
}

TEST_F(RecorderChannelTest, ARecordingWritesEightBitMulawWhateverTheBitsFieldSays) {
  // The player sends A-law: the file must hold its mu-law form, on either bus.
  constexpr size_t kFrames = 50;
  std::vector<char> pattern(kFrames * qsim::kFrameBytes);
  // As 7 is odd, i * 7 modulo 256 passes through all 256 byte values before it repeats: 0, 7, 14
  // up to 252, then 3 and so on. The conversion is thus checked for each A-law code.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 7) & 0xFF);
  const int player = dx_open("dxxxB1C1", 0);
  const int recorder = dx_open("dxxxB2C1", 0);
  // Slot 100 has to be the one that dxxxB1C1 sends on; the comparison of the file with the pattern
  // rests on it.
  ASSERT_EQ(listenTo(recorder, 100), 0);
  const std::string path = dir.file("recorded.vox");
  const int fd = dx_fileopen(path.c_str(), kRecordFlags, 0666);
  ASSERT_GE(fd, 0);
  DX_IOTT playChain{.io_type = static_cast<unsigned short>(IO_MEM | IO_EOT), .io_bufp = pattern.data(),
                    .io_length = static_cast<long>(pattern.size())};
  DX_XPB alaw{.wFileFormat = FILE_FORMAT_VOX, .wDataFormat = DATA_FORMAT_ALAW, .nSamplesPerSec = DRT_8KHZ,
              .wBitsPerSample = 8};
  DX_IOTT recordChain = fileChain(fd);
  DX_XPB format = recorderFormat();
  // Both are started before the clock moves, so the first recorded frame is the first one played.
  ASSERT_EQ(dx_playiottdata(player, &playChain, nullptr, &alaw, EV_ASYNC), 0);
  ASSERT_EQ(dx_reciottdata(recorder, &recordChain, nullptr, &format, EV_ASYNC), 0);
  advance(kFrames * qsim::kTickMs);
  ASSERT_EQ(dx_stopch(recorder, EV_ASYNC), 0);
  // The stop is asynchronous and gets one more tick to finish. The size check below shows that
  // this tick adds no 51st frame to the file.
  advance(qsim::kTickMs);
  std::vector<std::pair<long, long>> events;
  while (const auto event = queuedEvent()) events.emplace_back(event->device, event->type);
  EXPECT_EQ(events, (std::vector<std::pair<long, long>>{{player, TDX_PLAY}, {recorder, TDX_RECORD}}));
  EXPECT_EQ(ATDX_TERMMSK(recorder), TM_USRSTOP);
  EXPECT_EQ(dx_fileclose(fd), 0);

  std::vector<uint8_t> expected;
  // Builds the expected file byte by byte: A-law to linear, then linear to mu-law.
  for (char byte : pattern) expected.push_back(linearToMulaw(qsim::dlg::testing::alawToLinear(static_cast<uint8_t>(byte))));
  const std::vector<uint8_t> written = fileBytes(path);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  EXPECT_EQ(counters().recordings, 1u);
  EXPECT_EQ(counters().bytesRecorded, expected.size());
  EXPECT_EQ(counters().voiceOpen, 2u);
  EXPECT_EQ(dx_close(player), 0);
  EXPECT_EQ(dx_close(recorder), 0);
}

TEST_F(RecorderChannelTest, EachEndReachesItsOwnChannelsHandlerAndAHeldHandlerStopsNoRecording) {
  const int full = dx_open("dxxxB2C1", 0);
  const int kept = dx_open("dxxxB2C2", 0);
  int fullContext = 0, keptContext = 0;
  void* pointers[] = {&fullContext, &keptContext};
  for (int i = 0; i < 2; ++i) {
    const int channel = i == 0 ? full : kept;
    ASSERT_EQ(sr_setparm(channel, SR_USERCONTEXT, &pointers[i]), 0);
    ASSERT_EQ(sr_enbhdlr(channel, EV_ANYEVT, channelHandler, nullptr), 0);
    ASSERT_EQ(listenTo(channel, 100), 0);
  }
  // Linux's /dev/full can be opened for writing, but each write to it fails for want of space.
  // That ends a recording with an error and without a stop from the test.
  const int devFull = dx_fileopen("/dev/full", 0x0001, 0);
  const std::string path = dir.file("kept.vox");
  const int fd = dx_fileopen(path.c_str(), kRecordFlags, 0666);
  ASSERT_GE(devFull, 0);
  ASSERT_GE(fd, 0);
  DX_IOTT fullChain = fileChain(devFull);
  DX_IOTT keptChain = fileChain(fd);
  DX_XPB format = recorderFormat();
  // Set before the recordings start, so the handler for the failed one cannot get past the gate.
  log.hold(full);
  ASSERT_EQ(dx_reciottdata(full, &fullChain, nullptr, &format, EV_ASYNC), 0);
  ASSERT_EQ(dx_reciottdata(kept, &keptChain, nullptr, &format, EV_ASYNC), 0);

  // The first write into a full device ends that recording, unasked.
  ASSERT_TRUE(advanceWithin(20 * qsim::kTickMs, log));
  ASSERT_TRUE(log.waitForCalls(1)) << "the recording into /dev/full never ended";
  // Measured once the handler is known to be held, so the growth checked below falls wholly within
  // the hold. At least 40 frames in 50 ticks are asked for, which leaves ten of slack.
  const off_t before = fileSize(path);
  ASSERT_TRUE(advanceWithin(50 * qsim::kTickMs, log)) << "a held handler stopped the clock";
  EXPECT_GE(fileSize(path), before + static_cast<off_t>(40 * qsim::kFrameBytes))
      << "the other recording stopped writing while a handler was held";
  log.release();

  ASSERT_EQ(dx_stopch(kept, EV_ASYNC), 0);
  ASSERT_TRUE(advanceWithin(qsim::kTickMs, log));
  ASSERT_TRUE(log.waitForCalls(2));
  // The first recording ended by its write error and the second by the stop. Each call must carry
  // the context of its own channel, in the order in which the recordings ended.
  EXPECT_EQ(log.calls(), (std::vector<HandlerCall>{{full, TDX_RECORD, &fullContext, TM_ERROR},
                                                   {kept, TDX_RECORD, &keptContext, TM_USRSTOP}}));
  EXPECT_EQ(dx_fileclose(devFull), 0);
  EXPECT_EQ(dx_fileclose(fd), 0);
  EXPECT_EQ(dx_close(full), 0);
  EXPECT_EQ(dx_close(kept), 0);
}

TEST_F(RecorderChannelTest, NoHandlerRunsForAChannelOnceItIsClosed) {
  const int holder = dx_open("dxxxB2C1", 0);
  const int closed = dx_open("dxxxB2C2", 0);
  ASSERT_EQ(sr_enbhdlr(holder, EV_ANYEVT, channelHandler, nullptr), 0);
  ASSERT_EQ(sr_enbhdlr(closed, EV_ANYEVT, channelHandler, nullptr), 0);
  log.hold(holder);
  ASSERT_TRUE(injectVoiceEvent(holder, TDX_PLAY));
  // Makes sure that the handler is already inside the gate; otherwise the next event might be
  // delivered before the channel closes.
  ASSERT_TRUE(log.waitForCalls(1));
  // Queued behind the held handler, then the channel closes.
  ASSERT_TRUE(injectVoiceEvent(closed, TDX_RECORD));
  EXPECT_EQ(dx_close(closed), 0);
  log.release();
  // Serves as an end marker: it is queued after the closed channel's event, so once its call is
  // logged, that event would have had its turn. Exactly two calls then mean that it was dropped,
  // not just late.
  ASSERT_TRUE(injectVoiceEvent(holder, TDX_DIAL));
  ASSERT_TRUE(log.waitForCalls(2));
  const std::vector<HandlerCall> calls = log.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].device, holder);
  EXPECT_EQ(calls[1].device, holder);
  EXPECT_EQ(calls[1].type, TDX_DIAL);
  EXPECT_EQ(dx_close(holder), 0);
}

// The serving of the control socket, in processes of their own: a recorder
// runs no gc_Start, so its first sr_setparm(SR_MTASYNC) or dx_open serves.
TEST(RecorderProcess, ASocketThatCannotBeServedFailsTheModelAndEveryOpen) {
  TempDir dir;
  // The folder "missing" is never created, so no socket can be made at that path. The refused
  // model is followed by an open, which must fail with the same error.
  const ChildResult child = runInChild(
      [] {
        int model = SR_MTASYNC;
        const bool modelRefused =
            sr_setparm(SRL_DEVICE, SR_MODELTYPE, &model) == -1 && ATDV_LASTERR(SRL_DEVICE) == ESR_SIM_CONTROL;
        const bool openRefused = dx_open("dxxxB1C1", 0) == -1 && ATDV_LASTERR(SRL_DEVICE) == ESR_SIM_CONTROL;
        std::printf("model refused %d, open refused %d\n", modelRefused, openRefused);
        // _Exit does not flush stdio, so without this the printed line could be lost from the
        // child's output.
        std::fflush(stdout);
        if (!modelRefused || !openRefused) std::_Exit(3);
      },
      {{"QUORVEL_SIM_CONTROL", dir.file("missing/control.sock")},
       {"QUORVEL_DLGSIM_INVENTORY", DLGSIM_RECORDER_INVENTORY}});
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
}

namespace {

constexpr size_t kPatternFrames = 500;  // 10 s
constexpr uint32_t kPatternSlot = 7;
constexpr uint32_t kAckSlot = 8;

std::vector<uint8_t> slotPattern() { return Quorvel::Testing::patternBytes(kPatternFrames * qsim::kFrameBytes, 4242); }

// Each step of the recorder's side passes its own code, from 3 to 14, so the exit code alone tells
// where it ended. _Exit runs no destructors and flushes nothing, hence the fflush before it.
[[noreturn]] void childFails(int code, const std::string& why) {
  std::printf("recorder side: %s\n", why.c_str());
  std::fflush(stdout);
  std::_Exit(code);
}

std::promise<long>* g_recordEnd = nullptr;

// Fulfils the promise only for the end of a recording on the channel whose context is that
// promise. A promise takes one value and a second set_value throws, so this serves a single
// recording.
long recordEndHandler(void*) {
  void* context = nullptr;
  if (sr_getevttype() == TDX_RECORD && sr_getparm(sr_getevtdev(), SR_USERCONTEXT, &context) == 0 &&
      context == g_recordEnd)
    g_recordEnd->set_value(ATDX_TERMMSK(static_cast<int>(sr_getevtdev())));
  return 0;
}

// The recorder's side: a channel of the recorder's inventory records the
// slot into a file, one tick each time the writer's next frame is there,
// acknowledged on the ack slot; then it stops and reads its counters over
// its control socket.
void recordPatternSlot(const std::string& file) {
  // The order is fixed: handler, context and listening come before the recording, and the
  // recording before the first ack, because that ack tells the writer to begin.
  int model = SR_MTASYNC;
  if (sr_setparm(SRL_DEVICE, SR_MODELTYPE, &model) != 0) childFails(3, "sr_setparm");
  const int channel = dx_open("dxxxB1C1", 0);
  std::promise<long> ended;
  g_recordEnd = &ended;
  void* context = &ended;
  if (channel < 0 || sr_setparm(channel, SR_USERCONTEXT, &context) != 0 ||
      sr_enbhdlr(channel, EV_ANYEVT, recordEndHandler, nullptr) != 0 || listenTo(channel, kPatternSlot) != 0)
    childFails(4, "channel set-up");
  const int fd = dx_fileopen(file.c_str(), kRecordFlags, 0666);
  DX_IOTT chain = fileChain(fd);
  DX_XPB format = recorderFormat();
  if (fd < 0 || dx_reciottdata(channel, &chain, nullptr, &format, EV_ASYNC) != 0) childFails(5, "recording");

  qsim::Simulation& simulation = qsim::Simulation::instance();
  qsim::Bus& bus = simulation.bus();
  constexpr uint32_t kAckDevice = qsim::kFirstBusDevice - 1;  // clear of the boards' devices
  // The content of an ack means nothing; the writer only counts the writes on the slot.
  const qsim::Frame ack{};
  if (bus.claim(kAckSlot, kAckDevice) != qsim::Claim::Granted || !bus.write(kAckSlot, kAckDevice, ack))
    childFails(6, "ack slot");
  // Keeps in step with the writer: wait until the slot has had k writes, take that frame with one
  // tick of this side's clock, then acknowledge. With the ready signal counted, frame 1 is
  // answered by the second ack and frame k by ack k + 1.
  for (uint64_t k = 1; k <= kPatternFrames; ++k) {
    if (!bus.waitForWrites(kPatternSlot, k, kBound)) childFails(7, "frame " + std::to_string(k) + " never came");
    simulation.clock().advance(qsim::kTickMs);
    if (!bus.write(kAckSlot, kAckDevice, ack)) childFails(8, "ack");
  }
  if (dx_stopch(channel, EV_ASYNC) != 0) childFails(9, "dx_stopch");
  simulation.clock().advance(qsim::kTickMs);
  auto end = ended.get_future();
  if (end.wait_for(kBound) != std::future_status::ready) childFails(10, "no end of recording");
  if (end.get() != TM_USRSTOP) childFails(11, "not a stop");
  if (dx_fileclose(fd) != 0) childFails(12, "dx_fileclose");

  // Has to come before dx_close, since the expected text counts one open voice channel.
  const ChildResult counters = runProgram(QUORVEL_SIMCTL, {std::getenv("QUORVEL_SIM_CONTROL"), "dlg counters"});
  const std::string expected = "voice_open=1 recordings=1 bytes_recorded=" + std::to_string(slotPattern().size());
  if (counters.output.find(expected) == std::string::npos) childFails(13, "counters: " + counters.output);
  if (dx_close(channel) != 0) childFails(14, "dx_close");
}

}  // namespace

// This process writes the pattern on the shared bus with a manual clock of
// its own, a frame a tick, each once the recorder side has taken the one
// before.
TEST(RecorderProcess, ASlotAnotherProcessWritesIsRecordedByteForByteInOrder) {
  TempDir dir;
  const std::string file = dir.file("slot7.vox");
  const auto recorderSide = [&file] { recordPatternSlot(file); };
  // A child process that runs this test body turns off here into the recorder's part, before it
  // would set up a segment and a writer of its own.
  if (Quorvel::Testing::inChildProcess()) runInChild(recorderSide);
  const Quorvel::Testing::SharedBusSegment segment("recorder");
  qsim::Clock clock(qsim::Clock::Mode::Manual);
  const auto bus = qsim::Bus::attachShared(clock, segment.name(), qsim::BusOptions{});
  constexpr uint32_t kWriter = 2;
  ASSERT_EQ(bus->claim(kPatternSlot, kWriter), qsim::Claim::Granted);

  ChildResult child;
  // runInChild gives its result only once the child has ended, so it runs on its own thread while
  // this one writes the frames. The variable child may be read only after the join.
  std::thread runner([&] {
    child = runInChild(recorderSide, {{"QUORVEL_CTBUS", segment.name()},
                               {"QUORVEL_SIM_CLOCK", "manual"},
                               {"QUORVEL_SIM_ENCODING", "mulaw"},
                               {"QUORVEL_SIM_CONTROL", dir.file("control.sock")},
                               {"QUORVEL_DLGSIM_INVENTORY", DLGSIM_RECORDER_INVENTORY}});
  });
  const std::vector<uint8_t> bytes = slotPattern();
  // The first ack comes before any frame and means that the recording is running; frames written
  // earlier could be missed.
  bool acknowledged = bus->waitForWrites(kAckSlot, 1, kBound);
  EXPECT_TRUE(acknowledged) << "the recorder side never got ready";
  // Stops at the first missing ack, so a failed recorder costs one time-out and not one for each
  // remaining frame. Frame k is copied from offset (k - 1) * kFrameBytes, so frame 1 starts at 0.
  for (uint64_t k = 1; acknowledged && k <= kPatternFrames; ++k) {
    qsim::Frame frame;
    std::copy_n(bytes.begin() + static_cast<long>((k - 1) * qsim::kFrameBytes), qsim::kFrameBytes, frame.begin());
    ASSERT_TRUE(bus->write(kPatternSlot, kWriter, frame));
    clock.advance(qsim::kTickMs);
    acknowledged = bus->waitForWrites(kAckSlot, k + 1, kBound);
    EXPECT_TRUE(acknowledged) << "frame " << k << " was never taken";
  }
  // Returns even if the loop stopped early: the recorder side gives up by itself when its next
  // frame does not come within the bound. The file is read only after this, when the child has
  // finished with it.
  runner.join();
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  const std::vector<uint8_t> recorded = fileBytes(file);
  EXPECT_EQ(recorded.size(), bytes.size());
  EXPECT_TRUE(recorded == bytes) << "the recording differs from the pattern";
}
