/* The simulated KeyTrunk board API. An operation takes a parameter record:
 * its initialiser (the operation's name with "Def") fills in the defaults,
 * the caller sets its fields and calls the operation with the board instance
 * and the record. Every operation returns a 32-bit result, 0 for success,
 * and is safe to call from any thread. Handles are opaque 32-bit values
 * whose top byte tells their kind; 0 is never a handle. */
#ifndef KTSIM_KTAPI_H
#define KTSIM_KTAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t KTAPI_RESULT;
typedef uint32_t KTAPI_HANDLE;

#define KTAPI_RESULT_OK 0x00000000u
#define KTAPI_RESULT_DHCP_ERROR 0x471100BEu         /* no DHCP answer on the port */
#define KTAPI_RESULT_DHCP_TIMEOUT 0x471100BFu       /* the lease timed out */
#define KTAPI_RESULT_DHCP_CONFLICT 0x471100C0u      /* the offered address is in use; the offer is filled in */
#define KTAPI_RESULT_INTERNAL_BUS_FULL 0x47000402u  /* a TDM bind found the board's internal bus full */
#define KTAPI_RESULT_BAD_HANDLE 0x47FF0001u         /* unknown, released, or of the wrong kind */
#define KTAPI_RESULT_WRONG_STATE 0x47FF0002u
#define KTAPI_RESULT_BAD_ARGUMENT 0x47FF0003u
#define KTAPI_RESULT_NO_RESOURCES 0x47FF0004u
#define KTAPI_RESULT_BOARD_NOT_OPEN 0x47FF0005u
#define KTAPI_RESULT_SLOT_IN_USE 0x47FF0006u

/* The kind of a handle, in its top byte. */
#define KTAPI_HANDLE_KIND(handle) ((uint32_t)(handle) >> 24)
#define KTAPI_KIND_BOARD 0x01u
#define KTAPI_KIND_RTP 0x02u
#define KTAPI_KIND_MEDIA 0x03u
#define KTAPI_KIND_MEDIA_PORT 0x04u
#define KTAPI_KIND_TSST 0x05u
#define KTAPI_KIND_TONE_BUFFER 0x06u

/* The version word the board-open record must begin with. */
#define KTAPI_OPEN_VERSION 0x00040100u

/* Board codecs. */
#define KTAPI_CODEC_ALAW 1u
#define KTAPI_CODEC_ULAW 2u

/* Board network ports and media object ports. */
#define KTAPI_NET_PORT_A 1u
#define KTAPI_NET_PORT_B 2u
#define KTAPI_MEDIA_PORT_RIN 1u
#define KTAPI_MEDIA_PORT_SIN 2u
#define KTAPI_MEDIA_PORT_SOUT 3u
#define KTAPI_MEDIA_PORT_ROUT 4u

/* An IP address: kind 4 and the IPv4 address, most significant byte first. */
typedef struct {
  uint32_t kind;
  uint8_t address[16];
  uint8_t reserved[20];
} _KDEF_IP_ADDR_;

/* The board's log: its level (1 trace, 2 debug, 3 warning, 4 and 5 error,
 * 255 fatal) and a text. */
typedef void (*KTAPI_LOG_FUNCTION)(int level, const char* text);

/* ---- Board ---- */

/* The API set-up call (ordinal 10). */
typedef struct {
  uint32_t fixed0;
} KTAPI_SETUP_PARAMS;
KTAPI_RESULT KTApiSetupDef(KTAPI_SETUP_PARAMS* params);
KTAPI_RESULT KTApiSetup(KTAPI_SETUP_PARAMS* params);

/* KTApiBoardOpen (17): the caller writes version before the initialiser,
 * which keeps it. The open fills in the MACs and maxMediaObjects. */
typedef struct {
  uint32_t version;                 /* KTAPI_OPEN_VERSION */
  uint32_t fixed4;
  int32_t logLevel;                 /* the board log's level */
  KTAPI_LOG_FUNCTION logFunction;   /* called on a thread of the library's */
  uint32_t fixed88;
  uint32_t fixed92;
  uint32_t fixed128;
  uint32_t portAVlanTag;            /* 0x10002 with a VLAN id on port A */
  uint32_t portAVlanId;
  uint32_t portBVlanTag;
  uint32_t portBVlanId;
  uint8_t portAMac[6];
  uint8_t portBMac[6];
  uint32_t fixed176;
  uint32_t fixed212;
  uint32_t fixed216;
  uint32_t fixed220;
  uint32_t fixed224;
  uint32_t fixed228;
  uint32_t mediaImageSize;
  const void* mediaImage;           /* any non-empty image; never run */
  uint32_t maxMediaObjects;
  uint32_t fixed304;
} KTAPI_BOARD_OPEN_PARAMS;
KTAPI_RESULT KTApiBoardOpenDef(KTAPI_BOARD_OPEN_PARAMS* params);
KTAPI_RESULT KTApiBoardOpen(KTAPI_HANDLE instance, KTAPI_BOARD_OPEN_PARAMS* params);

