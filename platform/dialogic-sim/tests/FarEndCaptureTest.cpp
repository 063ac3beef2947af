// "dlg capture": what the far end of a line hears, written to a media file.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "DlgSimTestSupport.h"
#include "dlgsim/dt.h"
#include "dlgsim/farend.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

class FarEndCaptureTest : public DlgSimTest {
protected:
  static qsim::Reply command(const std::string& line) { return qsim::Simulation::instance().commands().execute(line); }
};

// A file that cannot be opened gives an empty vector, so an empty result means either no file or
// no bytes yet.
std::vector<uint8_t> capturedFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_F(FarEndCaptureTest, TheFileHoldsWhatTheLinesSlotListensToFromTheCommandUntilItsBound) {
  Quorvel::Testing::TempDir dir;
  ASSERT_EQ(setenv("QUORVEL_SIM_MEDIA_DIR", dir.path().c_str(), 1), 0);
  // The bus ties a claimed slot to the device number that claimed it; the writes and the release
  // below pass the same pair.
  constexpr uint32_t kSlot = 900, kDevice = 9000;
  const int timeSlot = dt_open("dtiB1T1", 0);
  long slot = kSlot;
  SC_TSINFO slots{1, &slot};
  ASSERT_EQ(dt_listen(timeSlot, &slots), 0);
  qsim::Bus& bus = qsim::Simulation::instance().bus();
  ASSERT_EQ(bus.claim(kSlot, kDevice), qsim::Claim::Granted);
  // Fills one frame with a single value and moves the clock one tick, so each call puts one
  // recognizable frame on the slot. The ASSERT leaves only the lambda, not the test.
  const auto writeFrame = [&bus](uint8_t value) {
    qsim::Frame frame;
    frame.fill(value);
    ASSERT_TRUE(bus.write(kSlot, kDevice, frame));
    advance(qsim::kTickMs);
  };
  writeFrame(0x11);  // before the command: not heard

  // A null reply means that only the refusal is checked, not its text. B1-T2 is refused because
  // only B1-T1 was told to listen.
  const struct {
    const char* line;
    const char* reply;
  } refused[] = {
      {"dlg capture line=B1-T1", "err dlg capture takes line=<line> and file=<name>\n"},
      {"dlg capture line=B1-T2 file=heard.raw", "err line B1-T2 listens to no time slot\n"},
      {"dlg capture line=B1-T1 file=../heard.raw", nullptr},
      {"dlg capture line=B1-T1 file=heard.raw ms=0", "err ms takes 1 to 600000\n"},
  };
  for (const auto& r : refused) {
    const qsim::Reply reply = command(r.line);
    EXPECT_FALSE(reply.ok) << r.line;
    if (r.reply != nullptr) EXPECT_EQ(reply.render(), r.reply);
  }
  EXPECT_EQ(command("dlg capture line=B1-T1 file=heard.raw ms=100").render(),
            "ok line=B1-T1 file=heard.raw slot=900 ms=100\n");
  // Ten frames are twice what the bound admits. At 20 ms a frame, 100 ms is 5 frames, and the
  // limits below allow one more or less.
  for (uint8_t value = 1; value <= 10; ++value) writeFrame(value);

  const std::vector<uint8_t> heard = capturedFileBytes(dir.file("heard.raw"));
  ASSERT_GE(heard.size(), 4 * qsim::kFrameBytes);
  EXPECT_LE(heard.size(), 6 * qsim::kFrameBytes) << "100 ms and no more";
  // Byte i lies in frame i / kFrameBytes, and the frames were numbered from 1: the first frame's
  // bytes are 1, the second's 2. The 0x11 frame sent before the command would break this at byte
  // 0.
  for (size_t i = 0; i < heard.size(); ++i)
    ASSERT_EQ(heard[i], 1 + i / qsim::kFrameBytes) << "byte " << i << ": the frames from the command on, in order";
  // The variable belongs to the whole process and would otherwise point later tests at a deleted
  // folder.
  unsetenv("QUORVEL_SIM_MEDIA_DIR");
  EXPECT_TRUE(bus.release(kSlot, kDevice));
  EXPECT_EQ(dt_unlisten(timeSlot), 0);
  EXPECT_EQ(dt_close(timeSlot), 0);
}

#if defined(DLGSIM_RELEASE_HMP200)

TEST_F(FarEndCaptureTest, ACaptureEndsWithTheCallTheLineHeld) {
  Quorvel::Testing::TempDir dir;
  ASSERT_EQ(setenv("QUORVEL_SIM_MEDIA_DIR", dir.path().c_str(), 1), 0);
  const LINEDEV line = openLine(":N_dtiB1T1:P_ISDN");
  Line far = Line::at("B1-T1");
  ASSERT_TRUE(far.policy("manual"));
  CRN crn = 0;
  ASSERT_EQ(gc_MakeCall(line, &crn, "5550100", nullptr, 0, EV_ASYNC), 0);
  // The call must have reached the far end before the capture starts, since it is this call's end
  // that has to stop the capture.
  advance(qsim::kTickMs);
  ASSERT_FALSE(far.calls().empty());
  const int timeSlot = dt_open("dtiB1T1", 0);
  // The test puts nothing on slot 901, so only the length of the file is checked, not its content.
  long slot = 901;
  SC_TSINFO slots{1, &slot};
  ASSERT_EQ(dt_listen(timeSlot, &slots), 0);
  EXPECT_TRUE(command("dlg capture line=B1-T1 file=call.raw").ok) << "a minute at most by default";
  advance(5 * qsim::kTickMs);
  EXPECT_TRUE(capturedFileBytes(dir.file("call.raw")).empty()) << "not written while the call lasts";
  ASSERT_TRUE(far.hangup(16));
  ASSERT_EQ(gc_DropCall(crn, 16, EV_ASYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(crn, EV_ASYNC), 0);
  advance(2 * qsim::kTickMs);
  // Takes the events of the call's teardown off the queue, so none is left behind.
  while (sr_waitevt(0) == 0) {
  }
  const std::vector<uint8_t> heard = capturedFileBytes(dir.file("call.raw"));
  // Five ticks passed before the hang-up, hence at least 5 frames. The default minute would be
  // 3000 frames at 20 ms each.
  EXPECT_GE(heard.size(), 5 * qsim::kFrameBytes);
  EXPECT_LE(heard.size(), 10 * qsim::kFrameBytes) << "ended with the call, not after a minute";
  unsetenv("QUORVEL_SIM_MEDIA_DIR");
  EXPECT_EQ(dt_unlisten(timeSlot), 0);
  EXPECT_EQ(dt_close(timeSlot), 0);
  EXPECT_EQ(gc_Close(line), 0);
}

#endif
