#pragma once
// The simulated GlobalCall library: start and stop, line devices, events,
// errors and the information calls.
#include "dlgsim/dt.h"
#include "dlgsim/srl.h"

extern "C" {

typedef long LINEDEV;
typedef long CRN;

typedef struct {
  long magicno;          // METAEVENT_MAGICNO
  unsigned long flags;   // GCME_GC_EVENT for a GlobalCall event
  void* evtdatap;
  long evtlen;
  long evtdev;
  long evttype;
  LINEDEV linedev;
  CRN crn;
  void* extevtdatap;
  void* usrattr;         // the user attribute of the line device
  int cclibid;
  int rfu1;
} METAEVENT;

typedef struct {
  int gcValue;
  const char* gcMsg;
  int ccLibId;
  const char* ccLibName;
  long ccValue;
  const char* ccMsg;
  const char* additionalInfo;
} GC_INFO;

typedef struct {
  short length;
  unsigned char data[MAXLEN_IEDATA];
} IE_BLK;

typedef struct {
  void* gclib;
  IE_BLK* cclib;
} GC_IE_BLK;

typedef struct {
  int num_cclibs;
  void* cclib_list;
} GC_START_STRUCT;

int gc_Start(GC_START_STRUCT* start);
int gc_Stop(void);

int gc_OpenEx(LINEDEV* linedev, const char* deviceName, int mode, void* usrattr);
int gc_Close(LINEDEV linedev);

int gc_GetMetaEvent(METAEVENT* event);
int gc_ErrorInfo(GC_INFO* info);
int gc_ResultInfo(METAEVENT* event, GC_INFO* info);
int gc_GetCallState(CRN crn, int* state);

int gc_GetCTInfo(LINEDEV linedev, CT_DEVINFO* info);
int gc_GetVoiceH(LINEDEV linedev, int* voiceHandle);
int gc_GetNetworkH(LINEDEV linedev, int* networkHandle);
int gc_GetXmitSlot(LINEDEV linedev, SC_TSINFO* slots);
int gc_Listen(LINEDEV linedev, SC_TSINFO* slots, int mode);
int gc_UnListen(LINEDEV linedev, int mode);

// Appends the block's octets to the line's pending information elements.
int gc_SetInfoElem(LINEDEV linedev, GC_IE_BLK* block);
// Reads the elements delivered with the thread's current event into an IE_BLK.
int gc_GetSigInfo(LINEDEV linedev, char* block, int type, METAEVENT* event);

}  // extern "C"
