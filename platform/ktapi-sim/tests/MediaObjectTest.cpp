// Media objects: their ports, echo settings, tone detection and its queue,
// and tone players.
#include <cstdio>
#include <functional>
#include <set>

#include <spandsp.h>

#include "MediaTestSupport.h"
#include "quorvel-testing/ChildProcess.h"
#include "simmedia/Simulation.h"
#include "simmedia/Timeline.h"

using namespace qsim::kt;
using namespace qsim::kt::testing;

namespace {

class MediaObjectTest : public MediaTest {
protected:
  // Returns the board's result unchecked, so that a test can also expect a refusal. The userId
  // matters only when switching on; the disable record is filled without it.
  KTAPI_RESULT detection(KTAPI_HANDLE port, uint32_t group, uint32_t userId, bool on) {
    if (on) {
      KTAPI_MEDIA_TONE_DETECTION_ENABLE_PARAMS enable{};
      EXPECT_EQ(KTApiMediaToneDetectionEnableDef(&enable), 0u);
      enable.portHandle = port;
      enable.toneId = group;
      enable.userId = userId;
      return KTApiMediaToneDetectionEnable(m_board, &enable);
    }
    KTAPI_MEDIA_TONE_DETECTION_DISABLE_PARAMS disable{};
    EXPECT_EQ(KTApiMediaToneDetectionDisableDef(&disable), 0u);
    disable.portHandle = port;
    disable.toneId = group;
    return KTApiMediaToneDetectionDisable(m_board, &disable);
  }

  // Asks for up to capacity records and shrinks the vector to the number delivered. Records read
  // here leave the queue, so a second call goes on where the first stopped. The more flag is
  // copied out only when the caller passes a place for it.
  std::vector<KTAPI_MEDIA_TONE_RECORD> toneRecords(uint32_t capacity, uint32_t* more = nullptr) {
    std::vector<KTAPI_MEDIA_TONE_RECORD> records(capacity);
    KTAPI_MEDIA_GET_TONE_EVENT_PARAMS get{};
    EXPECT_EQ(KTApiMediaGetToneEventDef(&get), 0u);
    get.capacity = capacity;
    get.pRecords = records.data();
    EXPECT_EQ(KTApiMediaGetToneEvent(m_board, &get), 0u);
    records.resize(get.count);
    if (more != nullptr) *more = get.more;
    return records;
  }

