#pragma once
// The simulated SRL: devices' last errors, events, handlers and the board
// enumeration. One handle space for every device of the process.
#include <cstddef>

#include "dlgsim/values.h"

extern "C" {

typedef long AUID;

// A device as the enumeration reports it: its name (NUL-terminated) then its type.
typedef struct _tagSrlDeviceInfo {
  char szDevName[12];
  int iDevType;
} SRLDEVICEINFO;

// The handler's context is the pointer given to sr_enbhdlr.
typedef long (*SR_HANDLER)(void* context);

long ATDV_LASTERR(int device);
const char* ATDV_ERRMSGP(int device);
const char* ATDV_NAMEP(int device);
long ATDV_SUBDEVS(int device);

// The SRL's parameters. On SRL_DEVICE, SR_MODELTYPE (also named SR_MODEID)
// with the value an int holds: SR_STASYNC | SR_POLLMODE (0), or SR_MTASYNC
// (1), which also serves the simulation's control socket as gc_Start does
// (ESR_SIM_CONTROL when that fails). On an open device, SR_USERCONTEXT with
// the address of a pointer: the device's user context, which sr_getparm
// gives back (a void* to fill). A device not open fails with ESR_SIM_BADDEV,
// anything else with ESR_SIM_BADPARM.
int sr_setparm(long device, int parameter, void* value);
int sr_getparm(long device, int parameter, void* value);

// Waits for an event of a device outside every thread group; timeout in ms, -1 for ever.
int sr_waitevt(long timeout);
int sr_putevt(long device, unsigned long type, long length, void* data, long error);
long sr_getevttype(void);
long sr_getevtdev(void);
long sr_getevtlen(void);
void* sr_getevtdatap(void);

// Handlers run on the thread "qsim-handlers", holding no lock of the
// simulation; EV_ANYDEV and EV_ANYEVT match all. A device's own handlers go
// with its close (dx_close returns once none of them runs).
long sr_enbhdlr(long device, unsigned long type, SR_HANDLER handler, void* context);
long sr_dishdlr(long device, unsigned long type, SR_HANDLER handler);

long sr_AddToThreadDeviceGroup(const long* devices, int count);
long sr_WaitThreadDeviceGroup(long timeout);

int sr_getboardcnt(const char* deviceClass, int* count);

// The enumeration: a call with a count below what is there sets the count and
// fails with ESR_SIM_INSUFBUF (on the pseudo-device SRL_DEVICE).
int SRLGetAllPhysicalBoards(int* count, AUID* boards);
int SRLGetVirtualBoardsOnPhysicalBoard(AUID board, int* count, SRLDEVICEINFO* devices);
int SRLGetSubDevicesOnVirtualBoard(const char* virtualBoard, int* count, SRLDEVICEINFO* devices);
int SRLGetPhysicalBoardName(AUID board, size_t* size, char* name);

}  // extern "C"
