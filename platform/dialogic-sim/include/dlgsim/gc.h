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
  long alarm_number;
  struct {
    int intvalue;
  } alarm_data;
} ALARM_FIELD;

typedef struct {
  int n_alarms;
  ALARM_FIELD alarm_fields[MAX_NUMBER_OF_ALARMS];
} ALARM_LIST;

// One call-control library to start: its name ("GC_ISDN_LIB", "GC_PDKRT_LIB"
// or "GC_DM3CC_LIB") and its data; the PDK library's is the text naming its
// start log, or null.
typedef struct {
  const char* cclib_name;
  void* cclib_data;
} CCLIB_START_STRUCT;

typedef struct {
  int num_cclibs;
  CCLIB_START_STRUCT* cclib_list;
} GC_START_STRUCT;

typedef struct {
  unsigned long type;    // GCACK_SERVICE_ISDN or GCACK_SERVICE_PROC
  struct {
    int acceptance;
    LINEDEV linedev;
  } isdn;
} GC_CALLACK_BLK;

// A parameter block: parm_data_size octets of GC_PARM_DATA records.
typedef struct {
  unsigned short parm_data_size;
  unsigned char parm_data_buf[1];
} GC_PARM_BLK, *GC_PARM_BLKP;

#pragma pack(push, 1)
typedef struct {
  unsigned short set_ID;
  unsigned short parm_ID;
  unsigned char value_size;
  unsigned char value_buf[1];
} GC_PARM_DATA, *GC_PARM_DATAP;
#pragma pack(pop)

// The generic half of a make-call block; a field left at GCMKCALLBLK_DEFAULT
// (every byte 255) means "the protocol's default".
typedef struct {
  char address[GC_ADDRSIZE];
  unsigned char address_type;
  unsigned char address_plan;
  char sub_address[GC_ADDRSIZE];
  unsigned char sub_address_type;
  unsigned char sub_address_plan;
} GCLIB_ADDRESS_BLK;

typedef struct {
  unsigned char medium_id;
  unsigned char medium_sel;
} GCLIB_CHAN_BLK;

typedef struct {
  unsigned char category;
  unsigned char address_info;
} GCLIB_CALL_BLK;

typedef struct {
  GCLIB_ADDRESS_BLK destination;
  GCLIB_ADDRESS_BLK origination;
  GCLIB_CHAN_BLK chan_info;
  GCLIB_CALL_BLK call_info;
  GC_PARM_BLKP ext_datap;  // extended parameters, or null
} GCLIB_MAKECALL_BLK, *GCLIB_MAKECALL_BLKP;

// gc_MakeCall journals what it reads of both halves.
typedef struct {
  GCLIB_MAKECALL_BLKP gclib;
  void* cclib;           // the protocol's own block, or null
} GC_MAKECALL_BLK;

typedef union {
  short shortvalue;
  int intvalue;
  long longvalue;
  char* paddress;
  void* pstruct;
} GC_PARM;

// The process's first gc_Start also serves the simulation's control socket
// and runs its start-up script (qsim::Simulation::serve): when either fails,
// or the inventory file cannot be read, every gc_Start fails with
// EGC_SIM_CONTROL. A null start block starts every library with no data.
int gc_Start(GC_START_STRUCT* start);
int gc_Stop(void);

int gc_OpenEx(LINEDEV* linedev, const char* deviceName, int mode, void* usrattr);
int gc_Close(LINEDEV linedev);

int gc_GetMetaEvent(METAEVENT* event);
int gc_ErrorInfo(GC_INFO* info);
int gc_ResultInfo(METAEVENT* event, GC_INFO* info);
int gc_GetCallState(CRN crn, int* state);

// Calls. Each request is checked at once and completes later as an event on
// the line; EV_SYNC completes before the return, with no event.
int gc_WaitCall(LINEDEV linedev, CRN* crn, void* waitcall, int timeout, unsigned long mode);
int gc_SetEvtMsk(LINEDEV linedev, unsigned long mask, int action);
int gc_CallAck(CRN crn, GC_CALLACK_BLK* block, unsigned long mode);
int gc_AcceptCall(CRN crn, int rings, unsigned long mode);
int gc_AnswerCall(CRN crn, int rings, unsigned long mode);
// The call reference is written before the return; timeout in seconds, 0: none.
int gc_MakeCall(LINEDEV linedev, CRN* crn, const char* number, GC_MAKECALL_BLK* block, int timeout,
                unsigned long mode);
