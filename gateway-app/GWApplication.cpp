/*
 * Wires the gateway together when the tasks are set up. The call engine is created first and given
 * its routing engine, then each plug-in is loaded, handed the call engine and entered in the
 * routing engine as the out-leg engine for "sip" or "pstn". Routes are configured last, when both
 * out-leg engines are known by name. The same objects are also registered as tasks and, for the
 * most part, as OAM reporters and command executers.
 */
#include "GWApplication.h"

#include <cstdlib>
#include <filesystem>
#include <strings.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/DynlibObjectFactory>
#include <quorvel/TraceScope>

#include "GWRoutingEngine.h"
#include "GWStaticRoutingEngine.h"
#include "GWWebServerRunnable.h"

namespace Quorvel {
namespace {

constexpr const char* s_szSimControlParam = "quorvel.sim.controlSocket";
constexpr const char* s_szSimControlVariable = "QUORVEL_SIM_CONTROL";

// The simulated boards serve the control socket their environment names,
// once the plug-ins start them: the properties name it in the run's
// folder, so that each run has its own, unless the environment names one.
void nameSimulationSocket(const ROConfiguration& config, const LoggingIdLogger& logger) {
  std::string path;
  // A variable that is set but empty still counts as named by the environment, so the property is
  // then ignored.
  if (std::getenv(s_szSimControlVariable) != nullptr || !config.getStringParameter(s_szSimControlParam, path) ||
      path.empty()) {
    return;
  }
  // A relative path is fixed against the current directory now, so a later change of directory
  // cannot move it: "sim.sock" in /run/a becomes /run/a/sim.sock.
  const std::string absolute = std::filesystem::absolute(path).string();
  if (::setenv(s_szSimControlVariable, absolute.c_str(), 0) != 0) {
    QUORVEL_ERROR(logger, "cannot name the simulation's control socket " << absolute);
    return;
  }
  QUORVEL_INFO(logger, "simulation control socket " << absolute);
}

}  // namespace

GWApplication::GWApplication() : OAMAppImpl("Gateway", "2.2.6") {
  setServiceDescription("Performs VoIP <--> PSTN protocol conversion");
}

GWApplication::~GWApplication() = default;

bool GWApplication::setupTasks() {
  TraceScope scope(getLogger(), "GWApplication::setupTasks");
  m_netIfs.clear();
  // Destroying the old trimmer joins its thread, so a repeated set-up no longer has it polling the
  // previous call engine.
  m_heapTrimmer.reset();
  const TSHandle<ROConfiguration> config = getConfig();
  // This must come before loadNetIf, since plug-in code can only see the variable if it is set by
  // the time it looks.
  nameSimulationSocket(*config, getLogger());
  CallEnginePtr callEngine(new GWCallEngine(config));
  // An absent or non-boolean parameter reads as false: the dynamic engine.
  bool useStatic = false;
  config->getBoolParameter("quorvel.gw.useStaticRoutingEngine", useStatic);
  RoutingEnginePtr routingEngine;
  if (useStatic) {
    QUORVEL_DEBUG(getLogger(), "Instantiating static routing engine");
    routingEngine = RoutingEnginePtr(new GWStaticRoutingEngine);
  } else {
    QUORVEL_DEBUG(getLogger(), "Instantiating dynamic routing engine");
    // The handle keeps the concrete type because the one object is shared as task, reporter,
    // command executer and routing engine; the static engine is registered only as the last.
    CountedObjPtr<GWRoutingEngine, TSReferenceCount> dynamicEngine(new GWRoutingEngine);
    getOMTaskManager()->addTask(TaskManager::TaskHandle(dynamicEngine));
    getOAMManager()->addOMReporter(OAMManager::OMReporterPtr(dynamicEngine));
    getOAMManager()->addCmdExecuter(OAMManager::OAMCmdExecuterPtr(dynamicEngine));
    routingEngine = RoutingEnginePtr(dynamicEngine);
  }
  callEngine->setRoutingEngine(routingEngine);
  // The lambda holds a counted handle, so the call engine lives at least as long as the trimmer
  // that polls it.
  m_heapTrimmer = std::make_unique<IdleHeapTrimmer>([callEngine] { return callEngine->getNumStartedCalls(); },
                                                    std::chrono::seconds(10));
  getOMTaskManager()->addTask(TaskManager::TaskHandle(callEngine));
  getOAMManager()->addOMReporter(OAMManager::OMReporterPtr(callEngine));

  // The test stops at the first failure: without the VoIP plug-in the PSTN one is not tried, and
  // no routes are configured.
  if (!loadNetIf("quorvel.voip.netIfLibName", "failed to load the VoIP library", "sip", callEngine, routingEngine) ||
      !loadNetIf("quorvel.pstn.netIfLibName", "failed to load the PSTN library", "pstn", callEngine, routingEngine)) {
    return false;
  }
  // The gateway still starts, without routes: calls are refused and the
  // alarm state shows the error.
  if (!routingEngine->configure(config)) QUORVEL_ERROR(getLogger(), "failed to init routing engine from config");
  return true;
}

bool GWApplication::loadNetIf(const char* libNameParam, const char* failureText, const char* outLegEngineName,
                              const CallEnginePtr& callEngine, const RoutingEnginePtr& routingEngine) {
  const NetIfPtr netIf = DynlibObjectFactory<OAMGatewayNetIf>().createFromConfig(libNameParam, getConfig(), "LoadMethod");
  if (netIf.isNull()) {
    QUORVEL_ERROR(getLogger(), failureText);
    return false;
  }
  const auto& object = netIf.getObjPtr();
  netIf->setCallEngine(LimitedObjPtr<CallEngine>(callEngine.get()));
  m_netIfs.push_back(netIf);
  getOMTaskManager()->addTask(TaskManager::TaskHandle(object));
  getOAMManager()->addOMReporter(OAMManager::OMReporterPtr(object));
  getOAMManager()->addCmdExecuter(OAMManager::OAMCmdExecuterPtr(object));
  routingEngine->addOutLegEngine(outLegEngineName, CountedObjPtr<OutLegEngine, TSReferenceCount>(object));
  return true;
}

JRunnable* GWApplication::newWebServerRunnable() const {
  std::string implementation;
  getConfig()->getStringParameter("quorvel.webserver.impl", implementation);
  // An empty name does not match, so the gateway's own server is the default.
  if (::strcasecmp(implementation.c_str(), "appweb") == 0) return OAMAppImpl::newWebServerRunnable();
  return configuredWebServer(new GWWebServerRunnable("Gateway Web Server"));
}

}  // namespace Quorvel
