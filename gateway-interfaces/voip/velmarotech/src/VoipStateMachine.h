// The common base of the SIP call-leg machines and of their states: the
// logging of every event and SIP message, timer expiries, stop and kill as
// events, the end-of-call clean-up and a printable summary. Runs on the
// leg's call thread only.
#pragma once

#include <ctime>
#include <memory>
#include <ostream>
#include <string>

#include <ace/OS_NS_sys_time.h>

#include <quorvel/Assertion>
#include <quorvel/CallLogger>
#include <quorvel/LimitedObjPtr>
#include <quorvel/OutputStreamable>
#include <quorvel/ROConfiguration>
#include <quorvel/ReferenceCount>
#include <quorvel/TSHandle>
#include <quorvel/StateMachineWithEventQueue>
#include <quorvel/StateMachineWithEventQueueNamedState>
#include <quorvel/TimeoutStateInterface>
#include <quorvel/TimeoutStateMachine>
#include <quorvel/TraceScope>

#include "KvWritten.h"
#include "SipLeg.h"
#include "VoipStateMachineOwner.h"
#include "VoipEvent.h"

namespace Quorvel {

class VoipStateMachineNoT {
public:
  VoipStateMachineNoT();
  virtual ~VoipStateMachineNoT();
  VoipStateMachineNoT(const VoipStateMachineNoT&) = delete;
  VoipStateMachineNoT& operator=(const VoipStateMachineNoT&) = delete;

  const char* getUUID() const { return m_strUUID.c_str(); }
  const char* getCallId() const { return m_strCallId.c_str(); }
  SipLeg* getSipLeg() const { return m_pSipLeg.get(); }
  // Deletes the leg held before.
  void setSipLeg(SipLeg* leg) { m_pSipLeg.reset(leg); }
  const TSHandle<ROConfiguration>& getConfig() const { return m_config; }
  VoipStateMachineOwner* getVoipGatewayNetIf() const { return m_netIf.get(); }
  CallLogger& getMsgLogger() { return m_msgLogger; }

  void configure(const TSHandle<ROConfiguration>& config, LimitedObjPtr<VoipStateMachineOwner> netIf) {
    m_config = config;
    m_netIf = netIf;
  }

  // Deletes the leg.
  virtual void done() { m_pSipLeg.reset(); }

protected:
  std::string m_strCallId;

private:
  std::string m_strUUID;
  std::unique_ptr<SipLeg> m_pSipLeg;
  TSHandle<ROConfiguration> m_config;
  LimitedObjPtr<VoipStateMachineOwner> m_netIf;
  CallLogger m_msgLogger{"quorvel.sip.message"};
};

template <class T>
class VoipStateMachine;

class VoipNamedStateNoT : public StateMachineWithEventQueueNamedState<VoipEvent>,
                          public virtual TimeoutStateInterface<VoipEvent> {
public:
  explicit VoipNamedStateNoT(const ObjectWithLogger<CallLogger>& owner) : m_logger(owner.getLogger()) {}

  // WARN "unexpected event (<event>) in state <name>. ignoring".
  void logUnexpectedEvent(const VoipEvent& event) const {
    QUORVEL_WARN(m_logger, "unexpected event (" << event << ") in state " << this->getName() << ". ignoring");
  }

protected:
  const CallLogger& getStateLogger() const { return m_logger; }

private:
  const CallLogger& m_logger;
};

template <class T>
class VoipNamedState : public VoipNamedStateNoT {
public:
  VoipNamedState(const ObjectWithLogger<CallLogger>& owner, VoipStateMachine<T>* machine)
      : VoipNamedStateNoT(owner), m_pSM(machine) {
    if (machine != nullptr) this->setUnprocessedEventNotifiable(machine);
  }

protected:
  // True when the machine has a SIP leg to use.
  virtual bool internal_assert(const char* file, int line) {
    if (m_pSM == nullptr) {
      Assertion::report("m_pSM != 0", assertLogger(), file, line);
      return false;
    }
    if (m_pSM->getSipLeg() == nullptr) {
      Assertion::report("m_pSM->getSipLeg() != 0", assertLogger(), file, line);
      return false;
    }
    return true;
  }