int gc_DropCall(CRN crn, int cause, unsigned long mode);
int gc_ReleaseCallEx(CRN crn, unsigned long mode);
int gc_ResetLineDev(LINEDEV linedev, unsigned long mode);
int gc_SetChanState(LINEDEV linedev, int state, unsigned long mode);
int gc_SndMsg(LINEDEV linedev, CRN crn, int type, GC_IE_BLK* block);
int gc_GetCallInfo(CRN crn, int item, char* value);
// CAS lines: the far end transfers the call (GCEV_BLINDTRANSFER, then the
// line's side is cleared) or refuses (GCEV_TASKFAIL) as its policy says.
int gc_BlindTransfer(CRN crn, const char* number, GC_MAKECALL_BLK* block, int timeout, unsigned long mode);
int gc_HoldCall(CRN crn, unsigned long mode);
int gc_RetrieveCall(CRN crn, unsigned long mode);
int gc_GetANI(CRN crn, char* ani);
int gc_GetDNIS(CRN crn, char* dnis);
// An empty text clears the calling number.
int gc_SetCallingNum(LINEDEV linedev, const char* number);
int gc_GetNetCRV(CRN crn, int* crv);
int gc_SetParm(LINEDEV linedev, int parm, GC_PARM value);
// GCTGT_GCLIB_CRN with GCIS_EXID_CALLPROGRESS: a PROGRESS with the block's
// GCIS_SET_CALLPROGRESS / GCIS_PARM_CALLPROGRESS_INDICATOR value.
// GCTGT_GCLIB_CHAN with GCIS_EXID_SETDLINKSTATE, on a D-channel line device
// (":N_dtiB<n>:P_ISDN"): the span's D channel asked to the block's
// GCIS_SET_DLINK / GCIS_PARM_DLINK_STATE (four octets, DATA_LINK_UP or
// DATA_LINK_DOWN; _SAPI and _CES one octet each when given). No result
// block is returned.
int gc_Extension(int target, long id, unsigned char extension, GC_PARM_BLKP block, GC_PARM_BLKP* returned,
                 unsigned long mode);
int gc_AttachResource(LINEDEV linedev, int voiceHandle, void* mediaInfo, void* rfu, int type, unsigned long mode);
int gc_Detach(LINEDEV linedev, int voiceHandle, unsigned long mode);
// Reads "<name> <value>" or "<name>=<value>" lines; a failure puts its reason in the message.
int gc_LoadDxParm(LINEDEV linedev, const char* path, char* message, int size);
int gc_SetAlarmNotifyAll(LINEDEV linedev, int source, int notify);
// The alarm source's flow (0 to 3) and the alarms it blocks: checked and
// journalled; n_alarms entries of the list are read.
int gc_SetAlarmFlow(unsigned long alarmSourceId, int flow);
int gc_SetAlarmConfiguration(LINEDEV linedev, unsigned long alarmSourceId, ALARM_LIST* list, int valueType);

// Parameter blocks: heap blocks counted with the others, freed with delete.
int gc_util_insert_parm_val(GC_PARM_BLKP* block, unsigned short set, unsigned short parm, unsigned char size,
                            unsigned long value);
int gc_util_insert_parm_ref(GC_PARM_BLKP* block, unsigned short set, unsigned short parm, unsigned char size,
                            void* value);
GC_PARM_DATAP gc_util_next_parm(GC_PARM_BLKP block, GC_PARM_DATAP current);
GC_PARM_DATAP gc_util_find_parm(GC_PARM_BLKP block, unsigned short set, unsigned short parm);
void gc_util_delete_parm_blk(GC_PARM_BLKP block);

// GCGLS_DCHANNEL: DATA_LINK_UP or DATA_LINK_DOWN of the line's span.
int gc_GetLineDevState(LINEDEV linedev, int type, int* state);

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
