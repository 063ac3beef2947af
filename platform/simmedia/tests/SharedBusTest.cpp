/*
 * Tests the bus when it is shared through a named segment, between two processes and between two
 * attachments in one. In the first case a child sends a pattern on slot 7 and the parent
 * acknowledges each frame on slot 8, so the two manual clocks advance in step without any
 * real-time pacing. The child then kills itself, and the parent checks the audio it received and
 * takes over the abandoned claim.
 */
#include <csignal>
#include <cstdlib>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/SharedBusSegment.h"
#include "simmedia/Bus.h"

using namespace qsim;
using Quorvel::Testing::ChildResult;
using Quorvel::Testing::runInChild;

namespace {

constexpr size_t kPatternFrames = 500;  // 10 s of audio
constexpr auto kBound = std::chrono::seconds(30);

using SegmentName = Quorvel::Testing::SharedBusSegment;

// Parent and child both call this with the same arguments, and the comparison relies on both
// getting the same bytes.
std::vector<uint8_t> pattern() { return Quorvel::Testing::patternBytes(kPatternFrames * kFrameBytes, 12345); }

// The child's side: a 10 s pattern on slot 7, a frame a tick, each once the
// parent has acknowledged the one before on slot 8; then the child dies
// without releasing its claim.
void writePatternThenDie() {
  Clock clock(Clock::Mode::Manual);
  const auto bus = Bus::attachShared(clock, std::getenv("QUORVEL_CTBUS"), BusOptions{});
  // Separate exit codes tell a refused claim (3) from a missing acknowledgement (4); the parent
  // expects neither, but a death by signal.
  if (bus->claim(7, 2) != Claim::Granted) std::_Exit(3);
  bus->play(7, Timeline().bytes(pattern()));
  for (uint64_t k = 1; k <= kPatternFrames; ++k) {
    clock.advance(kTickMs);
    if (!bus->waitForWrites(8, k, kBound)) std::_Exit(4);
  }
  // SIGKILL cannot be caught, so no destructor gets to give the claim back.
  std::raise(SIGKILL);
}

}  // namespace

TEST(SharedBus, AChildsPatternArrivesByteForByteAndItsClaimCanBeTakenOver) {
  // The child enters this same test, so it must branch off before it would make a segment of its
  // own.
  if (Quorvel::Testing::inChildProcess()) runInChild(writePatternThenDie);
  SegmentName segment("pattern");
  Clock clock(Clock::Mode::Manual);
  const auto bus = Bus::attachShared(clock, segment.name(), BusOptions{});
  // Set up before the child starts, or the first frames could be missed.
  const auto capture = bus->capture(7);
  ASSERT_EQ(bus->claim(8, 1), Claim::Granted);

  ChildResult child;
  // The call returns the child's result, so it needs its own thread while this one answers the
  // frames.
  std::thread runner([&] { child = runInChild(writePatternThenDie, {{"QUORVEL_CTBUS", segment.name()}}); });
  Frame ack{};
  for (uint64_t k = 1; k <= kPatternFrames; ++k) {
    if (!bus->waitForWrites(7, k, kBound)) {
      ADD_FAILURE() << "frame " << k << " never came";
      break;
    }
    // The parent's tick takes frame k off the slot before the acknowledgement lets the child send
    // k + 1; this keeps overruns and underruns at 0.
    clock.advance(kTickMs);
    ASSERT_TRUE(bus->write(8, 1, ack));
  }
  runner.join();
  EXPECT_EQ(child.signal, SIGKILL) << child.output;

  // Compared inside EXPECT_TRUE so that a failure prints a size and not the whole pattern.
  EXPECT_TRUE(capture->bytes() == pattern()) << "captured " << capture->bytes().size() << " bytes";
  EXPECT_EQ(bus->counters(7).overruns, 0u);
  EXPECT_EQ(bus->counters(7).underruns, 0u);

  const Transmitter dead = bus->transmitter(7);
  EXPECT_NE(dead.pid, 0);
  EXPECT_NE(dead.pid, getpid());
  EXPECT_EQ(dead.device, 2u);
  // The slot still names the dead process, so the claim succeeds as a takeover and not as a plain
  // grant.
  EXPECT_EQ(bus->claim(7, 3), Claim::TakenOver);
  EXPECT_EQ(bus->transmitter(7).pid, getpid());
}

TEST(SharedBus, AttachmentsShareSlotsAndClaims) {
  SegmentName segment("share");
  Clock clock(Clock::Mode::Manual);
  const auto first = Bus::attachShared(clock, segment.name(), BusOptions{});
  const auto second = Bus::attachShared(clock, segment.name(), BusOptions{});
  ASSERT_EQ(first->claim(100, 1), Claim::Granted);
  EXPECT_EQ(second->claim(100, 2), Claim::Refused) << "the holder is alive";
  const auto capture = second->capture(100);
  Frame frame;
  frame.fill(0x33);
  ASSERT_TRUE(first->write(100, 1, frame));
  // Both attachments use this clock, so one tick carries the frame from the first to the second's
  // capture.
  clock.advance(kTickMs);
  EXPECT_EQ(capture->bytes(), std::vector<uint8_t>(frame.begin(), frame.end()));
  EXPECT_EQ(second->routes().front().transmitter.device, 1u);
}

TEST(SharedBus, RefusesAnotherEncodingAndNamesOutsideItsOwn) {
  SegmentName segment("encoding");
  Clock clock(Clock::Mode::Manual);
  const auto mulaw = Bus::attachShared(clock, segment.name(), BusOptions{});
  EXPECT_THROW(Bus::attachShared(clock, segment.name(), BusOptions{Encoding::Alaw, SignalMode::Symbolic, nullptr}),
               std::runtime_error);
  // In turn: a foreign prefix, nothing after the prefix, a second slash, no leading slash, and
  // dots for a name.
  for (const char* name : {"/dev-shm-x", "/quorvel-ctbus-", "/quorvel-ctbus-a/b", "quorvel-ctbus-x", "/quorvel-ctbus-.."}) {
    EXPECT_FALSE(Bus::isSegmentName(name)) << name;
    EXPECT_THROW(Bus::attachShared(clock, name, BusOptions{}), std::runtime_error) << name;
  }
  std::string error;
  EXPECT_FALSE(Bus::unlinkShared("/etc-passwd", error));
  // The name can be removed while `mulaw` is still attached; a second removal finds nothing and
  // reports the system's error.
  EXPECT_TRUE(Bus::unlinkShared(segment.name(), error)) << error;
  EXPECT_FALSE(Bus::unlinkShared(segment.name(), error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}
