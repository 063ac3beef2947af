// The one task through which operators reach an application: it knows the
// application's OM reporters and answers OM questions by asking them, on
// its own thread, for callers that wait with a time-out. It reports OMs
// of its own from its own table.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <quorvel/CountedObjPtr>
#include <quorvel/StaticReactorTaskImpl>
#include <quorvel/TSReferenceCount>

#include "GetOMSM.h"
#include "MachinePool.h"
#include "OMReporterTaskImpl.h"
#include "SynchronousOMReporter.h"

namespace Quorvel {

class OAMManager : public SynchronousOMReporter, public OMReporterTaskImpl, public StaticReactorTaskImpl {
public:
  using OMReporterPtr = CountedObjPtr<OMReporter, TSReferenceCount>;

  class SynchGetOM_MO;
  using ProxyDestruction_MO = ProxyDestructionMO<OAMManager>;

  explicit OAMManager(const char* name);
  OAMManager(const TSHandle<ROConfiguration>& config, const char* name);
  ~OAMManager() override;

  OAMManager(const OAMManager&) = delete;
  OAMManager& operator=(const OAMManager&) = delete;

  // While the application is set up, before the manager runs.
  void addOMReporter(const OMReporterPtr& reporter);

  // Any thread: asks the manager's own table, then the reporters.
  bool getOM(const char* name, ParameterValue& value, ACE_Time_Value timeout) override;
  // The manager as a reporter: its own table only.
  bool getOM(const char* name, OMObserver* observer) override;

  // On the manager's thread.
  MOCallStatus getOM_i(const char* name, GetOMSM::OMFuture& future);
  MOCallStatus proxyDestruction_i(unsigned proxyId);

  void onSvcEntry() override;
  // The requests queued before the stop are run first.
  void handleMOCallStop() override;

private:
  friend class GetOMSM;

  // Asks one reporter with a proxy of its own; false when it refused.
  bool askReporter(const GetOMSM::SMPtr& machine, const char* name, unsigned index);

  MachinePool<GetOMSM> m_getOMSMPool;
  // After the pool: a reporter that goes with the manager may still drop
  // the observers it holds.
  std::vector<OMReporterPtr> m_vOMReporter;
  // OM name to the index of the reporter that last answered it.
  std::unordered_map<std::string, unsigned> m_omReporterCache;
};

}  // namespace Quorvel
