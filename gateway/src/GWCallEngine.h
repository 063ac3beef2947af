// The call engine as the gateway core library exports it: the gateway
// program creates one, manages it like any other task and hands it to the
// network interfaces; the engine over the per-call machines stays inside
// the library. Every operation forwards to that engine.
#pragma once

#include <memory>

#include <quorvel/CallInterface>
#include <quorvel/CountedObjPtr>
#include <quorvel/ManageableTaskImplBase>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>
#include <quorvel/TSReferenceCount>

#include "OMReporter.h"

namespace Quorvel {

namespace GW {
class CallEngineImplNoT;
}

class GWCallEngine : public virtual CallEngine, public OMReporter {
public:
  explicit GWCallEngine(const TSHandle<ROConfiguration>& configuration = ManageableTaskImplBase::getDefaultConfiguration());
  ~GWCallEngine() override;
  GWCallEngine(const GWCallEngine&) = delete;
  GWCallEngine& operator=(const GWCallEngine&) = delete;

  bool getOM(const char* name, OMObserver* observer) override;
  virtual void setRoutingEngine(const CountedObjPtr<RoutingEngine, TSReferenceCount>& routingEngine);
  // Read on the caller's thread.
  virtual unsigned getNumActiveCalls() const;
  virtual unsigned getNumStartedCalls() const;

  bool start() override;
  bool stop() override;
  bool kill() override;
  bool waitUntilDone() override;
  const char* getTaskName() const override;
  Task::State getTaskState() const override;
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) override;
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) override;
  CallInInterface* getCall(InCallLeg* leg, const char* callId) override;

private:
  LoggingIdLogger m_logger;
  std::unique_ptr<GW::CallEngineImplNoT> m_pEngine;
};

}  // namespace Quorvel
