// The media object of a call on the simulated KeyTrunk board: the lazy
// open, the counted port binds, the internal CT-bus slot of SOUT, DTMF
// detection, the software tone disabler, tones played on ROUT and the
// close at the end.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KTMediaEngine.h"
#include "KTMediaObject.h"
#include "KTUtil.h"
#include "KTTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/LoopbackPort.h"
#include "simmedia/Journal.h"
#include "simmedia/Simulation.h"

using namespace KTTesting;
using Quorvel::Testing::LogCapture;

namespace {

// Drives one media object at a time against the simulated board and compares what it asks of the
// board with what it should ask. The fixture starts an engine, media() builds a configured object,
// and a test then binds ports, plays tones or feeds events. Most checks take a journal mark first
// and read the board calls made since, next to the log lines captured meanwhile. The board object
// exists only after a first successful bind, so port handles can be looked up only from then on.
constexpr std::uint32_t kMediaId = 5;

std::vector<std::string> assertions(const LogCapture& capture) {
  std::vector<std::string> out;
  // The cut falls just after the closing parenthesis, dropping the source position so that
  // expected texts survive edits to the engine's files. If the marker were missing, npos + 1 wraps
  // to 0 and the entry becomes an empty string, which fails the comparison.
  for (std::string text : capture.failedAssertions()) out.push_back(text.substr(0, text.find(") file=") + 1));
  return out;
}

std::string hex(KTAPI_HANDLE handle) {
  char text[16];
  // Eight upper-case digits with leading zeros match the way the journal writes handles, so the
  // two can be compared as text. The result needs 11 bytes with its terminator.
  std::snprintf(text, sizeof text, "0x%08X", handle);
  return text;
}

// Splits a flat slot number into groups of 128: slot 400 becomes 3 and 16, slot 430 becomes 3 and
// 46. The board call used here is itself journaled, so a test that counts those calls must not use
// this helper after its mark.
KTAPI_HANDLE tsst(unsigned slot) { return KTApiTdmTsstHandleGet(slot / 128, slot % 128, KTAPI_CODEC_ULAW); }

// "source>destination" of each bind or unbind since the mark.
std::vector<std::string> edges(std::uint64_t mark, const std::string& function) {
  std::vector<std::string> out;
  for (const qsim::JournalEntry& entry : since(mark, function))
    out.push_back(entry.field("source") + ">" + entry.field("destination"));
  return out;
}

std::string edge(KTAPI_HANDLE source, KTAPI_HANDLE destination) { return hex(source) + ">" + hex(destination); }


// A running engine with a board on a loopback address of the test's own,
// tone 5 in its tone bank.
class KTMediaObjectTest : public KTRunningEngineTest {
protected:
  void SetUp() override {
    // Calls KTTest's set-up directly because the tone file has to be in the directory before the
    // engine starts and loads its tones. startEngine therefore comes last.
    KTTest::SetUp();
    m_tone.resize(480);
    // The 480 bytes cycle through 0x10 to 0x6F, five full rounds, rather than holding one value,
    // so that lost or shifted audio shows up in a byte comparison. At 8000 one-byte samples a
    // second they last 60 ms.
    for (std::size_t i = 0; i < m_tone.size(); ++i) m_tone[i] = static_cast<char>(0x10 + i % 0x60);
    std::ofstream(m_dir / "tones" / "tone_5_ulaw.raw", std::ios::binary) << m_tone;
    startEngine(with(boardSettings(), with({{"quorvel.media.kt.ipAddress", m_address}}, engineSettings())));
  }
  virtual Settings engineSettings() const { return {}; }

  // A configured media object of the call.
  std::unique_ptr<KTMediaObject> media(const Settings& more = {}) {
    // The object keeps using the engine and board it is given, so it must go before they do; as a
    // local of the test body it is destroyed before the fixture's tear-down. Configuring makes no
    // board object yet. A failed configure is recorded, but the object is still returned.
    auto out = std::make_unique<KTMediaObject>("call-1", &engine(), engine().getBoardInstance(), kMediaId);
    EXPECT_TRUE(out->configure(*makeConfig(with(boardSettings(), more))));
    return out;
  }

  KTAPI_HANDLE openRtp(unsigned port) {
    // Opens an RTP connection directly on the board, giving the tests a real handle to bind SOUT
    // to without a media endpoint. The port is chosen by the caller and not taken from the
    // engine's pool, so two connections in one test need different ports. With 160 samples per
    // packet, a packet carries 20 ms. If the open fails, the failure is recorded and the returned
    // handle is not usable.
    KTAPI_HANDLE handle = 0;
    KTAPI_RTP_CNCT_OPEN_PARAMS open{};
    KTApiRtpCnctOpenDef(&open);
    open.pRtpHandle = &handle;
    open.options = 3;
    open.networkPort = 1;
    open.localRtpPort = open.localRtpPort2 = port;
    KTUtil::stringToKT_API_ADDR(m_address, open.localAddress);
    KTUtil::stringToKT_API_ADDR("127.0.0.1", open.remoteAddress);
    open.remoteRtpPort = 9;
    open.jitterMaxDelay = 200;
    open.jitterInitialDelay = 40;
    open.codec = KTAPI_CODEC_ULAW;
    open.samplesPerPacket = 160;
    EXPECT_EQ(KTApiRtpCnctOpen(engine().getBoardInstance(), &open), 0u);
    return handle;
  }