  KTAPI_MEDIA_STATS_PARAMS mediaStats(KTAPI_HANDLE media) {
    KTAPI_MEDIA_STATS_PARAMS params{};
    EXPECT_EQ(KTApiMediaStatsGetDef(&params), 0u);
    params.mediaHandle = media;
    EXPECT_EQ(KTApiMediaStatsGet(m_board, &params), 0u);
    return params;
  }
};

// Audio of spandsp's own generators, as G.711 mu-law frames.
std::vector<qsim::Frame> frames(const std::vector<int16_t>& samples) {
  // Rounds up to whole frames: with 160-byte frames, 400 samples give (400 + 159) / 160 = 3
  // frames, the last one half filled.
  std::vector<qsim::Frame> out((samples.size() + qsim::kFrameBytes - 1) / qsim::kFrameBytes);
  // Runs over the frames' bytes rather than the samples, so the rest of the last frame gets coded
  // silence. Left as zero bytes it would be loud, since 0 is an extreme value in mu-law.
  for (size_t i = 0; i < out.size() * qsim::kFrameBytes; ++i)
    out[i / qsim::kFrameBytes][i % qsim::kFrameBytes] = linear_to_ulaw(i < samples.size() ? samples[i] : 0);
  return out;
}

std::vector<int16_t> dtmfAudio(const char* digits) {
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  // A length of -1 makes spandsp read the digits up to the terminating null.
  dtmf_tx_put(tx, digits, -1);
  std::vector<int16_t> samples(8000);
  // The generator returns how many samples it made, and the one-second buffer is cut to that, so
  // the silence added next follows the digit directly.
  samples.resize(static_cast<size_t>(dtmf_tx(tx, samples.data(), static_cast<int>(samples.size()))));
  dtmf_tx_free(tx);
  samples.resize(samples.size() + 1600, 0);  // then silence, for the end to be heard
  return samples;
}

// Makes the tone at 8000 samples a second and adds one second of silence so that its end can be
// detected. Four seconds thus become 32000 + 8000 = 40000 samples, or 250 frames of 160.
std::vector<int16_t> connectToneAudio(int tone, int seconds) {
  modem_connect_tones_tx_state_t* tx = modem_connect_tones_tx_init(nullptr, tone);
  std::vector<int16_t> samples(static_cast<size_t>(8000 * seconds));
  modem_connect_tones_tx(tx, samples.data(), static_cast<int>(samples.size()));
  modem_connect_tones_tx_free(tx);
  samples.resize(samples.size() + 8000, 0);
  return samples;
}

TEST_F(MediaObjectTest, PortsAndEchoSettingsAsTheRecordsSay) {
  const KTAPI_HANDLE media = openMedia();
  // Ports SIN 1, SOUT 2, RIN 3, ROUT 4: four handles of their own, the same on every call.
  std::set<KTAPI_HANDLE> handles;
  for (uint32_t port = 1; port <= 4; ++port) {
    const KTAPI_HANDLE handle = KTApiMediaPortHandleGet(media, port);
    EXPECT_EQ(KTAPI_HANDLE_KIND(handle), KTAPI_KIND_MEDIA_PORT);
    EXPECT_EQ(KTApiMediaPortHandleGet(media, port), handle);
    // The set drops duplicates, so a size of four after the loop proves that no two ports share a
    // handle.
    handles.insert(handle);
  }
  EXPECT_EQ(handles.size(), 4u);
  // The numbers just outside 1 to 4 give the null handle.
  EXPECT_EQ(KTApiMediaPortHandleGet(media, 0), 0u);
  EXPECT_EQ(KTApiMediaPortHandleGet(media, 5), 0u);

  // Every change is recorded; the canceller passes SIN to SOUT unchanged in each mode.
  auto& bus = qsim::Simulation::instance().bus();
  // The test device claims slot 410 before the loop and keeps it for each case's write, then gives
  // it back at the end.
  ASSERT_EQ(bus.claim(410, kTestDevice), qsim::Claim::Granted);
  ASSERT_EQ(bind(tsst(410), KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_SIN)), 0u);
  ASSERT_EQ(bind(KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_SOUT), tsst(411)), 0u);
  struct Case {
    uint32_t mode, nlp, toneDisabler, comfortNoise;
    KTAPI_RESULT result;
  };
  // The first four cases take modes 1 to 4 and succeed. The other three each hold one value the
  // board refuses: mode 5, mode 0, and 2 for the NLP flag.
  const Case cases[] = {{1, 0, 0, 1, 0}, {2, 1, 0, 1, 0}, {3, 1, 1, 2, 0}, {4, 0, 0, 1, 0},
                        {5, 0, 0, 1, KTAPI_RESULT_BAD_ARGUMENT}, {0, 0, 0, 1, KTAPI_RESULT_BAD_ARGUMENT},
                        {2, 2, 0, 1, KTAPI_RESULT_BAD_ARGUMENT}};
  // Changes with each case, so audio left from an earlier case cannot pass for the new frame: the
  // first frame counts 1 to 50 over and over, the second 2 to 51.
  uint8_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    KTAPI_MEDIA_ECHO_MODIFY_PARAMS modify{};
    ASSERT_EQ(KTApiMediaEchoModifyDef(&modify), 0u);
    modify.mediaHandle = media;
    modify.echo.ulEchoCancellationMode = c.mode;
    modify.echo.fEchoNlpEnabled = c.nlp;
    modify.echo.fEchoToneDisablerEnabled = c.toneDisabler;
    modify.echo.ulComfortNoiseMode = c.comfortNoise;
    modify.echo.lDefaultErlDb = -6;
    ASSERT_EQ(KTApiMediaEchoModify(m_board, &modify), c.result);
    // Checked for refused changes as well: the journal holds the values that were asked for,
    // whatever the result.
    const qsim::JournalEntry entry = last("KTApiMediaEchoModify");
    EXPECT_EQ(entry.field("ulEchoCancellationMode"), std::to_string(c.mode));
    EXPECT_EQ(entry.field("fEchoNlpEnabled"), std::to_string(c.nlp));
    EXPECT_EQ(entry.field("fEchoToneDisablerEnabled"), std::to_string(c.toneDisabler));
    EXPECT_EQ(entry.field("ulComfortNoiseMode"), std::to_string(c.comfortNoise));
    EXPECT_EQ(entry.field("lDefaultErlDb"), "-6");
    // Started before the write, so the capture covers both ticks that follow.
    const auto capture = bus.capture(411);
    qsim::Frame frame;
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(seed + i % 50);
    ++seed;
    ASSERT_TRUE(bus.write(410, kTestDevice, frame));
    ticks(2);  // SOUT's audio of a tick goes on the bus in the next
    const std::vector<uint8_t> heard = capture->bytes();
    // Searches for the frame instead of comparing from the start, because it comes out a tick late
    // and the capture also holds what the slot carried before it. A refused change must leave this
    // path working too.
    EXPECT_NE(std::search(heard.begin(), heard.end(), frame.begin(), frame.end()), heard.end());
  }
  ASSERT_TRUE(bus.release(410, kTestDevice));
}

