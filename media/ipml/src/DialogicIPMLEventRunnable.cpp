/*
 * The body of the device event thread. startDevices() runs the device manager's start-up steps in
 * order and stops at the first that fails; run_i() then handles board events turn by turn until it
 * is asked to end.
 */
#include "DialogicIPMLEventRunnable.h"

#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

constexpr int kStaticInfoTimeoutSec = 15;
// One turn of waiting: a termination request is seen between turns.
constexpr long kWaitTurnMs = 1000;

}  // namespace

IPMLEventRunnable::IPMLEventRunnable(const ManageableTaskImplBase& engine,
                                     const CountedObjPtr<IPMLDeviceManager, TSReferenceCount>& deviceManager)
    : ObjectWithLogger<CachedLLLogger>(CachedLLLogger("quorvel.pstn.dialogic.IPML.eventRunnable")),
      m_engine(engine),
      m_pDeviceManager(deviceManager) {}

bool IPMLEventRunnable::startDevices() {
  const TSHandle<ROConfiguration>& config = m_engine.getConfiguration();
  if (config.isNull() || !m_pDeviceManager->configure(*config)) {
    QUORVEL_ERROR(getLogger(), "failed to configure IPMLDeviceManager");
    return false;
  }
  if (!m_pDeviceManager->initialize()) {
    QUORVEL_ERROR(getLogger(), "failed to initialize IPMLDeviceManager");
    return false;
  }
  return m_pDeviceManager->addDevicesToThreadGroup() && m_pDeviceManager->getStaticInfo(kStaticInfoTimeoutSec);
}

unsigned long IPMLEventRunnable::run_i() {
  if (startDevices()) {
    while (!terminationRequested()) {
      m_pDeviceManager->waitAndProcessBoardEvent(kWaitTurnMs);
      // The state is tested first, so runnableRunning() is no longer called once the task has left
      // STARTING.
      if (getTaskState() == Task::STARTING_STATE && m_pDeviceManager->allStaticInfoAvailable()) runnableRunning();
    }
  }
  // A failed start comes here too, without a single turn of the loop, so close() can meet a
  // manager whose configure() or initialize() failed.
  runnableStopping();
  if (!m_pDeviceManager->close()) QUORVEL_ERROR(getLogger(), "failed to close IPMLDeviceManager");
  return 0;
}

}  // namespace Quorvel::Dialogic
