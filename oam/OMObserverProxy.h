// The observer the OAM manager hands to one reporter for one question: it
// carries the answer back to the manager's thread, where the question's
// machine takes it. A proxy destroyed without having answered (its
// question dropped or refused) answers a failure as it goes, so every
// reporter asked counts once.
#pragma once

#include <string>

#include <quorvel/TaskObjectProxy>

#include "GetOMSM.h"
#include "MachinePool.h"
#include "OMObserver.h"

namespace Quorvel {

class OAMManager;

class OMObserverProxy : public OMObserver, public TaskObjectProxy<GetOMSM> {
public:
  class OMSuccess_MO;
  class OMFailure_MO;

  OMObserverProxy(MachinePool<GetOMSM>& pool, OAMManager& manager, const char* name, unsigned reporterIndex);
  // Posts the proxy's destruction to the manager.
  ~OMObserverProxy() override;

  bool getOMSuccess(const char* name, const ParameterValue& value) override;
  bool getOMFailure(const char* name) override;

  QUORVEL_STATIC_MEM_ACCOUNT("OMObserverProxy")

private:
  OAMManager& m_oamManager;
  std::string m_strOMName;
  unsigned m_uiReporterIndex;
  bool m_bAnswered = false;
};

}  // namespace Quorvel
