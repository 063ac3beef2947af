// The three in-memory media devices over fake voice devices: how each start,
// stop and stop notification is answered, which voice device does what, and
// when digits and tones reach the record sink.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <quorvel-testing/CapturingAppender.h>

#include "DialogicCSPInMemoryDevice.h"
#include "DialogicDXFullDuplexInMemoryDevice.h"
#include "DialogicDXHalfDuplexInMemoryDevice.h"

namespace Quorvel {
namespace {

using AudioPtr = CountedObjPtr<InMemoryAudioCallback, TSReferenceCount>;
using Journal = std::vector<std::string>;

// A voice device that answers as the test says and writes down every
// request as "<name> <operation>".
class FakeVoiceDevice : public DialogicVoiceDevice {
public:
  // The journal is shared with the statuses and sinks of the test, so the order of requests and
  // answers across all of them can be compared as one list.
  FakeVoiceDevice(std::string name, std::shared_ptr<Journal> journal)
      : m_name(std::move(name)), m_journal(std::move(journal)) {}

  // The answer to playing, recording and stopping. Switching digits succeeds regardless, so a
  // refused record can still turn them on and off again.
  bool m_bAccepts = true;
  bool m_bIdle = true;
  bool m_bFullDuplex = true;
  // Holds the last digit switch, for tests that look at the state rather than at the journal.
  bool m_bDtmfOn = false;

  Dialogic::VoiceDeviceH getHandle() const override { return {}; }
  bool isFullDuplex() const override { return m_bFullDuplex; }
  bool addToEventMask(unsigned) override { return true; }
  bool clearFromEventMask(unsigned) override { return true; }
  bool resetEventMask() override { return true; }
  bool enableDTMFNotification() override {
    note("dtmf on");
    m_bDtmfOn = true;
    return true;
  }
  bool disableDTMFNotification() override {
    note("dtmf off");
    m_bDtmfOn = false;
    return true;
  }
  bool isIdle() const override { return m_bIdle; }
  bool getCallerID(std::string&) const override { return false; }
  bool buildTone(int, const std::string&) override { return false; }
  bool addTones(const Dialogic::GTDHash&) override { return false; }
  bool startPlayback(const AudioCallbackPtr&) override { return note("play"); }
  bool startRecord(const AudioCallbackPtr&) override { return note("record"); }
  bool stopPlayback() override { return note("stop play"); }
  bool stopRecord() override { return note("stop record"); }
  void setFunctionObserver(std::shared_ptr<DialogicFunctionObserver>) override {}

  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
  RoutingType getRoutingType() const override { return eROUTING_FLEXIBLE; }
  const Dialogic::FeatureTable& getFeatureTable() const override { return m_features; }
  Dialogic::BoardFamily getBoardFamily() const override { return Dialogic::DM3; }
  const char* getName() const override { return m_name.c_str(); }
  bool hasCTBus() const override { return true; }
  bool getXmitSlot(long&) const override { return false; }
  bool getState(long&) const override { return false; }

private:
  // Writes the request down before answering, so refused requests appear in the journal as well.
  bool note(const char* what) {
    m_journal->push_back(m_name + " " + what);
    return m_bAccepts;
  }

