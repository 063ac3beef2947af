// The gateway program: the OAM application frame set up with the call
// engine, a routing engine (static or dynamic, by
// quorvel.gw.useStaticRoutingEngine), the two network-interface plug-ins
// (quorvel.voip.netIfLibName, quorvel.pstn.netIfLibName), wired to each
// other and to the OAM machinery, and the gateway's web server. Once calls
// stop, the heap's free pages go back to the system.
#pragma once

#include <memory>
#include <vector>

#include <quorvel/CallInterface>
#include <quorvel/DynLibObjPtr>
#include <quorvel/OAMGatewayNetIf>

#include "GWCallEngine.h"
#include "IdleHeapTrimmer.h"
#include "OAMAppImpl.h"

namespace Quorvel {

class GWApplication : public OAMAppImpl {
public:
  using NetIfPtr = DynLibObjPtr<OAMGatewayNetIf>;
  using CallEnginePtr = CountedObjPtr<GWCallEngine, TSReferenceCount>;
  using RoutingEnginePtr = CountedObjPtr<RoutingEngine, TSReferenceCount>;

  GWApplication();
  ~GWApplication() override;

  // In load order: the VoIP plug-in, then the PSTN plug-in.
  const std::vector<NetIfPtr>& getNetIfs() const { return m_netIfs; }

  bool setupTasks() override;

protected:
  // The gateway's pages, or the generic server when quorvel.webserver.impl
  // is "appweb" in any letter case.
  JRunnable* newWebServerRunnable() const override;

private:
  // Loads the plug-in the parameter names and wires it; false (logged)
  // when it cannot be had.
  bool loadNetIf(const char* libNameParam, const char* failureText, const char* outLegEngineName,
                 const CallEnginePtr& callEngine, const RoutingEnginePtr& routingEngine);

  std::vector<NetIfPtr> m_netIfs;
  std::unique_ptr<IdleHeapTrimmer> m_heapTrimmer;
};

}  // namespace Quorvel
