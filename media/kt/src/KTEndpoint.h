// The engine-side endpoint: what one RTP stream needs on the board (a local
// RTP port, the CT-bus slot of its receive direction, the configurations of
// its two directions and the call's media object), driven as a state
// machine by the events that its media call hands it. Only the engine
// task's thread touches it.
#pragma once

#include <cstdint>
#include <string>

#include <quorvel/CountedObjPtr>
#include <quorvel/Fallible>
#include <quorvel/LoggingIdLogger>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/MediaEndpointSpec>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/NamedState>
#include <quorvel/ROConfiguration>
#include <quorvel/StateMachine>
#include <quorvel/StaticMemAllocator>

#include "KTMediaEvent.h"
#include "KTMediaObject.h"
#include "ktsim/ktapi.h"

namespace Quorvel {

class KTMediaEngineImpl;
class RtpMediaConfig;

class KTEndpoint : public StateMachine<KTMediaEvent, NamedState<KTMediaEvent>, LoggingIdLogger> {
public:
  enum Topology { NO_TOPOLOGY = 0, REDIRECT_RX = 1, FORK_TX = 2, SEND_RECV = 3 };

  KTEndpoint();
  ~KTEndpoint() override;

  // Resets the endpoint, then reads its keys; false when the CT-bus audio
  // format or the board port is missing or invalid.
  bool configure(const ROConfiguration& config);
  // Takes the identity, the callback, the media object and the topology,
  // then an RTP port and a CT-bus slot. Owns the endpoint spec from the call on and
  // deletes it before returning.
  bool initialize(const char* callId, KTMediaEngineImpl& engine,
                  const CountedObjPtr<MediaEngineEndpointCallback, ReferenceCount>& callback, unsigned int endpointId,
                  MediaEndpointSpec* spec, CountedObjPtr<KTMediaObject, ReferenceCount> media, unsigned int mediaCallId,
                  const char* ipAddress);
  bool kill();

  // What the configuration and the initialization left.
  Topology getTopology() const { return m_eTopology; }
  unsigned int getRtpPort() const { return m_uiRtpPort; }
  // The board's RTP connection, 0 while none is open.
  KTAPI_HANDLE getRtpHandle() const { return m_pKTRtpHandle; }
  int getInitialDelayMs() const { return m_iInitialDelayMs; }
  int getMaxDelayMs() const { return m_iMaxDelayMs; }
  const Fallible<unsigned int>& getDefaultCTBusMediaFormat() const { return m_DefaultCTBusMediaFormat; }
  bool getRxTimeslot(unsigned int& slot) const;
  bool getTxTimeslot(unsigned int& slot) const;
  const MediaEndpointConfig* getConfig(MediaEndpoint::Direction direction) const;
  MediaEngineEndpointCallback* getCallback() const { return m_pCallback.get(); }

  QUORVEL_STATIC_MEM_ACCOUNT("KTEndpoint")

private:
  friend class KTEndpointState;
  friend class StoppedState;
  friend class ReceivingState;
  friend class TransmittingState;
  friend class ReceivingTransmittingState;
  friend class IdleState;
  // The tests' way to the RFC 2833 operations and the statistics.
  friend class KTEndpointTestAccess;

  // Keeps a direction's configuration, taking it over; false (the
  // configuration deleted) for a direction other than receive or transmit.
  bool configure(MediaEndpoint::Direction direction, MediaEndpointConfig* config);

  // The board paths of the two directions, as the states call them: the
  // first direction to start sets the RTP connection up, the second joins
  // it, a stop takes its direction off; and a running direction's new
  // configuration, and the RFC 2833 events sent on the transmit direction.
  // Each is false when its direction could not be put on the board.
  virtual bool setupRx();
  virtual bool setupTx();
  virtual bool setupRxAfterTx();
  virtual bool setupTxAfterRx();
  virtual bool unsetupRx();
  virtual bool unsetupTx();
  virtual bool unsetupRxKeepTx();
  virtual bool unsetupTxKeepRx();
  virtual bool modifyRx(MediaEndpointConfig* newConfig);
  virtual bool modifyTx(MediaEndpointConfig* newConfig, bool receiving);
  virtual bool startTelephonyEvent(int event);
  virtual bool stopTelephonyEvent(int event);