  std::string m_name;
  std::shared_ptr<Journal> m_journal;
  Dialogic::FeatureTable m_features;
};

// Writes down its answers as "<tag> success" or "<tag> failure".
class RecordingStatus : public OpStatusCallback {
public:
  // The answer is returned for success and failure alike. With false a test can tell whether the
  // device passes on the callback's answer or its own outcome.
  RecordingStatus(std::string tag, std::shared_ptr<Journal> journal, bool answer = true)
      : m_tag(std::move(tag)), m_journal(std::move(journal)), m_bAnswer(answer) {}
  bool opSuccess() override { return note("success"); }
  bool opFailure() override { return note("failure"); }

private:
  bool note(const char* what) {
    m_journal->push_back(m_tag + " " + what);
    return m_bAnswer;
  }
  std::string m_tag;
  std::shared_ptr<Journal> m_journal;
  bool m_bAnswer;
};

// A record sink that writes down the digits and tones it is handed, and
// whether it still lives.
class Sink : public InMemoryAudioCallback {
public:
  // The flag is set here and cleared in the destructor. Sinks that share one flag upset it: when a
  // new sink replaces an old one, the old one's end clears the flag while the new one lives. Tests
  // that read it therefore start a single sink per device.
  Sink(std::shared_ptr<Journal> journal, std::shared_ptr<std::atomic<bool>> alive, int dtmfAnswer = 0,
       bool toneAnswer = true)
      : m_journal(std::move(journal)), m_alive(std::move(alive)), m_iDtmfAnswer(dtmfAnswer),
        m_bToneAnswer(toneAnswer) {
    *m_alive = true;
  }
  ~Sink() override { *m_alive = false; }
  Media::Format::Type getPlaybackFormat() const override { return Media::Format::pcma; }
  Media::Format::Type getRecordFormat() const override { return Media::Format::pcma; }
  int read(char*, unsigned) override { return 0; }
  int write(const char*, unsigned count) override { return static_cast<int>(count); }
  // Follows the count convention the device expects: 0 makes dtmfDetected() return true, 1 makes
  // it return false.
  int takeDtmf(int telephonyEvent) override {
    m_journal->push_back("sink dtmf " + std::to_string(telephonyEvent));
    return m_iDtmfAnswer;
  }
  bool takeTone(int toneId) override {
    m_journal->push_back("sink tone " + std::to_string(toneId));
    return m_bToneAnswer;
  }

private:
  std::shared_ptr<Journal> m_journal;
  std::shared_ptr<std::atomic<bool>> m_alive;
  int m_iDtmfAnswer;
  bool m_bToneAnswer;
};

// A sink of audio only: it has no use for digits and tones.
class AudioOnlySink : public InMemoryAudioCallback {
public:
  // Digits and tones are not overridden here, so the base class answers for them, and the device
  // then reports both as refused.
  Media::Format::Type getPlaybackFormat() const override { return Media::Format::pcmu; }
  Media::Format::Type getRecordFormat() const override { return Media::Format::pcmu; }
  int read(char*, unsigned) override { return 0; }
  int write(const char*, unsigned count) override { return static_cast<int>(count); }
};

enum class Kind { FullDuplex, HalfDuplex, Csp };

const char* kindName(Kind kind) {
  // There is no default, so a compiler that checks enum switches can point out a Kind added later;
  // the return below covers values outside the enum.
  switch (kind) {
    case Kind::FullDuplex: return "full duplex";
    case Kind::HalfDuplex: return "half duplex";
    case Kind::Csp: return "CSP";
  }
  return "?";
}

class DialogicInMemoryMediaDeviceTest : public ::testing::Test {
protected:
  // Before any device, whose logger caches its level when it is made.
  void SetUp() override { m_log = std::make_unique<Testing::LogCapture>("quorvel.pstn.dialogic", TRACE); }

