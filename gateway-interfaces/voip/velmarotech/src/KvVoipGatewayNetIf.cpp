#include "KvVoipGatewayNetIf.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/CTBusTonePlayer>
#include <quorvel/CTBusTonePlayerFactory>
#include <quorvel/DynlibObjectFactory>
#include <quorvel/FunctionRequest>
#include <quorvel/OS>
#include <quorvel/Parameter>
#include <quorvel/RegistrationSingleton>
#include <quorvel/TraceScope>

#include "KvUDPIDispatcher.h"
#include "NewSipCallInterface.h"
#include "SipStack.h"
#include "net/NetLibrary.h"

QUORVEL_FILE_LOGGER(netIfLogger, "quorvel.voip.KvVoipGatewayNetIf")

namespace Quorvel {
namespace {

constexpr const char* MEDIA_LIB_PARAM = "quorvel.sip.mediaLibName";
constexpr const char* CALL_THREADS_PARAM = "quorvel.sip.callThreads";

// The SIP stack starts once per process: its shutdown is for good.
std::atomic<bool> s_bSipStackStarted{false};

constexpr const char* UDP_INPUT_THREADS_PARAM = "quorvel.sip.udpInputThreads";

// A count of threads from the configuration, 1 to MAX_CALL_THREADS, or the
// fallback when it is absent or out of range.
unsigned threadCount(const ROConfiguration& config, const char* param, unsigned fallback) {
  int configured = 0;
  if (!config.getIntParameter(param, configured)) return fallback;
  if (configured < 1 || configured > static_cast<int>(KvVoipGatewayNetIf::MAX_CALL_THREADS)) {
    QUORVEL_ERROR(netIfLogger(), param << " = " << configured << " is outside 1.."
                                       << KvVoipGatewayNetIf::MAX_CALL_THREADS << ": using " << fallback);
    return fallback;
  }
  return static_cast<unsigned>(configured);
}

// A quarter of the cores the gateway may run on (pinned to six cores of a
// larger machine, it counts six), two to four, unless configured. Each
// message that reaches a thread which sleeps costs a wake-up, and a few busy
// threads take several messages a wake where many idle ones take one: on
// eight cores two call threads carry 2,000 calls/s with less CPU per call
// than four.
// The stack's, the call engine's and the media engine's threads need the
// other cores.
unsigned callThreadCount(const ROConfiguration& config) {
  const unsigned cores = OS::usableCores();
  return threadCount(config, CALL_THREADS_PARAM, std::clamp(cores / 4, 2U, 4U));
}

// A player of the engine's that holds a share of the engine (and of its
// library): the PSTN side may keep a player past the interface's end, and
// the engine's code and memory stay until the player goes. The player goes
// first, the share last.
class EnginePlayerShare : public CTBusTonePlayer {
public:
  EnginePlayerShare(const DynLibObjPtr<MediaEngine>& engine, CTBusTonePlayer* player)
      : m_engine(engine), m_pPlayer(player) {}
  bool getCTBusTimeslot(unsigned long& timeslot) override { return m_pPlayer->getCTBusTimeslot(timeslot); }
  bool startPlayingTone(int toneId, const Media::Format& format) override {
    return m_pPlayer->startPlayingTone(toneId, format);
  }
  bool stopPlayingTone(bool& stopped) override { return m_pPlayer->stopPlayingTone(stopped); }
  void releaseResource() override { m_pPlayer->releaseResource(); }

private:
  DynLibObjPtr<MediaEngine> m_engine;
  std::unique_ptr<CTBusTonePlayer> m_pPlayer;
};

}  // namespace

// What the process registry holds of a media engine that also plays tones:
// a share of the engine (and of its library), seen as the factory; each
// player it hands out holds a share of its own.
class KvVoipGatewayNetIf::TonePlayerFactoryShare : public CTBusTonePlayerFactory {
public:
  TonePlayerFactoryShare(const DynLibObjPtr<MediaEngine>& engine, CTBusTonePlayerFactory& factory)
      : m_engine(engine), m_factory(factory) {}
  CTBusTonePlayer* getCTBusTonePlayer(const char* name, const Object& owner) override {
    CTBusTonePlayer* player = m_factory.getCTBusTonePlayer(name, owner);
    return player == nullptr ? nullptr : new EnginePlayerShare(m_engine, player);
  }
  const char* getTonePlayerProviderName() override { return m_factory.getTonePlayerProviderName(); }

private:
  DynLibObjPtr<MediaEngine> m_engine;
  CTBusTonePlayerFactory& m_factory;
};

// The media engine as a sub-task: the engine's handle cannot be cast to
// its task while sharing its count, so this share forwards to it.
class KvVoipGatewayNetIf::EngineTaskShare : public ManageableTask {
public:
  EngineTaskShare(const DynLibObjPtr<MediaEngine>& engine, ManageableTask& task) : m_engine(engine), m_task(task) {}
  bool start() override { return m_task.start(); }
  bool stop() override { return m_task.stop(); }
  bool kill() override { return m_task.kill(); }
  bool waitUntilDone() override { return m_task.waitUntilDone(); }
  const char* getTaskName() const override { return m_task.getTaskName(); }
  Task::State getTaskState() const override { return m_task.getTaskState(); }
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) override {
    return m_task.addTaskStateObserver(observer, currentState);
  }
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) override {
    return m_task.removeTaskStateObserver(observer);
  }