/* Board allocation (31): the new instance is written through instance. The
 * process's first allocation serves the simulation's control socket and
 * runs its start-up script; when either fails, every allocation fails with
 * KTAPI_RESULT_WRONG_STATE and an ERROR naming the file and the line. */
typedef struct {
  const KTAPI_BOARD_OPEN_PARAMS* boardOpenParams;
  uint32_t fixed4;
} KTAPI_BOARD_ALLOC_PARAMS;
KTAPI_RESULT KTApiBoardAllocDef(KTAPI_BOARD_ALLOC_PARAMS* params);
KTAPI_RESULT KTApiBoardAlloc(KTAPI_HANDLE* instance, KTAPI_BOARD_ALLOC_PARAMS* params);

/* KTApiBoardClose (3) takes back all the open board holds: IP hosts, media
 * objects and their ports, RTP connections, tone buffers, TDM binds. */
typedef struct {
  uint32_t fixed0;
} KTAPI_BOARD_CLOSE_PARAMS;
KTAPI_RESULT KTApiBoardCloseDef(KTAPI_BOARD_CLOSE_PARAMS* params);
KTAPI_RESULT KTApiBoardClose(KTAPI_HANDLE instance, KTAPI_BOARD_CLOSE_PARAMS* params);

/* Board release (33): closes an open board first; the instance is gone. */
typedef struct {
  uint32_t fixed0;
} KTAPI_BOARD_RELEASE_PARAMS;
KTAPI_RESULT KTApiBoardReleaseDef(KTAPI_BOARD_RELEASE_PARAMS* params);
KTAPI_RESULT KTApiBoardRelease(KTAPI_HANDLE instance, KTAPI_BOARD_RELEASE_PARAMS* params);

/* Board information (7). */
typedef struct {
  char serialNumber[32];
} KTAPI_BOARD_INFO_PARAMS;
KTAPI_RESULT KTApiBoardInfoGetDef(KTAPI_BOARD_INFO_PARAMS* params);
KTAPI_RESULT KTApiBoardInfoGet(KTAPI_HANDLE instance, KTAPI_BOARD_INFO_PARAMS* params);

/* Board poll (19). */
typedef struct {
  uint32_t fixed0;
} KTAPI_BOARD_POLL_PARAMS;
KTAPI_RESULT KTApiBoardPollDef(KTAPI_BOARD_POLL_PARAMS* params);
KTAPI_RESULT KTApiBoardPoll(KTAPI_HANDLE instance, KTAPI_BOARD_POLL_PARAMS* params);

/* KTApiVersionGet (600), with no board. */
typedef struct {
  char versionText[64];
} KTAPI_VERSION_PARAMS;
KTAPI_RESULT KTApiVersionGetDef(KTAPI_VERSION_PARAMS* params);
KTAPI_RESULT KTApiVersionGet(KTAPI_VERSION_PARAMS* params);

/* KTApiBoardListGet (15), with no board: how many boards the machine has. */
typedef struct {
  uint32_t boardCount;
} KTAPI_BOARD_LIST_PARAMS;
KTAPI_RESULT KTApiBoardListGetDef(KTAPI_BOARD_LIST_PARAMS* params);
KTAPI_RESULT KTApiBoardListGet(KTAPI_BOARD_LIST_PARAMS* params);

/* ---- Network ---- */

/* KTApiNetIpHostAdd (1601): one address on port 1 (A) or 2 (B). */
typedef struct {
  _KDEF_IP_ADDR_ address;
  uint32_t port;
  _KDEF_IP_ADDR_ netmask;
  _KDEF_IP_ADDR_ gateway;
} KTAPI_NET_IP_HOST_ADD_PARAMS;
KTAPI_RESULT KTApiNetIpHostAddDef(KTAPI_NET_IP_HOST_ADD_PARAMS* params);
KTAPI_RESULT KTApiNetIpHostAdd(KTAPI_HANDLE instance, KTAPI_NET_IP_HOST_ADD_PARAMS* params);

/* KTApiNetIpHostRemove (1605). */
typedef struct {
  _KDEF_IP_ADDR_ address;
} KTAPI_NET_IP_HOST_REMOVE_PARAMS;
KTAPI_RESULT KTApiNetIpHostRemoveDef(KTAPI_NET_IP_HOST_REMOVE_PARAMS* params);
KTAPI_RESULT KTApiNetIpHostRemove(KTAPI_HANDLE instance, KTAPI_NET_IP_HOST_REMOVE_PARAMS* params);

