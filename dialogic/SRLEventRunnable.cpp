/*
 * Waits for events of a fixed set of SRL devices and passes them one by one to a processor.
 * initialize stores the devices and the processor; run_i then joins the devices to its thread's
 * group and loops until a stop is requested or the processor answers false.
 */
#include "SRLEventRunnable.h"

#include <dlgsim/srl.h>

#include <quorvel/TraceScope>

#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

// One turn of waiting; a stop request is noticed between turns.
constexpr long kWaitTurnMs = 1000;

}  // namespace

bool SRLEventRunnable::initialize(const std::vector<long>& devices, LimitedObjPtr<EventProcessor<SRLEvent>> processor) {
  TraceScope scope(getLogger(), "SRLEventRunnable::initialize");
  m_devices = devices;
  m_pProcessor = processor;
  return true;
}

unsigned long SRLEventRunnable::run_i() {
  TraceScope scope(getLogger(), "SRLEventRunnable::run_i");
  // The group belongs to the calling thread, so the devices are added here and not in initialize.
  if (sr_AddToThreadDeviceGroup(m_devices.data(), static_cast<int>(m_devices.size())) == -1) {
    QUORVEL_ERROR(getLogger(), "sr_AddToThreadDeviceGroup failed");
    runnableStopping();
    return 0;
  }
  runnableRunning();
  while (!terminationRequested()) {
    const long result = sr_WaitThreadDeviceGroup(kWaitTurnMs);
    if (result != 0) {
      QUORVEL_DEBUG(getLogger(), "sr_WaitThreadDeviceGroup returned " << result);
      continue;
    }
    if (!m_currentEvent.initialize()) {
      QUORVEL_ERROR(getLogger(), "failed to initialize SRLEvent. Ignoring");
      continue;
    }
    if (m_currentEvent.getType().failed()) continue;
    QUORVEL_DEBUG(getLogger(), "Processing SRL event " << m_currentEvent);
    // A null processor ends the loop at the first usable event.
    if (m_pProcessor.isNull() || !m_pProcessor->processEvent(m_currentEvent)) break;
  }
  runnableStopping();
  return 0;
}

}  // namespace Quorvel::Dialogic
