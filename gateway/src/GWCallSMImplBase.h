// The machine of one call on the call engine task. It has no named states:
// what the call is doing is what its tables hold, the settled call legs
// (each in its wrapper), the out-leg establishments in progress, and which
// establishment owns which proxy. It routes every event of the call to the
// leg or establishment it is for, starts establishments for the inbound
// invitation, for transfers and for the further legs of a multi-leg rule,
// takes their legs back when they end, asks its extension whether the
// call is over, and writes the call's start and end CDR lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include <quorvel/CallLogger>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/StaticMemAllocator>

#include "CallSMInterface.h"
#include "GWBasicCallExtension.h"
#include "GWEstablishOutLegSM.h"

namespace Quorvel::GW {

class CallLegWrapper;

// The tables' key: container and identifier, the active flag aside.
struct CallSMProxyDataHash {
  std::size_t operator()(const CallSMProxyData& proxyData) const {
    return (proxyData.getProxyID() & 0xFFFFu) |
           (reinterpret_cast<std::uintptr_t>(proxyData.getObjContainer().get()) << 16);
  }
};

class CallSMImplBase : public CallSMInterface, public ObjectWithLogger<LoggingIdLogger> {
public:
  using EstablishPtr = ObjectPool<EstablishOutLegSM>::ObjPtr;
  using CallLegHash = std::unordered_map<CallSMProxyData, CallLegWrapperPtr, CallSMProxyDataHash>;
  using EstablishHash = std::unordered_map<CallSMProxyData, EstablishPtr, CallSMProxyDataHash>;

  explicit CallSMImplBase(const char* loggerName);
  ~CallSMImplBase() override;

  bool processTimeout(const ACE_Time_Value& time, const TimeoutData* data) override;
  bool initialize(const char* callId, InCallLeg* inLeg, const CallSMProxyData& inLegProxyData,
                  CallEngineImplNoT* engine, TimerScheduler* scheduler, ObjectPool<EstablishOutLegSM>* establishPool,
                  RoutingSessionFactory* routingSessionFactory, CallOutProxyFactory* callOutProxyFactory,
                  ROConfiguration* config) override;
  void setStartTime(const ACE_Time_Value& time) override { m_startTime = time; }
  const ACE_Time_Value& getStartTime() const override { return m_startTime; }
  CallOutInterface* newCallOutProxy(const CallSMProxyData& establishProxyData,
                                    CallSMProxyData& outProxyData) override;
  RoutingEngineSession* newRoutingSession(const CallSMProxyData& establishProxyData, const CallInfo& callInfo,
                                          const CallLegInfoVector& inLegs, CallSMProxyData& outProxyData) override;
  void disableProxy(CallSMProxyData& proxyData) override;
  void establishProxyDisabled(const CallSMProxyData& proxyData) override;
  const char* getName() const override { return m_strName.c_str(); }
  const char* getCallId() const override { return m_strCallId.c_str(); }
  void stop() override;
  bool processEvent(const CallEngineEvent& event) override;

  // What the extensions read.
  const CallLegHash& getCallLegHash() const { return m_callLegHash; }
  const EstablishHash& getEstablishOutLegHash() const { return m_establishOutLegHash; }

protected:
  // The tables themselves, for a machine that sets a call's state up.
  CallLegHash& callLegHash() { return m_callLegHash; }
  EstablishHash& establishOutLegHash() { return m_establishOutLegHash; }

  virtual void reset();
  virtual bool processEstablishProxyDataEvent(const CallEngineEvent& event, EstablishPtr& establish);
  virtual void newCallLegState(const CallEngineEvent& event, CallLegHash::iterator position);
  virtual bool establishNewOutLeg(const CallEngineEvent& event, CallLegHash::iterator& position) {
    return establishNewOutLeg(event, position, false);
  }
  virtual bool newEstablishState(EstablishPtr& establish);

private:
  void setCallId(const char* callId);
  // The record's line of a call whose caller never confirmed the answer.
  void writeNotConnected();
  bool processProxyDataEvent(const CallEngineEvent& event, const CallSMProxyData& proxyData);
  bool processNoProxyDataEvent(const CallEngineEvent& event);
  bool processCallLegEvent(const CallEngineEvent& event, const CallSMProxyData& proxyData);
  bool relayInfoMsgToOtherParticipants(const std::vector<Parameter>& parameters, CallLegHash::iterator position);
  bool establishNewOutLeg(const CallEngineEvent& event, CallLegHash::iterator& position, bool transferLeg);
  // An establishment that could not start: its entries are undone, the leg
  // hears the invitation refused and the call ends. False.
  bool abandonEstablishment(const CallEngineEvent& event, const CallLegWrapperPtr& callLeg,
                            const CallSMProxyData& establishProxyData, EstablishPtr& establish, bool eventSeen);
  bool establishFinalState(EstablishPtr& establish);
  bool recoverEstablishInitiatorLeg(EstablishOutLegSM& establish, CallLegHash::iterator& position);
  void recoverEstablishOutLeg(EstablishOutLegSM& establish);
  CallLegHash::iterator insertCallLeg(const CallLegWrapperPtr& callLeg);
  bool terminateCallIfRequired();
  void terminateCall();
  bool stop_i();
  // Stops every establishment and takes its legs back, then stops every
  // leg; none starts meanwhile. With `cleanup`, each active leg proxy is
  // disabled and the engine asked to clean the call up.
  void endEverything(bool cleanup);
  // Back to the pool, reset.
  void releaseEstablishment(EstablishPtr& establish);
  // Out of its container and disabled; the engine is asked to clean up.
  void dropLegProxy(CallSMProxyData& proxyData);
  void assertion(bool condition, const char* text, int line) const;

  CallEngineImplNoT* m_pCallEngine = nullptr;
  TimerScheduler* m_pTimerScheduler = nullptr;
  std::string m_strCallId;
  std::string m_strName;
  RoutingSessionFactory* m_pRoutingSessionFactory = nullptr;
  CallOutProxyFactory* m_pCallOutProxyFactory = nullptr;
  unsigned m_uiEstablishCounter = 0;
  // These hold a leg or two each: not sized up front.
  CallLegHash m_callLegHash;
  EstablishHash m_establishOutLegHash;
  EstablishHash m_establishProxyHash;
  ObjectPool<EstablishOutLegSM>* m_pEstablishOutLegPool = nullptr;
  ROConfiguration* m_pConfig = nullptr;
  CallSMExtensionPtr m_pExtension;
  CallSMExtensionPtr m_pPendingExtension;
  ACE_Time_Value m_startTime;
  CallLogger m_cdrLogger;
  // From "Call started" to "Call ended", whether or not per-call log files
  // are configured.
  bool m_bCdrLogOpen = false;
  // While the call is being ended, no establishment starts.
  bool m_bTerminating = false;
};

class CallSM : public CallSMImplBase {
public:
  CallSM();
  ~CallSM() override;

  QUORVEL_STATIC_MEM_ACCOUNT("GW::CallSM")
};

}  // namespace Quorvel::GW
