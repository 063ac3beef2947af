/*
 * Connects and disconnects pairs of devices through one table of driver functions, chosen by
 * device kind. Routing reads the transmit slot of one device and makes the other listen to it,
 * then swaps the roles for full duplex. Unrouting takes the listeners down in the same order but
 * carries on after a failure of the second device. Errors go to the trace log and come back as -1.
 */
#include "sctools.h"

#include <dlgsim/dt.h>
#include <dlgsim/dx.h>
#include <dlgsim/srl.h>

#include <cstdarg>
#include <string>

#include <quorvel/CachedLLLogger>
#include <quorvel/StringUtils>

namespace {

// The driver calls and error formats of one device kind. The formats are passed on as plain
// pointers, so their arguments must fit: two strings for the slot and unlisten errors, but a
// string, an int and a string for the listen error.
struct RouteKind {
  int (*getXmitSlot)(int, SC_TSINFO*);
  int (*listen)(int, SC_TSINFO*);
  int (*unlisten)(int);
  const char* xmitSlotError;
  const char* listenError;
  const char* unlistenError;
};

// The rows must stay in the order of the SC_ constants, since the index is the kind minus SC_VOX:
// SC_FAX is 4, which gives index 3, the fx_ row.
const RouteKind kRouteKinds[] = {
    {dx_getxmitslot, dx_listen, dx_unlisten, "nr_scroute: %s: dx_getxmitslot ERROR: %s\n",
     "nr_scroute: %s: Cannot dx_listen %d ERROR: %s\n", "nr_scunroute: %s: dx_unlisten ERROR: %s\n"},
    {ag_getxmitslot, ag_listen, ag_unlisten, "nr_scroute: %s: ag_getxmitslot ERROR: %s\n",
     "nr_scroute: %s: Cannot ag_listen %d ERROR: %s\n", "nr_scunroute: %s: ag_unlisten ERROR: %s\n"},
    {dt_getxmitslot, dt_listen, dt_unlisten, "nr_scroute: %s: dt_getxmitslot ERROR: %s\n",
     "nr_scroute: %s: Cannot dt_listen %d ERROR: %s\n", "nr_scunroute: %s: dt_unlisten ERROR: %s\n"},
    {fx_getxmitslot, fx_listen, fx_unlisten, "nr_scroute: %s: fx_getxmitslot ERROR: %s\n",
     "nr_scroute: %s: Cannot fx_listen %d ERROR: %s\n", "nr_scunroute: %s: fx_unlisten ERROR: %s\n"},
    {ms_getxmitslot, ms_listen, ms_unlisten, "nr_scroute: %s: ms_getxmitslot ERROR: %s\n",
     "nr_scroute: %s: Cannot ms_listen %d ERROR: %s\n", "nr_scunroute: %s: ms_unlisten ERROR: %s\n"},
};

// Kinds outside 1 to 5 give null, so 0 and 6 never reach the table.
const RouteKind* routeKind(unsigned short kind) {
  return kind >= SC_VOX && kind <= SC_MSI ? &kRouteKinds[kind - SC_VOX] : nullptr;
}

const char* routeDeviceName(int device) {
  const char* name = ATDV_NAMEP(device);
  return name != nullptr ? name : "";
}

const char* routeDeviceError(int device) {
  const char* message = ATDV_ERRMSGP(device);
  return message != nullptr ? message : "";
}

const Quorvel::CachedLLLogger& routeLogger() {
  static const Quorvel::CachedLLLogger logger("quorvel.pstn.dialogic.nr_scroute");
  return logger;
}

// Makes `listener` listen to the slot on which `talker` transmits.
int listenTo(int talker, const RouteKind& talkerKind, int listener, const RouteKind* listenerKind,
             SC_TSINFO& slots) {
  if (talkerKind.getXmitSlot(talker, &slots) == -1) {
    reportRouteError(talkerKind.xmitSlotError, routeDeviceName(talker), routeDeviceError(talker));
    return -1;
  }
  // Checked after the talker's slot was read, so an error there is reported first and hides an
  // invalid listener kind.
  if (listenerKind == nullptr) {
    reportRouteError("nr_scroute: %s: ERROR: Invalid 2nd device type\n", routeDeviceName(listener));
    return -1;
  }
  if (listenerKind->listen(listener, &slots) == -1) {
    reportRouteError(listenerKind->listenError, routeDeviceName(listener), static_cast<int>(slots.sc_tsarrayp[0]),
                     routeDeviceError(listener));
    return -1;
  }
  return 0;
}

}  // namespace

void reportRouteError(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  Quorvel::vformat(text, 4096, format, args);
  va_end(args);
  QUORVEL_TRACE(routeLogger(), text);
}

int nr_scroute(int device1, unsigned short kind1, int device2, unsigned short kind2, unsigned char mode) {
  const RouteKind* first = routeKind(kind1);
  if (first == nullptr) {
    reportRouteError("nr_scroute: %s: ERROR: Invalid 1st device type\n", routeDeviceName(device1));
    return -1;
  }
  // One slot list serves every call.
  long slot = 0;
  SC_TSINFO slots{1, &slot};
  const RouteKind* second = routeKind(kind2);
  if (listenTo(device1, *first, device2, second, slots) == -1) return -1;
  if (mode == SC_HALFDUP) return 0;
  // The second kind cannot be null here, because the first listenTo has already refused that case.
  // This call overwrites the shared slot with the second device's.
  return listenTo(device2, *second, device1, first, slots);
}

int nr_scunroute(int device1, unsigned short kind1, int device2, unsigned short kind2, unsigned char mode) {
  bool failed = false;
  const RouteKind* second = routeKind(kind2);
  if (second == nullptr) {
    reportRouteError("nr_scunroute: %s: ERROR: Invalid 2nd device type\n", routeDeviceName(device2));
    failed = true;
  } else if (second->unlisten(device2) == -1) {
    reportRouteError(second->unlistenError, routeDeviceName(device2), routeDeviceError(device2));
    failed = true;
  }
  // In half duplex only the second device was listening, so the first is left alone and its kind
  // is not even checked.
  if (mode == SC_HALFDUP) return failed ? -1 : 0;
  const RouteKind* first = routeKind(kind1);
  if (first == nullptr) {
    reportRouteError("nr_scunroute: %s: ERROR: Invalid 1st device type\n", routeDeviceName(device1));
    return -1;
  }
  // Reached even when the second device failed. With an invalid second kind and SC_VOX as the
  // first, the first is still disconnected, and the result is -1.
  if (first->unlisten(device1) == -1) {
    reportRouteError(first->unlistenError, routeDeviceName(device1), routeDeviceError(device1));
    return -1;
  }
  return failed ? -1 : 0;
}