  // The kind over fresh voice devices "play" and "rec" (full duplex), or
  // "voice" alone; the journal starts empty.
  void make(Kind kind) {
    // The old device goes first because its handles own the fakes. From here on the raw pointers
    // in m_voice dangle, so they are cleared before anything can use them.
    m_device.reset();
    m_voice.clear();
    // Keeps a raw pointer for the test and gives the ownership to the returned handle.
    const auto voice = [&](const char* name) {
      auto* device = new FakeVoiceDevice(name, m_journal);
      m_voice.push_back(device);
      return VoiceDeviceHandle(CountedObjPtr<DialogicVoiceDevice, TSReferenceCount>(device));
    };
    switch (kind) {
      case Kind::FullDuplex: {
        // Made in two statements because the evaluation order of function arguments is
        // unspecified. This fixes voice(0) as the playback device and voice(1) as the record
        // device.
        const VoiceDeviceHandle play = voice("play");
        const VoiceDeviceHandle rec = voice("rec");
        m_device = std::make_unique<DialogicDXFullDuplexInMemoryDevice>(play, rec);
        break;
      }
      case Kind::HalfDuplex: m_device = std::make_unique<DialogicDXHalfDuplexInMemoryDevice>(voice("voice")); break;
      case Kind::Csp: m_device = std::make_unique<DialogicCSPInMemoryDevice>(voice("voice")); break;
    }
    // Comes after the construction, which for the half duplex and CSP kinds already switches
    // digits on and would otherwise leave an entry in the journal.
    m_journal->clear();
    m_log->clear();
  }
  // The test does not delete the status; it goes to the device along with the request.
  RecordingStatus* status(const char* tag, bool answer = true) { return new RecordingStatus(tag, m_journal, answer); }
  AudioPtr sink(int dtmfAnswer = 0, bool toneAnswer = true) {
    return AudioPtr(new Sink(m_journal, m_sinkAlive, dtmfAnswer, toneAnswer));
  }
  // Each call brings a fresh sink with the default answers, so a second start also replaces the
  // audio of the first.
  bool start(bool record, OpStatusCallback* statusCallback) {
    return record ? m_device->startRecord(sink(), statusCallback) : m_device->startPlayback(sink(), statusCallback);
  }
  bool stop(bool record, OpStatusCallback* statusCallback) {
    return record ? m_device->stopRecord(statusCallback) : m_device->stopPlayback(statusCallback);
  }
  bool stopped(bool record) { return record ? m_device->recordStopped() : m_device->playbackStopped(); }
  // The journal since the last call.
  Journal taken() {
    Journal seen = *m_journal;
    m_journal->clear();
    return seen;
  }
  // Valid while the current device holds its voice devices; a missing index throws rather than
  // reading past the end.
  FakeVoiceDevice& voice(std::size_t index) { return *m_voice.at(index); }
  std::vector<std::string> assertions() const { return m_log->failedAssertions(); }

