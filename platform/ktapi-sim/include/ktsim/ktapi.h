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
#define KTAPI_RESULT_TIMEOUT 0x47FF0007u           /* nothing came within the wait */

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

/* Board network ports and media object ports, named as in a line echo
 * canceller: SIN from the CT bus, SOUT its echo-cancelled audio, RIN from
 * the RTP side, ROUT the same audio towards the CT bus. */
#define KTAPI_NET_PORT_A 1u
#define KTAPI_NET_PORT_B 2u
#define KTAPI_MEDIA_PORT_SIN 1u
#define KTAPI_MEDIA_PORT_SOUT 2u
#define KTAPI_MEDIA_PORT_RIN 3u
#define KTAPI_MEDIA_PORT_ROUT 4u

/* RTP connection directions, in the open's options and the remote modify. */
#define KTAPI_RTP_RECEIVE 1u
#define KTAPI_RTP_TRANSMIT 2u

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
 * pRtpHandle. options carries 1 (receive), 2 (transmit) or both (higher
 * bits are trace options). The connection binds a UDP socket on
 * localAddress, which must be an IP host of the board, and localRtpPort;
 * KTAPI_RESULT_NO_RESOURCES when the port is taken. Received audio plays
 * once jitterInitialDelay ms of it are in, and at most jitterMaxDelay ms are
 * held; codec is the payload's law (KTAPI_CODEC_*), samplesPerPacket the
 * packet size (80 to 480, a multiple of 8); transmitted packets carry
 * ipTos. Packets are taken from any source. */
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

/* KTApiRtpCnctRemoteModify (708): changes a live connection. The mask
 * tells which fields count: KTAPI_MODIFY_DIRECTIONS the directions of
 * options, KTAPI_MODIFY_TOS ipTos, KTAPI_MODIFY_REMOTE_PORT and
 * KTAPI_MODIFY_REMOTE_ADDRESS the destination; the other bits of 623 name
 * fixed fields and change nothing. 1 re-directs, 623 adds a transmit
 * direction with its destination, 96 re-points the destination. */
#define KTAPI_MODIFY_DIRECTIONS 0x001u
#define KTAPI_MODIFY_TOS 0x002u
#define KTAPI_MODIFY_FIXED16 0x004u
#define KTAPI_MODIFY_FIXED24 0x008u
#define KTAPI_MODIFY_REMOTE_PORT 0x020u
#define KTAPI_MODIFY_REMOTE_ADDRESS 0x040u
#define KTAPI_MODIFY_FIXED28 0x200u
typedef struct {
  KTAPI_HANDLE rtpHandle;
  uint32_t mask;
  uint32_t options;                 /* the directions to carry, with KTAPI_MODIFY_DIRECTIONS */
  uint32_t transmit;                /* 1 when options carries KTAPI_RTP_TRANSMIT */
  uint32_t fixed16;
  uint32_t ipTos;
  uint32_t fixed24;
  uint32_t fixed28;
  uint32_t remoteRtpPort;
  _KDEF_IP_ADDR_ remoteAddress;
} KTAPI_RTP_CNCT_REMOTE_MODIFY_PARAMS;
KTAPI_RESULT KTApiRtpCnctRemoteModifyDef(KTAPI_RTP_CNCT_REMOTE_MODIFY_PARAMS* params);
KTAPI_RESULT KTApiRtpCnctRemoteModify(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_REMOTE_MODIFY_PARAMS* params);

/* KTApiRtpCnctGetStats (704): the connection's counters, read through
 * pRtpHandle; reset 1 clears them after the read. The 64-bit counts are two
 * words, word 1 the high one. */