TEST_F(MediaObjectTest, DetectedDigitsAndFaxTonesQueueTheirRecords) {
  auto& bus = qsim::Simulation::instance().bus();
  constexpr uint32_t slot = 420;
  const KTAPI_HANDLE media = openMedia();
  const KTAPI_HANDLE sin = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_SIN);
  ASSERT_EQ(bind(tsst(slot), sin), 0u);
  // Both groups listen on the same port with different user ids, so a record's userId, 99 or 98,
  // shows which detection reported it.
  ASSERT_EQ(detection(sin, KTAPI_TONE_GROUP_DTMF, 99, true), 0u);
  ASSERT_EQ(detection(sin, KTAPI_TONE_GROUP_FAX, 98, true), 0u);
  struct Case {
    const char* name;
    std::function<void()> play;   // puts the signal on the slot within its ticks
    // Ticks to run after play() returns. It is 0 for the audio cases, whose play() already
    // advances one tick per frame.
    int ticks;
    uint32_t toneId;
    uint32_t userId;
  };
  const auto symbolic = [&](qsim::Timeline timeline) {
    // Keeps a copy of the timeline, because the table is built first and play() runs later, when
    // the parameter is gone. The bus outlives the table and is held by reference.
    return [&bus, timeline] { bus.play(slot, timeline); };
  };
  // Plays samples as a device on the bus would: claim the slot, write one frame per tick, release
  // it. Without the release the next case could not claim the slot.
  const auto audio = [&](std::vector<int16_t> samples) {
    return [&bus, samples] {
      ASSERT_EQ(bus.claim(slot, kTestDevice), qsim::Claim::Granted);
      for (const qsim::Frame& frame : frames(samples)) {
        ASSERT_TRUE(bus.write(slot, kTestDevice, frame));
        ticks(1);
      }
      ASSERT_TRUE(bus.release(slot, kTestDevice));
    };
  };
  const Case cases[] = {
      {"symbolic DTMF 5", symbolic(qsim::Timeline().dtmf("5", 100, 100)), 15, 0x20006, 99},
      {"spandsp DTMF 5", audio(dtmfAudio("5")), 0, 0x20006, 99},
      {"spandsp DTMF #", audio(dtmfAudio("#")), 0, 0x20010, 99},
      {"symbolic 2100 Hz with phase reversals", symbolic(qsim::Timeline().tone({2100, 0, 450, 0, 6})), 150,
       KTAPI_TONE_CED_WPR, 98},
      {"symbolic 1100 Hz", symbolic(qsim::Timeline().tone({1100, 0, 500, 0, 1})), 30, KTAPI_TONE_CNG, 98},
      {"spandsp 2100 Hz with phase reversals", audio(connectToneAudio(MODEM_CONNECT_TONES_ANS_PR, 4)), 0,
       KTAPI_TONE_CED_WPR, 98},
      {"spandsp 1100 Hz", audio(connectToneAudio(MODEM_CONNECT_TONES_FAX_CNG, 4)), 0, KTAPI_TONE_CNG, 98},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.play();
    // The extra tick gives the audio cases, with 0 here, one more step after their slot is
    // released.
    ticks(c.ticks + 1);
    // Reading also empties the queue, so the next case starts with none of these records, provided
    // there were no more than 32.
    const std::vector<KTAPI_MEDIA_TONE_RECORD> records = toneRecords(32);
    // At least two, since only the first start and stop are checked; further records from a long
    // signal are accepted.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].state, KTAPI_TONE_STATE_PRESENT);
    EXPECT_EQ(records[1].state, KTAPI_TONE_STATE_STOP);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(records[i].toneId, c.toneId);
      EXPECT_EQ(records[i].userId, c.userId);
      EXPECT_EQ(records[i].mediaPort, sin);
      // The source is the bus slot bound to SIN, not the port itself, so a record can be traced to
      // where the signal came from.
      EXPECT_EQ(records[i].source, tsst(slot));
    }
    EXPECT_GT(records[1].time, records[0].time);
    ticks(1);  // a symbolic play ends its claim
  }
  // Off, a group reports nothing more.
  ASSERT_EQ(detection(sin, KTAPI_TONE_GROUP_DTMF, 0, false), 0u);
  // Switching off a group that is already off is an error of state, not a silent success.
  EXPECT_EQ(detection(sin, KTAPI_TONE_GROUP_DTMF, 0, false), KTAPI_RESULT_WRONG_STATE);
  // An unknown group is a bad argument, while the media object's own handle in place of a port's
  // is a bad handle.
  EXPECT_EQ(detection(sin, 0x30000, 1, true), KTAPI_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(detection(media, KTAPI_TONE_GROUP_DTMF, 1, true), KTAPI_RESULT_BAD_HANDLE);
  // Fax detection is still on here, so the empty queue also shows that a digit is not reported as
  // a fax tone.
  bus.play(slot, qsim::Timeline().dtmf("7", 100, 100));
  ticks(15);
  EXPECT_TRUE(toneRecords(32).empty());
}

