/*
 * Tests how digits, tones and speech travel over the bus in its two signal modes. In symbolic mode
 * a played or posted signal reaches a slot's listeners as a record, which detector rules and tone
 * templates then judge. In audio mode the same timelines become encoded sound, no records are
 * delivered, and a DTMF receiver has to find the digits in the bytes. The audio cases run once for
 * each encoding.
 */
#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "simmedia/DtmfReceiver.h"

using namespace qsim;
using qsim::testing::SimTest;

namespace {

class SymbolicSignals : public SimTest {};

// 440 and 480 Hz, 2000 ms on and 4000 ms off, played twice: 12 seconds in all.
const Tone kRingback{440, 480, 2000, 4000, 2};

}  // namespace

TEST_F(SymbolicSignals, ADigitAndAToneReachExactlyTheSlotsListeners) {
  auto first = std::make_shared<Capture>();
  auto second = std::make_shared<Capture>();
  auto elsewhere = std::make_shared<Capture>();
  bus->listen(1, 5, first);
  bus->listen(2, 5, second);
  bus->listen(3, 6, elsewhere);
  // Gives slot 6 a transmitter too, so its listener stays empty because of routing and not for
  // want of a claim.
  ASSERT_EQ(bus->claim(6, 9), Claim::Granted);
  const auto player = bus->play(5, Timeline().dtmf("7", 80, 40).tone(kRingback));
  // The digit takes 80 + 40 ms and the tone 12000 ms, so 13 seconds covers the 12120 ms timeline.
  clock.advance(13 * 1000);
  ASSERT_TRUE(player->done());
  for (const auto& capture : {first, second}) {
    const auto signals = capture->signals();
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_TRUE(DtmfRule{}.accepts(signals[0]));
    EXPECT_EQ(signals[0].digit, '7');
    EXPECT_EQ(signals[1].kind, Signal::Kind::Tone);
    // Each frequency and each duration is followed by its tolerance, and the last number is the
    // repetitions required; the tone has two, and one is enough.
    EXPECT_TRUE((ToneTemplate{440, 10, 480, 10, 2000, 100, 4000, 100, 1}).matches(signals[1]));
    EXPECT_FALSE((ToneTemplate{350, 10, 440, 10, 0, 0, 0, 0, 1}).matches(signals[1]));
    EXPECT_EQ(signals[1].at - signals[0].at, 120) << "the tone begins after the digit's on and off time";
  }
  EXPECT_TRUE(elsewhere->signals().empty());
  // Two signals to each of two listeners.
  EXPECT_EQ(bus->counters(5).signalsDelivered, 4u);
}

TEST_F(SymbolicSignals, APostedSignalFollowsTheRoutesOfItsSlot) {
  ASSERT_EQ(bus->claim(20, 1), Claim::Granted);
  auto listener = std::make_shared<Capture>();
  bus->listen(2, 20, listener);
  Signal digit;
  digit.kind = Signal::Kind::Dtmf;
  digit.digit = '#';
  digit.tone.onMs = 60;
  ASSERT_TRUE(bus->post(20, 1, digit));
  EXPECT_FALSE(bus->post(21, 1, digit)) << "only a transmitter posts on a slot";
  EXPECT_FALSE(bus->post(20, 2, digit)) << "and only the slot's own";
  bus->listen(2, 21, listener);  // moved away before the tick
  // Routes are looked up at the tick and not at the post, so the listener that has moved away gets
  // nothing.
  clock.advance(kTickMs);
  EXPECT_TRUE(listener->signals().empty());
  bus->listen(2, 20, listener);
  ASSERT_TRUE(bus->post(20, 1, digit));
  clock.advance(kTickMs);
  // Exactly one: the digit posted earlier was not kept for the listener's return.
  ASSERT_EQ(listener->signals().size(), 1u);
  EXPECT_EQ(listener->signals()[0].digit, '#');
}

TEST(DetectorRules, JudgeDigitsByTheirOnTime) {
  struct Case {
    char digit;
    int onMs;
    bool accepted;
  } cases[] = {{'5', 40, true}, {'5', 39, false}, {'D', 100, true}, {'x', 100, false}, {'\0', 100, false}};
  for (const auto& c : cases) {
    Signal s;
    s.kind = Signal::Kind::Dtmf;
    s.digit = c.digit;
    s.tone.onMs = c.onMs;
    EXPECT_EQ(DtmfRule{}.accepts(s), c.accepted) << c.digit << " " << c.onMs;
  }
}