typedef struct {
  const KTAPI_HANDLE* pRtpHandle;
  uint32_t reset;
  uint32_t aulTransmittedPktCnt[2];
  uint32_t aulReceivedPktCnt[2];
  uint32_t aulTransmittedByteCnt[2];  /* RTP payload bytes */
  uint32_t aulReceivedByteCnt[2];
  uint32_t ulRxHighestSeqNumber;
  uint32_t ulRxInterarrivalJitter;    /* RFC 3550 estimate, in samples */
  uint32_t ulUnderrunSlipCnt;         /* ticks the jitter buffer ran dry while playing */
  uint32_t ulOverrunSlipCnt;          /* packets dropped above the maximum delay */
  uint32_t ulUdpChecksumErrCnt;
  uint32_t ulRtpVersionErrCnt;
  uint32_t ulPacketLossCnt;           /* packets missing in the sequence */
  uint32_t ulPacketMisinsersionCnt;   /* late (reordered) or duplicated packets */
  uint32_t ulInvalidPktLengthErrCnt;  /* header, CSRCs, extension or padding past the end */
  uint32_t ulLongPktLengthErrCnt;     /* longer than a datagram the board takes */
  uint32_t ulShortPktLengthErrCnt;    /* shorter than an RTP header */
  uint32_t ulPacketLengthErrCnt;      /* audio that does not fit codec and packet size; played */
} KTAPI_RTP_CNCT_STATS_PARAMS;
KTAPI_RESULT KTApiRtpCnctGetStatsDef(KTAPI_RTP_CNCT_STATS_PARAMS* params);
KTAPI_RESULT KTApiRtpCnctGetStats(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_STATS_PARAMS* params);

/* Receive tone-relay change (713): mask 16 selects the relay fields (24
 * too: its bit 8 names a fixed field). */
#define KTAPI_TONE_RELAY_FIELDS 0x10u
typedef struct {
  KTAPI_HANDLE rtpHandle;
  uint32_t mask;
  uint32_t fixed8;
  uint32_t fixed12;
  uint32_t fixed16;
  uint32_t toneRelay;               /* 1: received RFC 2833 events become relay records */
  uint32_t toneRelayPayloadType;
} KTAPI_RTP_CNCT_TONE_RELAY_MODIFY_PARAMS;
KTAPI_RESULT KTApiRtpCnctToneRelayModifyDef(KTAPI_RTP_CNCT_TONE_RELAY_MODIFY_PARAMS* params);
KTAPI_RESULT KTApiRtpCnctToneRelayModify(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_TONE_RELAY_MODIFY_PARAMS* params);

/* Telephony-event start (715): RFC 4733 packets of the event replace the
 * transmitted audio, one every packet interval with a growing duration,
 * the first with the marker; stop (717) ends it with three end packets. */
typedef struct {
  KTAPI_HANDLE rtpHandle;
  uint32_t event;                   /* 0 to 255 */
  uint32_t payloadType;
} KTAPI_RTP_CNCT_TEL_EVENT_START_PARAMS;
KTAPI_RESULT KTApiRtpCnctTelEventStartDef(KTAPI_RTP_CNCT_TEL_EVENT_START_PARAMS* params);
KTAPI_RESULT KTApiRtpCnctTelEventStart(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_TEL_EVENT_START_PARAMS* params);
typedef struct {
  KTAPI_HANDLE rtpHandle;
} KTAPI_RTP_CNCT_TEL_EVENT_STOP_PARAMS;
KTAPI_RESULT KTApiRtpCnctTelEventStopDef(KTAPI_RTP_CNCT_TEL_EVENT_STOP_PARAMS* params);
KTAPI_RESULT KTApiRtpCnctTelEventStop(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_TEL_EVENT_STOP_PARAMS* params);

/* KTApiRtpCnctToneRelayReceive (719): the RFC 2833 event packets received
 * on connections with tone relay on, one record a packet, for all the
 * board's connections. It waits up to waitMs for the first record (without
 * blocking the board's other calls), then returns up to capacity of them;
 * KTAPI_RESULT_OK with count 0 when none came. */