  VoipStateMachine<T>* m_pSM;

private:
  static const Logger& assertLogger() {
    static const Logger logger("quorvel.voip.VoipStateMachine");
    return logger;
  }
};

template <class T>
class VoipStateMachine
    : public StateMachineWithEventQueue<VoipEvent, VoipNamedState<T>, CallLogger,
                                        TimeoutStateMachine<VoipEvent, VoipNamedState<T>, CallLogger>>,
      public VoipStateMachineNoT,
      public virtual OutputStreamable {
  using Base = StateMachineWithEventQueue<VoipEvent, VoipNamedState<T>, CallLogger,
                                          TimeoutStateMachine<VoipEvent, VoipNamedState<T>, CallLogger>>;

public:
  explicit VoipStateMachine(const Logger& logger = Logger("quorvel.voip.StateMachine"))
      : Base(CallLogger(logger)) {}
  ~VoipStateMachine() override {
    m_callIf = T();
    this->getLogger().callEnd();
    getMsgLogger().callEnd();
  }

  // Starts a new call on the machine.
  void setCallId(const char* callId) {
    TraceScope scope(this->getLogger(), "VoipStateMachine::setCallId");
    m_strCallId = callId;
    CallLogger& logger = this->getLogger();
    logger.clearLoggingIds();
    logger.callStart(callId);
    getMsgLogger().callStart(callId);
    m_startTime = ACE_OS::gettimeofday();
    m_bDone = false;
    m_bStopping = false;
  }

  bool processEvent(const VoipEvent& event) override {
    QUORVEL_DEBUG(this->getLogger(), "VoipStateMachine processing event " << event);
    logSipMessage(event);
    return Base::processEvent(event);
  }

  bool processTimeout(const ACE_Time_Value& expiry, const TimeoutData* data) override {
    return processEvent(VoipTimeoutEvent(expiry, data));
  }
  bool isActive() const override { return true; }

  // The interface is stopping: the leg ends on the wire (BYE, CANCEL or a
  // final response) and waits for no answer, which could take a time-out of
  // the stack (32 s) where the stop has seconds.
  virtual bool stop() {
    m_bStopping = true;
    return processEvent(VoipEvent(EventType::eAPI_STOP));
  }
  bool isStopping() const { return m_bStopping; }
  virtual bool kill() { return processEvent(VoipEvent(EventType::eAPI_KILL)); }

  // The end-of-call clean-up, once per call.
  void done() override {
    TraceScope scope(this->getLogger(), "VoipStateMachine::done");
    if (m_bDone) return;
    CallLogger& logger = this->getLogger();
    QUORVEL_DEBUG(logger, "Clean up VoipStateMachine since we are done.");
    m_callIf = T();
    QUORVEL_INFO(logger, "sip call ended " << localTimeText());
    logger.callEnd();
    logger.clearLoggingIds();
    getMsgLogger().callEnd();
    if (getSipLeg() != nullptr) getSipLeg()->callEnd();
    if (getVoipGatewayNetIf() != nullptr) getVoipGatewayNetIf()->stateMachineOutOfService(*this);
    VoipStateMachineNoT::done();
    m_bDone = true;
  }

  std::ostream& write(std::ostream& os) const override {
    os << "State machine for call " << this->getLogger().getCallId() << ", Current state: "
       << this->getCurrentStateName() << ", Unprocessed event queue size: " << this->getEventQueueSize();
    unsigned index = 0;
    this->forEachQueuedEvent([&](const typename Base::EventPtr& event) {
      if (event.isNull()) {
        Assertion::report("!pEvt.isNull()", this->getLogger(), QUORVEL_FILE, __LINE__);
      } else {
        os << ", Event " << index << " in queue = " << *event;
      }
      ++index;
    });
    return os << ", Initialized " << (ACE_OS::gettimeofday() - m_startTime).sec() << " sec ago,"
              << ", m_bDone=" << m_bDone;
  }

  T getCallIf() const { return m_callIf; }

protected:
  void setCallIf(const T& callIf) { m_callIf = callIf; }

private:
  void logSipMessage(const VoipEvent& event) {
    const CallLogger& msgLogger = getMsgLogger();
    if (!msgLogger.isEnabledFor(DEBUG)) return;
    if (const auto* response = dynamic_cast<const SipResponseEvent*>(&event)) {
      if (!response->getResponse().isNil()) {
        QUORVEL_DEBUG(msgLogger, "Received SIP response:\n" << kvWritten(*response->getResponse()));
      }
    } else if (const auto* request = dynamic_cast<const RequestEvent*>(&event)) {
      if (!request->getRequest().isNil()) {
        QUORVEL_DEBUG(msgLogger, "Received SIP request:\n" << kvWritten(*request->getRequest()));
      }
    }
  }

  static std::string localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[256];
    const std::size_t length = std::strftime(text, sizeof text, "%c", &local);
    return std::string(text, length);
  }

  T m_callIf;
  bool m_bDone = false;
  bool m_bStopping = false;
  ACE_Time_Value m_startTime = ACE_Time_Value::zero;
};

// Hands a media result to the leg's media: an endpoint operation's status
// (eMEDIA_OP_STATUS) or an endpoint's capacity (eMEDIA_SET_CAPACITY). False
// when the result is a failure or the media refused it.
class CallbackHelper {
public:
  virtual ~CallbackHelper() = default;
  virtual bool relayMediaOpEvent(const VoipEvent& event, SipLeg* leg);
  // Takes the capacity out of the event.
  virtual bool relayCapacityMediaEvent(const VoipEvent& event, SipLeg* leg);
};

// For a state that goes on once every endpoint of the leg has started.
class StartAllCallbackHelper : public CallbackHelper {
public:
  virtual void finalExecution(std::string& nextState, SipLeg* leg) = 0;
  using CallbackHelper::relayMediaOpEvent;
  virtual bool relayMediaOpEvent(const VoipEvent& event, SipLeg* leg, std::string& nextState);
};

// For a state that goes on once every endpoint's capacity is in.
class GetAllCapacitiesCallbackHelper : public CallbackHelper {
public:
  virtual void finalExecution(std::string& nextState, SipLeg* leg) = 0;
  using CallbackHelper::relayCapacityMediaEvent;
  virtual bool relayCapacityMediaEvent(const VoipEvent& event, SipLeg* leg, std::string& nextState);
};

class ByeHelper {
public:
  // Answers the BYE of an incoming call with 200; false for any other event.
  static bool respondToBye(const VoipEvent& event, SipLeg* leg);
};

}  // namespace Quorvel