private:
  DynLibObjPtr<MediaEngine> m_engine;
  ManageableTask& m_task;
};

KvVoipGatewayNetIf::KvVoipGatewayNetIf() : UserDefHandlerOrderTaskManager(TASK_NAME) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::KvVoipGatewayNetIf");
  makeCallTasks(1);
}

KvVoipGatewayNetIf::~KvVoipGatewayNetIf() {
  // The PSTN side publishes under the same name: withdraw only our own.
  if (!m_hTonePlayerFactory.isNull()) {
    RegistrationSingleton::deregister(CTBusTonePlayerFactory::szREGISTRATION_NAME, m_hTonePlayerFactory);
    m_hTonePlayerFactory = TSHandle<Object>();
  }
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::~KvVoipGatewayNetIf");
  // The machines go before the engine whose endpoints they may still hold,
  // and the engine before the call threads its callbacks post to.
  stopCallTasks();
  for (const auto& task : m_callTasks) task->dropCalls();
  clearTasks();
  m_hMediaEngine = DynLibObjPtr<MediaEngine>();
  m_callTasks.clear();
}

void KvVoipGatewayNetIf::makeCallTasks(unsigned count) {
  m_callTasks.clear();
  for (unsigned index = 0; index < count; ++index) m_callTasks.push_back(std::make_unique<SipCallTask>(*this, index));
}

SipCallTask& KvVoipGatewayNetIf::callTaskFor(const std::string& callId) {
  return *m_callTasks[std::hash<std::string>{}(callId) % m_callTasks.size()];
}

