#include "DialogicCTBusDevice.h"

#include <dlgsim/dx.h>
#include <dlgsim/gc.h>
#include <dlgsim/srl.h>

#include <quorvel/Assertion>

#include "DialogicHelperMethods.h"
#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

const char* errorTextOf(int handle) {
  const char* message = ATDV_ERRMSGP(handle);
  return message != nullptr ? message : "";
}

}  // namespace

CTBusDevice::~CTBusDevice() { QUORVEL_ASSERT(!m_bListening); }

bool CTBusDevice::getRxTimeslot(unsigned long& out_slot) {
  out_slot = static_cast<unsigned long>(m_rxTimeslot);
  return true;
}

void CTBusDevice::unlistenBeforeDestruction() {
  if (m_bListening) unlisten();
}

DigitalCTBusDevice::~DigitalCTBusDevice() { unlistenBeforeDestruction(); }

bool DigitalCTBusDevice::listen(unsigned long slot) {
  QUORVEL_DEBUG(getApiLogger(), "dt_listen(network_handle=" << m_networkHandle << ", timeslot=" << slot << ")");
  long timeslot = static_cast<long>(slot);
  SC_TSINFO slots{1, &timeslot};
  if (dt_listen(m_networkHandle, &slots) == -1) {
    QUORVEL_ERROR(getApiLogger(), "DialogicDigitalCTBusDevice: Error calling "
                                  "dt_listen on network device handle "
                                      << m_networkHandle << " timeslot: " << slot
                                      << " Lasterror = " << ATDV_LASTERR(m_networkHandle)
                                      << " Err Msg = " << errorTextOf(m_networkHandle));
    return false;
  }
  m_bListening = true;
  return true;
}

bool DigitalCTBusDevice::unlisten() {
  QUORVEL_DEBUG(getApiLogger(), "dt_unlisten(" << m_networkHandle << ")");
  if (dt_unlisten(m_networkHandle) == -1) {
    QUORVEL_ERROR(getApiLogger(), "DialogicDigitalCTBusDevice: Error calling "
                                  "dt_unlisten on network device handle "
                                      << m_networkHandle << " Lasterror = " << ATDV_LASTERR(m_networkHandle)
                                      << " Err Msg = " << errorTextOf(m_networkHandle));
    return false;
  }
  m_bListening = false;
  return true;
}

SpringwareAnalogCTBusDevice::~SpringwareAnalogCTBusDevice() { unlistenBeforeDestruction(); }

bool SpringwareAnalogCTBusDevice::listen(unsigned long slot) {
  QUORVEL_DEBUG(getApiLogger(), "ag_listen(" << m_networkHandle << ", &l_sctsinfo)");
  long timeslot = static_cast<long>(slot);
  SC_TSINFO slots{1, &timeslot};
  if (ag_listen(m_networkHandle, &slots) == -1) {
    QUORVEL_ERROR(getApiLogger(), "DialogicSpringwareAnalogCTBusDevice::listen()"
                                  " Error calling ag_listen on network device handle "
                                      << m_networkHandle << " timeslot: " << slot
                                      << " Lasterror = " << ATDV_LASTERR(m_networkHandle)
                                      << " Err Msg = " << errorTextOf(m_networkHandle));
    return false;
  }
  m_bListening = true;
  return true;
}

bool SpringwareAnalogCTBusDevice::unlisten() {
  QUORVEL_DEBUG(getApiLogger(), "ag_unlisten(" << m_networkHandle << ")");
  if (ag_unlisten(m_networkHandle) == -1) {
    QUORVEL_ERROR(getApiLogger(), "DialogicSpringwareAnalogCTBusDevice::unlisten()"
                                  " Error calling ag_unlisten on network device handle "
                                      << m_networkHandle << " Lasterror = " << ATDV_LASTERR(m_networkHandle)
                                      << " Err Msg = " << errorTextOf(m_networkHandle));
    return false;
  }
  m_bListening = false;
  return true;
}

GlobalCallCTBusDevice::~GlobalCallCTBusDevice() { unlistenBeforeDestruction(); }

bool GlobalCallCTBusDevice::listen(unsigned long slot) {
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_Listen(" << m_lineDev << ", &l_sctsinfo, EV_SYNC)");
  long timeslot = static_cast<long>(slot);
  SC_TSINFO slots{1, &timeslot};
  if (gc_Listen(m_lineDev, &slots, EV_SYNC) != 0) {
    QUORVEL_ERROR(getGlobalCallLogger(), "(DialogicGlobalCallCTBusDevice::listen)"
                                         " Error calling gc_Listen on line dev "
                                             << m_lineDev << " : " << getLastGlobalCallError());
    return false;
  }
  m_bListening = true;
  return true;
}

bool GlobalCallCTBusDevice::unlisten() {
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_UnListen(" << m_lineDev << ", EV_SYNC)");
  if (gc_UnListen(m_lineDev, EV_SYNC) != 0) {
    QUORVEL_ERROR(getGlobalCallLogger(), "(DialogicGlobalCallCTBusDevice::unlisten)"
                                         " Error calling gc_UnListen on line dev "
                                             << m_lineDev << " : " << getLastGlobalCallError());
    return false;
  }
  m_bListening = false;
  return true;
}

}  // namespace Quorvel::Dialogic
