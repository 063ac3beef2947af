// The machine behind one endpoint of the PSTN media engine: a receive and a
// transmit direction machine that share the endpoint's board devices. Runs
// on the engine's thread only; every request is answered through the
// endpoint's callback.
#pragma once

#include <sstream>
#include <string>

#include <quorvel/CallLogger>
#include <quorvel/CloneableEvent>
#include <quorvel/CountedObjPtr>
#include <quorvel/EventProcessor>
#include <quorvel/InMemoryAudioCallback>
#include <quorvel/MediaEndpoint>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/NoTimeoutState>
#include <quorvel/ObjectWithLogger>
#include <quorvel/OpStatusCallback>
#include <quorvel/ReferenceCount>
#include <quorvel/StateMachineWithEventQueue>
#include <quorvel/StateMachineWithEventQueueState>
#include <quorvel/TSReferenceCount>
#include <quorvel/TimeoutStateInterface>
#include <quorvel/TimeoutStateMachine>
#include <quorvel/ToneDetectorFactory>

#include "PSTNMediaEngineImpl.h"

namespace Quorvel {

class PSTNMediaEptSM : public EventProcessor<CloneableEvent>, public ObjectWithLogger<CallLogger> {
public:
  using ProxyData = PSTNMediaEngineImpl::ProxyData;
  using CallbackPtr = CountedObjPtr<MediaEngineEndpointCallback, ReferenceCount>;
  using StatusCallbackPtr = CountedObjPtr<OpStatusCallback, ReferenceCount>;
  using AudioCallbackPtr = CountedObjPtr<InMemoryAudioCallback, TSReferenceCount>;

  class State;
  class DirSM;
  class RxSM;
  class TxSM;
  class InitialState;
  class OutOfServiceState;
  class RxState;
  class RxStoppedState;
  class RxEptStartedState;
  class RxStreamingState;
  class RxStreamingStoppingState;
  class RxStreamingStoppingOOSState;
  class RxStreamingStoppedState;
  class TxStoppedState;
  class TxListeningCTBusState;
  class TxFakeStreamingStartedState;
  class TxStreamingEptStartedState;
  class TxStreamingStoppingEptStoppingState;
  class TxStreamingStoppingEptStartedState;
  class TxFakeEptStartedState;
  class TxStreamingStoppingOOSState;

  PSTNMediaEptSM();
  ~PSTNMediaEptSM() override;

  PSTNMediaEptSM(const PSTNMediaEptSM&) = delete;
  PSTNMediaEptSM& operator=(const PSTNMediaEptSM&) = delete;

  // Binds the machine to a new endpoint and enters INITIAL in both
  // directions; takes the callback whatever the result.
  bool initialize(PSTNMediaEngineImpl* engine, const std::string& callId, unsigned index,
                  MediaEngineEndpointCallback* callback, const ProxyData& proxyData);
  bool processEvent(const CloneableEvent& event) override;
  // Both directions out of service.
  bool isInFinalState() const;
  // Forgets the endpoint before the machine goes back to the pool.
  void reset();

  unsigned getIndex() const { return m_uiIndex; }
  const std::string& getCallId() const { return m_strCallId; }
  const ProxyData& getProxyData() const { return m_proxyData; }
  // The engine's copy of the endpoint proxy is gone.
  void invalidateProxyData() { m_proxyData.setProxyActive(false); }
  const DirSM& getRxSM() const;
  const DirSM& getTxSM() const;
  unsigned getInMemoryDevRefCount() const { return m_uiInMemoryDevRefCount; }
  bool hasCTBusDevice() const { return !m_hCTBusDevice.isNull(); }

