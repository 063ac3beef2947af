// The board runnable: its fixed sequence and close-down after each failed
// step, the loading of the media engine, and the test board running on it.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/MediaEngineImplNoT>
#include <quorvel/ToneDetectorFactory>
#include <quorvel/TrieConfiguration>

#include "PSTNBoardRunnable.h"
#include "PSTNNetIfFixture.h"

namespace Quorvel::Testing {
namespace {

// The conversion wraps -1 to the largest unsigned long, the value the tests expect from run() when
// a step fails; a run that ends normally gives 0.
constexpr unsigned long kRunnableFailed = static_cast<unsigned long>(-1);

// A network interface that is never started: it records the board events
// it is handed, in the runnable's journal.
class JournalNetIf : public TestBoardNetIf {
public:
  // The journal is held by reference and must outlive this object. The fixture shares one journal
  // between the interface and the runnable, so board events and step names land in a single
  // ordered list.
  JournalNetIf(const TSHandle<ROConfiguration>& config, std::vector<std::string>& journal)
      : TestBoardNetIf(config), m_journal(journal) {}
  // The event is noted and goes no further: the base class does not see it, and the answer is true
  // whatever its type.
  bool processBoardEvent(const PSTNEvent& event) override {
    m_journal.push_back(std::string("event ") + PSTNEvent::getEventTypeString(event.getType()));
    return true;
  }

private:
  std::vector<std::string>& m_journal;
};

// The board's factories, for the PSTN media engine.
class JournalBoardFactory : public MediaDeviceFactory, public ToneDetectorFactory {
public:
  // These answers hand out nothing and leave the handle arguments untouched. The tests look at
  // whether the factory is requested and who holds it, not at devices made by it.
  bool isDeviceTypeSupported(std::int32_t, const ROConfiguration&) override { return false; }
  int acquireDevice(std::int32_t, const ROConfiguration&, DeviceHandle&) override { return 1; }
  int acquireToneDetectorForMedia(const ROConfiguration&, const ToneTypeSet&, ToneDetectorHandle&) override {
    return TONE_DETECTOR_ERROR;
  }
};

// Each step notes its name; the one named in `failing` answers false. The
// media step is the real one unless `stubMedia` is set.
class JournalRunnable : public PSTNBoardRunnable, public JRunnable::RunningObserver {
public:
  JournalRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config,
                  std::vector<std::string>& journal, std::shared_ptr<BoardScript> script)
      : PSTNBoardRunnable("Journal Board", netIf, config), m_journal(journal), m_pScript(std::move(script)) {
    // The runnable observes itself, so RUNNING and STOPPING enter the journal in their true place
    // among the steps.
    setRunningObserver(this);
  }

  // Read by step() alone. Naming waitAndProcessBoardEvent or one of the close methods changes
  // nothing, and initializeMedia can be failed this way only with stubMedia set.
  std::string failing;
  bool stubMedia = false;
  // The number of loop passes, counted down by waitAndProcessBoardEvent. It should be at least 1:
  // from 0 the first call still answers false, but the unsigned counter wraps to its largest
  // value.
  unsigned eventsBeforeEnd = 2;
  PSTNGatewayNetIfImpl::TaskChannelPtr channel;   // the one line made
  MediaDeviceFactoryPtr factory{new JournalBoardFactory};