bool KvVoipGatewayNetIf::configure(const TSHandle<ROConfiguration>& config) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::configure");
  if (config.isNull()) {
    Assertion::report("! in_hConfig.isNull()", netIfLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  ManageableTaskImplBase::configure(config);
  clearTasks();
  makeCallTasks(callThreadCount(*config));
  if (m_hMediaEngine.isNull()) {
    std::string libName;
    if (!config->getStringParameter(MEDIA_LIB_PARAM, libName)) {
      Parameter::logUndefinedParameter(MEDIA_LIB_PARAM, ParameterValue::STRING_TYPE);
      return false;
    }
    DynlibObjectFactory<MediaEngine> factory;
    if (!factory.openDynlib(libName.c_str())) {
      QUORVEL_ERROR(netIfLogger(), "Failed to load SIP Media Engine from library " << libName);
      return false;
    }
    m_hMediaEngine = factory.createFromOpenDynlib(config, "LoadMethod");
    if (m_hMediaEngine.isNull()) {
      QUORVEL_ERROR(netIfLogger(), "Failed to get SIP Media Engine from library " << libName);
      return false;
    }
    QUORVEL_INFO(netIfLogger(), "Loaded SIP Media Engine from " << MEDIA_LIB_PARAM << " parameter value = " << libName);
  }
  auto* engineTask = dynamic_cast<ManageableTask*>(m_hMediaEngine.get());
  if (engineTask == nullptr) {
    Assertion::report("! hManageableTask.isNull()", netIfLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(netIfLogger(), "About to add task " << engineTask->getTaskName() << " to Sip netif task manager");
  addTask(TaskHandle(new EngineTaskShare(m_hMediaEngine, *engineTask)), engineTask->getTaskName());
  if (auto* tonePlayers = dynamic_cast<CTBusTonePlayerFactory*>(m_hMediaEngine.get())) {
    QUORVEL_DEBUG(netIfLogger(), "Tone Player factory is publicized");
    m_hTonePlayerFactory = TSHandle<Object>(new TonePlayerFactoryShare(m_hMediaEngine, *tonePlayers));
    RegistrationSingleton::registerInstance(CTBusTonePlayerFactory::szREGISTRATION_NAME, m_hTonePlayerFactory);
  }
  m_hClientRegistrationFactory = ClientRegistrator::FactoryPtr(new ClientRegistrationFactory);
  addTask(TaskHandle(m_hClientRegistrationFactory), m_hClientRegistrationFactory->getTaskName());
  // A missing or bad registration file leaves the interface working.
  m_clientRegistrator.configure(*config, m_hClientRegistrationFactory);
  return true;
}

bool KvVoipGatewayNetIf::setMediaEngine(const DynLibObjPtr<MediaEngine>& engine) {
  if (getTaskState() != Task::STOPPED_STATE) {
    Assertion::report("getTaskState() == STOPPED_STATE", netIfLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  m_hMediaEngine = engine;
  return true;
}

bool KvVoipGatewayNetIf::getOM(const char* name, OMObserver* observer) {
  return enqueue(new GetOM_MO(*this, name, observer), "KvVoipGatewayNetIf::getOM");
}

OAMCmdExecuterTaskImpl::CmdExecutionHandlerPtr KvVoipGatewayNetIf::findCmdExecHandler_i(const OAMCommand&) const {
  return CmdExecutionHandlerPtr();
}

void KvVoipGatewayNetIf::getSupportedCommands(StringVector& commands) const { commands.clear(); }

std::ostream& KvVoipGatewayNetIf::write(std::ostream& os) const {
  std::uint32_t in = 0;
  std::uint32_t out = 0;
  std::uint32_t outOfService = 0;
  for (const auto& task : m_callTasks) {
    in += task->activeIn();
    out += task->activeOut();
    outOfService += task->outOfService();
  }
  return os << "There are a total of " << in << " active VOIP IN state machines, and " << out
            << " active VOIP OUT state machines on " << m_callTasks.size() << " call thread(s). Of these, "
            << outOfService << " are out-of-service.";
}

// ---------------------------------------------------------------- task

bool KvVoipGatewayNetIf::kill() {
  SipStack::giveUpRefusalAcks();
  return UserDefHandlerOrderTaskManager::kill();
}

void KvVoipGatewayNetIf::onSvcEntry() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::onSvcEntry");
  m_bStopForwarded = false;
  m_bWaitingForMachines = false;
  Net::initializeLibrary();
  if (s_bSipStackStarted.exchange(true)) {
    QUORVEL_ERROR(netIfLogger(), "the SIP stack has already run in this process: a second start is refused");
    stop();
    return;
  }
  // A lane's share of a call is about half a call thread's: half as many
  // lanes keep each busier, and a busy thread takes several datagrams a
  // wake-up (one lane for two call threads at 2,000 calls/s: 5 % less CPU
  // a call and half a wake-up fewer, the set-up times unchanged).
  const unsigned udpInputThreads =
      threadCount(*getConfiguration(), UDP_INPUT_THREADS_PARAM, (getNumCallTasks() + 1) / 2);
  if (!KvUDPIDispatcher::getInstance()->setLaneCount(udpInputThreads)) {
    QUORVEL_WARN(netIfLogger(), "the SIP stack's UDP input already runs in this process: "
                                    << UDP_INPUT_THREADS_PARAM << " = " << udpInputThreads << " is not applied");
  }
  // The call threads take calls before the stack can offer any.
  for (const auto& task : m_callTasks) {
    if (!task->start()) {
      QUORVEL_ERROR(netIfLogger(), "failed to start " << task->getTaskName());
      stop();
      return;
    }
  }
  if (SipStack::instance()->initialize(getConfiguration(), new NewSipCallInterface(*this),
                                      new OutOfDialogOptions(*this))) {
    UserDefHandlerOrderTaskManager::onSvcEntry();
    m_clientRegistrator.registerAll();
  } else {
    QUORVEL_ERROR(netIfLogger(), "failed to initialize Sip stack");
    stop();
  }
}

void KvVoipGatewayNetIf::onSvcExit() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::onSvcExit");
  stopCallTasks();
  Net::closeLibrary();
}

void KvVoipGatewayNetIf::onMOCallStop() {
  if (getTaskState() == Task::STOPPING_STATE) {
    handleMOCallStop();
  } else {
    UserDefHandlerOrderTaskManager::onMOCallStop();
  }
}

bool KvVoipGatewayNetIf::takesNewCalls() {
  return getTaskState() == Task::RUNNING_STATE && std::none_of(m_callTasks.begin(), m_callTasks.end(), [](auto& task) {
           return task->getActivationQueue().queue()->is_full();
         });
}

bool KvVoipGatewayNetIf::allCallTasksQuiet() const {
  return std::all_of(m_callTasks.begin(), m_callTasks.end(), [](const auto& task) { return task->isQuiet(); });
}

template <class Step>
bool KvVoipGatewayNetIf::forwardWhenAllStopped(const Step& managerStep) {
  m_clientRegistrator.unregisterAll();
  // Set before the look: a call thread that turns quiet after it sees the
  // flag and tells this task again.
  m_bWaitingForMachines = true;
  if (!allCallTasksQuiet()) return false;
  QUORVEL_DEBUG(netIfLogger(), "All active state machines are already stopped.");
  if (!m_bStopForwarded) {
    m_bStopForwarded = true;
    managerStep();
  }
  return true;
}

void KvVoipGatewayNetIf::callTaskTurnedQuiet() {
  if (!m_bWaitingForMachines.load()) return;
  enqueue(new FunctionRequest([this] {
            if (getTaskState() != Task::STOPPING_STATE || m_bStopForwarded || !allCallTasksQuiet()) return;
            QUORVEL_DEBUG(netIfLogger(), "All Voip State Machine are out-of-service, stop is completed");
            m_bStopForwarded = true;
            UserDefHandlerOrderTaskManager::handleMOCallStop();
          }),
          "KvVoipGatewayNetIf::callTaskTurnedQuiet");
}

void KvVoipGatewayNetIf::handleMOCallStop() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::handleMOCallStop");
  // The stop completes later, when the last machine is out of service.
  if (!forwardWhenAllStopped([this] { UserDefHandlerOrderTaskManager::handleMOCallStop(); })) stopAllStateMachines();
}

void KvVoipGatewayNetIf::handleMOCallKill() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::handleMOCallKill");
  if (!forwardWhenAllStopped([this] { UserDefHandlerOrderTaskManager::handleMOCallKill(); })) {
    stopAllStateMachines();
    // The call threads end their machines (a BYE, CANCEL or final response
    // each) and stop before the kill shuts the SIP stack down: a machine
    // that still ran would touch a stack that is gone.
    stopCallTasks();
    m_bStopForwarded = true;
    UserDefHandlerOrderTaskManager::handleMOCallKill();
  }
}

void KvVoipGatewayNetIf::stopAllStateMachines() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::stopAllStateMachines");
  for (const auto& task : m_callTasks) {
    SipCallTask& calls = *task;
    calls.enqueue(new FunctionRequest([&calls] { calls.stopAllStateMachines(); }), "SipCallTask::stopAllStateMachines");
  }
}

void KvVoipGatewayNetIf::onStopCompleted() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::onStopCompleted");
  QUORVEL_DEBUG(netIfLogger(), "Performing SIP stack shutdown");
  SipStack::instance()->waitForRefusalAcks();
  SipStack::instance()->stop();
  SipStack::instance()->waitUntilDone();
  stopCallTasks();
  UserDefHandlerOrderTaskManager::onStopCompleted();
}

void KvVoipGatewayNetIf::stopCallTasks() {
  for (const auto& task : m_callTasks) {
    if (task->getTaskState() == Task::STOPPED_STATE) continue;
    task->stop();
    task->waitUntilDone();
  }
}

OutCallLeg* KvVoipGatewayNetIf::getOutCallLeg(CallOutInterface* callback, const char* callId) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::getOutCallLeg");
  return callTaskFor(callId != nullptr ? callId : "").getOutCallLeg(callback, callId);
}

}  // namespace Quorvel
