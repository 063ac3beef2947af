#pragma once
// IP media devices (the HMP 2.0 build only: the DNI 6.0 build declares none
// of it). Each channel "ipmB<k>C<n>" has a local address, an RTP port (RTCP
// one above) and one transmit time slot. Every request but ipm_Open and
// ipm_Close runs asynchronously (EV_ASYNC): it is checked at once (-1 and the
// device's error information when refused) and, when accepted, completed once
// later by an event on the device, in request order per device.
#include <cstdint>

#include "dlgsim/dt.h"
#include "dlgsim/srl.h"
#include "dlgsim/values.h"

#if defined(DLGSIM_RELEASE_HMP200)

extern "C" {

// A coder: type (CODER_TYPE_*), frame length in ms, frames per packet, voice
// activity detection (0: off), payload type and redundancy payload type.
typedef struct {
  uint32_t coderType;
  uint32_t frameMs;
  uint32_t framesPerPacket;
  uint32_t vad;
  uint32_t payloadType;
  uint32_t redundancyPayloadType;
} IPM_CODER_INFO;

// A port: number and NUL-terminated IPv4 address text.
typedef struct {
  uint32_t port;
  char address[IPM_ADDRESS_SIZE];
} IPM_PORT_INFO;

// One entry of a media block: its type (MEDIATYPE_*) says which part holds:
// the coder for the coder types (4, 5), the port for the others (0 to 3).
typedef struct {
  uint32_t mediaType;
  union {
    IPM_PORT_INFO port;
    IPM_CODER_INFO coder;
  } data;
} IPM_MEDIA;

// A media block: ipm_StartMedia's and ipm_ModifyMedia's request,
// ipm_GetLocalMediaInfo's request (count 1, type MEDIATYPE_LOCAL_RTP_INFO or
// MEDIATYPE_LOCAL_RTCP_INFO) and, the count then its entries only (40 bytes
// each), the data of IPMEV_GET_LOCAL_MEDIA_INFO.
typedef struct {
  uint32_t count;
  IPM_MEDIA entries[IPM_MAX_MEDIA_ENTRIES];
} IPM_MEDIA_INFO;

// The data of IPMEV_GET_XMITTS_INFO: the count, then the slots inline.
typedef struct {
  uint32_t count;
  int32_t slots[1];
} IPM_XMITTS_INFO;

// One QoS threshold; times in ms.
typedef struct {
  uint32_t qosType;
  uint32_t intervalMs;
  uint32_t debounceOnMs;
  uint32_t debounceOffMs;
  uint32_t faultThreshold;
  uint32_t percentSuccessThreshold;
  uint32_t percentFailThreshold;
} IPM_QOS_THRESHOLD;

typedef struct {
  uint32_t count;
  IPM_QOS_THRESHOLD entries[IPM_MAX_QOS_ENTRIES];
} IPM_QOS_THRESHOLD_INFO;

// The data of IPMEV_QOS_ALARM: the alarm type, then its state (1: on).
typedef struct {
  uint32_t qosType;
  uint32_t state;
} IPM_QOS_ALARM_DATA;

// A channel parameter (IPM_PARM_*) and its 32-bit value, copied by the call.
typedef struct {
  uint32_t parmId;
  const void* value;
} IPM_PARM_INFO;

// An RFC 2833 event to send: its code and state (1: start, 0: end).
typedef struct {
  uint32_t signalId;
  uint32_t state;
} IPM_RFC2833_SIGNAL;

// Opened synchronously (EV_SYNC); no open or close information is taken (null).
int ipm_Open(const char* name, const void* openInfo, unsigned short mode);
int ipm_Close(int device, const void* closeInfo);

int ipm_GetLocalMediaInfo(int device, const IPM_MEDIA_INFO* request, unsigned short mode);
// slots: null.
int ipm_GetXmitSlot(int device, const SC_TSINFO* slots, unsigned short mode);
int ipm_SetQoSThreshold(int device, const IPM_QOS_THRESHOLD_INFO* thresholds, unsigned short mode);
// events: QoS alarm types whose IPMEV_QOS_ALARM the device may report.
int ipm_EnableEvents(int device, const int* events, unsigned int count, unsigned short mode);
int ipm_SetParm(int device, const IPM_PARM_INFO* parm, unsigned short mode);
// direction: DATA_IP_DIR_RX, _TX, _RXTX or _NONE.
int ipm_StartMedia(int device, const IPM_MEDIA_INFO* media, int direction, unsigned short mode);
int ipm_ModifyMedia(int device, const IPM_MEDIA_INFO* media, int direction, unsigned short mode);
// operation: STOP_MEDIA.
int ipm_Stop(int device, int operation, unsigned short mode);
// slots: one CT-bus slot to send as RTP.
int ipm_Listen(int device, const SC_TSINFO* slots, unsigned short mode);
int ipm_UnListen(int device, unsigned short mode);
int ipm_SendRFC2833SignalIDToIP(int device, const IPM_RFC2833_SIGNAL* signal, unsigned short mode);

}  // extern "C"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qsim::dlg {

// What an IP media channel was told, for tests and "dlg device".
struct IpmState {
  std::string address;             // the inventory's
  unsigned rtpPort = 0;
  long xmitSlot = -1;
  bool mediaRunning = false;
  int direction = -1;              // of the running media; -1: none
  std::vector<IPM_MEDIA> media;    // the last started or modified block's entries
  std::vector<std::pair<uint32_t, uint32_t>> parameters;  // ipm_SetParm, in order
  std::vector<IPM_QOS_THRESHOLD> thresholds;             // the last ipm_SetQoSThreshold's
  std::vector<int> enabledEvents;
  std::vector<IPM_RFC2833_SIGNAL> signals;               // sent, in order
  std::optional<long> listening;
  // The running media's RTP: packets taken, dropped (another payload type,
  // not RTP), audio and RFC 4733 packets sent.
  uint64_t rtpReceived = 0;
  uint64_t rtpDropped = 0;
  uint64_t rtpSent = 0;
  uint64_t eventPackets = 0;
};
std::optional<IpmState> ipmState(const std::string& device);
// Reports IPMEV_QOS_ALARM {type, state} on the device's open handle; false
// when it is not open or the type was not enabled there.
bool injectQosAlarm(const std::string& device, uint32_t type, uint32_t state, std::string& error);

}  // namespace qsim::dlg

#endif  // DLGSIM_RELEASE_HMP200
