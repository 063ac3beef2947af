// The dummy media engine, as its plug-in gives it: endpoints that answer
// every request at once with success.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/DynlibObjectFactory>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/TrieConfiguration>
#include <quorvel-testing/CapturingAppender.h>

#include "PSTNDummyMediaEngine.h"

namespace Quorvel::Testing {
namespace {

// What an endpoint told its user, one line per report.
class DummyEndpointJournal : public MediaEngineEndpointCallback {
public:
  // The lines are held by reference so that the test can read them while the endpoint owns the
  // reports' receiver. The vector must outlive the journal.
  explicit DummyEndpointJournal(std::vector<std::string>& lines) : m_lines(lines) {}

  bool setCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity*) override {
    return note("setCapacity", direction);
  }
  bool getCapacityFailure(MediaEndpoint::Direction direction) override { return note("getCapacityFailure", direction); }
  bool configureStatus(MediaEndpoint::Direction direction, EptOpStatus status) override {
    return note(std::string("configure ") + getOpStatusString(status), direction);
  }
  bool startStatus(MediaEndpoint::Direction direction, EptOpStatus status) override {
    return note(std::string("start ") + getOpStatusString(status), direction);
  }
  bool stopStatus(MediaEndpoint::Direction direction, EptOpStatus status) override {
    return note(std::string("stop ") + getOpStatusString(status), direction);
  }
  bool notifyEvent(MediaNotificationEvent*) override { return note("notifyEvent", MediaEndpoint::UNDEF_DIRECTION); }
  bool sendPeerData(MediaEndpoint::Direction direction, MediaPeerData* peerData) override {
    // The callback takes over the peer data, so it is freed here whatever its type turns out to
    // be.
    const std::unique_ptr<MediaPeerData> owned(peerData);
    // Tells the dummy's own peer data from any other kind; a null pointer would be noted as other
    // too.
    return note(dynamic_cast<DummyPeerData*>(peerData) != nullptr ? "peer data" : "other peer data", direction);
  }

private:
  bool note(const std::string& what, MediaEndpoint::Direction direction) {
    // Any direction but RX is written as tx, the undefined one of notifyEvent included.
    m_lines.push_back(what + (direction == MediaEndpoint::RX_DIRECTION ? " rx" : " tx"));
    return true;
  }

  std::vector<std::string>& m_lines;
};

class DummyMediaEngine : public ::testing::Test {
protected:
  void SetUp() override {
    auto* config = new TrieConfiguration;
    config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_DUMMY_MEDIA_LIB);
    // The engine is created through the library named in the configuration, as a gateway would
    // load it, so a broken entry point fails the set-up and not just a later check.
    engine = DynlibObjectFactory<MediaEngine>().createFromConfig("quorvel.pstn.mediaLibName",
                                                                 TSHandle<ROConfiguration>(config), "LoadMethod");
    ASSERT_FALSE(engine.isNull());
    dummy = dynamic_cast<PSTNDummyMediaEngine*>(engine.get());
    ASSERT_NE(dummy, nullptr);
    // The endpoint is asked of the concrete engine and its journal writes into `lines`, so each
    // report can be checked in the order it was made.
    endpoint.reset(dummy->newEngineEndpoint("call-1", 0, new DummyEndpointJournal(lines), nullptr, "ept-1"));
    ASSERT_NE(endpoint, nullptr);
  }

  LogCapture logs{"quorvel", DEBUG};
  // The order of these members matters, as they are destroyed in reverse: the endpoint goes before
  // the lines its journal writes to and before the engine, whose library holds the endpoint's
  // code.
  DynLibObjPtr<MediaEngine> engine;
  PSTNDummyMediaEngine* dummy = nullptr;
  std::vector<std::string> lines;
  std::unique_ptr<MediaEngineEndpointNoT> endpoint;
};

// The requests come in an order a real endpoint might refuse: a stop before any start, a start
// before the configuration, and two starts in a row.
TEST_F(DummyMediaEngine, EveryRequestSucceedsAtOnceInAnyOrder) {
  using D = MediaEndpoint::Direction;
  EXPECT_EQ(std::string(endpoint->getEptId()), "ept-1");
  EXPECT_TRUE(endpoint->stop(D::TX_DIRECTION));
  EXPECT_TRUE(endpoint->start(D::RX_DIRECTION));
  EXPECT_TRUE(endpoint->configure(D::RX_DIRECTION, new MediaEndpointConfig));
  // A null configuration is accepted like a real one.
  EXPECT_TRUE(endpoint->configure(D::TX_DIRECTION, nullptr));
  EXPECT_TRUE(endpoint->start(D::TX_DIRECTION));
  EXPECT_TRUE(endpoint->start(D::TX_DIRECTION));
  EXPECT_TRUE(endpoint->stop(D::RX_DIRECTION));
  // The seven requests give nine lines, since a configure first sends peer data and then its
  // status. The reports are complete as soon as the requests return, without any waiting.
  EXPECT_EQ(lines, (std::vector<std::string>{"stop EPT_OP_OK tx", "start EPT_OP_OK rx", "peer data rx",
                                             "configure EPT_OP_OK rx", "peer data tx", "configure EPT_OP_OK tx",
                                             "start EPT_OP_OK tx", "start EPT_OP_OK tx", "stop EPT_OP_OK rx"}));
  EXPECT_TRUE(logs.failedAssertions().empty());
}

TEST_F(DummyMediaEngine, CapacityIsNotOfferedAndPeerDataIsIgnored) {
  // The refusal is told by the return value and a failed assertion in the log; neither capacity
  // callback is called.
  EXPECT_FALSE(endpoint->getCapacity(MediaEndpoint::RX_DIRECTION));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(logs.failedAssertions(),
            std::vector<std::string>{"Assertion failed (Not implemented : PSTNDummyMediaEngine::EndpointgetCapacity) "
                                     "file=PSTNDummyMediaEngine.cpp"});
  // Accepted with true, but nothing reaches the journal.
  EXPECT_TRUE(dummy->sendPeerData(*endpoint, MediaEndpoint::TX_DIRECTION, DummyPeerData()));
  EXPECT_TRUE(lines.empty());
}

TEST_F(DummyMediaEngine, ItRunsAsAUserOfTheMediaEngineTask) {
  ASSERT_TRUE(engine->start());
  // The task may still be starting or already be running here, so the check only excludes the
  // stopped state.
  EXPECT_NE(dummy->getTaskState(), Task::STOPPED_STATE);
  ASSERT_TRUE(engine->stop());
  // stop() only asks for the end. The state is certain once the wait has returned.
  ASSERT_TRUE(engine->waitUntilDone());
  EXPECT_EQ(dummy->getTaskState(), Task::STOPPED_STATE);
}

}  // namespace
}  // namespace Quorvel::Testing