/* KTApiNetDhcpIpHostAdd (2416): a lease for the port, or one of the DHCP
 * results; with KTAPI_RESULT_DHCP_CONFLICT the offer is filled in. */
typedef struct {
  uint32_t port;
  char hostName[32];
  _KDEF_IP_ADDR_ leasedAddress;
  _KDEF_IP_ADDR_ leasedNetmask;
  _KDEF_IP_ADDR_ leasedGateway;
  uint32_t leaseSeconds;
} KTAPI_NET_DHCP_IP_HOST_ADD_PARAMS;
KTAPI_RESULT KTApiNetDhcpIpHostAddDef(KTAPI_NET_DHCP_IP_HOST_ADD_PARAMS* params);
KTAPI_RESULT KTApiNetDhcpIpHostAdd(KTAPI_HANDLE instance, KTAPI_NET_DHCP_IP_HOST_ADD_PARAMS* params);

/* ---- RTP connections ---- */

/* RTP connection open (706): the new connection is written through
 * pRtpHandle. options carries 1 (receive), 2 (transmit) or both. */
typedef struct {
  KTAPI_HANDLE* pRtpHandle;
  uint32_t callId;
  uint32_t options;
  uint32_t fixed12;
  uint32_t fixed16;
  uint32_t networkPort;             /* 1 for port A, 2 for port B */
  uint32_t localRtpPort;
  uint32_t localRtpPort2;           /* the local RTP port again */
  _KDEF_IP_ADDR_ localAddress;
  uint32_t fixed80;
  uint32_t ipTos;
  uint32_t fixed88;
  uint32_t fixed92;
  uint32_t remoteRtpPort;
  _KDEF_IP_ADDR_ remoteAddress;
  uint32_t jitterMaxDelay;
  uint32_t jitterInitialDelay;
  uint32_t codec;
  uint32_t samplesPerPacket;
  uint32_t fixed176;
  uint32_t payloadType;
  uint32_t vad;
  uint32_t voicePriority;           /* 802.1p */
  uint32_t dataPriority;            /* 802.1p */
  uint32_t fixed212;
  uint32_t toneRelay;               /* RFC 2833 relay on receive */
  uint32_t toneRelayPayloadType;
} KTAPI_RTP_CNCT_OPEN_PARAMS;
KTAPI_RESULT KTApiRtpCnctOpenDef(KTAPI_RTP_CNCT_OPEN_PARAMS* params);
KTAPI_RESULT KTApiRtpCnctOpen(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_OPEN_PARAMS* params);

/* KTApiRtpCnctClose (700): also undoes the TDM binds of the connection. */
typedef struct {
  KTAPI_HANDLE rtpHandle;
  uint32_t fixed4;
} KTAPI_RTP_CNCT_CLOSE_PARAMS;
KTAPI_RESULT KTApiRtpCnctCloseDef(KTAPI_RTP_CNCT_CLOSE_PARAMS* params);
KTAPI_RESULT KTApiRtpCnctClose(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_CLOSE_PARAMS* params);

/* ---- Media objects ---- */

/* The echo canceller's fields, as the media object open and the
 * echo-canceller change carry them: f flags (0 or 1), ul unsigned and l
 * signed values. */
#define KTAPI_ECHO_FIELDS(FIELD)                \
  FIELD(uint32_t, fEchoNlpEnabled)              \
  FIELD(uint32_t, ulComfortNoiseMode)           \
  FIELD(uint32_t, ulEchoCancellationMode)       \
  FIELD(uint32_t, fEchoToneDisablerEnabled)     \
  FIELD(uint32_t, fAdvancedParmsReady)          \
  FIELD(uint32_t, fSinEnableDcOffsetRemoval)    \
  FIELD(uint32_t, fRinEnableDcOffsetRemoval)    \
  FIELD(uint32_t, fRinEnableLevelControl)       \
  FIELD(int32_t, lRinLevelControlGainDb)        \
  FIELD(uint32_t, fRinEnableALC)                \
  FIELD(int32_t, lRinALCTargetDb)               \
  FIELD(uint32_t, fRinEnableHLC)                \
  FIELD(int32_t, lRinHLCThresholdDb)            \
  FIELD(uint32_t, fRoutEnableNoiseReduction)    \
  FIELD(uint32_t, fSoutEnableLevelControl)      \
  FIELD(int32_t, lSoutLevelControlGainDb)       \
  FIELD(uint32_t, fSoutEnableALC)               \
  FIELD(int32_t, lSoutALCTargetDb)              \
  FIELD(uint32_t, ulSoutALEGainDb)              \
  FIELD(uint32_t, fSoutEnableNLE)               \
  FIELD(uint32_t, ulSoutNLEGainDb)              \
  FIELD(uint32_t, fSoutEnableANR)               \
  FIELD(int32_t, lSoutAnrEnhancementDb)         \
  FIELD(uint32_t, ulSoutAnrVoiceNoiseSegregation) \
  FIELD(uint32_t, fEnableTailDisplacement)      \
  FIELD(uint32_t, ulTailDisplacement)           \
  FIELD(uint32_t, fEnableAcousticEcho)          \
  FIELD(uint32_t, ulNonLinearityBehaviorA)      \
  FIELD(uint32_t, ulNonLinearityBehaviorB)      \
  FIELD(int32_t, lDefaultErlDb)                 \
  FIELD(int32_t, lAecDefaultErlDb)

