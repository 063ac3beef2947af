// The endpoint machine of the IP media engine, on the engine's thread: it
// borrows a device for its endpoint, tells the peer on which time slot the
// device plays what it receives from IP, prepares the device and waits in
// IDLE; it configures each direction of its device on request; it answers
// capacity requests and relays the peer's tones as
// RFC 2833 events. A machine is pooled and serves many endpoints in turn.
#pragma once

#include <ace/Time_Value.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <quorvel/CallLogger>
#include <quorvel/CloneableEvent>
#include <quorvel/MediaEndpoint>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/OutputStreamable>
#include <quorvel/ROConfiguration>
#include <quorvel/StateMachineWithEventQueue>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSHandle>
#include <quorvel/TaskObjectProxyData>
#include <quorvel/TimeoutStateMachine>
#include <quorvel/TimeoutStateNoT>

#include "DialogicIPMLDeviceManager.h"
#include "DialogicIPMLEptState.h"

namespace Quorvel {
class ToneDetectedEvent;
}

namespace Quorvel::Dialogic {

class IPMLMediaEngine;

class IPMLEptSM
    : public StateMachineWithEventQueue<CloneableEvent, IPMLEptState, CallLogger,
                                        TimeoutStateMachine<CloneableEvent, IPMLEptState, CallLogger>>,
      public OutputStreamable {
public:
  using ProxyData = TaskObjectProxyData<EventProcessor<CloneableEvent>>;
  using Base = StateMachineWithEventQueue<CloneableEvent, IPMLEptState, CallLogger,
                                          TimeoutStateMachine<CloneableEvent, IPMLEptState, CallLogger>>;

  // How long a tone-relay send waits for its completion before its record
  // is taken as lost and the next goes out.
  static constexpr unsigned kToneRelaySendTimeoutMs = 2000;

  // Per direction: whether the device sends (transmit) or receives RTP.
  enum StreamState { IDLE = 0, STARTING = 1, STREAMING = 2, STOPPING = 3 };

  // One RFC 2833 event to send: its code and 1 for its start, 0 for its end.
  struct ToneRelayRecord {
    std::uint32_t signalId;
    std::uint32_t state;
  };

  IPMLEptSM();
  ~IPMLEptSM() override;
  IPMLEptSM(const IPMLEptSM&) = delete;
  IPMLEptSM& operator=(const IPMLEptSM&) = delete;

  // Takes the callback whatever the result. False makes the engine drop the
  // endpoint; otherwise the machine went on from INITIAL as far as it could.
  bool initialize(const TSHandle<ROConfiguration>& config, IPMLMediaEngine* engine, const char* callId,
                  unsigned eptId, MediaEngineEndpointCallback* callback, const ProxyData& proxyData);

  bool processEvent(const CloneableEvent& event) override;
  bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override;
  bool queueEvent(const CloneableEvent& event) override;
  EventPtr dequeueEvent() const override;
  std::ostream& write(std::ostream& os) const override;

  // For the states.
  bool acquireIPMLDevice();
  bool sendRxTimeslotToPeer();
  bool getCapacity(MediaEndpoint::Direction direction);
  // Forgets the endpoint's device, recording and configuration; the
  // callback stays for the answers of the final state.
  void reset();
  StreamState getTxState() const { return m_txState; }
  // Checks the transition (an assertion, the state set all the same);
  // leaving STREAMING drops the tones waiting to be sent.
  void setTxState(StreamState state);
  bool processToneDetectedPeerEvent(const ToneDetectedEvent& event);
  // Sends the first waiting RFC 2833 record, if any and no send is on its
  // way: the device takes one event record at a time.
  bool sendToneRelayQueueEvent();
  // The device's completion of the send on its way: the next may go.
  bool toneRelaySendCompleted();
  // An IPMEV_ERROR in a state that waits for no operation of its own: the
  // send on its way failed, its record is lost and the next may go. False
  // when no send was on its way.
  bool toneRelaySendFailed();
  std::size_t getToneRelayQueueSize() const { return m_toneRelayQueue.size(); }

  // The machines in existence, pooled or not.
  static unsigned getClassCount() { return s_uiClassCount; }

  QUORVEL_STATIC_MEM_ACCOUNT("IPMLEptSM")

  TSHandle<ROConfiguration> m_hConfig;
  IPMLMediaEngine* m_pEngine = nullptr;
  unsigned m_uiEptId = 0;
  std::unique_ptr<MediaEngineEndpointCallback> m_pEptCallback;
  ProxyData m_proxyData;
  bool m_bTSRecordPSTNOut = false;
  std::string m_strTSRecordFileName;
  IPMLDeviceHandle m_pIPMLDevice;
  // The last configuration of each direction, kept for starting the media.
  std::unique_ptr<MediaEndpointConfig> m_pRxConfig;
  std::unique_ptr<MediaEndpointConfig> m_pTxConfig;
  ACE_Time_Value m_initTime;
  StreamState m_rxState = IDLE;

private:
  // Bounds the wait for the completion of the send on its way: a completion
  // that never comes would stop the relay for the rest of the call.
  class ToneRelaySendTimer : public TimeoutStateNoT {
  public:
    explicit ToneRelaySendTimer(IPMLEptSM& machine);
    const char* getName() const override { return "TONE_RELAY_SEND"; }
    bool processTimeout_i(const TimeoutEvent* event, std::string& nextState) override;

  private:
    IPMLEptSM& m_SM;
  };

  bool assertion(bool condition, const char* text) const;
  // Also forgets the send on its way: a completion that comes after it
  // finds nothing to send.
  void emptyToneRelayQueue();
  // Nothing is on its way any more.
  void endToneRelaySend();
  // The send on its way is over without its completion: WARN, and the next.
  void toneRelaySendLost(const char* why);

  StreamState m_txState = IDLE;
  std::deque<ToneRelayRecord> m_toneRelayQueue;
  std::optional<ToneRelayRecord> m_toneRelaySending;
  ToneRelaySendTimer m_toneRelaySendTimer{*this};
  static std::atomic<unsigned> s_uiClassCount;
};

}  // namespace Quorvel::Dialogic