  void runnableRunning() override { m_journal.push_back("RUNNING"); }
  void runnableStopping() override { m_journal.push_back("STOPPING"); }

protected:
  // The name is noted before the answer is worked out, so a step that fails is in the journal too.
  bool step(const char* name) {
    m_journal.push_back(name);
    return failing != name;
  }
  bool initializeBoardLibrary(const TSHandle<ROConfiguration>&) override { return step("initializeBoardLibrary"); }
  bool initializeBoards(const TSHandle<ROConfiguration>&) override { return step("initializeBoards"); }
  bool initializeMedia(const TSHandle<ROConfiguration>& config) override {
    if (stubMedia) return step("initializeMedia");
    m_journal.push_back("initializeMedia");
    // The base class does the real loading, after the name is noted; a request for the device
    // factory made during it therefore follows initializeMedia in the journal.
    return PSTNBoardRunnable::initializeMedia(config);
  }
  bool getMediaDeviceFactory(MediaDeviceFactoryPtr& out) override {
    // The handle is filled in even when the step then answers false, so a test that wants no
    // factory at all must also clear the factory member.
    out = factory;
    return step("getMediaDeviceFactory");
  }
  // Builds one group with a single line. The group is added to the container before step()
  // answers, so a failure named here comes with the line already made and held by the container.
  bool initializeBoardChannels(const TSHandle<ROConfiguration>&, ChannelContainer* channels) override {
    auto group = PSTNChannelContainer<PSTNTaskChannel>::GroupPtr(
        new PSTNChannelGroupImpl<PSTNTaskChannel, PSTNChannel::AscendingLinearComparator>("group1", PSTNChannel::BIDIR));
    // The member keeps a second reference to the line, which lets a test ask after the run whether
    // anyone else still holds it.
    channel = PSTNGatewayNetIfImpl::TaskChannelPtr(new ScriptedChannel(
        getNetIf(), PSTNTaskChannel::BoardChannelPtr(new TestBoardChannel("B1C1", 0)), m_pScript));
    group->addChannel(channel);
    channels->addGroup(group);
    return step("initializeBoardChannels");
  }
  bool enableChannelEvents() override { return step("enableChannelEvents"); }
  bool waitAndProcessBoardEvent(PSTNGatewayNetIfImpl&, const TSHandle<ROConfiguration>&) override {
    m_journal.push_back("waitAndProcessBoardEvent");
    // The old value is compared, then lowered. Starting from 2, the first call sees 2 and answers
    // true, the second sees 1 and answers false, which gives two journal entries.
    return eventsBeforeEnd-- > 1;
  }
  void closeBoardChannels() override { m_journal.push_back("closeBoardChannels"); }
  void closeMedia() override {
    m_journal.push_back("closeMedia");
    // The real close-down has to run as well, because initializeMedia may have loaded and started
    // a real engine.
    PSTNBoardRunnable::closeMedia();
  }
  void closeBoard() override { m_journal.push_back("closeBoard"); }
  void closeBoardLibrary() override { m_journal.push_back("closeBoardLibrary"); }

private:
  std::vector<std::string>& m_journal;
  std::shared_ptr<BoardScript> m_pScript;
};

// The tail expected of every journalled run, whether it succeeded or failed. It mixes three
// sources: STOPPING from the observer, the two events from the network interface, and the close
// methods of the runnable.
const std::vector<std::string> kCloseDown = {"STOPPING",   "event eBOARD_STOPPING", "closeBoardChannels",
                                             "closeMedia", "closeBoard",            "closeBoardLibrary",
                                             "event eBOARD_STOPPED"};

// The first list is taken by value, so the caller's own list stays as it was while the second is
// appended to the copy.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class BoardRunnable : public ::testing::Test {
protected:
  // The body runs after all members are set up, so the handle already holds config here. A null
  // mediaLib leaves the parameter unset.
  explicit BoardRunnable(const char* mediaLib = QUORVEL_PSTN_DUMMY_MEDIA_LIB) : config(new TrieConfiguration) {
    if (mediaLib != nullptr) config->setStringParameter("quorvel.pstn.mediaLibName", mediaLib);
    // The interface gets a configuration of its own; the media library name is set only in the one
    // given to the runnable.
    netIf = std::make_unique<JournalNetIf>(TSHandle<ROConfiguration>(new TrieConfiguration), journal);
    runnable = std::make_unique<JournalRunnable>(*netIf, handle, journal, std::make_shared<BoardScript>());
  }