TEST_F(MediaObjectTest, AFaxToneFromTheIpSideIsDetectedOnRout) {
  // The calling tone arrives as PCMU RTP and passes RIN and ROUT towards the bus.
  const Peer peer;
  const KTAPI_HANDLE rtp = openRtp({.options = 1});
  const KTAPI_HANDLE media = openMedia();
  const KTAPI_HANDLE rout = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_ROUT);
  ASSERT_EQ(bind(rtp, KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_RIN)), 0u);
  ASSERT_EQ(bind(rout, tsst(450)), 0u);
  ASSERT_EQ(detection(rout, KTAPI_TONE_GROUP_FAX, 31, true), 0u);
  uint16_t sequence = 0;
  for (const qsim::Frame& frame : frames(connectToneAudio(MODEM_CONNECT_TONES_FAX_CNG, 4))) {
    // One packet per tick, each carrying 160 samples, so the timestamp grows by 160 with every
    // sequence number: the last of the 250 packets has sequence 249 and timestamp 39840. The
    // unsigned factor keeps the product at 32 bits instead of wrapping with the 16-bit sequence.
    peer.send(boardAddress(), 5000, encode(0, sequence, sequence * 160u, {frame.begin(), frame.end()}));
    ++sequence;
    ticks(1);
  }
  // A few ticks beyond the last packet, for audio still on its way through the connection and the
  // media object.
  ticks(3);
  const std::vector<KTAPI_MEDIA_TONE_RECORD> records = toneRecords(32);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].toneId, KTAPI_TONE_CNG);
  EXPECT_EQ(records[0].state, KTAPI_TONE_STATE_PRESENT);
  EXPECT_EQ(records[1].state, KTAPI_TONE_STATE_STOP);
  // The record names ROUT, where detection was switched on, although the tone entered at RIN.
  EXPECT_EQ(records[0].mediaPort, rout);
  EXPECT_EQ(records[0].userId, 31u);
}