  std::unique_ptr<Testing::LogCapture> m_log;
  std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();
  // Atomic: the board thread may let the last sink go.
  std::shared_ptr<std::atomic<bool>> m_sinkAlive = std::make_shared<std::atomic<bool>>(false);
  std::vector<FakeVoiceDevice*> m_voice;  // owned by the device's handles
  // Declared last and so destroyed first, while the log capture and the journal still exist for
  // what its end reports.
  std::unique_ptr<DialogicInMemoryMediaDevice> m_device;
};

// The last journal entry doubles as the expected outcome, so the result needs no field of its own.
struct StartCase {
  Kind kind;
  bool record;
  bool accepts;
  Journal journal;  // the voice device's requests, then the answer
};

TEST_F(DialogicInMemoryMediaDeviceTest, AStartIsAnsweredAtOnceAndLeavesNothingPending) {
  // The refused full duplex record shows the rollback: digits go on before the record is asked
  // for, and go off again before the status hears of the failure.
  const StartCase cases[] = {
      {Kind::FullDuplex, false, true, {"play play", "start success"}},
      {Kind::FullDuplex, false, false, {"play play", "start failure"}},
      {Kind::FullDuplex, true, true, {"rec dtmf on", "rec record", "start success"}},
      {Kind::FullDuplex, true, false, {"rec dtmf on", "rec record", "rec dtmf off", "start failure"}},
      {Kind::HalfDuplex, false, true, {"voice play", "start success"}},
      {Kind::HalfDuplex, false, false, {"voice play", "start failure"}},
      // The record is only a way for digits: no voice device is asked.
      {Kind::HalfDuplex, true, false, {"start success"}},
      {Kind::Csp, false, true, {"voice play", "start success"}},
      {Kind::Csp, true, true, {"voice record", "start success"}},
      {Kind::Csp, true, false, {"voice record", "start failure"}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(std::string(kindName(c.kind)) + (c.record ? " record" : " playback") +
                 (c.accepts ? " accepted" : " refused"));
    make(c.kind);
    // Set after make(), so the refusal affects the starts and not the construction.
    for (FakeVoiceDevice* device : m_voice) device->m_bAccepts = c.accepts;
    // The start answers what the status callback answered, whatever the
    // outcome.
    const bool succeeded = c.journal.back() == "start success";
    // The status answers false, so the start returns false even where the voice device accepted
    // and the journal ends in success.
    EXPECT_FALSE(start(c.record, status("start", false)));
    EXPECT_EQ(taken(), c.journal);
    // The reverse check: this status answers true, so even a refused start returns true while the
    // journal records a failure.
    EXPECT_TRUE(start(c.record, status("again")));
    const Journal again = taken();
    // Guards back(), which is undefined on an empty vector.
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), succeeded ? "again success" : "again failure");
    // Without a status the answer is the outcome.
    EXPECT_EQ(start(c.record, nullptr), succeeded);
    EXPECT_TRUE(assertions().empty());
    // Three starts in a row without this warning show that each status was let go when it was
    // answered.
    EXPECT_FALSE(m_log->contains(WARN, "A new playback request replaces a pending one, which fails"));
    EXPECT_FALSE(m_log->contains(WARN, "A new record request replaces a pending one, which fails"));
  }
}

struct StopCase {
  Kind kind;
  bool record;
  Journal request;  // the voice device's request
};

TEST_F(DialogicInMemoryMediaDeviceTest, AStopIsAnsweredByItsNotificationWhichLetsTheAudioGo) {
  // The half duplex record is absent because its stop does not wait for a notification; it has a
  // test of its own.
  const StopCase cases[] = {
      {Kind::FullDuplex, false, {"play stop play"}},
      {Kind::FullDuplex, true, {"rec stop record"}},
      {Kind::HalfDuplex, false, {"voice stop play"}},
      {Kind::Csp, false, {"voice stop play"}},
      {Kind::Csp, true, {"voice stop record"}},
  };
  for (const StopCase& c : cases) {
    for (const bool accepts : {true, false}) {
      SCOPED_TRACE(std::string(kindName(c.kind)) + (c.record ? " record" : " playback") +
                   (accepts ? " stop accepted" : " stop refused"));
      make(c.kind);
      // Runs while the fakes still accept, so that in the refusing round the stop is the first
      // request to be turned down.
      ASSERT_TRUE(start(c.record, status("start")));
      EXPECT_TRUE(*m_sinkAlive);
      taken();
      for (FakeVoiceDevice* device : m_voice) device->m_bAccepts = accepts;
      // The stop answers what the voice device answered; its status waits.
      EXPECT_EQ(stop(c.record, status("stop")), accepts);
      // The request stands alone in the journal: no answer has reached the status yet.
      EXPECT_EQ(taken(), c.request);
      // The notification answers the stop, even one the device refused.
      EXPECT_TRUE(stopped(c.record));
      const Journal notified = taken();
      ASSERT_FALSE(notified.empty());
      // Only the last entry is compared, because the full duplex record also switches its digits
      // off before the answer.
      EXPECT_EQ(notified.back(), "stop success");
      // The notification, not the stop request, releases the sink; until then the voice device may
      // still be using the audio.
      EXPECT_FALSE(*m_sinkAlive);
      EXPECT_TRUE(assertions().empty());
    }
  }
}

TEST_F(DialogicInMemoryMediaDeviceTest, HalfDuplexRecordStopIsAnsweredBeforeItReturns) {
  make(Kind::HalfDuplex);
  ASSERT_TRUE(start(true, status("start")));
  taken();
  // The false comes from the status itself, which was answered within the call. No voice device is
  // asked, and the sink is gone without recordStopped().
  EXPECT_FALSE(stop(true, status("stop", false)));
  EXPECT_EQ(taken(), (Journal{"stop success"}));
  EXPECT_FALSE(*m_sinkAlive);
  EXPECT_TRUE(assertions().empty());
}

TEST_F(DialogicInMemoryMediaDeviceTest, APendingStatusIsAnsweredAsFailedWhenANewRequestReplacesIt) {
  // A stop the voice device refused leaves its status pending; the next
  // request of that direction answers it opFailure before it goes.
  const struct {
    bool record;
    bool stopAgain;  // else a start
    const char* warning;
  } cases[] = {
      {false, true, "A new playback request replaces a pending one, which fails"},
      {false, false, "A new playback request replaces a pending one, which fails"},
      {true, true, "A new record request replaces a pending one, which fails"},
      {true, false, "A new record request replaces a pending one, which fails"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.record ? "record" : "playback") + (c.stopAgain ? " stop" : " start"));
    // On the CSP kind both directions ask the one voice device and wait for a notification, so one
    // fake covers all four cases.
    make(Kind::Csp);
    ASSERT_TRUE(start(c.record, status("start")));
    // Refuses just the first stop. Its status stays pending, since no notification arrives before
    // the next request.
    voice(0).m_bAccepts = false;
    EXPECT_FALSE(stop(c.record, status("first")));
    voice(0).m_bAccepts = true;
    taken();
    if (c.stopAgain) {
      EXPECT_TRUE(stop(c.record, status("second")));
      // The new request reaches the voice device before the old status is failed. The second
      // status is absent here because it waits for the notification below.
      EXPECT_EQ(taken(), (Journal{std::string("voice stop ") + (c.record ? "record" : "play"), "first failure"}));
      EXPECT_TRUE(stopped(c.record));
      EXPECT_EQ(taken(), (Journal{"second success"}));
    } else {
      EXPECT_TRUE(start(c.record, status("second")));
      // A start is answered at once, so both answers fall within this one call: the replaced stop
      // fails first, then the start succeeds.
      EXPECT_EQ(taken(), (Journal{std::string("voice ") + (c.record ? "record" : "play"), "first failure",
                                  "second success"}));
    }
    EXPECT_TRUE(m_log->contains(WARN, c.warning));
    EXPECT_TRUE(assertions().empty());
  }
}