typedef struct {
  KTAPI_HANDLE rtpHandle;
  uint32_t payloadType;
  uint32_t timestamp;
  uint32_t event;
  uint32_t endBit;
  uint32_t volume;
  uint32_t duration;
  uint32_t reserved;
  uint32_t userId;                  /* the open record's callId */
} KTAPI_RTP_TONE_RELAY_RECORD;
typedef struct {
  uint32_t waitMs;
  uint32_t capacity;
  uint32_t count;                   /* filled in */
  uint32_t fixed12;
  KTAPI_RTP_TONE_RELAY_RECORD* pRecords;
} KTAPI_RTP_CNCT_TONE_RELAY_RECEIVE_PARAMS;
KTAPI_RESULT KTApiRtpCnctToneRelayReceiveDef(KTAPI_RTP_CNCT_TONE_RELAY_RECEIVE_PARAMS* params);
KTAPI_RESULT KTApiRtpCnctToneRelayReceive(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_TONE_RELAY_RECEIVE_PARAMS* params);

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

/* Echo-canceller change (2505): the 31 echo fields now in force. Modes
 * (ulEchoCancellationMode): 1 off, 2 enable, 3 reset, 4 speech
 * recognition; the canceller passes audio unchanged in every mode. */
typedef struct {
  KTAPI_HANDLE mediaHandle;
  KTAPI_ECHO_PARAMS echo;
} KTAPI_MEDIA_ECHO_MODIFY_PARAMS;
KTAPI_RESULT KTApiMediaEchoModifyDef(KTAPI_MEDIA_ECHO_MODIFY_PARAMS* params);
KTAPI_RESULT KTApiMediaEchoModify(KTAPI_HANDLE instance, KTAPI_MEDIA_ECHO_MODIFY_PARAMS* params);

/* Media statistics (2507): the tone memory left and the two players' states. */
#define KTAPI_PLAYER_IDLE 0u
#define KTAPI_PLAYER_PLAYING 1u
typedef struct {
  KTAPI_HANDLE mediaHandle;
  uint32_t bufferAvailableSize;     /* filled in: bytes of tone memory left */
  uint32_t soutPlayerState;         /* filled in */
  uint32_t routPlayerState;         /* filled in */
} KTAPI_MEDIA_STATS_PARAMS;
KTAPI_RESULT KTApiMediaStatsGetDef(KTAPI_MEDIA_STATS_PARAMS* params);
KTAPI_RESULT KTApiMediaStatsGet(KTAPI_HANDLE instance, KTAPI_MEDIA_STATS_PARAMS* params);

/* Tone detection on a media port (2511) and off (2513): a group of tones;
 * each detected start and end becomes a tone record with the user id. */
#define KTAPI_TONE_GROUP_FAX 0x10000u
#define KTAPI_TONE_GROUP_DTMF 0x20000u
#define KTAPI_TONE_CED 0x10001u           /* 2100 Hz */
#define KTAPI_TONE_CED_WPR 0x10002u       /* 2100 Hz with phase reversals */
#define KTAPI_TONE_CNG 0x10003u           /* 1100 Hz */
#define KTAPI_TONE_DTMF_0 0x20001u        /* 0 to 9, then A to D, *, # (to 0x20010) */
typedef struct {
  KTAPI_HANDLE portHandle;
  uint32_t toneId;                  /* a group */
  uint32_t userId;
  uint32_t clamping;
} KTAPI_MEDIA_TONE_DETECTION_ENABLE_PARAMS;
KTAPI_RESULT KTApiMediaToneDetectionEnableDef(KTAPI_MEDIA_TONE_DETECTION_ENABLE_PARAMS* params);
KTAPI_RESULT KTApiMediaToneDetectionEnable(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_DETECTION_ENABLE_PARAMS* params);
typedef struct {
  KTAPI_HANDLE portHandle;
  uint32_t toneId;
  uint32_t fixed8;
} KTAPI_MEDIA_TONE_DETECTION_DISABLE_PARAMS;
KTAPI_RESULT KTApiMediaToneDetectionDisableDef(KTAPI_MEDIA_TONE_DETECTION_DISABLE_PARAMS* params);
KTAPI_RESULT KTApiMediaToneDetectionDisable(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_DETECTION_DISABLE_PARAMS* params);

