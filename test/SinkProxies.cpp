/*
 * Carries sink calls from other threads over to the simulator's queue. A proxy method copies its
 * arguments into a function, wraps that in a request addressed by the proxy's identifier and
 * enqueues it; when the request runs, the function is applied to the channel test mapped to that
 * identifier. Destroying a proxy queues a release the same way, so it takes its place behind the
 * calls the proxy made before. The proxies and requests hold a reference to the simulator, which
 * must outlive them.
 */
#include "SinkProxies.h"

#include <functional>
#include <memory>

#include <quorvel/TestInstruction>
#include <quorvel/TraceScope>

#include "ChannelTest.h"
#include "TestLoggers.h"

namespace Quorvel {
namespace {

using ChannelTest = TestSimulator::ChannelTest;

// One call on the channel test mapped to the proxy's identifier; it
// succeeds when the channel test answers true.
class ChannelTestCall_MO : public ChannelTestProxy::MethodObject {
public:
  using Call = std::function<bool(ChannelTest&)>;
  // The name is kept as a pointer, not copied, so it has to be a string literal or live as long as
  // the request.
  ChannelTestCall_MO(TestSimulator& simulator, const ChannelTestProxy& proxy, const char* name, Call call)
      : MethodObject(proxy.getProxyData()), m_simulator(simulator), m_pName(name), m_call(std::move(call)) {}
  int call() override {
    // Noted before the lookup, so a request counts as activity even when its channel test is no
    // longer mapped.
    m_simulator.noteActivity();
    return MethodObject::call();
  }
  QUORVEL_STATIC_MEM_ACCOUNT("ChannelTestCall_MO")

protected:
  // A false answer becomes a failed request here. It does not reach the thread that called the
  // proxy, which got the result of enqueue instead.
  MOCallStatus call_i(const ChannelTestProxy::ObjPtr& test) override {
    TraceScope trace(testSimulatorLogger(), m_pName);
    return m_call(*test) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  }

private:
  TestSimulator& m_simulator;
  const char* m_pName;
  Call m_call;
};

// The channel test forgets a proxy that has gone; the identifier goes back
// to its space here when the proxy left that to the simulator.
class ReleaseProxy_MO : public ACE_Method_Request {
public:
  ReleaseProxy_MO(TestSimulator& simulator, TestSimulator::ProxyKind kind, unsigned id, bool giveBackId)
      : m_simulator(simulator), m_kind(kind), m_uiID(id), m_bGiveBackId(giveBackId) {}
  int call() override {
    m_simulator.noteActivity();
    // Skipped for slave event proxies, whose destructor deals with the identifier itself.
    if (m_bGiveBackId) m_simulator.getProxySpace(m_kind).m_ids.takeBack(m_uiID);
    m_simulator.releaseProxy_i(m_kind, m_uiID);
    return MOCALL_SUCCESS;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("TestSimulator::ReleaseObject_MO")

private:
  TestSimulator& m_simulator;
  TestSimulator::ProxyKind m_kind;
  unsigned m_uiID;
  bool m_bGiveBackId;
};

}  // namespace

// The identifier space, the queue and the vector of channel tests go to the base, which takes the
// identifier from the instruction space; event proxies use a separate space, so the same number
// can occur in both.
InstrSinkProxy::InstrSinkProxy(TestSimulator& simulator)
    : ChannelTestProxy(simulator.getProxySpace(TestSimulator::INSTRUCTION_PROXY).m_ids,
                       simulator.getActivationQueue(),
                       simulator.getProxySpace(TestSimulator::INSTRUCTION_PROXY).m_tests),
      m_simulator(simulator) {}

InstrSinkProxy::~InstrSinkProxy() {
  enqueue(new ReleaseProxy_MO(m_simulator, TestSimulator::INSTRUCTION_PROXY, getID(), true),
          "InstrSinkProxy::~InstrSinkProxy");
}

bool InstrSinkProxy::eatInstruction(const TestInstruction& instruction) {
  // The caller's instruction may be gone when the request runs, hence the clone. It is held by a
  // shared pointer because std::function needs a copyable function, which a captured unique_ptr
  // would prevent.
  std::shared_ptr<const TestInstruction> copy(instruction.clone());
  return enqueue(new ChannelTestCall_MO(m_simulator, *this, "EatInstruction_MO::call_i",
                                        [copy](ChannelTest& test) { return test.eatInstruction(*copy); }),
                 "InstrSinkProxy::eatInstruction");
}

bool InstrSinkProxy::invalidInstruction(const char* line) {
  // Copies the text, since the pointer need not outlive this call.
  std::string text(line);
  return enqueue(new ChannelTestCall_MO(m_simulator, *this, "InvalidInstruction_MO::call_i",
                                        [text](ChannelTest& test) { return test.invalidInstruction(text.c_str()); }),
                 "InstrSinkProxy::invalidInstruction");
}

bool InstrSinkProxy::endInstruction() {
  return enqueue(new ChannelTestCall_MO(m_simulator, *this, "EndInstruction_MO::call_i",
                                        [](ChannelTest& test) { return test.endInstruction(); }),
                 "InstrSinkProxy::endInstruction");
}

EventSinkProxy::EventSinkProxy(TestSimulator& simulator, Kind kind)
    : ChannelTestProxy(simulator.getProxySpace(TestSimulator::EVENT_PROXY).m_ids, simulator.getActivationQueue(),
                       simulator.getProxySpace(TestSimulator::EVENT_PROXY).m_tests),
      m_simulator(simulator),
      m_kind(kind) {
  TraceScope trace(testSimulatorLogger(),
                   kind == MASTER ? "EventSinkProxy::EventSinkProxy(MASTER)" : "EventSinkProxy::EventSinkProxy(SLAVE)");
  QUORVEL_DEBUG(testSimulatorLogger(), "EventSinkProxy : proxyID = " << getID());
}

EventSinkProxy::~EventSinkProxy() {
  TraceScope trace(testSimulatorLogger(), "~EventSinkProxy");
  QUORVEL_DEBUG(testSimulatorLogger(), "~EventSinkProxy : proxyID = " << getID());
  // The release is queued before a slave proxy's identifier can be reused:
  // the next test's mapping comes after it.
  enqueue(new ReleaseProxy_MO(m_simulator, TestSimulator::EVENT_PROXY, getID(), m_kind == MASTER),
          "EventSinkProxy::~EventSinkProxy");
  // Done for the slave kind alone: a master's identifier is given back by the release request, and
  // doing both would return it twice.
  if (m_kind == SLAVE) TaskObjectProxyNoT::proxyDestruction();
}

bool EventSinkProxy::eatEvent(const std::string& event) {
  TraceScope trace(testSimulatorLogger(), "EventSinkProxy::eatEvent");
  QUORVEL_DEBUG(testSimulatorLogger(), "EventSinkProxy::eatEvent proxyID = " << getID());
  // The event is captured by value, as the caller's string may change or vanish before the request
  // runs.
  return enqueue(new ChannelTestCall_MO(m_simulator, *this, "EatEvent_MO::call_i",
                                        [event](ChannelTest& test) {
                                          QUORVEL_DEBUG(testSimulatorLogger(), "EatEvent_MO::call_i " << event);
                                          return test.eatEvent(event);
                                        }),
                 "EventSinkProxy::eatEvent");
}

bool EventSinkProxy::endEvent() {
  return enqueue(new ChannelTestCall_MO(m_simulator, *this, "EndEvent_MO::call_i", [](ChannelTest& test) { return test.endEvent(); }),
                 "EventSinkProxy::endEvent");
}

}  // namespace Quorvel
