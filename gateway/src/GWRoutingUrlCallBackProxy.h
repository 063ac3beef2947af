// What a routing session hands the URL fetcher: the fetch outcome comes to
// result() on the fetcher's thread, which posts it to the session; the
// fetcher deletes the proxy when done with it, and that posts the release
// of the proxy's entry to the engine.
#pragma once

#include <quorvel/CallLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/StaticMemAllocator>

#include "GWRoutingProxyMO.h"
#include "GetURLReactorTask.h"

namespace Quorvel {

class GWRoutingUrlCallBackProxy : public GetURLReactorTask::Callback,
                                  public GWRoutingProxyBase,
                                  public ObjectWithLogger<CallLogger> {
public:
  // Built on the engine's thread; an empty call id (an internal query)
  // opens no per-call log.
  GWRoutingUrlCallBackProxy(const char* callId, GWRoutingSessionSlot& slot, ActivationQueue& queue,
                            GWRoutingEngine& engine);
  ~GWRoutingUrlCallBackProxy() override;

  void result(ReturnedValue value) override;

  QUORVEL_STATIC_MEM_ACCOUNT("GWRoutingUrlCallBackProxy")

private:
  GWRoutingEngine& m_engine;
  IDGenerator& m_idGenerator;
  bool m_bCallLogStarted = false;
};

}  // namespace Quorvel
