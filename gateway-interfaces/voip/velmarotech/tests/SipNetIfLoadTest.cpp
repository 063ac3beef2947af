// Loading the plug-in through the plug-in factory, as the gateway does, and
// the media engine it loads in turn.
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <quorvel/CTBusTonePlayer>
#include <quorvel/CTBusTonePlayerFactory>
#include <quorvel/MediaFormat>
#include <quorvel/DynlibObjectFactory>
#include <quorvel/OAMGatewayNetIf>
#include <quorvel/RegistrationSingleton>

#include "KvSipGatewayNetIf.h"
#include "SipNetIfTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::Testing {
namespace {

// Takes the interface from load to destruction and checks the result, the log lines and the
// registered tone player factories. loadNetIf writes the properties to a file and lets the object
// factory open the library named there and call its LoadMethod; a null result means failure. Other
// tests build the interface or its wrapper directly and set a media engine before configure. The
// registration list is shared by the whole process, so a test that expects an entry to be
// withdrawn first ends its interface in an inner block.
DynLibObjPtr<OAMGatewayNetIf> loadNetIf(const TempDir& dir, const std::string& properties) {
  // The macro is joined to its neighbours as adjacent string literals, so the build has to define
  // it with quotes. The properties start after the newline, one key to a line.
  const std::string text = "quorvel.voip.netIfLibName = " QUORVEL_SIP_NETIF "\n" + properties;
  return DynlibObjectFactory<OAMGatewayNetIf>().createFromConfig("quorvel.voip.netIfLibName",
                                                                 SipStackTest::configFromFile(dir, text), "LoadMethod");
}

TEST(SipNetIfLoad, AMediaEngineThatCannotBeHadLeavesNoInterface) {
  struct Case {
    const char* properties;
    // Null where there is no library name to report; only the two lines common to all cases are
    // then expected.
    const char* error;
  };
  const Case cases[] = {
      {"", nullptr},
      {"quorvel.sip.mediaLibName = /nonexistent/libnothing.so\n",
       "Failed to load SIP Media Engine from library /nonexistent/libnothing.so"},
      {"quorvel.sip.mediaLibName = " QUORVEL_NO_LOAD_METHOD "\n",
       "Failed to get SIP Media Engine from library " QUORVEL_NO_LOAD_METHOD},
      // Its LoadMethod fails without its own parameter.
      {"quorvel.sip.mediaLibName = " QUORVEL_FAILING_MEDIA "\n",
       "Failed to get SIP Media Engine from library " QUORVEL_FAILING_MEDIA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    TempDir dir;
    // Made anew for each case, so a line logged by an earlier case cannot satisfy a later one.
    LogCapture log("quorvel", WARN);
    // The factory answers the plug-in's null interface with its own error.
    EXPECT_TRUE(loadNetIf(dir, c.properties).isNull());
    // Up to three lines tell of one failure: the interface's own, the reason from the media
    // library where the case has one, and the factory's about LoadMethod.
    EXPECT_TRUE(log.contains(ERROR, "failed to configure sip network interface"));
    if (c.error != nullptr) EXPECT_TRUE(log.contains(ERROR, c.error));
    EXPECT_TRUE(log.contains(ERROR, "Error calling creation method \"LoadMethod\""));
  }
}

TEST(SipNetIfLoad, AnUnsetMediaLibraryIsReportedAsAnUndefinedParameter) {
  TempDir dir;
  LogCapture log("quorvel", WARN);
  EXPECT_TRUE(loadNetIf(dir, "").isNull());
  bool named = false;
  // Once a message has named the key, named stays true and the remaining messages are not
  // searched.
  for (const std::string& message : log.messages()) named = named || message.find("quorvel.sip.mediaLibName") != std::string::npos;
  EXPECT_TRUE(named);
}

// Both libraries go through the same steps and only the registration list tells them apart: no
// entry for the plain stub, one for the tone-playing stub, and none for either after the inner
// block.
TEST(SipNetIfLoad, OnlyAToneplayingEngineIsPublishedAndOnlyWhileTheInterfaceLives) {
  struct Case {
    const char* library;
    bool published;
  };
  for (const Case& c : {Case{QUORVEL_STUB_SIP_MEDIA, false}, Case{QUORVEL_STUB_SIP_MEDIA_TONEPLAYER, true}}) {
    SCOPED_TRACE(c.library);
    TempDir dir;
    {
      // library is a pointer known only at run time, so the text is built with std::string and not
      // by joining literals.
      DynLibObjPtr<OAMGatewayNetIf> netIf = loadNetIf(dir, std::string("quorvel.sip.mediaLibName = ") + c.library + "\n");
      ASSERT_FALSE(netIf.isNull());
      // Loading configures the interface but does not start it.
      EXPECT_EQ(Task::STOPPED_STATE, netIf->getTaskState());
      EXPECT_STREQ(KvVoipGatewayNetIf::TASK_NAME, netIf->getTaskName());
      // Declared after netIf, so these handles are let go before the interface ends.
      const auto players = RegistrationSingleton::getInstances(CTBusTonePlayerFactory::szREGISTRATION_NAME);
      ASSERT_EQ(c.published ? 1U : 0U, players.size());
      if (c.published) {
        // The list holds general handles; this one is narrowed to the factory type and has to be
        // checked for null before the call through it.
        const TSHandle<CTBusTonePlayerFactory> factory(players.front());
        ASSERT_FALSE(factory.isNull());
        EXPECT_STREQ("Stub SIP Media", factory->getTonePlayerProviderName());
      }
    }
    EXPECT_TRUE(RegistrationSingleton::getInstances(CTBusTonePlayerFactory::szREGISTRATION_NAME).empty());
  }
}

// The PSTN side publishes its own factory under the same name; the SIP
// interface's end must withdraw only the one it published.
TEST(SipNetIfLoad, ItsEndLeavesAnotherSidesToneplayerFactoryInPlace) {
  // A plain Object will do, since the entry is only compared by address here and not used as a
  // factory.
  const TSHandle<Object> other(new Object);
  ASSERT_TRUE(RegistrationSingleton::registerInstance(CTBusTonePlayerFactory::szREGISTRATION_NAME, other));
  {
    TempDir dir;
    DynLibObjPtr<OAMGatewayNetIf> netIf =
        loadNetIf(dir, std::string("quorvel.sip.mediaLibName = ") + QUORVEL_STUB_SIP_MEDIA_TONEPLAYER + "\n");
    ASSERT_FALSE(netIf.isNull());
    // The entry made above and the interface's own.
    EXPECT_EQ(2U, RegistrationSingleton::getInstances(CTBusTonePlayerFactory::szREGISTRATION_NAME).size());
  }
  const auto left = RegistrationSingleton::getInstances(CTBusTonePlayerFactory::szREGISTRATION_NAME);
  ASSERT_EQ(1U, left.size());
  EXPECT_EQ(other.get(), left.front().get());
  // The list outlives the test: an entry left here would make a later test that expects one
  // factory find two.
  RegistrationSingleton::deregister(CTBusTonePlayerFactory::szREGISTRATION_NAME, other);
}

// A tone-playing engine whose players tell whether their engine was still
// there at each use and at their end.
struct EngineLife {
  // Set by the engine's destructor and read by its players. Both sides hold EngineLife through a
  // shared pointer, so the flag can still be read after the engine is gone.
  std::atomic<bool> engineDeleted{false};
  // Stays false if the engine went first, and also as long as no player has ended.
  std::atomic<bool> playerEndedBeforeEngine{false};
};

class LifeCheckingPlayer : public CTBusTonePlayer {
public:
  explicit LifeCheckingPlayer(std::shared_ptr<EngineLife> life) : m_life(std::move(life)) {}
  // The body runs before m_life is released, so both flags are still there. With engineDeleted
  // false it stores true.
  ~LifeCheckingPlayer() override { m_life->playerEndedBeforeEngine = !m_life->engineDeleted; }
  // The 7 is only a mark for the test to recognise; the return value tells whether the engine was
  // alive at the call.
  bool getCTBusTimeslot(unsigned long& timeslot) override {
    timeslot = 7;
    return !m_life->engineDeleted;
  }
  bool startPlayingTone(int, const Media::Format&) override { return !m_life->engineDeleted; }
  // stopped is set whatever the engine's state, so a caller has to look at the return value to
  // learn that the engine is gone.
  bool stopPlayingTone(bool& stopped) override {
    stopped = true;
    return !m_life->engineDeleted;
  }

private:
  std::shared_ptr<EngineLife> m_life;
};

// Joins the two roles the test needs: the interface takes it as its media engine and publishes its
// factory side.
class TonePlayingEngine : public RecordingMediaEngine, public CTBusTonePlayerFactory {
public:
  explicit TonePlayingEngine(std::shared_ptr<EngineLife> life) : m_life(std::move(life)) {}
  ~TonePlayingEngine() override { m_life->engineDeleted = true; }
  // The caller owns the new player. The player shares only the flags and has no reference to this
  // engine, so it cannot keep the engine alive by itself; something between the engine and the
  // caller has to do that.
  CTBusTonePlayer* getCTBusTonePlayer(const char*, const Object&) override { return new LifeCheckingPlayer(m_life); }
  const char* getTonePlayerProviderName() override { return "life checking"; }

private:
  std::shared_ptr<EngineLife> m_life;
};

// Gives getCTBusTonePlayer an owner to refer to; TonePlayingEngine ignores it.
class PlayerOwner : public Object {};

TEST(SipNetIfLoad, ATonePlayerKeepsItsEngineUntilThePlayerGoes) {
  TempDir dir;
  auto life = std::make_shared<EngineLife>();
  PlayerOwner owner;
  // Declared outside the block so that it outlives the interface, and after owner and life so that
  // it ends before them.
  std::unique_ptr<CTBusTonePlayer> player;
  {
    KvVoipGatewayNetIf netIf;
    // The engine is made here and not loaded, so the library part of the pointer is left empty.
    ASSERT_TRUE(netIf.setMediaEngine(
        DynLibObjPtr<MediaEngine>(new TonePlayingEngine(life), DynLibObjPtr<MediaEngine>::DllPtr())));
    ASSERT_TRUE(netIf.configure(SipStackTest::configFromFile(dir, "")));
    const auto factories = RegistrationSingleton::getInstances(CTBusTonePlayerFactory::szREGISTRATION_NAME);
    ASSERT_EQ(factories.size(), 1U);
    // Both the list and this handle end with the block; after it the player is the only thing the
    // test holds that can keep the engine.
    const TSHandle<CTBusTonePlayerFactory> factory(factories.front());
    ASSERT_FALSE(factory.isNull());
    player.reset(factory->getCTBusTonePlayer("call-1", owner));
    ASSERT_TRUE(player);
  }
  // The interface and its registration are gone; the player's engine is not.
  EXPECT_TRUE(RegistrationSingleton::getInstances(CTBusTonePlayerFactory::szREGISTRATION_NAME).empty());
  EXPECT_FALSE(life->engineDeleted);
  unsigned long timeslot = 0;
  EXPECT_TRUE(player->getCTBusTimeslot(timeslot));
  EXPECT_EQ(timeslot, 7UL);
  EXPECT_TRUE(player->startPlayingTone(5, Media::Format(Media::Format::pcmu, 8000, 1)));
  bool stopped = false;
  EXPECT_TRUE(player->stopPlayingTone(stopped));
  EXPECT_TRUE(stopped);
  // The two flags together give the order: the player's destructor still saw the engine, and the
  // engine was deleted once nothing held it any more.
  player.reset();
  EXPECT_TRUE(life->playerEndedBeforeEngine);
  EXPECT_TRUE(life->engineDeleted);
}

// Unlike a media library that cannot be loaded, a registration file that cannot be found does not
// make the load fail.
TEST(SipNetIfLoad, AMissingClientRegistrationFileStillGivesAWorkingInterface) {
  TempDir dir;
  EXPECT_FALSE(loadNetIf(dir, "quorvel.sip.mediaLibName = " QUORVEL_STUB_SIP_MEDIA "\n"
                              "quorvel.sip.clientRegistration.configFile = /nonexistent/registrations.xml\n")
                   .isNull());
}

TEST(SipNetIfLoad, AMediaEngineSetBeforeConfigureIsNotLoadedAgain) {
  TempDir dir;
  KvVoipGatewayNetIf netIf;
  // Kept only to compare addresses later; the DynLibObjPtr takes the engine over.
  auto* engine = new RecordingMediaEngine;
  ASSERT_TRUE(netIf.setMediaEngine(DynLibObjPtr<MediaEngine>(engine, DynLibObjPtr<MediaEngine>::DllPtr())));
  LogCapture log("quorvel", INFO);
  // No library is named: none is needed.
  ASSERT_TRUE(netIf.configure(SipStackTest::configFromFile(dir, "")));
  // The same address shows that configure kept the engine and did not replace it.
  EXPECT_EQ(engine, netIf.getMediaEngine().get());
  EXPECT_TRUE(log.messages(ERROR).empty());
}

// The texts are compared whole, so a line break or space added between two sentences would fail
// the test. Without any configuration there is one call task, which is why index 0 is valid below.
TEST(SipNetIfLoad, AnIdleInterfaceAndItsCallThreadWriteTheirCountsOnOneLine) {
  KvVoipGatewayNetIf netIf;
  std::ostringstream text;
  netIf.write(text);
  EXPECT_EQ("There are a total of 0 active VOIP IN state machines, and 0 active VOIP OUT state machines on 1 call "
            "thread(s). Of these, 0 are out-of-service.",
            text.str());
  std::ostringstream calls;
  netIf.getCallTask(0).write(calls);
  EXPECT_EQ("There are a total of 0 active VOIP IN state machines, and 0 active VOIP OUT state machines. Of these, 0 "
            "are out-of-service.In voip state machines:Out voip state machines:",
            calls.str());
}

// The exported wrapper: it makes its interface, hands every operation to it
// and deletes it with itself.
TEST(SipNetIfLoad, TheWrapperOwnsOneInterfaceAndForwardsToIt) {
  TempDir dir;
  // Outlives the block below, so the lines written by the destructors are captured too.
  LogCapture log("quorvel.voip.KvVoipGatewayNetIf", TRACE);
  {
    KvSipGatewayNetIf wrapper;
    auto* engine = new RecordingMediaEngine;
    // Set before configure: no library is named and none is loaded.
    ASSERT_TRUE(wrapper.setMediaEngine(DynLibObjPtr<MediaEngine>(engine, DynLibObjPtr<MediaEngine>::DllPtr())));
    ASSERT_TRUE(wrapper.configure(SipStackTest::configFromFile(dir, "")));
    EXPECT_TRUE(log.messages(ERROR).empty());
    EXPECT_STREQ(KvVoipGatewayNetIf::TASK_NAME, wrapper.getTaskName());
    EXPECT_EQ(Task::STOPPED_STATE, wrapper.getTaskState());
    RecordingCallEngine callEngine;
    wrapper.setCallEngine(&callEngine);
    // The outbound leg reaches the interface through its proxy.
    std::vector<ConnectionFailureEnum> rejections;
    // The caller owns the leg. It is declared last in the block and so ends before the call engine
    // and the wrapper.
    const std::unique_ptr<OutCallLeg> leg(wrapper.getOutCallLeg(new RecordingCallOut(rejections), "call-w"));
    ASSERT_NE(nullptr, leg);
    EXPECT_STREQ("SIP OUT", leg->getEngineName());
  }
  const auto traced = [&](const std::string& text) {
    for (const std::string& message : log.messages(TRACE)) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(traced("KvSipGatewayNetIf ctor"));
  EXPECT_TRUE(traced("KvSipGatewayNetIf dtor"));
  // Written by the inner interface's destructor; without this line the wrapper would have left its
  // interface behind.
  EXPECT_TRUE(traced("KvVoipGatewayNetIf::~KvVoipGatewayNetIf"));
  // The wrapper's interface is gone: the one interface a process may have
  // can be made again.
  LogCapture again("quorvel", WARN);
  KvVoipGatewayNetIf netIf;
  EXPECT_TRUE(again.messages(ERROR).empty());
}

}  // namespace
}  // namespace Quorvel::Testing
