// What the media library gives engines and their endpoints by default.
#include <quorvel/AlwaysFailMediaEngineEndpointImpl>
#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/MediaCallData>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/MediaEngineEndpointImpl>
#include <quorvel/MediaEngineGetEndpointImpl>
#include <quorvel/SndRecvEndpointSpec>
#include <quorvel/ToneDetectedEvent>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MediaTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace MediaTesting;
using Quorvel::Testing::LogCapture;

namespace {

// An engine endpoint that overrides nothing it need not.
class BareEngineEndpoint : public MediaEngineEndpointImpl {
public:
  using MediaEngineEndpointImpl::MediaEngineEndpointImpl;
  bool getCapacity(Direction) override { return true; }
  bool stop(Direction) override { return true; }
};

// An engine that keeps what getEndpoint was given.
class IdRecordingEngine : public MediaEngine {
public:
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
  MediaEndpoint* getEndpoint(MediaEndpointCallback* callback, const char* name, const char*,
                             MediaEndpointSpec* spec) override;
  bool start() override { return true; }
  bool stop() override { return true; }
  bool kill() override { return true; }
  bool waitUntilDone() override { return true; }

  std::vector<std::string> m_ids;
};

// Notes "name/id" for each request and hands the same id to the endpoint it returns, so a test can
// compare what the engine was given with what the endpoint reports. The endpoint answers to a
// RecordingCallback of its own, so the tests can pass a null callback. Both strings must be
// non-null, as they are put into a std::string.
MediaEndpoint* IdRecordingEngine::getEndpoint(MediaEndpointCallback* callback, const char* name, const char* id,
                                              MediaEndpointSpec* spec) {
  m_ids.push_back(std::string(name) + "/" + id);
  return new AlwaysFailMediaEngineEndpointImpl(spec, id, new RecordingCallback(std::make_shared<CallbackRecord>()));
}

}  // namespace

TEST(MediaEngineEndpointNoT, DefaultsReportTheMissingOperationsAndTheCallDataFormsFallBackOnThem) {
  BareEngineEndpoint endpoint(nullptr, "ept");
  const MediaCallData callData;
  // A full message is the prefix, the method name and the source file, for example
  // "...MediaEngineEndpointNoT::start) file=MediaEngineEndpointNoT.cpp". The rows with call data
  // expect the same text as those without, which shows that they end in the shorter forms.
  const std::string prefix = "Assertion failed (Not implemented : MediaEngineEndpointNoT::";
  const struct {
    const char* name;
    // The call is stored rather than made here, so that it runs inside the capture that the loop
    // opens for its row.
    std::function<bool()> call;
    std::string assertion;
  } cases[] = {
      {"configure", [&] { return endpoint.configure(MediaEndpoint::RX_DIRECTION, new MediaEndpointConfig); },
       prefix + "configure) file=MediaEngineEndpointNoT.cpp"},
      {"start", [&] { return endpoint.start(MediaEndpoint::TX_DIRECTION); },
       prefix + "start) file=MediaEngineEndpointNoT.cpp"},
      {"configure with call data",
       [&] { return endpoint.configure(MediaEndpoint::RX_DIRECTION, new MediaEndpointConfig, callData); },
       prefix + "configure) file=MediaEngineEndpointNoT.cpp"},
      {"start with call data", [&] { return endpoint.start(MediaEndpoint::TX_DIRECTION, callData); },
       prefix + "start) file=MediaEngineEndpointNoT.cpp"},
  };
  for (const auto& c : cases) {
    // A new capture for each row keeps the list at exactly one message; a shared one would also
    // hold the assertions of the rows before.
    const LogCapture capture;
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(capture.failedAssertions(), std::vector<std::string>{c.assertion}) << c.name;
  }
}

