// Media calls of two and three endpoints driven at random: user requests,
// engine statuses that come OK, failed, late or (for half the calls)
// never, timers, and a random teardown. No request is answered twice; once
// the engines have answered and the timers have run, every request of a
// live machine is answered unless it still waits in the machine's queue;
// after teardown every machine is final and the task was told once. Where
// the engines answer everything, a time-out may only end a wait for
// another side of the call, never one for a side that has ended; and
// nothing asserts.
#include <array>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/MediaEventWithDirImpl>

#include "MediaCallSMHarness.h"

namespace {

using namespace MediaTesting;

const std::array<const char*, 3> kOperations = {"configure", "start", "stop"};

struct PendingRequest {
  unsigned int endpoint;
  MediaEndpoint::Direction direction;
  MediaEvent::Type status;
};

class RandomMediaCall {
public:
  RandomMediaCall(unsigned int seed, FakeEngine& engine) : m_random(seed), m_bEnginesDrop(seed % 2 == 0) {
    const unsigned int count = pick(2) + 2;
    m_call.add("A", engine);
    m_call.add("B", engine);
    if (count == 3) m_call.add("C", engine, pick(2) == 0 ? nullptr : new ForkTxEndpointSpec("A"));
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      switch (pick(5)) {
        case 0:
        case 1:
          userRequest();
          break;
        case 2:
          answer(pick(2) == 0 ? MediaEndpointCallback::EPT_OP_OK : MediaEndpointCallback::EPT_OP_FAILED);
          break;
        case 3:
          fireTimer();
          break;
        default:
          if (m_bEnginesDrop && !m_pending.empty()) {
            m_pending.erase(m_pending.begin() + pick(m_pending.size()));   // never answered
          }
      }
      harvest();
    }
  }

  // The engines answer everything, the timers run, until nothing moves.
  void settle() {
    for (int round = 0; round < 1000; ++round) {
      harvest();
      if (!m_pending.empty()) {
        answer(MediaEndpointCallback::EPT_OP_OK);
      } else if (!m_call.m_task.m_scheduler.m_timers.empty()) {
        const auto first = m_call.m_task.m_scheduler.m_timers.begin();
        const long id = first->first;
        checkTimeoutAfterAnswers(first->second.m_pData);
        m_call.m_task.m_scheduler.fire(id);
      } else {
        return;
      }
    }
    ADD_FAILURE() << "the call never settled";
  }

  // After teardown a stop under way reports its outcome, asked for or not.
  void checkAnswers(bool liveAnswered, int teardownStops = 0) {
    for (unsigned int i = 0; i < m_call.m_call.numEndpoint(); ++i) {
      for (auto direction : {RX, TX}) {
        const MediaEndpointSM& sm = m_call.endpoint(i).getSM(direction);
        std::map<std::string, int> queued;
        sm.forEachQueuedEvent([&](const MediaEndpointSM::EventPtr& event) { ++queued[operationOf(event->getType())]; });
        for (const char* operation : kOperations) {
          const int asked = m_requests[{i, direction, operation}];
          const int answered = reports(i, direction, operation);
          EXPECT_LE(answered, asked + (std::string(operation) == "stop" ? teardownStops : 0)) << "endpoint " << i << " " << MediaEndpoint::getDirectionString(direction) << " "
                                     << operation;
          if (liveAnswered && !sm.isInFinalState()) {
            EXPECT_EQ(answered, asked - queued[operation])
                << "endpoint " << i << " " << MediaEndpoint::getDirectionString(direction) << " " << operation
                << " in " << sm.getStateName();
          }
        }
      }
    }
  }

