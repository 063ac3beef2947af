/*
 * Joins the line side of a channel to a CT bus time slot and parts it again, through dt_, ag_ or
 * gc_ calls according to the kind of line. Each call is logged first, and its result goes through
 * listened() or unlistened(), which move the shared m_bListening flag only on success. The flag
 * drives the clean-up: each kind's destructor unlistens if it is still set, and the base
 * destructor then asserts that it is clear.
 */
#include "DialogicCTBusDevice.h"

#include <dlgsim/dx.h>
#include <dlgsim/gc.h>
#include <dlgsim/srl.h>

#include <sstream>
#include <string>

#include <quorvel/Assertion>

#include "DialogicHelperMethods.h"
#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

// " Lasterror = <n> Err Msg = <text>" of the device.
std::string lastErrorOf(int handle) {
  // The driver may have no text for the device; a null pointer must not reach the stream, so it
  // prints as empty.
  const char* message = ATDV_ERRMSGP(handle);
  std::ostringstream text;
  text << " Lasterror = " << ATDV_LASTERR(handle) << " Err Msg = " << (message != nullptr ? message : "");
  return text.str();
}

// Shared by the digital and analog kinds, whose library functions have the same signature. The
// slot descriptor points to a local variable, which is enough because it is needed only during the
// call.
bool networkListen(int (*listen)(int, SC_TSINFO*), int handle, unsigned long slot, const std::string& call,
                   const char* failure) {
  QUORVEL_DEBUG(getApiLogger(), call);
  long timeslot = static_cast<long>(slot);
  SC_TSINFO slots{1, &timeslot};
  if (listen(handle, &slots) != -1) return true;
  QUORVEL_ERROR(getApiLogger(), failure << " on network device handle " << handle << " timeslot: " << slot
                                        << lastErrorOf(handle));
  return false;
}

// True when the line no longer listens.
bool networkUnlisten(int (*unlisten)(int), int handle, const char* name, const char* failure) {
  QUORVEL_DEBUG(getApiLogger(), name << "(" << handle << ")");
  if (unlisten(handle) != -1) return true;
  QUORVEL_ERROR(getApiLogger(), failure << name << " on network device handle " << handle << lastErrorOf(handle));
  return false;
}

}  // namespace

// Still set here if the board refused the unlisten made by the kind's destructor.
CTBusDevice::~CTBusDevice() { QUORVEL_ASSERT(!m_bListening); }

// Answers from the slot given at construction, without asking the board.
bool CTBusDevice::getRxTimeslot(unsigned long& out_slot) {
  out_slot = static_cast<unsigned long>(m_rxTimeslot);
  return true;
}

void CTBusDevice::unlistenBeforeDestruction() {
  // A virtual call, so it has to come from the kind's own destructor: by the time ~CTBusDevice()
  // runs, the kind's unlisten() can no longer be reached.
  if (m_bListening) unlisten();
}

DigitalCTBusDevice::~DigitalCTBusDevice() { unlistenBeforeDestruction(); }

// The flag is not looked at first: a second listen goes to the board again, and if refused leaves
// the flag as it was.
bool DigitalCTBusDevice::listen(unsigned long slot) {
  std::ostringstream call;
  call << "dt_listen(network_handle=" << m_networkHandle << ", timeslot=" << slot << ")";
  return listened(networkListen(dt_listen, m_networkHandle, slot, call.str(),
                                "DialogicDigitalCTBusDevice: Error calling dt_listen"));
}

bool DigitalCTBusDevice::unlisten() {
  return unlistened(
      networkUnlisten(dt_unlisten, m_networkHandle, "dt_unlisten", "DialogicDigitalCTBusDevice: Error calling "));
}

SpringwareAnalogCTBusDevice::~SpringwareAnalogCTBusDevice() { unlistenBeforeDestruction(); }

bool SpringwareAnalogCTBusDevice::listen(unsigned long slot) {
  std::ostringstream call;
  call << "ag_listen(" << m_networkHandle << ", &l_sctsinfo)";
  return listened(networkListen(ag_listen, m_networkHandle, slot, call.str(),
                                "DialogicSpringwareAnalogCTBusDevice::listen() Error calling ag_listen"));
}

bool SpringwareAnalogCTBusDevice::unlisten() {
  return unlistened(networkUnlisten(ag_unlisten, m_networkHandle, "ag_unlisten",
                                    "DialogicSpringwareAnalogCTBusDevice::unlisten() Error calling "));
}

GlobalCallCTBusDevice::~GlobalCallCTBusDevice() { unlistenBeforeDestruction(); }

bool GlobalCallCTBusDevice::listen(unsigned long slot) {
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_Listen(" << m_lineDev << ", &l_sctsinfo, EV_SYNC)");
  long timeslot = static_cast<long>(slot);
  SC_TSINFO slots{1, &timeslot};
  // EV_SYNC makes the call finish before it returns, so the local descriptor may go out of scope.
  // Success is 0 here, whereas the dt_ and ag_ calls are tested against -1.
  if (gc_Listen(m_lineDev, &slots, EV_SYNC) == 0) return listened(true);
  QUORVEL_ERROR(getGlobalCallLogger(), "(DialogicGlobalCallCTBusDevice::listen)"
                                       " Error calling gc_Listen on line dev "
                                           << m_lineDev << " : " << getLastGlobalCallError());
  return false;
}

bool GlobalCallCTBusDevice::unlisten() {
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_UnListen(" << m_lineDev << ", EV_SYNC)");
  if (gc_UnListen(m_lineDev, EV_SYNC) == 0) return unlistened(true);
  QUORVEL_ERROR(getGlobalCallLogger(), "(DialogicGlobalCallCTBusDevice::unlisten)"
                                       " Error calling gc_UnListen on line dev "
                                           << m_lineDev << " : " << getLastGlobalCallError());
  // The flag stays set, so the destructor will try once more.
  return false;
}

}  // namespace Quorvel::Dialogic
