// One OM question of the OAM manager in flight: it collects the answers of
// the reporters asked and completes the caller's future once. With every
// reporter asked, the first success decides and only the last failure
// fails; with the cached reporter asked, its answer decides.
#pragma once

#include <string>

#include <quorvel/CountedObjPtr>
#include <quorvel/Fallible>
#include <quorvel/Object>
#include <quorvel/ParameterValue>
#include <quorvel/StaticMemAllocator>

#include "OneShotFuture.h"

namespace Quorvel {

class OAMManager;

class GetOMSM : public Object {
public:
  using OMFuture = OneShotFuture<Fallible<ParameterValue>>;
  using SMPtr = CountedObjPtr<GetOMSM, ReferenceCount>;

  void initialize(OAMManager* manager, const char* name, const OMFuture& future, bool askAll);

  // Each returns whether the answer was taken; answers after the decision
  // are logged and ignored.
  bool getOMSuccess(const char* name, const ParameterValue& value, unsigned reporterIndex);
  bool getOMFailure(const char* name, unsigned reporterIndex);

  QUORVEL_STATIC_MEM_ACCOUNT("GetOMSM")

private:
  // The assertions every answer passes.
  bool validAnswer(const char* name, unsigned reporterIndex) const;
  // One reporter fewer to wait for; false when none was left.
  bool countAnswer();

  OAMManager* m_pOamManager = nullptr;
  std::string m_strOMName;
  OMFuture m_future;
  bool m_bAskAll = false;
  bool m_bFinal = false;
  unsigned m_uiNumReporterLeft = 0;
};

}  // namespace Quorvel