  // The media object's open board object: its port handles.
  static KTAPI_HANDLE port(std::uint32_t number) {
    // Looks at the newest open in the journal, so it needs a media object that has been opened
    // successfully, and it refers to the latest one if a test opens several. Called before any
    // open, it would read from an empty list.
    const auto opens = qsim::kt::journal().latest(1, "KTApiMediaOpen");
    const unsigned long media = std::stoul(opens.back().field("media"), nullptr, 16);
    return KTApiMediaPortHandleGet(static_cast<KTAPI_HANDLE>(media), number);
  }

  unsigned freeSlots() {
    std::vector<unsigned> taken;
    // Counts by taking slots until none is left and then returning them, so the number free is
    // unchanged but their order is not. With 10, 11 and 12 free, 12 is returned last and is handed
    // out next. Tests therefore read the internal slot from the journal instead of expecting a
    // fixed number.
    unsigned slot = 0;
    while (engine().acquireCTBusTimeSlot(slot)) taken.push_back(slot);
    for (const unsigned s : taken) engine().releaseCTBusTimeSlot(s);
    return static_cast<unsigned>(taken.size());
  }

  // googletest builds a new fixture object for each test, so this initializer runs again each
  // time. The engine's board and the RTP connections opened by openRtp share the address.
  std::string m_address = Quorvel::Testing::freeLoopbackAddress();
  std::string m_tone;
};

}  // namespace

TEST_F(KTMediaObjectTest, TheFirstBindOpensTheBoardObjectAndAFailedOpenIsRetried) {
  auto object = media();
  EXPECT_EQ(qsim::kt::counters().mediaObjects, 0u);
  // The injected failure is used up by one open, so the second bind goes through. Both attempts
  // are journaled, which is why two opens are expected below although one media object exists.
  ASSERT_TRUE(qsim::kt::fail("KTApiMediaOpen", {KTAPI_RESULT_NO_RESOURCES, 1}));
  const LogCapture capture("quorvel.media.kt", DEBUG);
  const std::uint64_t start = mark();
  EXPECT_FALSE(object->bind(KTMediaObject::ROUT, tsst(400), 0));
  EXPECT_TRUE(logged(capture, ERROR, "Error getting media object ,rc= 47ff0004"));
  EXPECT_TRUE(logged(capture, ERROR, "Error creating media object"));
  EXPECT_TRUE(edges(start, "KTApiTdmBind").empty());
  EXPECT_EQ(qsim::kt::counters().mediaObjects, 0u);

  ASSERT_TRUE(object->bind(KTMediaObject::ROUT, tsst(400), 0));
  EXPECT_EQ(qsim::kt::counters().mediaObjects, 1u);
  const auto opens = since(start, "KTApiMediaOpen");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens.back().field("ulEchoCancellationMode"), "2");
  EXPECT_EQ(opens.back().field("fEchoNlpEnabled"), "1");
  EXPECT_TRUE(logged(capture, DEBUG, "Creating media object with the following echo parameters:fEchoNlpEnabled=1,"));
  // The software tone disabler listens for fax tones on SOUT and ROUT, under the media id.
  std::vector<std::string> detections;
  // Detection is enabled during the open and on both ports, even though only ROUT is being bound.
  // The user id is what later ties a reported tone to this media object.
  for (const auto& entry : since(start, "KTApiMediaToneDetectionEnable"))
    detections.push_back(entry.field("port") + " " + entry.field("tone") + " " + entry.field("user_id"));
  EXPECT_EQ(detections, (std::vector<std::string>{hex(port(KTMediaObject::SOUT)) + " 0x00010000 5",
                                                  hex(port(KTMediaObject::ROUT)) + " 0x00010000 5"}));
  EXPECT_EQ(edges(start, "KTApiTdmBind"), (std::vector<std::string>{edge(port(KTMediaObject::ROUT), tsst(400))}));
  EXPECT_TRUE(logged(capture, DEBUG, "Media bind done with audio format = pcmu on both side."));

  // ROUT takes one destination at a time.
  const LogCapture twice("quorvel.media.kt", DEBUG);
  // The last argument is the RTP payload type, 0 for PCMU and 8 for PCMA. The transcoding line is
  // logged even though the bind is then refused. The failed assertion is logged and turned into a
  // false result; it does not end the process.
  EXPECT_FALSE(object->bind(KTMediaObject::ROUT, tsst(401), 8));
  EXPECT_EQ(assertions(twice), (std::vector<std::string>{"Assertion failed (m_ROUTPort.m_iBindCount == 0)"}));
  EXPECT_TRUE(logged(twice, DEBUG, "Transcoding from ct bus audio format pcmu to rtp audio format pcma"));
  EXPECT_FALSE(object->bind(9, tsst(401), 0));
  EXPECT_TRUE(logged(twice, ERROR, "Unknown media port: 9"));
}

