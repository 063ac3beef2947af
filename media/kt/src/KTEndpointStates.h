// The states of a KeyTrunk endpoint and the operations they share: each
// state decides, per event, what to run on the endpoint, which result to
// send back through the endpoint's callback and which state comes next.
#pragma once

#include <string>

#include <quorvel/MediaEndpointCallback>
#include <quorvel/NamedState>

#include "KTEndpoint.h"

namespace Quorvel {

class KTEndpointState : public NamedState<KTMediaEvent> {
public:
  KTEndpointState(KTEndpoint& endpoint, const char* name) : m_endpoint(endpoint), m_szName(name) {}
  const char* getName() const override { return m_szName; }
  // Each state names itself on entry: none chains into another.
  void entryAction(const KTMediaEvent& event, std::string& nextState) override;

protected:
  const LoggingIdLogger& logger() const { return m_endpoint.getLogger(); }
  // The class name that the state's trace lines carry.
  virtual const char* className() const = 0;

  void sendConfigureResult(MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status);
  void sendSetCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity);
  void sendGetCapacityFailure(MediaEndpoint::Direction direction);
  void sendStartResult(MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status);
  void sendStopResult(MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status);
  void forwardPeerData(MediaEndpoint::Direction direction, MediaPeerData* peerData);
  bool processPeerData(const KTMediaEvent& event);
  bool processConfigure(const KTMediaEvent& event, bool sendResult);
  void processGetCapacity(const KTMediaEvent& event);
  void processToneStart(const KTMediaEvent& event);
  void processToneStop(const KTMediaEvent& event);
  // Logs the event as one this state does not take, and stays.
  bool unexpected(const KTMediaEvent& event, const char* suffix, std::string& nextState);

  // A start of the receive direction (STOPPED, TRANSMITTING): announces the
  // Rx slot, then runs the set-up; ERROR without a slot or on failure.
  bool startRx(bool (KTEndpoint::*setup)(), const char* failure, bool unsetupTxOnFailure, std::string& nextState);
  // A start of the transmit direction (STOPPED, RECEIVING): takes the slot
  // of a started peer, then runs the set-up, or waits for the peer's slot.
  bool startTx(const KTMediaEvent& event, const char* knownText, const char* pendingText, std::string& nextState);
  // The transmit set-up once the slot is known; on failure RECEIVING tears
  // its receive direction down.
  void setupTxNow(const char* failure, bool unsetupRxFirst, std::string& nextState);
  // A stop of the transmit direction while its start waits for the peer.
  void answerPendingTx();
  // A configuration of a running direction: false only when the event
  // carries none (not a configure event).
  enum Streams { NO_STREAM, RX_STREAM, TX_STREAM, BOTH_STREAMS };
  bool modifyRunning(const KTMediaEvent& event, bool transmit, const char* failure, Streams streaming,
                     std::string& nextState);
  // Takes what streams off the board, on the way to ERROR or IDLE.
  void tearDown(Streams streaming);
  // What every state does alike, given what streams in it: the capacity,
  // the kill (what streams comes off the board first), the detected tones
  // (relayed as RFC 2833 events while transmitting), and the unexpected.
  bool processOther(const KTMediaEvent& event, Streams streaming, const char* suffix, std::string& nextState);

  KTEndpoint& m_endpoint;

private:
  const char* m_szName;
};

// Where an endpoint waits between its streams.
class StoppedState : public KTEndpointState {
public:
  explicit StoppedState(KTEndpoint& endpoint) : KTEndpointState(endpoint, "STOPPED") {}
  bool processEvent(const KTMediaEvent& event, std::string& nextState) override;

protected:
  const char* className() const override { return "StoppedState"; }
};

class ReceivingState : public KTEndpointState {
public:
  explicit ReceivingState(KTEndpoint& endpoint) : KTEndpointState(endpoint, "RECEIVING") {}
  bool processEvent(const KTMediaEvent& event, std::string& nextState) override;

protected:
  const char* className() const override { return "ReceivingState"; }
};

class TransmittingState : public KTEndpointState {
public:
  explicit TransmittingState(KTEndpoint& endpoint) : KTEndpointState(endpoint, "TRANSMITTING") {}
  bool processEvent(const KTMediaEvent& event, std::string& nextState) override;

protected:
  const char* className() const override { return "TransmittingState"; }
};

class ReceivingTransmittingState : public KTEndpointState {
public:
  explicit ReceivingTransmittingState(KTEndpoint& endpoint) : KTEndpointState(endpoint, "RECEIVING-TRANSMITTING") {}
  bool processEvent(const KTMediaEvent& event, std::string& nextState) override;

protected:
  const char* className() const override { return "ReceivingTransmittingState"; }
};

// After a failed board operation: every start, configuration and capacity
// request fails, every stop succeeds, until the kill.
class ErrorState : public KTEndpointState {
public:
  explicit ErrorState(KTEndpoint& endpoint) : KTEndpointState(endpoint, "ERROR") {}
  bool processEvent(const KTMediaEvent& event, std::string& nextState) override;

protected:
  const char* className() const override { return "ErrorState"; }
};

// Final: gives the port and the slot back on entry, ignores what follows.
class IdleState : public KTEndpointState {
public:
  explicit IdleState(KTEndpoint& endpoint) : KTEndpointState(endpoint, "IDLE") {}
  void entryAction(const KTMediaEvent& event, std::string& nextState) override;
  bool processEvent(const KTMediaEvent& event, std::string& nextState) override;

protected:
  const char* className() const override { return "IdleState"; }
};

}  // namespace Quorvel