  // Member order matters from here on. The capture comes first, so it is in place before anything
  // else is built; destruction goes the other way, runnable before interface before journal, so no
  // reference is left dangling.
  LogCapture logs{"quorvel", DEBUG};
  // A writable view of the object that handle owns: do not delete it. Tests change the library
  // name through it after the runnable is built, which works because the name is read during
  // run().
  TrieConfiguration* config;
  TSHandle<ROConfiguration> handle{config};
  std::vector<std::string> journal;
  std::unique_ptr<JournalNetIf> netIf;
  std::unique_ptr<JournalRunnable> runnable;
};

TEST_F(BoardRunnable, ANormalRunOpensLoopsAndClosesInOrder) {
  EXPECT_EQ(runnable->run(), 0u);
  // The whole journal is compared, so an extra, missing or misplaced entry fails the test. The two
  // waits come from the default of eventsBeforeEnd.
  EXPECT_EQ(journal, joined({"initializeBoardLibrary", "initializeBoards", "initializeMedia",
                             "initializeBoardChannels", "enableChannelEvents", "RUNNING", "waitAndProcessBoardEvent",
                             "waitAndProcessBoardEvent"},
                            kCloseDown));
  EXPECT_TRUE(logs.messages(ERROR).empty());
  EXPECT_EQ(runnable->getTaskState(), Task::STOPPED_STATE);
}

TEST_F(BoardRunnable, ATerminationBeforeTheLoopEndsItAtOnce) {
  // Terminating before run() does not skip the opening steps: they all take place and RUNNING is
  // reported, but the loop is not entered and the result is still 0.
  runnable->terminate();
  EXPECT_EQ(runnable->run(), 0u);
  EXPECT_EQ(journal, joined({"initializeBoardLibrary", "initializeBoards", "initializeMedia",
                             "initializeBoardChannels", "enableChannelEvents", "RUNNING"},
                            kCloseDown));
}

TEST_F(BoardRunnable, EachFailedStepSkipsToTheWholeCloseDown) {
  struct Case {
    const char* step;
    const char* error;
  };
  const Case cases[] = {{"initializeBoardLibrary", "failed to initialize telephony board library"},
                        {"initializeBoards", "failed to initialize telephony board"},
                        {"initializeMedia", "failed to initialize telephony media"},
                        {"initializeBoardChannels", "failed to create telephony board channels"},
                        {"enableChannelEvents", "failed to enable telephony events"}};
  const std::vector<std::string> steps = {"initializeBoardLibrary", "initializeBoards", "initializeMedia",
                                          "initializeBoardChannels", "enableChannelEvents"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Both records are compared whole below, so leftovers of the previous case would make this one
    // fail.
    journal.clear();
    logs.clear();
    runnable = std::make_unique<JournalRunnable>(*netIf, handle, journal, std::make_shared<BoardScript>());
    runnable->failing = c.step;
    // With the stub, the media step can be failed by name, and no engine adds entries or messages
    // of its own.
    runnable->stubMedia = true;
    EXPECT_EQ(runnable->run(), kRunnableFailed) << c.step;
    // The steps up to and including the failed one. For i = 2 these are the first three, ending
    // with initializeMedia; RUNNING must not appear, though the close-down still begins with
    // STOPPING.
    const std::vector<std::string> done(steps.begin(), steps.begin() + static_cast<long>(i) + 1);
    EXPECT_EQ(journal, joined(done, kCloseDown)) << c.step;
    EXPECT_EQ(logs.messages(ERROR), std::vector<std::string>{c.error}) << c.step;
    // Set only when initializeBoardChannels was reached, so the first three cases skip this. When
    // that step itself fails the test's reference must be the last one; when enableChannelEvents
    // fails it must not be.
    if (runnable->channel) {
      // Before the hand-over the container, and so the line, went with the
      // run; after it, the network interface holds them.
      EXPECT_EQ(runnable->channel.unique(), std::string(c.step) == "initializeBoardChannels") << c.step;
    }
  }
}