TEST_F(DialogicInMemoryMediaDeviceTest, ANotificationNobodyAskedFor) {
  // A playback the board ends by itself is normal; a record that ends
  // unasked is not.
  const struct {
    bool record;
    bool stopWithoutStatus;
    std::vector<std::string> assertions;
  } cases[] = {
      {false, false, {}},
      {false, true, {}},
      {true, false, {"Assertion failed (!m_hRecordStatusCallback.isNull()) file=DialogicInMemoryMediaDeviceImpl.cpp"}},
      {true, true, {"Assertion failed (!m_hRecordStatusCallback.isNull()) file=DialogicInMemoryMediaDeviceImpl.cpp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.record ? "record" : "playback") + (c.stopWithoutStatus ? " stopped" : " ended"));
    make(Kind::Csp);
    ASSERT_TRUE(start(c.record, nullptr));
    // A stop without a status leaves nothing pending, so its notification looks the same to the
    // device as one that came unasked.
    if (c.stopWithoutStatus) EXPECT_TRUE(stop(c.record, nullptr));
    EXPECT_TRUE(stopped(c.record));
    // The audio is released in every case, including those that log a failed assertion.
    EXPECT_FALSE(*m_sinkAlive);
    EXPECT_EQ(assertions(), c.assertions);
    // The debug line belongs to playback; a record that ends unasked is told through the assertion
    // instead.
    EXPECT_EQ(m_log->contains(DEBUG, "The playback ended without a stop request"), !c.record);
  }
}

TEST_F(DialogicInMemoryMediaDeviceTest, DigitsAndTonesReachOnlyARunningRecordSink) {
  for (const Kind kind : {Kind::FullDuplex, Kind::HalfDuplex, Kind::Csp}) {
    SCOPED_TRACE(kindName(kind));
    make(kind);
    // Nothing records yet, though a playback runs.
    ASSERT_TRUE(start(false, nullptr));
    taken();
    // With no record sink the digit is dropped and still counts as handled, hence true.
    EXPECT_TRUE(m_device->dtmfDetected(5));
    EXPECT_TRUE(m_device->toneDetected(102));
    EXPECT_EQ(taken(), Journal{});
    const struct {
      int dtmfAnswer;
      bool toneAnswer;
      // The digit count and the tone flag run in opposite senses: a count of 0 is a success, while
      // the tone answer is returned as it stands.
      bool dtmfResult;
    } answers[] = {{0, true, true}, {1, false, false}};
    for (const auto& a : answers) {
      // Starts over the running record without a stop, so the second round also shows that digits
      // go to the newest sink.
      ASSERT_TRUE(m_device->startRecord(sink(a.dtmfAnswer, a.toneAnswer), nullptr));
      // Drops what the start wrote, such as the full duplex digit switch, so that the comparison
      // below sees the sink alone.
      taken();
      EXPECT_EQ(m_device->dtmfDetected(11), a.dtmfResult);
      EXPECT_EQ(m_device->toneDetected(7), a.toneAnswer);
      EXPECT_EQ(taken(), (Journal{"sink dtmf 11", "sink tone 7"}));
    }
    // A sink of audio only refuses them, and the device says so.
    ASSERT_TRUE(m_device->startRecord(AudioPtr(new AudioOnlySink), nullptr));
    EXPECT_FALSE(m_device->dtmfDetected(11));
    EXPECT_FALSE(m_device->toneDetected(7));
    // After the record's end nothing is relayed.
    EXPECT_TRUE(m_device->stopRecord(status("stop")));
    // The half duplex record was already answered by its stop, so no notification is due there.
    if (kind != Kind::HalfDuplex) EXPECT_TRUE(m_device->recordStopped());
    // The requests of the voice device come before the answer. Reading the journal also empties it
    // for the last check.
    EXPECT_EQ(taken().back(), "stop success");
    EXPECT_TRUE(m_device->dtmfDetected(3));
    EXPECT_EQ(taken(), Journal{});
  }
}

TEST_F(DialogicInMemoryMediaDeviceTest, FullDuplexHearsDigitsOnlyFromRecordStartToItsStopNotification) {
  make(Kind::FullDuplex);
  FakeVoiceDevice& play = voice(0);
  FakeVoiceDevice& rec = voice(1);
  EXPECT_FALSE(rec.m_bDtmfOn);
  ASSERT_TRUE(start(true, nullptr));
  EXPECT_TRUE(rec.m_bDtmfOn);
  EXPECT_TRUE(stop(true, nullptr));
  // The stop request alone does not silence the device: digits pressed between the request and its
  // notification still come through.
  EXPECT_TRUE(rec.m_bDtmfOn);
  EXPECT_TRUE(stopped(true));
  EXPECT_FALSE(rec.m_bDtmfOn);
  // A start the device refuses leaves the digits off.
  rec.m_bAccepts = false;
  EXPECT_FALSE(start(true, nullptr));
  // The switch was turned on for the attempt and taken back when the record was refused.
  EXPECT_FALSE(rec.m_bDtmfOn);
  // The playback device is not switched at any point, as digits are heard through the record
  // device.
  EXPECT_FALSE(play.m_bDtmfOn);
}

TEST_F(DialogicInMemoryMediaDeviceTest, EachKindNamesItsVoiceDevicesAndSwitchesDigitsForItsLife) {
  const struct {
    Kind kind;
    const char* playback;
    const char* record;  // null: none
    bool digitsForLife;
    Journal end;  // what the device's end asks of the voice devices
  } cases[] = {
      {Kind::FullDuplex, "play", "rec", false, {}},
      {Kind::HalfDuplex, "voice", nullptr, true, {"voice dtmf off"}},
      // Its one device was replaced through the record side.
      {Kind::Csp, "voice", "voice", true, {"other dtmf off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kindName(c.kind));
    make(c.kind);
    // Index 0 is the playback device of the full duplex kind, and it is off there; the other two
    // kinds turn digits on when they are built.
    EXPECT_EQ(voice(0).m_bDtmfOn, c.digitsForLife);
    EXPECT_STREQ(m_device->getPlaybackVoiceDeviceHandle()->getName(), c.playback);
    const VoiceDeviceHandle record = m_device->getRecordVoiceDeviceHandle();
    if (c.record == nullptr) {
      EXPECT_TRUE(record.isNull());
    } else {
      ASSERT_FALSE(record.isNull());
      EXPECT_STREQ(record->getName(), c.record);
    }
    VoiceDeviceHandle other{
        CountedObjPtr<DialogicVoiceDevice, TSReferenceCount>(new FakeVoiceDevice("other", m_journal))};
    // The half duplex kind has no record device and stays without one, so its end still addresses
    // "voice". The CSP kind exchanges its single device, so its end addresses "other".
    m_device->setRecordVoiceDeviceHandle(other);
    EXPECT_EQ(m_device->getRecordVoiceDeviceHandle().isNull(), c.record == nullptr);
    if (c.record != nullptr) EXPECT_STREQ(m_device->getRecordVoiceDeviceHandle()->getName(), "other");
    m_device.reset();
    // The list covers the exchange as well as the end. A lone "other dtmf off" shows that
    // exchanging the handle switches digits on neither device.
    EXPECT_EQ(taken(), c.end);
    EXPECT_TRUE(assertions().empty());
  }
}

TEST_F(DialogicInMemoryMediaDeviceTest, CspDeviceOnABusyOrHalfDuplexVoiceDevice) {
  const struct {
    bool idle;
    bool fullDuplex;
    bool digitsOn;
    bool busyError;
    std::vector<std::string> assertions;
  } cases[] = {
      {true, true, true, false, {}},
      {false, true, false, true, {}},
      {true, false, true, false,
       {"Assertion failed (in_hCSPVoiceDevice->isFullDuplex()) file=DialogicCSPInMemoryDevice.cpp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.idle) + std::to_string(c.fullDuplex));
    m_log->clear();
    auto* fake = new FakeVoiceDevice("voice", m_journal);
    fake->m_bIdle = c.idle;
    fake->m_bFullDuplex = c.fullDuplex;
    // Keeps the fake alive beyond the device, because the raw pointer is used again further down.
    const VoiceDeviceHandle handle{CountedObjPtr<DialogicVoiceDevice, TSReferenceCount>(fake)};
    auto device = std::make_unique<DialogicCSPInMemoryDevice>(handle);
    EXPECT_EQ(fake->m_bDtmfOn, c.digitsOn);
    EXPECT_EQ(m_log->contains(ERROR, "Could not acquire CSP device, the associated CSP device is not idle!"),
              c.busyError);
    EXPECT_EQ(assertions(), c.assertions);
    // Makes the voice device idle before the device over it ends, whichever state the case began
    // with.
    fake->m_bIdle = true;
    device.reset();
  }
}

TEST_F(DialogicInMemoryMediaDeviceTest, StartsAndNotificationsOnTwoThreadsAnswerEveryStatusOnce) {
  // The media engine's task starts and stops while the board thread tells
  // the ends: every status is answered exactly once. Only warnings are kept
  // of the many lines.
  m_log.reset();
  m_log = std::make_unique<Testing::LogCapture>("quorvel.pstn.dialogic", WARN);
  // Has to follow the new capture, since the logger caches its level when the device is made.
  make(Kind::Csp);
  // Takes the place of RecordingStatus, which would write to the plain journal vector from both
  // threads; the total here is atomic.
  struct Counted : OpStatusCallback {
    explicit Counted(std::atomic<int>& answers) : m_answers(answers) {}
    // Checked when the device lets the status go, so it catches a status dropped without an answer
    // as well as one answered twice.
    ~Counted() override { EXPECT_EQ(m_answered, 1); }
    bool opSuccess() override { return note(); }
    bool opFailure() override { return note(); }
    bool note() {
      ++m_answered;
      ++m_answers;
      return true;
    }
    std::atomic<int>& m_answers;
    int m_answered = 0;
  };
  std::atomic<int> answers{0};
  std::atomic<bool> done{false};
  constexpr int kRounds = 2000;
  std::thread board([&] {
    while (!done) {
      // Most calls may find no stop pending. That is allowed for playback, while the same loop
      // over a record would log assertions.
      m_device->playbackStopped();
      // No record runs, so the digit reaches no sink; the call is there to compete for the device
      // with the starts and stops.
      m_device->dtmfDetected(1);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    // The previous round's stop may still be pending. Then this start answers it as failed;
    // otherwise the board thread has already answered it as a success. Either way it counts once.
    m_device->startPlayback(sink(), new Counted(answers));
    m_device->stopPlayback(new Counted(answers));
  }
  // The last stop is answered by a notification of the board thread.
  while (answers < 2 * kRounds) std::this_thread::yield();
  done = true;
  // The thread uses m_device and done by reference, so it has to end before either goes away.
  board.join();
  EXPECT_EQ(answers, 2 * kRounds);
}

}  // namespace
}  // namespace Quorvel
