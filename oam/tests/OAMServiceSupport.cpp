#include "OAMServiceSupport.h"

#include <gtest/gtest.h>

namespace Quorvel::Testing {

ParameterHashMap* serviceParameters() {
  auto* parameters = new ParameterHashMap;
  parameters->setStringParameter("quorvel.oam.webServiceIpAddress", "127.0.0.1");
  parameters->setIntParameter("quorvel.oam.webServicePort", 0);
  parameters->setIntParameter("quorvel.gw.ws.blockingTimeMs", 50);
  return parameters;
}

ServiceRun::ServiceRun(const OAMManagerWsJRunnable::OAMManagerPtr& manager, ParameterHashMap* parameters) {
  m_runnable.configure(TSHandle<ROConfiguration>(parameters));
  m_runnable.setOAMManager(manager);
  m_runnable.setRunningObserver(this);
  m_thread = std::thread([this] {
    m_ulExitValue = m_runnable.run();
    m_ended.open();
  });
}

ServiceRun::~ServiceRun() {
  m_runnable.terminate();
  m_thread.join();
}

ServedManager::ServedManager(const std::map<std::string, ParameterValue>& oms, const char* name)
    : m_pManager(new OAMManager(name)) {
  auto* reporter = new ReporterTask("reporter", oms);
  m_pManager->addOMReporter(OAMManager::OMReporterPtr(reporter));
  EXPECT_TRUE(reporter->startAndWaitRunning());
  EXPECT_TRUE(m_pManager->start());
  m_pService = std::make_unique<ServiceRun>(m_pManager);
  EXPECT_TRUE(m_pService->waitRunning());
}

ServedManager::~ServedManager() {
  m_pService.reset();
  stopAndWait(*m_pManager);
}

}  // namespace Quorvel::Testing