TEST_F(MediaObjectTest, OnAnAudioBusTheSynthesisedDigitIsHeard) {
  // A process whose bus carries signals as audio (QUORVEL_SIM_SIGNALS=audio):
  // only the audio reaches the board's detector.
  const auto child = Quorvel::Testing::runInChild(
      [this] {
        // The child reports by printing and the parent judges the text, since records queued in
        // the child's simulation are not visible in the parent's.
        auto& bus = qsim::Simulation::instance().bus();
        if (bus.signalMode() != qsim::SignalMode::Audio) std::printf("not an audio bus\n");
        const KTAPI_HANDLE sin = KTApiMediaPortHandleGet(openMedia(), KTAPI_MEDIA_PORT_SIN);
        bind(tsst(430), sin);
        detection(sin, KTAPI_TONE_GROUP_DTMF, 5, true);
        bus.play(430, qsim::Timeline().dtmf("5", 100, 100));
        ticks(15);
        for (const KTAPI_MEDIA_TONE_RECORD& record : toneRecords(32))
          std::printf("tone=%x state=%u user=%u\n", record.toneId, record.state, record.userId);
      },
      {{"QUORVEL_SIM_SIGNALS", "audio"}});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  // Both lines must stand together and in this order: state 1 when the digit begins, state 2 when
  // it ends, each with the user id given to detection().
  EXPECT_NE(child.output.find("tone=20006 state=1 user=5\ntone=20006 state=2 user=5\n"), std::string::npos)
      << child.output;
  // A bus with symbolic signals would yield the same two records, so the mode needs this check of
  // its own.
  EXPECT_EQ(child.output.find("not an audio bus"), std::string::npos);
}

TEST_F(MediaObjectTest, TheToneQueueHoldsATousandAndTwentyFourRecords) {
  const KTAPI_HANDLE media = openMedia();
  const KTAPI_HANDLE sout = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_SOUT);
  // Numbers the records through userId, so that the reads below can tell which were kept.
  // Injection returns true even for the six that find the queue full.
  for (uint32_t i = 0; i < 1030; ++i)
    ASSERT_TRUE(injectToneEvent({.mediaPort = sout, .userId = i, .toneId = 0x20001, .state = 1}));
  // A media handle is not a port, so this one is refused outright and does not add to the
  // overflow: 1030 - 1024 = 6.
  EXPECT_FALSE(injectToneEvent({.mediaPort = media, .toneId = 0x20001, .state = 1}));
  EXPECT_EQ(counters().toneRecords, 1024u);
  EXPECT_EQ(counters().toneOverflow, 6u);
  uint32_t more = 0;
  std::vector<KTAPI_MEDIA_TONE_RECORD> records = toneRecords(1000, &more);
  ASSERT_EQ(records.size(), 1000u);
  // Set because 1024 - 1000 = 24 records remain; the next read takes them and clears it.
  EXPECT_EQ(more, 1u);
  EXPECT_EQ(records[999].userId, 999u);
  records = toneRecords(1000, &more);
  ASSERT_EQ(records.size(), 24u);
  EXPECT_EQ(more, 0u);
  // The last record kept is number 1023, so a full queue drops the newcomers and leaves the oldest
  // in place.
  EXPECT_EQ(records.back().userId, 1023u);
  EXPECT_EQ(records.back().mediaPort, sout);

  // A queue that never drains: the flag stays set on an empty queue, until the reset.
  holdToneMore(true);
  EXPECT_TRUE(toneRecords(32, &more).empty());
  EXPECT_EQ(more, 1u);
  reset();
  // The reset took the board away, so m_board must be opened afresh before the queue can be read
  // again.
  openWithHost();
  EXPECT_TRUE(toneRecords(32, &more).empty());
  EXPECT_EQ(more, 0u);
}

