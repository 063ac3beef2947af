// The SIP network-interface plug-in: a task manager whose sub-tasks are
// the SIP media engine and the client-registration task, with call threads
// (SipCallTask) on which the calls live, each call on the thread its call
// identifier hashes to. It owns the SIP stack's start and shutdown, once
// per process, and holds a stop until every call thread's machines are out
// of service.
#pragma once

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <quorvel/DynLibObjPtr>
#include <quorvel/LimitedObjPtr>
#include <quorvel/MaxCountClass>
#include <quorvel/MediaEngine>
#include <quorvel/OAMGatewayNetIf>
#include <quorvel/TSHandle>
#include <quorvel/OutputStreamable>
#include <quorvel/UserDefHandlerOrderTaskManager>

#include "ClientRegistrationFactory.h"
#include "ClientRegistrator.h"
#include "OAMCmdExecuterTaskImpl.h"
#include "OMReporterTaskImpl.h"
#include "SipCallTask.h"

namespace Quorvel {

class KvVoipGatewayNetIf : public virtual OAMGatewayNetIf,
                           public virtual OutputStreamable,
                           public OMReporterTaskImpl,
                           public OAMCmdExecuterTaskImpl,
                           public UserDefHandlerOrderTaskManager {
public:
  static constexpr const char* TASK_NAME = "Sip Gateway Network Interface";
  // How many call threads a configuration may ask for.
  static constexpr unsigned MAX_CALL_THREADS = 64;

  // With one call thread until configure says otherwise.
  KvVoipGatewayNetIf();
  ~KvVoipGatewayNetIf() override;
  KvVoipGatewayNetIf(const KvVoipGatewayNetIf&) = delete;
  KvVoipGatewayNetIf& operator=(const KvVoipGatewayNetIf&) = delete;

  // Once, while STOPPED: loads the media engine (unless one was set), makes
  // the call threads ("quorvel.sip.callThreads", absent: a quarter of the
  // cores it may run on, 2 to 4) and sets up the sub-tasks and client
  // registration. False (logged) when the interface cannot work.
  bool configure(const TSHandle<ROConfiguration>& config);

  // Any thread. A stop lets refused INVITEs take their ACK before the SIP
  // stack goes, holding the task thread; a kill cuts that wait short.
  bool kill() override;

  void setCallEngine(LimitedObjPtr<CallEngine> engine) override { m_pCallEngine = engine; }
  const LimitedObjPtr<CallEngine>& getCallEngine() const { return m_pCallEngine; }
  // Only while STOPPED.
  bool setMediaEngine(const DynLibObjPtr<MediaEngine>& engine) override;
  const DynLibObjPtr<MediaEngine>& getMediaEngine() const { return m_hMediaEngine; }
  // The call engine's thread: a proxy that acquires an outbound machine on
  // the call thread of the call.
  OutCallLeg* getOutCallLeg(CallOutInterface* callback, const char* callId) override;

  // Any thread: the call thread on which the call's legs live.
  SipCallTask& callTaskFor(const std::string& callId);
  unsigned getNumCallTasks() const { return static_cast<unsigned>(m_callTasks.size()); }
  SipCallTask& getCallTask(unsigned index) { return *m_callTasks.at(index); }
  // A call thread's last machine is out of service: a pending stop may
  // complete. Any thread.
  void callTaskTurnedQuiet();
  // Any thread: running, and no call thread's queue past its mark (where a
  // new call it got would be refused).
  bool takesNewCalls();

  // No OM and no command of its own.
  bool getOM(const char* name, OMObserver* observer) override;
  bool executeCommand(const OAMCommand& cmd, OAMCmdExecObserver* observer) override {
    return OAMCmdExecuterTaskImpl::executeCommand(cmd, observer);
  }
  CmdExecutionHandlerPtr findCmdExecHandler_i(const OAMCommand& cmd) const override;
  void getSupportedCommands(StringVector& commands) const override;

  // The counts summed over the call threads, on one line.
  std::ostream& write(std::ostream& os) const override;

  // The task's queue; Task's static enqueue of the same name would make
  // the plain name ambiguous (GCC refuses it).
  using ObjectWithActivationQueue::enqueue;

protected:
  void onSvcEntry() override;
  void onSvcExit() override;
  // A second stop while STOPPING tells the machines again.
  void onMOCallStop() override;
  void handleMOCallStop() override;
  void handleMOCallKill() override;
  void onStopCompleted() override;

private:
  class EngineTaskShare;
  class TonePlayerFactoryShare;

  // Unregisters, then runs the manager's own step once when no machine is
  // still in its call (true); false when some are.
  template <class Step>
  bool forwardWhenAllStopped(const Step& managerStep);
  bool allCallTasksQuiet() const;
  // Each call thread tells its machines to stop.
  void stopAllStateMachines();
  void makeCallTasks(unsigned count);
  // Once the SIP stack is down: nothing more reaches the call threads.
  void stopCallTasks();

  MaxCountClass<KvVoipGatewayNetIf, 1> m_instanceLimit;
  DynLibObjPtr<MediaEngine> m_hMediaEngine;
  LimitedObjPtr<CallEngine> m_pCallEngine;
  std::vector<std::unique_ptr<SipCallTask>> m_callTasks;
  // Set while a stop waits for the machines; read by the call threads.
  std::atomic<bool> m_bWaitingForMachines{false};
  bool m_bStopForwarded = false;
  ClientRegistrator::FactoryPtr m_hClientRegistrationFactory;
  ClientRegistrator m_clientRegistrator;
  TSHandle<Object> m_hTonePlayerFactory;  // the factory this interface published
};

}  // namespace Quorvel
