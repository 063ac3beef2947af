// The KeyTrunk media engine as it crosses the plug-in boundary: a thin
// facade over the engine proper, which it owns.
#pragma once

#include <quorvel/CTBusTonePlayerFactory>
#include <quorvel/ManageableTask>
#include <quorvel/MediaEngine>

namespace Quorvel {

// The forward declaration is enough for a pointer and a reference, and keeps the board's headers
// away from whoever includes this one.
class KTMediaEngineImpl;

class KTMediaEngine : public MediaEngine, public virtual ManageableTask, public CTBusTonePlayerFactory {
public:
  KTMediaEngine();
  ~KTMediaEngine() override;

  // A copy would hold the same engine pointer, and the two destructors would delete it twice.
  KTMediaEngine(const KTMediaEngine&) = delete;
  KTMediaEngine& operator=(const KTMediaEngine&) = delete;

  // Has to succeed before start, since it fills in the port choice, the addresses and the task
  // list.
  bool configure(const TSHandle<ROConfiguration>& config) override;
  MediaEndpoint* getEndpoint(MediaEndpointCallback* callback, const char* name, const char* id,
                             MediaEndpointSpec* spec) override;
  bool acceptsRemoteRtpPort(unsigned port) const override;
  CTBusTonePlayer* getCTBusTonePlayer(const char* name, const Object& owner) override;
  const char* getTonePlayerProviderName() override;

  bool start() override;
  bool stop() override;
  bool kill() override;
  bool waitUntilDone() override;
  Task::State getTaskState() const override;
  const char* getTaskName() const override;
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) override;
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) override;

  KTMediaEngineImpl& getImpl() { return *m_pImpl; }

private:
  // Set once in the constructor, so the reference from getImpl lasts as long as the facade.
  KTMediaEngineImpl* m_pImpl;
};

}  // namespace Quorvel
