// A media engine loaded from its own library: the plug-in entry point, the
// delivery of peer data to its endpoints, and CT-bus peer data that its
// code made, recognised by the media library.
#include <quorvel/AlwaysFailMediaEngineEndpointImpl>
#include <quorvel/CTBusPeerData>
#include <quorvel/DynlibObjectFactory>
#include <quorvel/MediaEngineGetEndpointImpl>
#include <quorvel/OS>
#include <quorvel/ParameterHashMap>
#include <quorvel/SndRecvEndpointSpec>

#include <cstdio>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "MediaTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"

using namespace Quorvel;
using namespace MediaTesting;
using Quorvel::Testing::LogCapture;

namespace {

constexpr const char* s_szEngineLibParam = "test.media.engineLib";

DynLibObjPtr<MediaEngine> loadEngine(int timeslot) {
  auto* config = new ParameterHashMap;
  const TSHandle<ROConfiguration> handle(config);
  config->setStringParameter(s_szEngineLibParam, QUORVEL_TEST_MEDIA_ENGINE);
  config->setIntParameter("test.media.timeslot", timeslot);
  return DynlibObjectFactory<MediaEngine>().createFromConfig(s_szEngineLibParam, handle, "LoadMethod");
}

class MediaEnginePlugin : public ::testing::Test {
protected:
  void SetUp() override {
    m_engine = loadEngine(40);
    ASSERT_FALSE(m_engine.isNull());
    m_pEngine = dynamic_cast<MediaEngineGetEndpointImpl*>(m_engine.get());
    ASSERT_NE(m_pEngine, nullptr);
  }

  // Endpoint `index` of a call, answering to a callback that records.
  std::unique_ptr<MediaEngineEndpointNoT> newEndpoint(unsigned int index, const std::shared_ptr<CallbackRecord>& record) {
    const std::string id = "ept" + std::to_string(index);
    return std::unique_ptr<MediaEngineEndpointNoT>(
        m_pEngine->newEngineEndpoint("call", index, new RecordingCallback(record), nullptr, id.c_str()));
  }

  DynLibObjPtr<MediaEngine> m_engine;
  MediaEngineGetEndpointImpl* m_pEngine = nullptr;
};

}  // namespace

TEST(MediaEngineLoading, AnEngineThatCannotBeConfiguredIsRefused) {
  const LogCapture capture("quorvel.infra");
  EXPECT_TRUE(loadEngine(-1).isNull());
  EXPECT_TRUE(capture.contains(ERROR, "Error calling creation method \"LoadMethod\""));
}

// Endpoints come from the media engine task, which no engine of a fresh
// process has started: the request is refused and frees what it carries.
TEST_F(MediaEnginePlugin, EndpointRequestsBeforeAnyStartAreRefusedAndFreeWhatTheyCarry) {
  const auto result = Quorvel::Testing::runInChild([this] {
    auto record = std::make_shared<CallbackRecord>();
    const LogCapture capture;
    const bool refused =
        m_engine->getEndpoint(new RecordingCallback(record), "call", "ept", new SndRecvEndpointSpec) == nullptr;
    const bool logged = capture.contains(
        ERROR, "MediaEngineTask::getEndpoint : Not accepting work because the MediaEngineTask is not started");
    std::printf("refused=%d deleted=%d logged=%d\n", refused, record->deleted, logged);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_NE(result.output.find("refused=1 deleted=1 logged=1"), std::string::npos) << result.output;
}

TEST_F(MediaEnginePlugin, PeerDataReachesOnlyEndpointsThatTakeItsClass) {
  auto record = std::make_shared<CallbackRecord>();
  const std::unique_ptr<MediaEngineEndpointNoT> endpoint = newEndpoint(0, record);
  AlwaysFailMediaEngineEndpointImpl otherClass(nullptr, "other", new RecordingCallback(record));

  const LogCapture capture;
  EXPECT_FALSE(m_pEngine->sendPeerData(otherClass, MediaEndpoint::TX_DIRECTION, CTBusPeerData(1)));
  EXPECT_EQ(capture.failedAssertions(),
            std::vector<std::string>{"Assertion failed (pEndpoint != 0) file=MediaEngineSendPeerDataImpl"});

  EXPECT_TRUE(m_pEngine->sendPeerData(*endpoint, MediaEndpoint::TX_DIRECTION, ForeignPeerData()));
  EXPECT_TRUE(capture.contains(DEBUG, "dynamic_cast failed, no sending peer data to endpoint. Endpoint probably not "
                                      "interested in this type of peer data"));
  EXPECT_TRUE(record->peerData.empty());

  // The test engine's endpoints hand what reaches them to their callback.
  EXPECT_TRUE(m_pEngine->sendPeerData(*endpoint, MediaEndpoint::TX_DIRECTION, CTBusPeerData(7)));
  ASSERT_EQ(record->peerData.size(), 1u);
  EXPECT_EQ(record->peerData[0].first, MediaEndpoint::TX_DIRECTION);
  const auto* received = dynamic_cast<const CTBusPeerData*>(record->peerData[0].second.get());
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->getTimeslot(), 7u);
}

TEST_F(MediaEnginePlugin, TimeSlotsPublishedByTheEnginesCodeAreFoundByTheLookup) {
  // Endpoint 0 publishes CT-bus peer data, endpoint 1 the engine's own class
  // derived from it: both made in the plug-in.
  for (const unsigned int index : {0u, 1u}) {
    auto record = std::make_shared<CallbackRecord>();
    newEndpoint(index, record)->start(MediaEndpoint::RX_DIRECTION);
    ASSERT_EQ(record->peerData.size(), 1u) << index;
    const MediaPeerData& published = *record->peerData[0].second;
    EXPECT_EQ(OS::typeIdName(typeid(published).name()) == "Quorvel::CTBusPeerData", index == 0) << index;

    MediaCallData call = sendReceiveCall(2);
    startReceiveSide(call, 0, record->peerData[0].second.release());
    unsigned long timeslot = 0;
    EXPECT_TRUE(CTBusPeerData::getStartedRxPeerTimeslot(1, call, timeslot)) << index;
    EXPECT_EQ(timeslot, 40u + index);
  }
}