  void teardown() {
    switch (pick(3)) {
      case 0:
        for (unsigned int i = 0; i < m_call.m_call.numEndpoint(); ++i) {
          m_call.request(i, MediaEvent::eMEDIA_PROXY_DTOR, MediaEndpoint::RXTX_DIRECTION);
        }
        break;
      case 1:
        m_call.m_call.processEvent(MediaEventWithDirImpl(MediaEvent::eSTOP, MediaEndpoint::RXTX_DIRECTION));
        break;
      default:
        m_call.m_call.processEvent(MediaEventWithDirImpl(MediaEvent::eKILL, MediaEndpoint::RXTX_DIRECTION));
    }
    settle();
    for (unsigned int i = 0; i < m_call.m_call.numEndpoint(); ++i) {
      for (auto direction : {RX, TX}) EXPECT_STREQ(m_call.state(i, direction).c_str(), "FINAL");
    }
    EXPECT_EQ(m_call.m_task.m_iAllFinalReports, 1);
  }

private:
  std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(m_random); }
  MediaEndpoint::Direction anyDirection() { return pick(2) == 0 ? RX : TX; }

  static std::string operationOf(MediaEvent::Type type) {
    if (type == MediaEvent::eCONFIGURE) return "configure";
    if (type == MediaEvent::eSTART_ENDPOINT) return "start";
    if (type == MediaEvent::eSTOP_ENDPOINT) return "stop";
    return "other";
  }

  // Every engine has answered: a machine may still need its time-out only
  // to give up on a transmit start that waits for a feeding receive side,
  // or on a receive stop that waits for the transmit sides it feeds. Such a
  // side may be held up by its own queue, but never by having ended while
  // still marked running.
  void checkTimeoutAfterAnswers(const TimeoutData* timerData) {
    if (m_bEnginesDrop) return;
    const auto* state = dynamic_cast<const MediaEndpointSMState*>(timerData);
    ASSERT_NE(state, nullptr);
    const MediaEndpointSM& sm = state->getSM();
    const std::string name = state->getName();
    if (sm.getDirection() == TX && name == "STARTING") return;
    if (sm.getDirection() == RX && name == "STOPPING") {
      for (unsigned int consumer : m_call.endpoint(sm.eptIndex()).m_vRxPeerIndex) {
        const MediaCallSMEndpoint& side = m_call.endpoint(consumer);
        EXPECT_FALSE(side.getSM(TX).isInFinalState() && !side.m_bTxStopped)
            << "endpoint " << sm.eptIndex() << " RX_DIRECTION waits for the ended transmit side of endpoint "
            << consumer << ": " << m_call.m_call;
      }
      return;
    }
    ADD_FAILURE() << "endpoint " << sm.eptIndex() << " " << MediaEndpoint::getDirectionString(sm.getDirection())
                  << " waits for its time-out in " << name << " although every engine answered: " << m_call.m_call;
  }

  void userRequest() {
    const auto i = static_cast<unsigned int>(pick(m_call.m_call.numEndpoint()));
    const MediaEndpoint::Direction direction = anyDirection();
    const std::string operation = kOperations[pick(kOperations.size())];
    ++m_requests[{i, direction, operation}];
    if (operation == "configure") {
      m_call.configure(i, direction);
    } else {
      m_call.request(i, operation == "start" ? MediaEvent::eSTART_ENDPOINT : MediaEvent::eSTOP_ENDPOINT, direction);
    }
  }

  void answer(MediaEndpointCallback::EptOpStatus status) {
    if (m_pending.empty()) return;
    const std::size_t k = pick(m_pending.size());
    const PendingRequest request = m_pending[k];
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(k));
    m_call.status(request.endpoint, request.status, request.direction, status);
  }

  void fireTimer() {
    auto& timers = m_call.m_task.m_scheduler.m_timers;
    if (timers.empty()) return;
    auto it = timers.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(pick(timers.size())));
    m_call.m_task.m_scheduler.fire(it->first);
  }

  // The engines' new requests become statuses to give; and a transmit side
  // that has ended is not still marked running, which would hold up every
  // later stop of its sources until their time-out.
  void harvest() {
    for (unsigned int i = 0; i < m_call.m_call.numEndpoint(); ++i) {
      const MediaCallSMEndpoint& endpoint = m_call.endpoint(i);
      EXPECT_FALSE(endpoint.getSM(TX).isInFinalState() && !endpoint.m_bTxStopped)
          << "endpoint " << i << " TX_DIRECTION ended while marked running: " << m_call.m_call;
    }
    for (unsigned int i = 0; i < m_call.m_call.numEndpoint(); ++i) {
      for (const std::string& request : m_call.probe(i).engine->take()) {
        std::istringstream words(request);
        std::string operation;
        std::string direction;
        words >> operation >> direction;
        const MediaEndpoint::Direction dir = direction == "RX_DIRECTION" ? RX : TX;
        if (operation.rfind("configure", 0) == 0) m_pending.push_back({i, dir, MediaEvent::eCONFIGURE_STATUS});
        if (operation == "start") m_pending.push_back({i, dir, MediaEvent::eSTART_ENDPOINT_STATUS});
        if (operation == "stop") m_pending.push_back({i, dir, MediaEvent::eSTOP_ENDPOINT_STATUS});
      }
    }
  }

  int reports(unsigned int i, MediaEndpoint::Direction direction, const std::string& operation) {
    const std::string prefix = operation + "Status " + MediaEndpoint::getDirectionString(direction) + " ";
    int count = 0;
    for (const std::string& answer : m_call.probe(i).callback->answers) count += answer.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  std::mt19937 m_random;
  const bool m_bEnginesDrop;   // some requests are never answered
  MediaCallHarness m_call;
  std::vector<PendingRequest> m_pending;
  std::map<std::tuple<unsigned int, MediaEndpoint::Direction, std::string>, int> m_requests;
};

TEST(MediaCallRandom, EveryRequestIsAnsweredOnceAndEveryCallEnds) {
  Quorvel::Testing::LogCapture capture("quorvel", Quorvel::WARN);
  FakeEngine engine;
  for (unsigned int seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomMediaCall call(seed, engine);
    call.run(40);
    call.checkAnswers(false);
    call.settle();
    call.checkAnswers(true);
    call.teardown();
    call.checkAnswers(false, 1);
    for (const std::string& message : capture.messages(Quorvel::ERROR)) {
      EXPECT_EQ(message.find("Assertion failed ("), std::string::npos) << message;
    }
    capture.clear();
    if (HasFailure()) break;
  }
}

}  // namespace