/* KTApiMediaGetToneEvent (2524): the board's queue of tone records (1,024
 * at most; later ones are counted and lost), oldest first, up to capacity;
 * more is 1 when records are left. */
#define KTAPI_TONE_STATE_INVALID 0u
#define KTAPI_TONE_STATE_PRESENT 1u
#define KTAPI_TONE_STATE_STOP 2u
#define KTAPI_TONE_STATE_REFRESH 3u
typedef struct {
  KTAPI_HANDLE mediaPort;
  uint32_t source;
  uint32_t destination;
  uint32_t userId;
  uint32_t toneId;
  uint32_t time;                    /* simulation milliseconds */
  uint32_t state;
} KTAPI_MEDIA_TONE_RECORD;
typedef struct {
  uint32_t capacity;
  KTAPI_MEDIA_TONE_RECORD* pRecords;
  uint32_t count;                   /* filled in */
  uint32_t more;                    /* filled in */
} KTAPI_MEDIA_GET_TONE_EVENT_PARAMS;
KTAPI_RESULT KTApiMediaGetToneEventDef(KTAPI_MEDIA_GET_TONE_EVENT_PARAMS* params);
KTAPI_RESULT KTApiMediaGetToneEvent(KTAPI_HANDLE instance, KTAPI_MEDIA_GET_TONE_EVENT_PARAMS* params);

/* Tone players (one on ROUT, one on SOUT of each media object): queue
 * (2515) entries of tone buffers, start (2517), stop (2519). An entry with
 * repeat 0xFFFFFFFF plays its buffer in a loop until stopped; another
 * plays it repeat + 1 times. While a player plays, its port carries the
 * buffer instead of the port's audio. */
#define KTAPI_PLAYER_REPEAT_FOREVER 0xFFFFFFFFu
typedef struct {
  uint32_t fixed0;
  uint32_t repeat;
  KTAPI_HANDLE bufferIndex;
} KTAPI_MEDIA_TONE_PLAYER_ENTRY;
typedef struct {
  KTAPI_HANDLE portHandle;
  uint32_t entryCount;
  const KTAPI_MEDIA_TONE_PLAYER_ENTRY* pEntries;
} KTAPI_MEDIA_TONE_PLAYER_QUEUE_PARAMS;
KTAPI_RESULT KTApiMediaTonePlayerQueueDef(KTAPI_MEDIA_TONE_PLAYER_QUEUE_PARAMS* params);
KTAPI_RESULT KTApiMediaTonePlayerQueue(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_PLAYER_QUEUE_PARAMS* params);
typedef struct {
  KTAPI_HANDLE portHandle;
} KTAPI_MEDIA_TONE_PLAYER_START_PARAMS;
KTAPI_RESULT KTApiMediaTonePlayerStartDef(KTAPI_MEDIA_TONE_PLAYER_START_PARAMS* params);
KTAPI_RESULT KTApiMediaTonePlayerStart(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_PLAYER_START_PARAMS* params);
typedef struct {
  KTAPI_HANDLE portHandle;
  uint32_t fixed4;
} KTAPI_MEDIA_TONE_PLAYER_STOP_PARAMS;
KTAPI_RESULT KTApiMediaTonePlayerStopDef(KTAPI_MEDIA_TONE_PLAYER_STOP_PARAMS* params);
KTAPI_RESULT KTApiMediaTonePlayerStop(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_PLAYER_STOP_PARAMS* params);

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

/* TDM bind (2601): audio flows from source to destination. The edges the
 * board carries: RTP to RIN, ROUT to a TSST, a TSST to SIN, SOUT to a TSST,
 * SOUT to RTP, a TSST to RTP and RTP to a TSST (KTAPI_RESULT_BAD_ARGUMENT
 * for others). A TSST destination makes the board transmit on that slot
 * (KTAPI_RESULT_SLOT_IN_USE when another device does); a TSST source makes
 * it listen. The board's internal bus holds a bounded number of binds
 * (KTAPI_RESULT_INTERNAL_BUS_FULL beyond). */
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