TEST(MediaEngineEndpointNoT, PeerNotificationsAreTakenAndDropped) {
  BareEngineEndpoint endpoint(nullptr, "ept");
  // The bare class does not override notifyPeerEvent, so this true is the library's default
  // answer, unlike the defaults of configure and start, which return false.
  EXPECT_TRUE(endpoint.notifyPeerEvent(new ToneDetectedEvent(MediaEndpoint::RX_DIRECTION, 1, 2)));
}

TEST(MediaEngineEndpointImpl, KeepsItsIdentifierAndDescription) {
  const BareEngineEndpoint plain(nullptr, "plain");
  EXPECT_STREQ(plain.getEptId(), "plain");
  // Without a description the handle stays null, yet the type still has an answer: send-receive is
  // the fallback.
  EXPECT_TRUE(plain.getEptSpec().isNull());
  EXPECT_EQ(plain.getEptType(), MediaEndpointSpec::eSND_RECV);

  auto* spec = new ForkTxEndpointSpec("plain");
  const BareEngineEndpoint fork(spec, "fork");
  // The pointers are compared, not the contents: the endpoint must keep the very object it was
  // given, not a clone of it.
  EXPECT_EQ(fork.getEptSpec().get(), spec);
  EXPECT_EQ(fork.getEptType(), MediaEndpointSpec::eFORK_TX);
}

TEST(AlwaysFailMediaEngineEndpointImpl, AnswersEveryRequestWithItsFailureAndFreesWhatItHolds) {
  // The record is shared with the callback because it is read after the endpoint and its callback
  // are gone.
  auto record = std::make_shared<CallbackRecord>();
  {
    AlwaysFailMediaEngineEndpointImpl endpoint(new SndRecvEndpointSpec, "ept", new RecordingCallback(record));
    // True means only that the request was taken. The failure itself arrives through the callback,
    // which is why the four calls here succeed while the answers below all report failure.
    EXPECT_TRUE(endpoint.getCapacity(MediaEndpoint::RX_DIRECTION));
    EXPECT_TRUE(endpoint.configure(MediaEndpoint::TX_DIRECTION, new MediaEndpointConfig));
    EXPECT_TRUE(endpoint.start(MediaEndpoint::RX_DIRECTION));
    EXPECT_TRUE(endpoint.stop(MediaEndpoint::TX_DIRECTION));
    // Checked while the endpoint still lives, so that the deletion seen after the block can be put
    // down to the endpoint's destructor and not to one of the answers.
    EXPECT_FALSE(record->deleted);
  }
  // The answers come in the order of the requests, each with the direction it was asked for. A
  // capacity request has a failure answer of its own; the other three send a status with
  // EPT_OP_FAILED.
  EXPECT_EQ(record->answers, (std::vector<std::string>{"getCapacityFailure RX_DIRECTION",
                                                        "configureStatus TX_DIRECTION EPT_OP_FAILED",
                                                        "startStatus RX_DIRECTION EPT_OP_FAILED",
                                                        "stopStatus TX_DIRECTION EPT_OP_FAILED"}));
  EXPECT_TRUE(record->deleted);
}

TEST(MediaEngine, EndpointsWithoutAnIdentifierGetFreshDistinctOnes) {
  IdRecordingEngine engine;
  // getEndpointNoId takes no identifier, but it ends in the engine's getEndpoint override, which
  // records the one made up for the call.
  std::unique_ptr<MediaEndpoint> first(engine.getEndpointNoId(nullptr, "call", nullptr));
  std::unique_ptr<MediaEndpoint> second(engine.getEndpointNoId(nullptr, "call", nullptr));
  // Fatal on a mismatch, because the lines below index both entries.
  ASSERT_EQ(engine.m_ids.size(), 2u);
  EXPECT_NE(engine.m_ids[0], engine.m_ids[1]);
  EXPECT_EQ(engine.m_ids[0], std::string("call/") + first->getEptId());
  EXPECT_EQ(engine.m_ids[1], std::string("call/") + second->getEptId());
}