  // The class logger "quorvel.media.PSTNMediaEptSM".
  static const Logger& getClassLogger();

private:
  // Shared with the direction machines and their states.
  PSTNMediaEngineImpl* m_pEngine = nullptr;
  std::string m_strCallId;
  unsigned m_uiIndex = 0;
  CallbackPtr m_pCallback;
  ProxyData m_proxyData;
  RxSM* m_pRxSM;
  TxSM* m_pTxSM;
  PSTNMediaEngineImpl::CTBusDeviceHandle m_hCTBusDevice;
  PSTNMediaEngineImpl::InMemoryDeviceHandle m_hInMemoryDevice;
  unsigned m_uiInMemoryDevRefCount = 0;
};

// The base of every state of both direction machines.
class PSTNMediaEptSM::State : public virtual TimeoutStateInterface<CloneableEvent>,
                              public StateMachineWithEventQueueState {
public:
  explicit State(DirSM& dirSM) : m_dirSM(dirSM) {}

protected:
  using StateMachineWithEventQueueState::unprocessedEvent;
  // Logs and queues the event in hand; the state stays.
  bool unprocessedEvent(const CloneableEvent& event, std::string& nextStateName);
  // A release by the engine: eSTOP leads to `onStop`, eKILL out of service;
  // false for any other event.
  bool released(const CloneableEvent& event, const char* onStop, std::string& nextStateName) const;

  DirSM& m_dirSM;
};

// What both direction machines share.
class PSTNMediaEptSM::DirSM
    : public StateMachineWithEventQueue<CloneableEvent, PSTNMediaEptSM::State, CallLogger,
                                        TimeoutStateMachine<CloneableEvent, PSTNMediaEptSM::State, CallLogger>> {
public:
  DirSM(PSTNMediaEptSM& eptSM, MediaEndpoint::Direction direction);
  ~DirSM() override;

  virtual void callEnd();
  virtual void reset();

  void callStart();
  // Empties the queue and enters INITIAL with the event.
  bool initialize(const CloneableEvent& event);
  // The machine has no timers of its own.
  bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override { return true; }

  MediaEndpoint::Direction getDirection() const { return m_direction; }
  const std::string& getCallId() const { return m_eptSM.getCallId(); }
  bool inMemoryDeviceAcquired() const { return !m_hAcquiredInMemoryDevice.isNull(); }
  bool acquireInMemoryDevice();
  void releaseInMemoryDevice();
  bool notifyInMemoryOpSuccess();
  bool notifyInMemoryOpFailure();
  bool logUnexpectedEvent(const CloneableEvent& event, const char* stateName);

  // For the states.
  PSTNMediaEptSM& m_eptSM;
  MediaEndpoint::Direction m_direction;
  MediaEndpointConfig m_config;
  StatusCallbackPtr m_pInMemoryDevCallback;
  bool m_bInMemoryPeerDataSent = false;
  PSTNMediaEngineImpl::InMemoryDeviceHandle m_hAcquiredInMemoryDevice;

  // The endpoint's engine, callback and devices, for the states.
  PSTNMediaEngineImpl& engine() const { return *m_eptSM.m_pEngine; }
  MediaEngineEndpointCallback* callback() const { return m_eptSM.m_pCallback.get(); }
  const ProxyData& eptProxyData() const { return m_eptSM.m_proxyData; }
  unsigned eptIndex() const { return m_eptSM.m_uiIndex; }
  PSTNMediaEngineImpl::CTBusDeviceHandle& ctBusDevice() const { return m_eptSM.m_hCTBusDevice; }
  InMemoryMediaDevice* inMemoryDevice() const { return m_hAcquiredInMemoryDevice.get(); }

private:
  void setLoggingIds();

  std::ostringstream m_scratchStream;
};

// The receive side: offers the line's time slot, records into memory and
// relays the tones detected after connection.
class PSTNMediaEptSM::RxSM : public PSTNMediaEptSM::DirSM {
public:
  explicit RxSM(PSTNMediaEptSM& eptSM);

  void callEnd() override;
  bool processEvent(const CloneableEvent& event) override;

  bool startRecord(const CloneableEvent& event, const char* successStateName, const char* stayStateName,
                   std::string& nextStateName);
  void startPostConnectToneRelay();
  void stopPostConnectToneRelay();
  bool hasToneDetector() const { return !m_hToneDetector.isNull(); }

private:
  ToneDetectorFactory::ToneDetectorHandle m_hToneDetector;
};

// The transmit side: listens to the peer's time slot or plays from memory.
class PSTNMediaEptSM::TxSM : public PSTNMediaEptSM::DirSM {
public:
  explicit TxSM(PSTNMediaEptSM& eptSM);

  void reset() override;
  bool processEvent(const CloneableEvent& event) override;

  // The audio of a stream requested before the endpoint started.
  AudioCallbackPtr m_pInMemAudioCallback;
};

}  // namespace Quorvel