TEST_F(MediaObjectTest, AQueuedToneLoopsOnRoutUntilStopped) {
  auto& bus = qsim::Simulation::instance().bus();
  // At 160 bytes a frame this is two and a half frames, so every other start of the buffer falls
  // in the middle of a frame, where a player working by whole frames would leave a gap.
  std::vector<uint8_t> tone(400);   // 50 ms, A-law, not a whole number of frames
  // A ramp from -8000 to 7600 that starts again every 40 samples, so shifted or missing audio
  // shows up in the comparison.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = linear_to_alaw(static_cast<int16_t>((i % 40) * 400 - 8000));
  KTAPI_HANDLE index = 0;
  KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS load{};
  ASSERT_EQ(KTApiMediaToneBufferLoadDef(&load), 0u);
  load.ulBufferSize = static_cast<uint32_t>(tone.size());
  load.pBuffer = tone.data();
  load.ulCodec = KTAPI_CODEC_ALAW;
  // The load writes the new buffer's handle through this pointer, and the player entries below use
  // it.
  load.pulBufferIndex = &index;
  ASSERT_EQ(KTApiMediaToneBufferLoad(m_board, &load), 0u);

  const KTAPI_HANDLE media = openMedia();
  const KTAPI_HANDLE rout = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_ROUT);
  ASSERT_EQ(bind(rout, tsst(430)), 0u);
  // The second field is the repeat count and the third the buffer's handle.
  const KTAPI_MEDIA_TONE_PLAYER_ENTRY entry{0, KTAPI_PLAYER_REPEAT_FOREVER, index};
  KTAPI_MEDIA_TONE_PLAYER_QUEUE_PARAMS queue{};
  ASSERT_EQ(KTApiMediaTonePlayerQueueDef(&queue), 0u);
  queue.portHandle = rout;
  queue.entryCount = 1;
  queue.pEntries = &entry;
  KTAPI_MEDIA_TONE_PLAYER_START_PARAMS start{};
  ASSERT_EQ(KTApiMediaTonePlayerStartDef(&start), 0u);
  start.portHandle = rout;
  EXPECT_EQ(KTApiMediaTonePlayerStart(m_board, &start), KTAPI_RESULT_WRONG_STATE);  // nothing queued
  ASSERT_EQ(KTApiMediaTonePlayerQueue(m_board, &queue), 0u);
  ASSERT_EQ(KTApiMediaTonePlayerStart(m_board, &start), 0u);
  EXPECT_EQ(mediaStats(media).routPlayerState, KTAPI_PLAYER_PLAYING);
  EXPECT_EQ(mediaStats(media).soutPlayerState, KTAPI_PLAYER_IDLE);
  // The load took its 400 bytes from a store of 4 MiB: 4194304 - 400 = 4193904 remain.
  EXPECT_EQ(mediaStats(media).bufferAvailableSize, (4u << 20) - 400);

  // Opened before the clock moves, so its first byte is the first byte the player puts out.
  const auto capture = bus.capture(430);
  ticks(10);   // 200 ms: the buffer four times over
  // The buffer is A-law and the bus slot mu-law, so each byte is converted before comparing. Four
  // loops of 400 bytes make 1600, which is exactly ten frames of 160.
  std::vector<uint8_t> expected;
  for (int loop = 0; loop < 4; ++loop)
    for (const uint8_t b : tone) expected.push_back(alaw_to_ulaw(b));
  EXPECT_EQ(capture->bytes(), expected);

  KTAPI_MEDIA_TONE_PLAYER_STOP_PARAMS stop{};
  ASSERT_EQ(KTApiMediaTonePlayerStopDef(&stop), 0u);
  stop.portHandle = rout;
  stop.fixed4 = 1;
  ASSERT_EQ(KTApiMediaTonePlayerStop(m_board, &stop), 0u);
  EXPECT_EQ(mediaStats(media).routPlayerState, KTAPI_PLAYER_IDLE);
  // A new capture, so that the tone heard before the stop is not in it.
  const auto after = bus.capture(430);
  ticks(3);
  const std::vector<uint8_t> silent = after->bytes();
  // 0xFF is silence in mu-law.
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](uint8_t b) { return b == 0xFF; }));

  // An entry with a repeat count plays its buffer that many times more, then the player stops by itself.
  const KTAPI_MEDIA_TONE_PLAYER_ENTRY twice{0, 1, index};
  // Only the entry changes; the port and the count of one stay as set above, and the start record
  // is used again as it is.
  queue.pEntries = &twice;
  ASSERT_EQ(KTApiMediaTonePlayerQueue(m_board, &queue), 0u);
  ASSERT_EQ(KTApiMediaTonePlayerStart(m_board, &start), 0u);
  const auto counted = bus.capture(430);
  // Eight ticks give 1280 bytes: the buffer played twice fills 800 of them, which is five whole
  // frames, and the last three frames must be silent.
  ticks(8);
  const std::vector<uint8_t> played = counted->bytes();
  ASSERT_EQ(played.size(), 8 * qsim::kFrameBytes);
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 2 * 400, played.begin()));
  EXPECT_TRUE(std::all_of(played.begin() + 5 * qsim::kFrameBytes, played.end(), [](uint8_t b) { return b == 0xFF; }));
  // Idle without a stop call: the player ended when its repeats ran out.
  EXPECT_EQ(mediaStats(media).routPlayerState, KTAPI_PLAYER_IDLE);

  // Only ROUT and SOUT have players, and only the board's buffers play.
  queue.portHandle = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_SIN);
  EXPECT_EQ(KTApiMediaTonePlayerQueue(m_board, &queue), KTAPI_RESULT_BAD_ARGUMENT);
  // One past the only loaded buffer's handle, hence a handle the board does not know.
  const KTAPI_MEDIA_TONE_PLAYER_ENTRY unknown{0, 0, index + 1};
  queue.portHandle = rout;
  queue.pEntries = &unknown;
  EXPECT_EQ(KTApiMediaTonePlayerQueue(m_board, &queue), KTAPI_RESULT_BAD_HANDLE);

  // The socket's commands list the tone buffers and the connections.
  auto& commands = qsim::Simulation::instance().commands();
  const qsim::Reply tones = commands.execute("kt show tones");
  ASSERT_TRUE(tones.ok);
  // One line, for the one buffer this test loaded.
  ASSERT_EQ(tones.lines.size(), 1u);
  EXPECT_NE(tones.lines[0].find("bytes=400 codec=alaw"), std::string::npos) << tones.lines[0];
  const Peer peer;
  openRtp({.options = 3, .payloadType = 0, .tos = 0xB8, .remotePort = peer.port(), .toneRelay = 1,
           .toneRelayPayloadType = 101});
  // A single packet with 160 bytes of payload, which the listing below must show as rx=1/160.
  peer.send(boardAddress(), 5000, encode(0, 1, 0, std::vector<uint8_t>(160, 1)));
  ticks(1);
  const qsim::Reply cncts = commands.execute("kt show cncts");
  ASSERT_TRUE(cncts.ok);
  ASSERT_EQ(cncts.lines.size(), 1u);
  // Looks for each part by itself, so the order of the fields in the line is free. The type of
  // service is listed in decimal: 0xB8 is 184.
  for (const std::string& part :
       {"local=" + boardAddress() + ":5000", "remote=127.0.0.1:" + std::to_string(peer.port()),
        std::string("directions=rt"), std::string("pt=0"), std::string("relay_pt=101"), std::string("tos=184"),
        std::string("rx=1/160")})
    EXPECT_NE(cncts.lines[0].find(part), std::string::npos) << part << " in " << cncts.lines[0];
}

}  // namespace
