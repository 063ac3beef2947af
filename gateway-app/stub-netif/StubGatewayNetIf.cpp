#include "StubGatewayNetIf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <quorvel/AceCleanupLogger>
#include <quorvel/CallInfo>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/FunctionRequest>
#include <quorvel/TimeoutProcessor>
#include <quorvel/TraceScope>
#include <quorvel/UUID>

QUORVEL_FILE_LOGGER(stubLogger, "quorvel.stub.StubGatewayNetIf")

namespace Quorvel {
namespace {

class StepProcessor : public TimeoutProcessor {
public:
  explicit StepProcessor(std::function<void()> step) : m_step(std::move(step)) {}
  bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override {
    m_step();
    return true;
  }

private:
  std::function<void()> m_step;
};

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

ACE_Time_Value timeValue(std::chrono::milliseconds delay) {
  ACE_Time_Value value;
  value.msec(static_cast<long>(delay.count()));
  return value;
}

}  // namespace

// The engine's handle on an outbound leg; every operation goes to the task.
class StubGatewayNetIf::OutLeg : public OutCallLeg {
public:
  OutLeg(StubGatewayNetIf& netIf, unsigned id) : m_netIf(netIf), m_uiId(id) {}
  ~OutLeg() override {
    m_netIf.post([&netIf = m_netIf, id = m_uiId] { netIf.release_i(id); }, "StubGatewayNetIf::release");
  }
  bool invite(const CallInfo&) override {
    m_netIf.post([&netIf = m_netIf, id = m_uiId] { netIf.invite_i(id); }, "StubGatewayNetIf::invite");
    return true;
  }
  bool hangup() override {
    m_netIf.post([&netIf = m_netIf, id = m_uiId] { netIf.release_i(id); }, "StubGatewayNetIf::hangup");
    return true;
  }
  bool mediaAvailable() override { return true; }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }
  const char* getEngineName() const override { return m_netIf.m_strOutEngineName.c_str(); }

private:
  StubGatewayNetIf& m_netIf;
  const unsigned m_uiId;
};

// The engine's handle on an inbound leg: the call ends when it hangs up or
// refuses, or when the stub hangs up after its hold once the far end
// answered.
class StubGatewayNetIf::InLeg : public InCallLeg {
public:
  InLeg(StubGatewayNetIf& netIf, unsigned id) : m_netIf(netIf), m_uiId(id) {}
  bool inviteAccepted(RingType) override { return true; }
  bool inviteRejected(ConnectionFailureType) override { return release(); }
  bool remoteConnected(Call::ConnectionType) override {
    m_netIf.post([&netIf = m_netIf, id = m_uiId] { netIf.connected_i(id); }, "StubGatewayNetIf::connected");
    return true;
  }
  bool remoteConnectionFailed(ConnectionFailureType) override { return release(); }
  bool hangup() override { return release(); }
  bool mediaAvailable() override { return true; }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }
  const char* getEngineName() const override { return m_netIf.m_strInEngineName.c_str(); }

private:
  bool release() {
    m_netIf.post([&netIf = m_netIf, id = m_uiId] { netIf.release_i(id); }, "StubGatewayNetIf::release");
    return true;
  }
  StubGatewayNetIf& m_netIf;
  const unsigned m_uiId;
};

// "stub-call <number> [side]": the side, "pstn" when not given, is the
// stub that offers the call.
class StubGatewayNetIf::StubCallHandler : public CmdExecutionHandler {
public:
  static constexpr const char* NAME = "stub-call";
  explicit StubCallHandler(StubGatewayNetIf& netIf) : m_netIf(netIf) {}
  bool executeCommand(const OAMCommand& cmd, ExecResult& result) override {
    return m_netIf.offerCall_i(cmd.getArg(0), result.m_strStatusText);
  }
  std::ostream& writeUsage(std::ostream& os) const override { return os << NAME << " number [pstn|sip]"; }
  bool checkUsage(const OAMCommand& cmd, ExecResult&) const override {
    return cmd.getNumArg() == 1 || cmd.getNumArg() == 2;
  }
  static bool addresses(const OAMCommand& cmd, const std::string& side) {
    if (std::strcmp(cmd.getName(), NAME) != 0) return false;
    return side == (cmd.getNumArg() >= 2 ? cmd.getArg(1) : "pstn");
  }

private:
  StubGatewayNetIf& m_netIf;
};

StubGatewayNetIf::StubGatewayNetIf(const char* side)
    : StaticReactorTaskImpl((std::string("Stub ") + side + " Network Interface").c_str()),
      ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(stubLogger())),
      m_strSide(side),
      m_strInEngineName(upperCase(side) + " IN"),
      m_strOutEngineName(upperCase(side) + " OUT"),
      m_pStubCallHandler(new StubCallHandler(*this)) {}

StubGatewayNetIf::~StubGatewayNetIf() = default;

void StubGatewayNetIf::post(std::function<void()> work, const char* name) {
  enqueue(new FunctionRequest(std::move(work)), name);
}

void StubGatewayNetIf::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