TEST_F(BoardRunnable, TheDummyEngineIsStartedWithoutFactoriesAndStoppedAtTheEnd) {
  EXPECT_EQ(runnable->run(), 0u);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "getMediaDeviceFactory"), 0);
  EXPECT_TRUE(logs.contains(INFO, std::string("Loaded PSTN Media Engine from quorvel.pstn.mediaLibName parameter "
                                              "value = ") + QUORVEL_PSTN_DUMMY_MEDIA_LIB));
  EXPECT_FALSE(logs.contains(DEBUG, "PSTN media engine instantiated"));
  // The engine handle remains with the runnable after the run, although the engine's task has
  // stopped.
  ASSERT_FALSE(runnable->getMediaEngine().isNull());
  EXPECT_EQ(MediaEngineImplNoT::getTaskHandle()->getTaskState(), Task::STOPPED_STATE);
  EXPECT_TRUE(logs.failedAssertions().empty());
}

TEST_F(BoardRunnable, ThePSTNEngineGetsTheBoardsFactories) {
  config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_MEDIA_LIB);
  EXPECT_EQ(runnable->run(), 0u);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "getMediaDeviceFactory"), 1);
  EXPECT_TRUE(logs.contains(DEBUG, "PSTN media engine instantiated"));
  // The engine holds the factory, directly and as tone detectors, until
  // the runnable lets it go.
  EXPECT_FALSE(runnable->factory.unique());
  EXPECT_TRUE(logs.failedAssertions().empty());
  EXPECT_EQ(MediaEngineImplNoT::getTaskHandle()->getTaskState(), Task::STOPPED_STATE);
  // A copy that outlives the runnable. Once the runnable is gone this must be the sole reference,
  // which shows that the engine gave up its own.
  const auto factory = runnable->factory;
  runnable.reset();
  EXPECT_TRUE(factory.unique());
}

TEST_F(BoardRunnable, ABoardWithoutDeviceFactoryIsReportedAndTheEngineStillStarts) {
  config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_MEDIA_LIB);
  runnable->failing = "getMediaDeviceFactory";
  // The step answers false and hands over a null factory as well. This ends in a failed assertion
  // in the log, not in a failed run, so the result is still 0.
  runnable->factory = JournalRunnable::MediaDeviceFactoryPtr();
  EXPECT_EQ(runnable->run(), 0u);
  const auto assertions = logs.failedAssertions();
  // Guards the indexing that follows; only the first assertion is checked, so later ones are
  // allowed.
  ASSERT_FALSE(assertions.empty());
  EXPECT_EQ(assertions[0], "Assertion failed (getMediaDeviceFactory(pFactory)) file=PSTNBoardRunnable.cpp");
}