  // The pieces of the board paths.
  bool bindRx(RtpMediaConfig& config);
  bool unbindRx();
  bool bindTx(RtpMediaConfig& config);
  bool unbindTx();
  // Whether the transmit direction runs through the media object rather
  // than straight from its slot to the connection.
  bool isTxThroughMedia() const;
  bool acquireRxSlot();
  bool readConfig(const MediaEndpointConfig* from, RtpMediaConfig& config, const char* direction) const;
  // The Tx slot known, the transmit configuration readable, its remote
  // port even.
  bool readTxConfig(RtpMediaConfig& config, const char* noSlotText) const;
  // Whether a telephony event goes to the board; when it does not,
  // result holds the answer, after the matching line.
  bool mayRelay(int event, const char* notRelayedText, const char* notEnabledText, const char* invalidText,
                bool& result) const;
  bool remoteAddress(const RtpMediaConfig& config, _KDEF_IP_ADDR_& address) const;
  bool fillOpenRecord(KTAPI_RTP_CNCT_OPEN_PARAMS& open, const RtpMediaConfig& config, bool transmit,
                      const char* addressHint);
  KTAPI_HANDLE tsstOf(unsigned int slot) const;
  void closeAfterFailedBind();
  KTAPI_RESULT remoteModify(std::uint32_t mask, std::uint32_t directions, std::uint32_t transmit);
  // Points the transmit direction of the live connection at the
  // configuration's address and port; false, without a board call, when
  // the address is no numeric IPv4 address. rc is the board's answer.
  bool sendDestination(std::uint32_t mask, std::uint32_t directions, bool withFixed24, const RtpMediaConfig& config,
                       LogLevel addressLevel, KTAPI_RESULT& rc);
  bool modifyTxDestination(bool receiving, RtpMediaConfig& newConfig);
  // Reads a streaming direction's stored and new configurations for a
  // comparison; false, after the assertion, when the new one does not read
  // or none is stored.
  bool readLiveChange(const MediaEndpointConfig* current, const MediaEndpointConfig& newConfig, const char* direction,
                      const char* unreadable, const char* missing, RtpMediaConfig& currentData,
                      RtpMediaConfig& newData) const;
  KTAPI_RESULT modifyRxToneRelay(std::uint32_t mask, unsigned int payloadType);
  bool canTearDown(const char* noBoardText, bool statsFirst);
  bool closeConnection(bool unbound, const char* successText);
  bool keepOneDirection(std::uint32_t directions, std::uint32_t transmit, const char* successText);
  void logTxBound(unsigned int slot) const;
  void logTxUnbindFailure() const;
  // False, after the assertion, when the condition does not hold.
  bool check(bool condition, const char* expression) const;
  static std::string written(const RtpMediaConfig& config);

  // RFC 2833 on the transmit direction and the receive tone relay.
  bool enable2833(unsigned int payloadType);
  bool disable2833();
  bool modifyTx2833(RtpMediaConfig& newConfig);
  bool modifyRx2833(RtpMediaConfig& newConfig);
  // Logs the connection's counters (and resets them).
  void printRtpCnctStats(bool reset);
  bool reset();
  bool acquireResources();
  bool releaseResources();
  // Gives back what the endpoint still holds, outside the usual release.
  void giveBackResources();
  bool fillCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity& capacity);
  void setTxTimeslot(unsigned int slot);
  bool isTxStartPending() const { return m_bTxStartPending; }
  void setTxStartPending(bool pending) { m_bTxStartPending = pending; }
  unsigned int getEndpointId() const { return m_uiEptId; }
  void enterStopped();

  CountedObjPtr<MediaEngineEndpointCallback, ReferenceCount> m_pCallback;
  unsigned int m_uiEptId = 0;
  KTMediaEngineImpl* m_pEngine = nullptr;
  MediaEndpointConfig* m_pRxConfig = nullptr;
  MediaEndpointConfig* m_pTxConfig = nullptr;
  CountedObjPtr<KTMediaObject, ReferenceCount> m_pMedia;
  Fallible<unsigned int> m_uiTxSlot;
  Fallible<unsigned int> m_uiRxSlot;
  int m_iInitialDelayMs = 40;
  int m_iMaxDelayMs = 120;
  KTAPI_HANDLE m_pKTBoardInstance = 0;
  KTAPI_HANDLE m_pKTRtpHandle = 0;
  KTAPI_HANDLE m_hTxTsst = 0;
  KTAPI_HANDLE m_hRxTsst = 0;
  unsigned int m_uiRtpPort = 0;
  std::string m_strIpAddress;
  bool m_bVAD = false;
  bool m_bToneClamping = false;
  Fallible<unsigned int> m_2833Payload;
  bool m_bTxStartPending = false;
  bool m_b2833EventActive = false;
  std::uint32_t m_uiKTApiOptions = 0;
  int m_iIpTos = 0;
  Fallible<int> m_iVoiceUserPriority;
  Fallible<int> m_iDataUserPriority;
  Topology m_eTopology = NO_TOPOLOGY;
  bool m_bForkBeforeMedia = false;
  unsigned int m_uiMediaCallId = 0;
  bool m_bDisableKtApiCall = false;
  bool m_bPortA = true;
  int m_i2833DefaultPayloadType = 101;
  Fallible<unsigned int> m_DefaultCTBusMediaFormat;
  // The RTP port is held (the port pool hands out 0 as well as any other).
  bool m_bRtpPortHeld = false;
};

}  // namespace Quorvel