void StubGatewayNetIf::handleMOCallStop() {
  if (std::getenv("QUORVEL_STUB_HANG_ON_STOP") != nullptr) {
    QUORVEL_WARN(getLogger(), getTaskName() << " hangs on stop, as QUORVEL_STUB_HANG_ON_STOP asks");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  for (auto& entry : m_calls) cancelTimer(entry.second.timerId, nullptr);
  m_calls.clear();
  StaticReactorTaskImpl::handleMOCallStop();
}

bool StubGatewayNetIf::getOM(const char* name, OMObserver* observer) {
  return enqueue(new GetOM_MO(*this, name, observer), "StubGatewayNetIf::getOM");
}

OAMCmdExecuterTaskImpl::CmdExecutionHandlerPtr StubGatewayNetIf::findCmdExecHandler_i(const OAMCommand& cmd) const {
  // The other stub answers for its own side.
  return StubCallHandler::addresses(cmd, m_strSide) ? m_pStubCallHandler : CmdExecutionHandlerPtr();
}

void StubGatewayNetIf::getSupportedCommands(StringVector& commands) const {
  commands.clear();
  commands.push_back(StubCallHandler::NAME);
}

OutCallLeg* StubGatewayNetIf::getOutCallLeg(CallOutInterface* callback, const char* callId) {
  std::shared_ptr<CallOutInterface> engineSide(callback);
  if (!isRunning()) return nullptr;
  const unsigned id = m_uiNextId++;
  QUORVEL_DEBUG(getLogger(), "call-id=" << callId << " outbound leg " << id);
  post([this, id, engineSide] { m_calls[id].pOut = engineSide; }, "StubGatewayNetIf::getOutCallLeg");
  return new OutLeg(*this, id);
}

void StubGatewayNetIf::schedule_i(unsigned id, std::chrono::milliseconds delay,
                                  void (StubGatewayNetIf::*step)(unsigned)) {
  const auto call = m_calls.find(id);
  if (call == m_calls.end()) return;
  call->second.timerId = scheduleTimer(new StepProcessor([this, id, step] { (this->*step)(id); }), nullptr,
                                       timeValue(delay), ACE_Time_Value::zero, 1);
}

void StubGatewayNetIf::invite_i(unsigned id) {
  const auto call = m_calls.find(id);
  if (call == m_calls.end() || !call->second.pOut) return;
  call->second.pOut->inviteProceeding();
  schedule_i(id, ANSWER_DELAY, &StubGatewayNetIf::answer_i);
}

void StubGatewayNetIf::answer_i(unsigned id) {
  const auto call = m_calls.find(id);
  if (call == m_calls.end() || !call->second.pOut) return;
  CallOutInterface& engineSide = *call->second.pOut;
  engineSide.inviteAccepted(static_cast<RingType>(1));
  engineSide.mediaAvailable();
  engineSide.remoteConnected(Call::NOTENABLED_CONNECT);
  schedule_i(id, HOLD_TIME, &StubGatewayNetIf::holdOver_i);
}

void StubGatewayNetIf::connected_i(unsigned id) {
  const auto call = m_calls.find(id);
  // Once only: a second report of the answer does not stretch the hold.
  if (call == m_calls.end() || !call->second.pIn || call->second.timerId != -1) return;
  schedule_i(id, HOLD_TIME, &StubGatewayNetIf::holdOver_i);
}

void StubGatewayNetIf::holdOver_i(unsigned id) {
  const auto call = m_calls.find(id);
  if (call == m_calls.end()) return;
  call->second.timerId = -1;
  QUORVEL_DEBUG(getLogger(), getTaskName() << " hangs up leg " << id);
  if (call->second.pOut) {
    call->second.pOut->remoteHungUp();
    return;
  }
  // The inbound call is over for the stub: the engine's side of it goes,
  // which lets the engine end the call.
  call->second.pIn->remoteHungUp();
  m_calls.erase(call);
}

void StubGatewayNetIf::release_i(unsigned id) {
  const auto call = m_calls.find(id);
  if (call == m_calls.end()) return;
  cancelTimer(call->second.timerId, nullptr);
  m_calls.erase(call);
}

bool StubGatewayNetIf::offerCall_i(const std::string& number, std::string& statusText) {
  TraceScope scope(getLogger(), "StubGatewayNetIf::offerCall_i");
  if (m_pCallEngine.get() == nullptr) {
    statusText = "no call engine";
    return false;
  }
  const unsigned id = m_uiNextId++;
  const std::string callId = UUID();
  std::unique_ptr<CallInInterface> engineSide(m_pCallEngine->getCall(new InLeg(*this, id), callId.c_str()));
  if (!engineSide) {
    statusText = "the call engine refused the call";
    return false;
  }
  CallLegInfoImpl legInfo;
  legInfo.getConfiguration().setStringParameter((m_strSide + ".in.dnis").c_str(), number.c_str());
  legInfo.getConfiguration().setStringParameter((m_strSide + ".in.ani").c_str(), "stub");
  engineSide->mediaAvailable();
  engineSide->invite(legInfo);
  m_calls[id].pIn = std::move(engineSide);
  statusText = "call " + callId + " to " + number + " offered";
  return true;
}

}  // namespace Quorvel

extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(
    Quorvel::OAMGatewayNetIf** out, const Quorvel::TSHandle<Quorvel::ROConfiguration>&) {
  *out = new Quorvel::StubGatewayNetIf(QUORVEL_STUB_SIDE);
  return 0;
}
