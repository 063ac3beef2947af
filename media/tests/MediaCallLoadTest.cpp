// Three hundred media calls at once: three network-interface tasks ask
// engines A and B for the two endpoints of each call and drive them at
// random, engine B answers from its own task. Every request is answered
// exactly once, every user's callback goes with its endpoint, and once the
// engines stop the media objects of the calls are all gone. The requests
// are ones the endpoint machines answer without a further request (a start
// of a side that runs would wait for its stop), and a transmit side does
// not wait for a feeding receive side; the teardown of a side that runs
// adds the outcome of its stop.
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/DynlibObjectFactory>
#include <quorvel/MediaEngineImplNoT>
#include <quorvel/MediaEngineTask>
#include <quorvel/ParameterHashMap>
#include <quorvel/RWGlobalConfig>
#include <quorvel/WorkerTask>

#include "MediaTaskTestSupport.h"
#include "quorvel-testing/AccountingTest.h"
#include "quorvel-testing/CapturingAppender.h"

namespace {

using namespace MediaTaskTesting;
using MediaCallLoadAccounting = Quorvel::Testing::AccountingTest;

// Enough calls for every task to interleave with the others throughout,
// few enough that the accounted run stays short on a loaded machine.
constexpr int kNumCalls = 300;
constexpr int kNumNetIf = 3;
constexpr int kOpsPerEndpoint = 4;

// One endpoint as its network interface drives it.
struct LoadEndpoint {
  std::shared_ptr<SyncRecord> record = std::make_shared<SyncRecord>();
  std::unique_ptr<MediaEndpoint> endpoint;
  // Requests made, by "<operation> <direction>" as the answers name them.
  std::map<std::string, std::size_t> requests;
  std::size_t numRequests = 0;
  bool rxStarted = false;
  bool txStarted = false;
};

void request(LoadEndpoint& e, const char* answer, MediaEndpoint::Direction direction) {
  const std::string operation(answer);
  const bool posted = operation == "configureStatus" ? e.endpoint->configure(direction, nullptr)
                      : operation == "startStatus"   ? e.endpoint->start(direction)
                                                     : e.endpoint->stop(direction);
  EXPECT_TRUE(posted);
  ++e.requests[operation + " " + MediaEndpoint::getDirectionString(direction)];
  ++e.numRequests;
}

// The answers to requests, by "<operation> <direction>".
std::map<std::string, std::size_t> answered(const SyncRecord& record) {
  std::map<std::string, std::size_t> counts;
  for (const std::string& answer : record.answers()) {
    if (answer.find("Status ") != std::string::npos) ++counts[answer.substr(0, answer.rfind(' '))];
  }
  return counts;
}

// Both sides configured, then random starts, stops and (receive side only)
// new configurations. A transmit side may be stopped by its peer meanwhile:
// a stop of it is answered all the same.
void drive(LoadEndpoint& e, std::mt19937& random) {
  request(e, "configureStatus", MediaEndpoint::RX_DIRECTION);
  request(e, "configureStatus", MediaEndpoint::TX_DIRECTION);
  for (int i = 0; i < kOpsPerEndpoint; ++i) {
    if (random() % 2 == 0) {
      const bool reconfigure = random() % 3 == 0;
      request(e, reconfigure ? "configureStatus" : e.rxStarted ? "stopStatus" : "startStatus",
              MediaEndpoint::RX_DIRECTION);
      if (!reconfigure) e.rxStarted = !e.rxStarted;
    } else {
      request(e, e.txStarted ? "stopStatus" : "startStatus", MediaEndpoint::TX_DIRECTION);
      e.txStarted = !e.txStarted;
    }
  }
}

TEST_F(MediaCallLoadAccounting, ThreeHundredCallsFromThreeNetworkInterfacesSettle) {
  // The media task's lines at DEBUG would be most of the run.
  const Quorvel::Testing::LogCapture quiet("quorvel", WARN);
  auto& config = *RWGlobalConfig::getInstance();
  ASSERT_TRUE(config.setBoolParameter("quorvel.media.CallSM.txDontWaitForPeer", true));
  const DynLibObjPtr<MediaEngine> engineA = loadEngine(QUORVEL_TEST_LEG_ENGINE_A, 0);
  const DynLibObjPtr<MediaEngine> engineB = loadEngine(QUORVEL_TEST_LEG_ENGINE_B, 0);
  ASSERT_FALSE(engineA.isNull());
  ASSERT_FALSE(engineB.isNull());
  ASSERT_TRUE(engineA->start());
  ASSERT_TRUE(engineB->start());
  std::vector<std::unique_ptr<WorkerTask>> netIfs;
  for (int i = 0; i < kNumNetIf; ++i) {
    netIfs.push_back(std::make_unique<WorkerTask>(("Network Interface " + std::to_string(i)).c_str()));
    ASSERT_TRUE(netIfs.back()->start());
  }
  // Calls c, c + 3, ... belong to network interface c % 3; endpoint 2c
  // comes from A, 2c + 1 from B.
  std::vector<LoadEndpoint> endpoints(2 * kNumCalls);
  const auto onEachNetIf = [&](const std::function<void(int netIf, std::mt19937& random)>& work) {
    std::vector<std::future<void>> done;
    for (int i = 0; i < kNumNetIf; ++i) {
      auto finished = std::make_shared<std::promise<void>>();
      done.push_back(finished->get_future());
      netIfs[i]->enqueue(new FunctionMO([&work, i, finished] {
                           std::mt19937 random(static_cast<unsigned>(i) + 1);
                           work(i, random);
                           finished->set_value();
                         }),
                         "load");
    }
    for (auto& f : done) ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  };

  onEachNetIf([&](int netIf, std::mt19937&) {
    for (int c = netIf; c < kNumCalls; c += kNumNetIf) {
      const std::string name = "load-" + std::to_string(c);
      for (int leg = 0; leg < 2; ++leg) {
        LoadEndpoint& e = endpoints[2 * c + leg];
        MediaEngine& engine = leg == 0 ? *engineA : *engineB;
        e.endpoint.reset(engine.getEndpoint(new SyncCallback(e.record), name.c_str(), leg == 0 ? "a" : "b", nullptr));
        ASSERT_NE(e.endpoint, nullptr);
      }
    }
  });
  onEachNetIf([&](int netIf, std::mt19937& random) {
    for (int c = netIf; c < kNumCalls; c += kNumNetIf) {
      drive(endpoints[2 * c], random);
      drive(endpoints[2 * c + 1], random);
    }
  });
  for (LoadEndpoint& e : endpoints) {
    ASSERT_TRUE(e.record->waitForCount("Status ", e.numRequests, 20s));
    EXPECT_EQ(answered(*e.record), e.requests);
  }
  onEachNetIf([&](int netIf, std::mt19937&) {
    for (int c = netIf; c < kNumCalls; c += kNumNetIf) {
      endpoints[2 * c].endpoint.reset();
      endpoints[2 * c + 1].endpoint.reset();
    }
  });

  for (LoadEndpoint& e : endpoints) {
    ASSERT_TRUE(e.record->waitDeleted(20s));
    // The teardown of a side that runs reports the stop it waits for.
    for (const auto& [request, count] : answered(*e.record)) {
      EXPECT_LE(count, e.requests[request] + (request.rfind("stopStatus", 0) == 0 ? 1 : 0)) << request;
    }
  }
  std::size_t numCall = 1;
  MediaEngineTask& task = MediaEngineImplNoT::getMediaEngineTask();
  for (int i = 0; i < 400 && numCall != 0; ++i) {
    ASSERT_TRUE(runOn(task, [&] { numCall = task.getNumCall(); }));
    if (numCall != 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(numCall, 0u);

  ASSERT_TRUE(engineA->stop());
  ASSERT_TRUE(engineB->stop());
  EXPECT_EQ(task.getTaskState(), Task::STOPPED_STATE);
  for (auto& netIf : netIfs) {
    netIf->stop();
    netIf->waitUntilDone();
  }
  ASSERT_TRUE(config.setBoolParameter("quorvel.media.CallSM.txDontWaitForPeer", false));
  for (const char* account : {"MediaEndpointProxy", "MediaEngEptCallbackProxy", "MediaCallSMEndpoint"}) {
    EXPECT_EQ(balance(account), 0) << account;
  }
}

}  // namespace
