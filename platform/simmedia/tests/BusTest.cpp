/*
 * Checks who may transmit on a bus slot, what its listeners read and how timelines are played onto
 * it. The fixture's tests advance the clock by hand, so a tick runs just when a test asks for it
 * and captured bytes can be compared exactly. Frames are written directly, from a Produce handler
 * or by a player, and a capture holds them once the tick is over. Two tests build a clock and bus
 * of their own, one for A-law and one for the real clock.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Journal.h"

using namespace qsim;
using qsim::testing::SimTest;

namespace {

class BusFixture : public SimTest {};

// Joins frames into one run of bytes, the form in which a capture returns what it heard.
std::vector<uint8_t> framesOf(const std::vector<Frame>& frames) {
  std::vector<uint8_t> bytes;
  for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
  return bytes;
}

}  // namespace

TEST_F(BusFixture, RefusesASecondTransmitterOnASlot) {
  EXPECT_EQ(bus->claim(5, 1), Claim::Granted);
  EXPECT_EQ(bus->claim(5, 2), Claim::Refused);
  EXPECT_EQ(bus->claim(5, 1), Claim::Granted) << "a device claiming its own slot again";
  EXPECT_EQ(bus->transmitter(5).pid, getpid());
  EXPECT_EQ(bus->transmitter(5).device, 1u);
  // Only the holder can release a slot: device 2 gets false, and the claim of device 1 stands for
  // the writes below.
  EXPECT_FALSE(bus->release(5, 2));
  EXPECT_FALSE(bus->write(6, 1, frameOf(0))) << "a slot nobody claimed";
  EXPECT_FALSE(bus->write(5, 2, frameOf(0))) << "another device of the process";
  EXPECT_EQ(bus->writeCount(5), 0u);
  EXPECT_TRUE(bus->write(5, 1, frameOf(0)));
  EXPECT_EQ(bus->writeCount(5), 1u);
  EXPECT_TRUE(bus->release(5, 1));
  EXPECT_EQ(bus->claim(5, 2), Claim::Granted);
  // The four claims come back oldest first: index 1 is the refusal of device 2, index 3 its grant
  // after the release. They are read before the throwing calls, so the count does not depend on
  // whether those are journaled.
  const auto claims = journal.latest(10, "claim");
  ASSERT_EQ(claims.size(), 4u);
  EXPECT_EQ(claims[1].field("result"), "refused");
  EXPECT_EQ(claims[1].field("holder"), std::to_string(getpid()) + "/1");
  EXPECT_EQ(claims[3].field("result"), "granted");
  // The limits are exclusive: each call passes the limit itself, the first value that must be
  // rejected.
  EXPECT_THROW(bus->claim(kSlotCount, 1), std::invalid_argument);
  EXPECT_THROW(bus->claim(1, kFirstBusDevice), std::invalid_argument);
  EXPECT_THROW(bus->listen(kFirstBusDevice, 1), std::invalid_argument);
}

TEST_F(BusFixture, ShowsListensInTheRoutes) {
  ASSERT_EQ(bus->claim(5, 1), Claim::Granted);
  bus->listen(10, 5);
  bus->listen(11, 5);
  bus->listen(12, 6);
  auto routes = bus->routes();
  // Routes are ordered by slot. A slot with listeners but no transmitter is listed too, with pid
  // 0.
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].slot, 5u);
  EXPECT_EQ(routes[0].transmitter.device, 1u);
  EXPECT_EQ(routes[0].listeners, (std::vector<uint32_t>{10, 11}));
  EXPECT_EQ(routes[1].slot, 6u);
  EXPECT_EQ(routes[1].transmitter.pid, 0);
  EXPECT_EQ(routes[1].listeners, (std::vector<uint32_t>{12}));

  bus->listen(10, 6);  // a device listens to one slot: it moves
  EXPECT_TRUE(bus->unlisten(11));
  EXPECT_FALSE(bus->unlisten(11));
  routes = bus->routes();
  // Slot 5 has lost both listeners but stays in the routes because device 1 still claims it. In
  // slot 6 device 10 comes before 12 although it joined later: the order is by device number.
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_TRUE(routes[0].listeners.empty());
  EXPECT_EQ(routes[1].listeners, (std::vector<uint32_t>{10, 12}));
}

TEST_F(BusFixture, AFrameWrittenInATickIsReadInThatTickByteForByte) {
  ASSERT_EQ(bus->claim(7, 1), Claim::Granted);
  std::vector<Frame> written;
  clock.addTickHandler(Phase::Produce, [&](int64_t) {
    // The seed grows by 7 a tick and wraps at 256 without repeating within the 40 ticks, so a
    // frame that is lost, doubled or late shows in the comparison.
    written.push_back(frameOf(static_cast<uint8_t>(written.size() * 7)));
    ASSERT_TRUE(bus->write(7, 1, written.back()));
  });
  const auto capture = bus->capture(7);
  for (int tick = 1; tick <= 40; ++tick) {
    clock.advance(kTickMs);
    ASSERT_EQ(capture->bytes(), framesOf(written)) << "tick " << tick;
  }
  const auto counters = bus->counters(7);
  EXPECT_EQ(counters.framesWritten, 40u);
  EXPECT_EQ(counters.framesRead, 40u);
  EXPECT_EQ(counters.overruns, 0u);
  EXPECT_EQ(counters.underruns, 0u);
}

TEST_F(BusFixture, ALaggingListenerSkipsAheadAndCountsTheOverrun) {
  ASSERT_EQ(bus->claim(3, 1), Claim::Granted);
  const auto capture = bus->capture(3);
  std::vector<Frame> written;
  // All 20 frames are written before the clock moves, so the listener has no chance to read
  // between them.
  for (int i = 0; i < 20; ++i) {
    written.push_back(frameOf(static_cast<uint8_t>(i * 11)));
    ASSERT_TRUE(bus->write(3, 1, written.back()));
  }
  clock.advance(kTickMs);
  // The ring holds 16; the newest 15 are safe from the writer.
  const std::vector<Frame> kept(written.begin() + 5, written.end());
  EXPECT_EQ(capture->bytes(), framesOf(kept));
  // Overruns count frames, not incidents: 20 written less 15 kept gives 5, for the slot and for
  // the whole bus.
  EXPECT_EQ(bus->counters(3).overruns, 5u);
  EXPECT_EQ(bus->counters().overruns, 5u);
}

TEST_F(BusFixture, AListenerWithNothingNewReadsSilenceAndAnUnderrunWhileTheSlotIsOwned) {
  ASSERT_EQ(bus->claim(8, 1), Claim::Granted);
  const auto owned = bus->capture(8);
  const auto unowned = bus->capture(9);
  clock.advance(2 * kTickMs);
  Frame silence;
  silence.fill(0xFF);
  EXPECT_EQ(owned->bytes(), framesOf({silence, silence}));
  EXPECT_EQ(unowned->bytes(), framesOf({silence, silence}));
  // Both captures hear silence for two ticks, but it counts as an underrun only on slot 8, where a
  // transmitter was there to send.
  EXPECT_EQ(bus->counters(8).underruns, 2u);
  EXPECT_EQ(bus->counters(9).underruns, 0u);
}

TEST_F(BusFixture, ADroppedCaptureStopsListening) {
  auto capture = bus->capture(4);
  ASSERT_EQ(bus->routes().size(), 1u);
  capture.reset();
  // The routes are looked at after a tick, so the test does not require the listener to vanish the
  // moment the capture is dropped.
  clock.advance(kTickMs);
  EXPECT_TRUE(bus->routes().empty());
}

TEST_F(BusFixture, PlaysATimelineAFrameATickAndReleasesItsOwnClaim) {
  // 400 bytes make two full frames and a part of a third, so the player is still busy after two
  // ticks and done after three.
  std::vector<uint8_t> bytes(400);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 3);
  const auto capture = bus->capture(12);
  const auto player = bus->play(12, Timeline().bytes(bytes));
  EXPECT_EQ(bus->transmitter(12).pid, getpid());
  // A slot whose play is still running refuses another one.
  EXPECT_THROW(bus->play(12, Timeline().silence(20)), std::invalid_argument);
  clock.advance(2 * kTickMs);
  EXPECT_FALSE(player->done());
  clock.advance(kTickMs);
  EXPECT_TRUE(player->done());
  EXPECT_EQ(bus->transmitter(12).pid, 0);
  auto expected = bytes;
  expected.resize(3 * kFrameBytes, 0xFF);  // the last frame padded with silence
  EXPECT_EQ(capture->bytes(), expected);
}

TEST_F(BusFixture, PlaysAsTheTransmitterOfTheSlotAndKeepsItsClaim) {
  ASSERT_EQ(bus->claim(13, 4), Claim::Granted);
  const auto player = bus->play(13, Timeline().silence(20));
  clock.advance(kTickMs);
  // A zero wait only polls. With a clock moved by hand, a longer wait could not help, as no tick
  // would run during it.
  EXPECT_TRUE(player->waitDone(std::chrono::seconds(0)));
  // The play wrote under the claim of device 4, which it did not make and so must not release at
  // its end.
  EXPECT_EQ(bus->transmitter(13).device, 4u);
}

TEST_F(BusFixture, StopsAPlayerAtTheNextTick) {
  const auto player = bus->play(14, Timeline().silence(1000));
  clock.advance(kTickMs);
  player->stop();
  clock.advance(kTickMs);
  EXPECT_TRUE(player->done());
  // The stop takes effect at the next tick without another frame, so only the one from the first
  // tick was written.
  EXPECT_EQ(bus->counters(14).framesWritten, 1u);
}

TEST_F(BusFixture, AStoppedPlayerGivesWayToTheNextPlayOnItsSlotAtOnce) {
  const auto capture = bus->capture(17);
  const auto first = bus->play(17, Timeline().bytes(std::vector<uint8_t>(10 * kFrameBytes, 0x11)));
  clock.advance(kTickMs);
  first->stop();
  // No tick runs between the stop and this play, so the new play has to end the stopped one itself
  // and take over its claim.
  const auto second = bus->play(17, Timeline().bytes(std::vector<uint8_t>(2 * kFrameBytes, 0x22)));
  EXPECT_TRUE(first->done()) << "the stopped play ends with the new one's start";
  EXPECT_THROW(bus->play(17, Timeline().silence(20)), std::invalid_argument) << "a play not stopped keeps its slot";
  clock.advance(kTickMs);
  EXPECT_EQ(bus->transmitter(17).pid, getpid()) << "the claim passed to the new play";
  clock.advance(kTickMs);
  EXPECT_TRUE(second->done());
  EXPECT_EQ(bus->transmitter(17).pid, 0) << "the new play releases the claim it took over";
  // One tick played the first timeline and two the second: a frame of 0x11, then two of 0x22, with
  // no silence at the change.
  std::vector<uint8_t> expected(kFrameBytes, 0x11);
  expected.resize(3 * kFrameBytes, 0x22);
  EXPECT_EQ(capture->bytes(), expected);
}

TEST_F(BusFixture, PlaysAMediaFileFromTheMediaFolderOnly) {
  Quorvel::Testing::TempDir media;
  std::ofstream(media.file("prompt.ul"), std::ios::binary) << std::string(kFrameBytes, '\x42');
  setenv("QUORVEL_SIM_MEDIA_DIR", media.path().c_str(), 1);
  const auto capture = bus->capture(15);
  const auto player = bus->play(15, Timeline().file("prompt.ul"));
  clock.advance(kTickMs);
  EXPECT_EQ(capture->bytes(), std::vector<uint8_t>(kFrameBytes, 0x42));
  // A missing file is found out when the play starts, but a name with a path in it is refused as
  // the timeline is built, even one that stays below the media folder.
  EXPECT_THROW(bus->play(16, Timeline().file("missing.ul")), std::invalid_argument);
  EXPECT_THROW(Timeline().file("../prompt.ul"), std::invalid_argument);
  EXPECT_THROW(Timeline().file("sub/prompt.ul"), std::invalid_argument);
  // The environment belongs to the whole process, so the setting must not outlast the temporary
  // folder it names.
  unsetenv("QUORVEL_SIM_MEDIA_DIR");
}

// Nobody claims the slot, so the capture hears the idle pattern of the bus: 0xD5 for A-law, where
// the mu-law tests expect 0xFF.
TEST(BusEncoding, SilenceIsTheEncodingsOwn) {
  Clock clock(Clock::Mode::Manual);
  Bus bus(clock, BusOptions{Encoding::Alaw, SignalMode::Symbolic, nullptr});
  const auto capture = bus.capture(1);
  clock.advance(kTickMs);
  EXPECT_EQ(capture->bytes(), std::vector<uint8_t>(kFrameBytes, 0xD5));
}

TEST(BusOnTheRealClock, PlaysAndCapturesOnTheEngineThread) {
  Clock clock(Clock::Mode::Real);
  Bus bus(clock, BusOptions{});
  std::vector<uint8_t> bytes(5 * kFrameBytes);
  // At 160 bytes a frame the values run from 0 to 799 / 7 = 114, so none equals the silence byte
  // 0xFF and the count at the end can tell sound from silence.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 7);
  ASSERT_EQ(bus.claim(40, 1), Claim::Granted);
  const auto capture = bus.capture(40);
  const auto player = bus.play(40, Timeline().bytes(bytes));
  ASSERT_TRUE(player->waitDone(std::chrono::seconds(20)));
  // One tick more, and the tick that played the last frame has delivered it.
  ASSERT_TRUE(capture->waitForBytes(capture->bytes().size() + kFrameBytes, std::chrono::seconds(20)));
  // Silence (the slot's transmitter sent nothing yet, or no more), and the bytes in order.
  const auto captured = capture->bytes();
  // Ticks run on their own here, so an unknown number of silent frames may precede the sound; the
  // test looks for the bytes as one unbroken run.
  const auto found = std::search(captured.begin(), captured.end(), bytes.begin(), bytes.end());
  ASSERT_NE(found, captured.end());
  // Everything outside that run must be silence, which rules out repeated or stray frames.
  EXPECT_EQ(std::count(captured.begin(), captured.end(), 0xFF), static_cast<long>(captured.size() - bytes.size()));
}