TEST_F(KTMediaObjectTest, SinCountsItsUsersOfOneSourceAndUnbindsThatSourceLast) {
  auto object = media();
  const std::uint64_t start = mark();
  const KTAPI_HANDLE first = tsst(420);
  // Each step: the port operation, its result, the board binds and unbinds it makes, a log line.
  ASSERT_TRUE(object->bind(KTMediaObject::SIN, first, 0));
  const KTAPI_HANDLE sin = port(KTMediaObject::SIN);
  // SIN receives, so the bus slot is the source and the port the destination; on ROUT and SOUT it
  // is the other way round.
  EXPECT_EQ(edges(start, "KTApiTdmBind"), (std::vector<std::string>{edge(first, sin)}));
  struct Step {
    bool bind;
    KTAPI_HANDLE handle;
    bool result;
    std::vector<std::string> boardEdges;
    LogLevel level;
    std::string line;
  };
  // The steps build on each other and must run in this order. Starting from the bind above, the
  // count goes 1, 2, stays 2 at the refusal, then 1, 0, and stays 0. Only the step from 1 to 0
  // reaches the board.
  const std::vector<Step> steps = {
      {true, first, true, {}, DEBUG, "Media SIN already binded incrementing bind count to 2"},
      // Another source would stay unconnected: refused.
      {true, tsst(421), false, {}, ERROR, "Media SIN already binded to 0x" },
      {false, tsst(421), true, {}, DEBUG, "Current bind count on SIN is 2, decreasing it by one"},
      // The final unbind takes the source that was bound, whatever the caller passes.
      {false, tsst(421), true, {edge(first, sin)}, DEBUG, "Performing final unbind on SIN"},
      {false, first, false, {}, ERROR, "Media SIN already unbinded"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    const LogCapture capture("quorvel.media.kt", DEBUG);
    const std::uint64_t before = mark();
    EXPECT_EQ(s.bind ? object->bind(KTMediaObject::SIN, s.handle, 0) : object->unbind(KTMediaObject::SIN, s.handle),
              s.result);
    EXPECT_EQ(edges(before, s.bind ? "KTApiTdmBind" : "KTApiTdmUnbind"), s.boardEdges);
    EXPECT_TRUE(logged(capture, s.level, s.line)) << s.line;
  }
  EXPECT_EQ(qsim::kt::counters().binds, 0u);
}

TEST_F(KTMediaObjectTest, InternalSlotFeedsTheRtpConnectionsOfSoutAndGoesBackAtRelease) {
  auto object = media();
  const KTAPI_HANDLE rtp1 = openRtp(5000);
  const KTAPI_HANDLE rtp2 = openRtp(5002);
  // Taken before the first SOUT bind, since that bind is what claims the internal slot. Opening
  // the RTP connections beforehand keeps their calls out of the journal range checked below.
  const unsigned slotsBefore = freeSlots();
  const LogCapture capture("quorvel.media.kt", DEBUG);
  std::uint64_t start = mark();
  ASSERT_TRUE(object->bind(KTMediaObject::SOUT, rtp1, 0));
  ASSERT_TRUE(object->bind(KTMediaObject::SOUT, rtp2, 0));
  EXPECT_EQ(freeSlots(), slotsBefore - 1);
  const auto tssts = since(start, "KTApiTdmTsstHandleGet");
  ASSERT_EQ(tssts.size(), 1u);
  const KTAPI_HANDLE internal =
      static_cast<KTAPI_HANDLE>(std::stoul(tssts.front().field("handle"), nullptr, 16));
  const KTAPI_HANDLE sout = port(KTMediaObject::SOUT);
  // SOUT is bound once, to the internal slot, and both connections then listen to that slot. The
  // second bind therefore adds a single edge and needs no further slot.
  EXPECT_EQ(edges(start, "KTApiTdmBind"),
            (std::vector<std::string>{edge(sout, internal), edge(internal, rtp1), edge(internal, rtp2)}));
  EXPECT_TRUE(logged(capture, DEBUG, "Got internal CT Bus timeslot "));

  start = mark();
  ASSERT_TRUE(object->unbind(KTMediaObject::SOUT, rtp1));
  EXPECT_EQ(edges(start, "KTApiTdmUnbind"), (std::vector<std::string>{edge(internal, rtp1)}));
  ASSERT_TRUE(object->unbind(KTMediaObject::SOUT, rtp2));
  // The mark has not moved, so the list still begins with the first unbind. SOUT leaves the
  // internal slot only after the last connection has gone; with one still listening, that would
  // have cut its audio.
  EXPECT_EQ(edges(start, "KTApiTdmUnbind"),
            (std::vector<std::string>{edge(internal, rtp1), edge(internal, rtp2), edge(sout, internal)}));
  EXPECT_EQ(freeSlots(), slotsBefore - 1);  // held until the release
  const LogCapture unbound("quorvel.media.kt", DEBUG);
  EXPECT_FALSE(object->unbind(KTMediaObject::SOUT, rtp2));
  EXPECT_TRUE(logged(unbound, ERROR, "Media SOUT already unbinded"));

  // A later bind makes the TSST again on the same slot, without a new slot.
  start = mark();
  ASSERT_TRUE(object->bind(KTMediaObject::SOUT, rtp1, 0));
  ASSERT_EQ(since(start, "KTApiTdmTsstHandleGet").size(), 1u);
  EXPECT_EQ(since(start, "KTApiTdmTsstHandleGet").front().field("handle"), hex(internal));
  // The capture opened before the refused unbind is still collecting, so it covers this bind too
  // and would have shown a second slot being claimed.
  EXPECT_FALSE(logged(unbound, DEBUG, "Got internal CT Bus timeslot "));

  // SOUT is bound again at this point, so the kill has to close the board object as well as return
  // the slot, without an unbind from the caller.
  object->kill();
  EXPECT_EQ(freeSlots(), slotsBefore);
  EXPECT_TRUE(logged(unbound, DEBUG, "Releasing CT Bus internal timeslot "));
  EXPECT_EQ(qsim::kt::counters().mediaObjects, 0u);
}

TEST_F(KTMediaObjectTest, WithoutTheInternalSlotSoutBindsStraightToOneConnection) {
  auto object = media({{"quorvel.media.kt.useInternalCTBusTimeslot", false}});
  const KTAPI_HANDLE rtp1 = openRtp(5000);
  const unsigned slotsBefore = freeSlots();
  std::uint64_t start = mark();
  ASSERT_TRUE(object->bind(KTMediaObject::SOUT, rtp1, 0));
  const KTAPI_HANDLE sout = port(KTMediaObject::SOUT);
  // With the setting off, SOUT itself is the source of the RTP connection. No slot is taken from
  // the pool, and there is no shared point from which a second connection could be fed.
  EXPECT_EQ(edges(start, "KTApiTdmBind"), (std::vector<std::string>{edge(sout, rtp1)}));
  EXPECT_EQ(freeSlots(), slotsBefore);
  start = mark();
  const LogCapture capture("quorvel.media.kt", DEBUG);
  ASSERT_TRUE(object->unbind(KTMediaObject::SOUT, rtp1));
  EXPECT_TRUE(assertions(capture).empty());
  // A count other than 1 is reported, and the unbind is tried all the same.
  EXPECT_FALSE(object->unbind(KTMediaObject::SOUT, rtp1));
  EXPECT_EQ(assertions(capture), (std::vector<std::string>{"Assertion failed (m_SOUTPort.m_iBindCount == 1)"}));
  // The unsuccessful second attempt is journaled with its handles too, so the same edge appears
  // twice.
  EXPECT_EQ(edges(start, "KTApiTdmUnbind"), (std::vector<std::string>{edge(sout, rtp1), edge(sout, rtp1)}));
}

TEST_F(KTMediaObjectTest, BindFailuresSayWhy) {
  auto object = media();
  // Opening the board object through ROUT first means that the failures injected below meet an
  // object already open, with only the SIN bind left to go wrong.
  ASSERT_TRUE(object->bind(KTMediaObject::ROUT, tsst(400), 0));
  struct Case {
    std::uint32_t code;
    std::string line;
  };
  const std::vector<Case> cases = {
      {KTAPI_RESULT_INTERNAL_BUS_FULL,
       "No more space available on internal bus. Ensure that the Doduredov board has enough capacity for the system.  "
       "If relevant, set quorvel.media.kt.useInternalCTBusTimeslot to true to improve density."},
      {KTAPI_RESULT_SLOT_IN_USE, "Error binding object ,rc= 47ff0006"},
  };
  for (const Case& c : cases) {
    const LogCapture capture("quorvel.media.kt", DEBUG);
    ASSERT_TRUE(qsim::kt::fail("KTApiTdmBind", {c.code, 1}));
    EXPECT_FALSE(object->bind(KTMediaObject::SIN, tsst(420), 0));
    EXPECT_TRUE(logged(capture, ERROR, c.line)) << c.line;
  }
  // Nothing was counted: the next bind reaches the board.
  const std::uint64_t start = mark();
  EXPECT_TRUE(object->bind(KTMediaObject::SIN, tsst(420), 0));
  // Had a failed bind raised the count, this one would have been taken for a second user of SIN
  // and returned success without any board call.
  EXPECT_EQ(edges(start, "KTApiTdmBind").size(), 1u);
  EXPECT_TRUE(object->unbind(KTMediaObject::SIN, tsst(420)));
}

TEST_F(KTMediaObjectTest, DtmfDetectionIsCountedPerConnection) {
  auto object = media();
  const LogCapture early("quorvel.media.kt", DEBUG);
  EXPECT_FALSE(object->enableDTMFToneDetection(KTMediaObject::SOUT, false));
  EXPECT_EQ(assertions(early), (std::vector<std::string>{"Assertion failed (m_pKTMediaHandle != (0))"}));
  ASSERT_TRUE(object->bind(KTMediaObject::ROUT, tsst(400), 0));
  const std::uint64_t start = mark();
  // Fax tone detection goes through the same board function under another tone code, so entries
  // are filtered by the DTMF code before counting.
  auto dtmfCalls = [&](const char* function) {
    std::size_t n = 0;
    for (const auto& entry : since(start, function)) n += entry.field("tone") == "0x00020000" ? 1 : 0;
    return n;
  };
  // Three connections ask for detection and the second also asks for clamping. Only the first
  // request reaches the board, so the journal shows clamping as 0; the later request just raises
  // the count.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(object->enableDTMFToneDetection(KTMediaObject::SOUT, i == 1));
  EXPECT_EQ(dtmfCalls("KTApiMediaToneDetectionEnable"), 1u);
  EXPECT_EQ(since(start, "KTApiMediaToneDetectionEnable").front().field("clamping"), "0");
  const LogCapture capture("quorvel.media.kt", DEBUG);
  EXPECT_TRUE(object->disableDTMFToneDetection(KTMediaObject::SOUT));
  EXPECT_TRUE(object->disableDTMFToneDetection(KTMediaObject::SOUT));
  EXPECT_EQ(dtmfCalls("KTApiMediaToneDetectionDisable"), 0u);
  // The message gives the count found before the decrement, so 3 appears at the first disable. The
  // third disable brings the count to 0 and makes the board call; a fourth is harmless and returns
  // true.
  EXPECT_TRUE(logged(capture, DEBUG, "Tone detection still enabled by  3 RTP connections"));
  EXPECT_TRUE(object->disableDTMFToneDetection(KTMediaObject::SOUT));
  EXPECT_EQ(dtmfCalls("KTApiMediaToneDetectionDisable"), 1u);
  EXPECT_TRUE(object->disableDTMFToneDetection(KTMediaObject::SOUT));
  EXPECT_TRUE(logged(capture, DEBUG, "DTMF tone detection is already disabled on SOUT port"));
  EXPECT_EQ(dtmfCalls("KTApiMediaToneDetectionDisable"), 1u);

  const LogCapture wrong("quorvel.media.kt", DEBUG);
  EXPECT_FALSE(object->enableDTMFToneDetection(KTMediaObject::SIN, false));
  EXPECT_FALSE(object->disableDTMFToneDetection(KTMediaObject::ROUT));
  // DTMF detection is accepted on SOUT only. The assertion text contains the port constant after
  // macro expansion, hence 0x2 in place of its name.
  EXPECT_EQ(assertions(wrong), (std::vector<std::string>{"Assertion failed (in_mediaPort == ((0x2)))",
                                                         "Assertion failed (in_mediaPort == ((0x2)))"}));
}

TEST_F(KTMediaObjectTest, SoftwareToneDisablerActsOnTheTonesTheBoardDetects) {
  auto object = media();
  ASSERT_TRUE(object->bind(KTMediaObject::ROUT, tsst(400), 0));
  ASSERT_TRUE(object->enableDTMFToneDetection(KTMediaObject::SOUT, false));
  const KTAPI_HANDLE sout = port(KTMediaObject::SOUT);
  // What the board reports, fetched as the tone poller does, given to the object as a tone event.
  auto detected = [&](std::uint32_t toneId) {
    KTAPI_MEDIA_TONE_RECORD record{};
    record.mediaPort = sout;
    record.userId = kMediaId;
    record.toneId = toneId;
    record.state = KTAPI_TONE_STATE_PRESENT;
    EXPECT_TRUE(qsim::kt::injectToneEvent(record));
    KTAPI_MEDIA_TONE_RECORD fetched{};
    KTAPI_MEDIA_GET_TONE_EVENT_PARAMS get{};
    KTApiMediaGetToneEventDef(&get);
    get.capacity = 1;
    get.pRecords = &fetched;
    EXPECT_EQ(KTApiMediaGetToneEvent(engine().getBoardInstance(), &get), 0u);
    EXPECT_EQ(get.count, 1u);
    EXPECT_EQ(fetched.userId, kMediaId);
    return object->processEvent(KTToneEvent(KTEventType::eTONE_START, fetched.toneId));
  };
  const std::uint64_t start = mark();
  // With the default settings neither of these two tones triggers the disabler: the events are
  // accepted, and the echo settings stay as they were at the open.
  for (const std::uint32_t tone : {KTAPI_TONE_CED, KTAPI_TONE_CNG}) {
    const LogCapture capture("quorvel.media.kt", DEBUG);
    EXPECT_TRUE(detected(tone));
    EXPECT_TRUE(logged(capture, DEBUG, "Nothing to do for tone eTONE_START UNDEF_DIRECTION "));
  }
  EXPECT_TRUE(since(start, "KTApiMediaEchoModify").empty());

  const LogCapture capture("quorvel.media.kt", DEBUG);
  EXPECT_TRUE(detected(KTAPI_TONE_CED_WPR));
  // The open set cancellation mode 2 with NLP on; this tone changes both in one board call, to
  // mode 1 and NLP off. From then on the object remembers the state and refuses to enable DTMF
  // detection again.
  const auto modifies = since(start, "KTApiMediaEchoModify");
  ASSERT_EQ(modifies.size(), 1u);
  EXPECT_EQ(modifies.front().field("ulEchoCancellationMode"), "1");
  EXPECT_EQ(modifies.front().field("fEchoNlpEnabled"), "0");
  EXPECT_TRUE(logged(capture, DEBUG, "Success disabling echo canceller."));
  EXPECT_TRUE(logged(capture, DEBUG, "New modified echo parameters:fEchoNlpEnabled=0,"));
  // Detection went off with it: DTMF on SOUT, fax tones on SOUT and ROUT.
  std::vector<std::string> off;
  for (const auto& entry : since(start, "KTApiMediaToneDetectionDisable"))
    off.push_back(entry.field("port") + " " + entry.field("tone"));
  EXPECT_EQ(off, (std::vector<std::string>{hex(sout) + " 0x00020000", hex(sout) + " 0x00010000",
                                           hex(port(KTMediaObject::ROUT)) + " 0x00010000"}));
  EXPECT_FALSE(object->enableDTMFToneDetection(KTMediaObject::SOUT, false));
  EXPECT_TRUE(logged(capture, DEBUG, "Tone detection not allowed on this port has nlp has been disabled"));

  // Later fax tones and echo requests change nothing on the board.
  EXPECT_TRUE(detected(KTAPI_TONE_CED_WPR));
  EXPECT_TRUE(object->disableEchoCanceller());
  EXPECT_TRUE(logged(capture, DEBUG, "No need to disable echo canceller, it is already disabled"));
  EXPECT_TRUE(object->disableNLP());
  EXPECT_TRUE(logged(capture, DEBUG, "No need to disable NLP, it is already disabled"));
  // Counted from the mark set before the first tone, so this covers the repeated tone and both
  // direct requests: the single change made earlier is still the only one.
  EXPECT_EQ(since(start, "KTApiMediaEchoModify").size(), 1u);

  const LogCapture odd("quorvel.media.kt", DEBUG);
  EXPECT_TRUE(object->processEvent(KTToneEvent(KTEventType::eTONE_STOP, KTAPI_TONE_CED)));
  // An event type the object does not handle returns false with a warning, whereas the tone stop
  // just above is accepted without effect.
  EXPECT_FALSE(object->processEvent(KTMediaEvent(KTEventType::eSTART, MediaEndpoint::RX_DIRECTION)));
  EXPECT_TRUE(logged(odd, WARN, "Unexepected event received in Doduredov media object: eSTART RX_DIRECTION "));
}

TEST_F(KTMediaObjectTest, OtherToneDisablerModesAndActions) {
  struct Case {
    const char* name;
    Settings settings;
    std::uint32_t tone;
    bool result;
    const char* nlp;      // fields of the echo change, or nullptr for none
    const char* ecMode;
    bool faxDetection;    // enabled at the open
  };
  const std::string mode = "quorvel.media.kt.ec.toneDisabler.mode";
  const std::string action = "quorvel.media.kt.ec.toneDisabler.sw.action";
  const std::string condition = "quorvel.media.kt.ec.toneDisabler.sw.condition";
  // Hardware mode, accepted in upper case, still enables fax detection but leaves echo alone when
  // the tone arrives. Disable mode turns detection off as well. The nlp action clears only NLP and
  // keeps cancellation mode 2, and its condition lets plain CED trigger it. In the last row the
  // tone is a DTMF code, which the object rejects.
  const std::vector<Case> cases = {
      {"hardware", {{mode, std::string("HARDWARE")}}, KTAPI_TONE_CED_WPR, true, nullptr, nullptr, true},
      {"disable", {{mode, std::string("disable")}}, KTAPI_TONE_CED_WPR, true, nullptr, nullptr, false},
      {"nlp on ced", {{action, std::string("nlp")}, {condition, std::string("ced")}}, KTAPI_TONE_CED, true, "0", "2",
       true},
      {"a digit", {}, 0x20001, false, nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto object = media(c.settings);
    // The mark must precede the bind, because the bind performs the open in which detection is
    // enabled. The expected 2 stands for one call on SOUT and one on ROUT.
    const std::uint64_t start = mark();
    ASSERT_TRUE(object->bind(KTMediaObject::ROUT, tsst(400), 0));
    EXPECT_EQ(since(start, "KTApiMediaToneDetectionEnable").size(), c.faxDetection ? 2u : 0u);
    EXPECT_EQ(object->processEvent(KTToneEvent(KTEventType::eTONE_START, c.tone)), c.result);
    const auto modifies = since(start, "KTApiMediaEchoModify");
    ASSERT_EQ(modifies.size(), c.nlp != nullptr ? 1u : 0u);
    if (c.nlp != nullptr) {
      EXPECT_EQ(modifies.front().field("fEchoNlpEnabled"), c.nlp);
      EXPECT_EQ(modifies.front().field("ulEchoCancellationMode"), c.ecMode);
    }
    object->kill();
  }
  const LogCapture capture("quorvel.media.kt", DEBUG);
  // Never bound, so this object reaches no board call; an invalid mode is already caught by
  // configure.
  KTMediaObject bad("call-1", &engine(), engine().getBoardInstance(), kMediaId);
  EXPECT_FALSE(bad.configure(*makeConfig(with(boardSettings(), {{mode, std::string("auto")}}))));
  EXPECT_TRUE(logged(capture, ERROR,
                     "Property quorvel.media.kt.ec.toneDisabler.mode set to invalid value auto. Valid values are: "
                     "hardware, software or disable."));
}

TEST_F(KTMediaObjectTest, ToneFiveLoopsOnRoutUntilStopped) {
  auto object = media({{"quorvel.media.kt.playerStatistics", true}});
  const LogCapture capture("quorvel.media.kt", DEBUG);
  EXPECT_TRUE(object->startPlayingTone(5));  // nothing bound yet: nothing to play on
  EXPECT_TRUE(logged(capture, DEBUG, "Trying to play tone 5 while media handle is invalid"));
  ASSERT_TRUE(object->bind(KTMediaObject::ROUT, tsst(430), 0));
  auto& bus = qsim::Simulation::instance().bus();
  // Listening on slot 430 has to begin before the tone starts, or the first bytes would be missing
  // from the comparison.
  const auto heard = bus.capture(430);
  std::uint64_t start = mark();
  ASSERT_TRUE(object->startPlayingTone(5));
  const auto queued = since(start, "KTApiMediaTonePlayerQueue");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued.front().field("port"), hex(port(KTMediaObject::ROUT)));
  EXPECT_TRUE(logged(capture, DEBUG, "Media stats, buffer available size = "));
  EXPECT_TRUE(logged(capture, DEBUG, "Successfully started playing tone 5"));
  // The simulated clock moves only when advanced, so the amount heard is exact: six ticks of 20 ms
  // give 960 bytes, two runs of the 480-byte tone with no gap between them.
  qsim::Simulation::instance().clock().advance(qsim::kTickMs * 6);  // 120 ms: the 60 ms tone twice
  const std::string twice = m_tone + m_tone;
  EXPECT_EQ(heard->bytes(), std::vector<std::uint8_t>(twice.begin(), twice.end()));

  const LogCapture again("quorvel.media.kt", DEBUG);
  EXPECT_FALSE(object->startPlayingTone(5));
  EXPECT_EQ(assertions(again), (std::vector<std::string>{"Assertion failed (m_bPlayingTone==false)"}));

  // Unbinding ROUT stops the tone first.
  start = mark();
  ASSERT_TRUE(object->unbind(KTMediaObject::ROUT, tsst(430)));
  const auto stops = since(start, "KTApiMediaTonePlayerStop");
  const auto unbinds = since(start, "KTApiTdmUnbind");
  ASSERT_EQ(stops.size(), 1u);
  ASSERT_EQ(unbinds.size(), 1u);
  // Journal sequence numbers give the order across different board functions, which two separately
  // filtered lists cannot show.
  EXPECT_LT(stops.front().sequence, unbinds.front().sequence);
  EXPECT_EQ(stops.front().field("fixed4"), "1");
  EXPECT_TRUE(object->stopPlayingTone(5));
  EXPECT_TRUE(logged(again, DEBUG, "No tone playing (might already be stopped)."));
  // With the port unbound, a start returns true without playing, as it did before the first bind.
  // False is kept for a tone already playing and for events that have no tone to play, as the
  // checks below show.
  EXPECT_TRUE(object->startPlayingTone(5));
  EXPECT_TRUE(logged(again, DEBUG, "Trying to start playing tone while ROUT port not bound"));

  ASSERT_TRUE(object->bind(KTMediaObject::ROUT, tsst(430), 0));
  EXPECT_FALSE(object->startPlayingTone(16));
  EXPECT_TRUE(logged(again, ERROR, "Error trying to handle RTP telephony event 16. Flash event is not supported"));
  EXPECT_FALSE(object->startPlayingTone(7));
  EXPECT_TRUE(logged(again, ERROR, "Error trying to handle RTP telephony event 7. Associated tone not available"));
}

TEST_F(KTMediaObjectTest, RtpTelephonyEventsStartAndStopTheirToneOnRout) {
  auto object = media();
  ASSERT_TRUE(object->bind(KTMediaObject::ROUT, tsst(430), 0));
  const LogCapture capture("quorvel.media.kt", DEBUG);
  const std::uint64_t start = mark();
  EXPECT_TRUE(object->processEvent(KTTelephonyEvent(KTEventType::eRTP_EVENT_START, 5)));
  // The event code selects the tone, so event 5 plays the one tone the fixture wrote. Counts run
  // from the same mark to the end of the test, where a single start proves that the rejected
  // events reached no player.
  EXPECT_EQ(since(start, "KTApiMediaTonePlayerStart").size(), 1u);
  EXPECT_TRUE(object->processEvent(KTTelephonyEvent(KTEventType::eRTP_EVENT_STOP, 5)));
  EXPECT_EQ(since(start, "KTApiMediaTonePlayerStop").size(), 1u);
  EXPECT_TRUE(logged(capture, DEBUG, "Successfully stopped playing tone 5"));
  // The flash has no tone; an RTP event that carries no event code is a breach.
  EXPECT_FALSE(object->processEvent(KTTelephonyEvent(KTEventType::eRTP_EVENT_START, 16)));
  EXPECT_TRUE(logged(capture, ERROR, "Error trying to handle RTP telephony event 16. Flash event is not supported"));
  // The type says RTP event, but the object is a plain KTMediaEvent and not a KTTelephonyEvent, so
  // there is no code to read and the call returns false.
  EXPECT_FALSE(object->processEvent(KTMediaEvent(KTEventType::eRTP_EVENT_STOP)));
  EXPECT_EQ(assertions(capture), (std::vector<std::string>{"Assertion failed (pEvent != 0)"}));
  EXPECT_EQ(since(start, "KTApiMediaTonePlayerStart").size(), 1u);
  std::ostringstream text;
  text << KTTelephonyEvent(KTEventType::eRTP_EVENT_STOP, 9);
  EXPECT_EQ(text.str(), "eRTP_EVENT_STOP UNDEF_DIRECTION  Event 9");
}

namespace {

class KTMediaObjectNoToneTest : public KTMediaObjectTest {
protected:
  // SetUp calls this after construction is complete, so the override takes effect; called from the
  // base constructor, the base version would have run instead.
  Settings engineSettings() const override { return {{"quorvel.media.kt.dtmfInbandToneGeneration.enable", false}}; }
};

}  // namespace

TEST_F(KTMediaObjectNoToneTest, InbandToneGenerationOffPlaysNothing) {
  auto object = media();
  ASSERT_TRUE(object->bind(KTMediaObject::ROUT, tsst(430), 0));
  const LogCapture capture("quorvel.media.kt", DEBUG);
  const std::uint64_t start = mark();
  // Switched off by configuration, the call still reports success, so callers need not know about
  // the setting. The port is bound first so that the missing player calls cannot be put down to an
  // unbound ROUT.
  EXPECT_TRUE(object->startPlayingTone(5));
  EXPECT_TRUE(logged(capture, DEBUG, "Bypassing actual DTMF inbound tone generation following global configuration"));
  EXPECT_TRUE(since(start, "KTApiMediaTonePlayerQueue").empty());
  EXPECT_TRUE(since(start, "KTApiMediaTonePlayerStart").empty());
}

TEST_F(KTMediaObjectTest, KillClosesWithoutForceThenWithForceAndRefusesWhatFollows) {
  // The board refuses a close without force while a port is bound; a
  // failure injected into a close is journaled without the call's fields.
  struct Case {
    bool bound;
    int failures;
    std::vector<std::string> forces;
    LogLevel level;
    std::string line;
  };
  // The first row closes at once with force 0. In the second the board refuses that, and a retry
  // with force 1 succeeds after a warning. In the third both closes fail by injection, leaving two
  // entries with an empty force field and an error; the failure count of 2 is used up within the
  // row.
  const std::vector<Case> cases = {
      {false, 0, {"0"}, DEBUG, "Closing media object"},
      {true, 0, {"0", "1"}, WARN, "Error closing media object rc=0x47ff0002"},
      {false, 2, {"", ""}, ERROR, "Error force close on media rc=0x47ff0003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto object = media();
    ASSERT_TRUE(object->bind(KTMediaObject::ROUT, tsst(400), 0));
    if (!c.bound) ASSERT_TRUE(object->unbind(KTMediaObject::ROUT, tsst(400)));
    if (c.failures > 0) ASSERT_TRUE(qsim::kt::fail("KTApiMediaClose", {KTAPI_RESULT_BAD_ARGUMENT, c.failures}));
    const LogCapture capture("quorvel.media.kt", DEBUG);
    const std::uint64_t start = mark();
    object->kill();
    std::vector<std::string> forces;
    for (const auto& entry : since(start, "KTApiMediaClose")) forces.push_back(entry.field("force"));
    EXPECT_EQ(forces, c.forces);
    EXPECT_TRUE(logged(capture, c.level, c.line)) << c.line;

    const LogCapture after("quorvel.media.kt", DEBUG);
    EXPECT_FALSE(object->bind(KTMediaObject::SIN, tsst(420), 0));
    EXPECT_FALSE(object->unbind(KTMediaObject::ROUT, tsst(400)));
    EXPECT_FALSE(object->enableDTMFToneDetection(KTMediaObject::SOUT, false));
    EXPECT_FALSE(object->processEvent(KTToneEvent(KTEventType::eTONE_START, KTAPI_TONE_CED)));
    // One assertion for each of the four calls above: after a kill they return false, unbind
    // included, even for a port that was bound at the time.
    EXPECT_EQ(assertions(after), std::vector<std::string>(4, "Assertion failed (!m_bKilled)"));
    const std::uint64_t killed = mark();
    // Destroying a killed object must not close it a second time, even in the row where both
    // closes failed.
    object.reset();
    EXPECT_TRUE(since(killed, "KTApiMediaClose").empty());
  }
}