TEST(DetectorRules, MatchToneTemplatesByFrequencyCadenceAndRepetitions) {
  // 480 and 620 Hz within 20, 500 ms on and off within 50, at least twice. The limits are
  // inclusive, so 500/600 Hz with 550/450 ms still matches, while 650 Hz is past 640 and 200 ms is
  // short of 450.
  const ToneTemplate busy{480, 20, 620, 20, 500, 50, 500, 50, 2};
  // Zero durations with zero tolerance accept any cadence, here 10000 ms on and no off time.
  const ToneTemplate dial{350, 10, 440, 10, 0, 0, 0, 0, 1};
  // A second frequency of 0 means there must be none, so 1000 with 1400 Hz is refused.
  const ToneTemplate single{1000, 5, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    const ToneTemplate& wanted;
    Tone tone;
    bool matches;
  } cases[] = {
      {"busy", busy, {480, 620, 500, 500, 3}, true},
      {"busy at the edges", busy, {500, 600, 550, 450, 2}, true},
      {"busy, f2 off", busy, {480, 650, 500, 500, 3}, false},
      {"busy, cadence off", busy, {480, 620, 200, 500, 3}, false},
      {"busy, once only", busy, {480, 620, 500, 500, 1}, false},
      {"dial, any cadence", dial, {352, 438, 10000, 0, 1}, true},
      {"single frequency", single, {1004, 0, 300, 0, 1}, true},
      {"single against a dual tone", single, {1000, 1400, 300, 0, 1}, false},
  };
  for (const auto& c : cases) {
    Signal s;
    s.kind = Signal::Kind::Tone;
    s.tone = c.tone;
    EXPECT_EQ(c.wanted.matches(s), c.matches) << c.name;
  }
  Signal speech;
  speech.kind = Signal::Kind::Speech;
  // Only a signal of kind Tone can match a template.
  EXPECT_FALSE(single.matches(speech));
}

class AudioSignals : public ::testing::TestWithParam<Encoding> {};

TEST_P(AudioSignals, ADigitReadsBackThroughTheDtmfReceiver) {
  Clock clock(Clock::Mode::Manual);
  Bus bus(clock, BusOptions{GetParam(), SignalMode::Audio, nullptr});
  const auto receiver = std::make_shared<DtmfReceiver>(GetParam());
  const auto capture = std::make_shared<Capture>();
  bus.listen(1, 30, receiver);
  bus.listen(2, 30, capture);
  const auto player = bus.play(30, Timeline().silence(40).dtmf("5", 100, 100).dtmf("#1", 60, 60).silence(40));
  // The timeline lasts 40 + 200 + 2 × 120 + 40 = 520 ms, well within the second.
  clock.advance(1000);
  ASSERT_TRUE(player->done());
  EXPECT_EQ(receiver->digits(), "5#1");
  EXPECT_TRUE(capture->signals().empty()) << "audio mode posts no records";
  // The capture's audio, fed to a receiver of its own, says the same.
  DtmfReceiver again(GetParam());
  const auto bytes = capture->bytes();
  // The whole recording goes in at once, where the listening receiver got it as the ticks went by;
  // the digits must not depend on how the bytes are divided.
  again.feed(bytes.data(), bytes.size());
  EXPECT_EQ(again.digits(), "5#1");
}

TEST_P(AudioSignals, SpeechAndTonesAreSoundNotSilence) {
  Clock clock(Clock::Mode::Manual);
  Bus bus(clock, BusOptions{GetParam(), SignalMode::Audio, nullptr});
  const auto capture = bus.capture(31);
  bus.play(31, Timeline().speech(100).tone(Tone{425, 0, 100, 0, 1}));
  clock.advance(200);
  const auto bytes = capture->bytes();
  // 100 ms of speech and 100 ms of tone fill ten ticks. This is an ASSERT because the counts below
  // index all ten frames.
  ASSERT_EQ(bytes.size(), 10 * kFrameBytes);
  const auto sounding = [&](size_t from, size_t to) {
    size_t count = 0;
    // The silence byte depends on the encoding, so it is looked up for the parameter under test.
    for (size_t i = from; i < to; ++i) count += bytes[i] != silenceByte(GetParam());
    return count;
  };
  // More than four of the five frames' worth of bytes must differ from silence, which leaves room
  // for samples that happen to encode as silence.
  EXPECT_GT(sounding(0, 5 * kFrameBytes), 4 * kFrameBytes) << "speech";
  EXPECT_GT(sounding(5 * kFrameBytes, 10 * kFrameBytes), 4 * kFrameBytes) << "tone";
  DtmfReceiver receiver(GetParam());
  receiver.feed(bytes.data(), bytes.size());
  EXPECT_EQ(receiver.digits(), "") << "neither is a digit";
}

// The lambda names the cases by encoding; GoogleTest would otherwise number them 0 and 1.
INSTANTIATE_TEST_SUITE_P(Encodings, AudioSignals, ::testing::Values(Encoding::Mulaw, Encoding::Alaw),
                         [](const auto& info) { return info.param == Encoding::Alaw ? "Alaw" : "Mulaw"; });