#define KTAPI_ECHO_FIELD_MEMBER(type, name) type name;
typedef struct {
  KTAPI_ECHO_FIELDS(KTAPI_ECHO_FIELD_MEMBER)
} KTAPI_ECHO_PARAMS;

/* Media object open (2501): the new media object is written through
 * pMediaHandle; at most the board's maxMediaObjects are open at once. */
typedef struct {
  KTAPI_HANDLE* pMediaHandle;
  KTAPI_ECHO_PARAMS echo;
} KTAPI_MEDIA_OPEN_PARAMS;
KTAPI_RESULT KTApiMediaOpenDef(KTAPI_MEDIA_OPEN_PARAMS* params);
KTAPI_RESULT KTApiMediaOpen(KTAPI_HANDLE instance, KTAPI_MEDIA_OPEN_PARAMS* params);

/* Media object close (2503): refused with KTAPI_RESULT_WRONG_STATE while a
 * port of the object is bound, unless force is 1, which undoes the binds. */
typedef struct {
  KTAPI_HANDLE mediaHandle;
  uint32_t force;
} KTAPI_MEDIA_CLOSE_PARAMS;
KTAPI_RESULT KTApiMediaCloseDef(KTAPI_MEDIA_CLOSE_PARAMS* params);
KTAPI_RESULT KTApiMediaClose(KTAPI_HANDLE instance, KTAPI_MEDIA_CLOSE_PARAMS* params);

/* Media port handle (2608): the handle of a port (KTAPI_MEDIA_PORT_*) of an
 * open media object, the same on every call; 0 for anything else. */
KTAPI_HANDLE KTApiMediaPortHandleGet(KTAPI_HANDLE mediaHandle, uint32_t port);

/* Tone buffer load (2520): ulBufferSize a non-zero multiple of 16; the
 * buffer's index is written through pulBufferIndex and the tone memory left
 * on the board comes back in ulMemoryLeft. The buffers go with the board. */
typedef struct {
  uint32_t ulBufferSize;
  const void* pBuffer;
  uint32_t ulCodec;                 /* KTAPI_CODEC_* */
  KTAPI_HANDLE* pulBufferIndex;
  uint32_t ulMemoryLeft;
} KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS;
KTAPI_RESULT KTApiMediaToneBufferLoadDef(KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS* params);
KTAPI_RESULT KTApiMediaToneBufferLoad(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS* params);

/* ---- TDM ---- */

/* TSST handle (2606): a CT-bus time slot (stream, time slot within the
 * stream, 128 a stream, 4096 in all) with a codec; 0 for anything else.
 * Never released: the same slot and codec give the same handle. */
KTAPI_HANDLE KTApiTdmTsstHandleGet(uint32_t stream, uint32_t timeSlot, uint32_t codec);

/* TDM bind (2601): audio flows from source to destination, each a TSST, an
 * RTP connection or a media port of the board. A TSST destination makes the
 * board transmit on that slot (KTAPI_RESULT_SLOT_IN_USE when another device
 * does); a TSST source makes it listen. */
typedef struct {
  KTAPI_HANDLE source;
  KTAPI_HANDLE destination;
} KTAPI_TDM_BIND_PARAMS;
KTAPI_RESULT KTApiTdmBindDef(KTAPI_TDM_BIND_PARAMS* params);
KTAPI_RESULT KTApiTdmBind(KTAPI_HANDLE instance, KTAPI_TDM_BIND_PARAMS* params);

/* TDM unbind (2603). */
typedef struct {
  KTAPI_HANDLE source;
  KTAPI_HANDLE destination;
} KTAPI_TDM_UNBIND_PARAMS;
KTAPI_RESULT KTApiTdmUnbindDef(KTAPI_TDM_UNBIND_PARAMS* params);
KTAPI_RESULT KTApiTdmUnbind(KTAPI_HANDLE instance, KTAPI_TDM_UNBIND_PARAMS* params);

#ifdef __cplusplus
}
#endif

#endif