TEST_F(BoardRunnable, MediaLibraryFailures) {
  struct Case {
    const char* library;   // null: the parameter unset
    std::vector<std::string> errors;
  };
  const std::string noLoadMethod = QUORVEL_NO_LOADMETHOD_LIB;
  const Case cases[] = {
      {nullptr,
       {"Quorvel parameter quorvel.pstn.mediaLibName (STRING) must be defined", "failed to initialize telephony media"}},
      {QUORVEL_NO_LOADMETHOD_LIB,
       {"Creation method \"LoadMethod\" not found", "failed to load PSTN Media Engine from library " + noLoadMethod,
        "failed to initialize telephony media"}}};
  for (const Case& c : cases) {
    const std::string name = c.library != nullptr ? c.library : "(unset)";
    // The fixture has already set the parameter in its own configuration, so the unset case needs
    // a fresh one. The handle built below takes it over.
    auto* caseConfig = new TrieConfiguration;
    if (c.library != nullptr) caseConfig->setStringParameter("quorvel.pstn.mediaLibName", c.library);
    journal.clear();
    logs.clear();
    runnable = std::make_unique<JournalRunnable>(*netIf, TSHandle<ROConfiguration>(caseConfig), journal,
                                                 std::make_shared<BoardScript>());
    EXPECT_EQ(runnable->run(), kRunnableFailed) << name;
    // The list is exact and ordered: the cause comes first, and the general message of the failed
    // media step comes last.
    EXPECT_EQ(logs.messages(ERROR), c.errors) << name;
    EXPECT_EQ(journal, joined({"initializeBoardLibrary", "initializeBoards", "initializeMedia"}, kCloseDown)) << name;
  }
  // A library that does not open: the loader's text, then the runnable's.
  journal.clear();
  logs.clear();
  config->setStringParameter("quorvel.pstn.mediaLibName", "/nonexistent/libnothing.so");
  runnable = std::make_unique<JournalRunnable>(*netIf, handle, journal, std::make_shared<BoardScript>());
  EXPECT_EQ(runnable->run(), kRunnableFailed);
  const auto errors = logs.messages(ERROR);
  // The first message is the loader's and is left unchecked; the count must hold before the second
  // is indexed.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[1], "failed to load PSTN Media Engine from library /nonexistent/libnothing.so");
}

TEST_F(BoardRunnable, AnEngineIsReportedMissingBeforeTheMediaStep) {
  // Asking too early gives a null handle and a logged assertion; the call still returns.
  EXPECT_TRUE(runnable->getMediaEngine().isNull());
  EXPECT_EQ(logs.failedAssertions(),
            std::vector<std::string>{"Assertion failed (! m_pMediaEngine.isNull()) file=PSTNBoardRunnable.cpp"});
}

using BoardRunnableWithNetIf = PSTNNetIfFixture;

TEST_F(BoardRunnableWithNetIf, TheTestBoardRunsOnTheDummyMediaEngine) {
  startRunning();
  EXPECT_TRUE(logs.contains(INFO, std::string("Loaded PSTN Media Engine from quorvel.pstn.mediaLibName parameter "
                                              "value = ") + QUORVEL_PSTN_DUMMY_MEDIA_LIB));
  postAndWait(new PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_ALARMED, "B2C2"));
  // The checks below describe a finished run, so the test gives up here if the stop does not
  // complete.
  ASSERT_TRUE(stopAndWait());
  EXPECT_TRUE(script->boardStopped());
  EXPECT_TRUE(logs.messages(ERROR).empty());
  EXPECT_TRUE(logs.failedAssertions().empty());
}

// A slow task fills its queue: the board thread's events go past the mark
// (waiting, it would read nothing more from the board), and each one is
// processed once the task makes room.
TEST_F(BoardRunnableWithNetIf, BoardEventsGoPastAFullTaskQueue) {
  startRunning();
  // Outlives the task's run of it.
  Blocker blocker(*netIf);
  while (!netIf->getActivationQueue().queue()->is_full()) netIf->enqueue(newMO([] {}), "filler");
  // Kept on the stack for its text, while the script is given a separate heap copy. It is posted
  // behind the 20 bulk events.
  const PSTNChannelEvent last(PSTNEvent::eBOARD_CHANNEL_ALARMED, "B2C2");
  std::ostringstream lastText;
  lastText << last;
  script->postBulk(20);
  script->post(new PSTNChannelEvent(last));
  // The warning must be awaited while the task is still held up. Released earlier, the task could
  // drain the queue before the board's events pass the mark.
  EXPECT_TRUE(logs.waitForCount(WARN, "task queue is past its high_watermark", 1, kWaitBound));
  blocker.release();
  EXPECT_TRUE(probe("B2C2").waitFor(lastText.str()));
  ASSERT_TRUE(stopAndWait());
  EXPECT_TRUE(logs.messages(ERROR).empty());
}

}  // namespace
}  // namespace Quorvel::Testing
