// The SIP network interface under a thin owning wrapper: one
// KvVoipGatewayNetIf, made with the wrapper and gone with it, to which
// every operation goes unchanged. The plug-in's creation function hands out
// the interface itself; this is the library's exported form of it.
#pragma once

#include <memory>

#include <quorvel/OAMGatewayNetIf>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>

namespace Quorvel {

class KvVoipGatewayNetIf;

class KvSipGatewayNetIf : public OAMGatewayNetIf {
public:
  KvSipGatewayNetIf();
  ~KvSipGatewayNetIf() override;
  KvSipGatewayNetIf(const KvSipGatewayNetIf&) = delete;
  KvSipGatewayNetIf& operator=(const KvSipGatewayNetIf&) = delete;

  virtual bool configure(const TSHandle<ROConfiguration>& config);

  bool start() override;
  bool stop() override;
  bool kill() override;
  bool waitUntilDone() override;
  const char* getTaskName() const override;
  Task::State getTaskState() const override;
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) override;
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) override;
  void setCallEngine(LimitedObjPtr<CallEngine> engine) override;
  bool setMediaEngine(const DynLibObjPtr<MediaEngine>& engine) override;
  OutCallLeg* getOutCallLeg(CallOutInterface* callback, const char* callId) override;
  bool getOM(const char* name, OMObserver* observer) override;
  bool executeCommand(const OAMCommand& cmd, OAMCmdExecObserver* observer) override;

private:
  std::unique_ptr<KvVoipGatewayNetIf> m_pNetIf;
};

}  // namespace Quorvel
