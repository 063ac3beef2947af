#include "DialogicInboundCallState.h"

#include <initializer_list>

#include <quorvel/Assertion>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/DynCastAssert>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "PSTNChannelEvent.h"

namespace Quorvel::Dialogic {

namespace {

using Impl = PSTNBoardChannelImpl;

// The entry event of a state a GlobalCall event leads to; null, asserted, otherwise.
const DialogicBoardSpecificEvent* enteringEvent(const PSTNEvent& in_event, long type) {
  const auto* event = QUORVEL_DYNCAST_ASSERT(const DialogicBoardSpecificEvent, &in_event);
  if (event != nullptr && event->getDialogicEvtType() != type) {
    Assertion::report("in_event.getDialogicEvtType() == expected", getGlobalCallLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  return event;
}

// Leaves the call's end towards GOING_OUT_OF_SERVICE, without a report.
void releaseOutOfService(ChannelImplBase& channel) {
  channel.setReleaseOutcome(false, kGoingOutOfServiceStateName);
}

// The far end hung up first: reported, then DISCONNECTED.
void farEndHungUp(ChannelImplBase& channel, std::string& nextStateName) {
  channel.getNetIf().processBoardEvent(PSTNChannelEvent(PSTNEvent::eBOARD_CALL_DISCONNECTED, channel.getName()));
  nextStateName = kDisconnectedStateName;
}

// The PSTN layer answers or drops the offered call; false for another request.
bool answersOrDrops(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  switch (in_event.getImplEvtType()) {
    case Impl::eBOARD_CHANNEL_ANSWER_CALL:
      nextStateName = kAnsweringCallStateName;
      return true;
    case Impl::eBOARD_CHANNEL_DROP_CALL:
      nextStateName = kDroppingCallStateName;
      return true;
    default:
      return false;
  }
}

// A board event that ends a request of the call: reported, then the next state.
struct Completion {
  long event;
  PSTNEvent::EventType report;
  const char* next;
};

// What every offered call's state does with a board event: another call's
// waits, a completion of its own leads on, a hang-up to DISCONNECTED.
bool takeCallEvent(ChannelState& state, ChannelImplBase& channel, const DialogicBoardSpecificEvent& in_event,
                   std::initializer_list<Completion> completions, std::string& nextStateName) {
  nextStateName = state.getName();
  if (state.deferEventOfOtherCall(in_event, nextStateName)) return true;
  const long type = in_event.getDialogicEvtType();
  for (const Completion& completion : completions) {
    if (completion.event != type) continue;
    channel.getNetIf().processBoardEvent(PSTNChannelEvent(completion.report, channel.getName()));
    nextStateName = completion.next;
    return true;
  }
  if (type == GCEV_DISCONNECTED) farEndHungUp(channel, nextStateName);
  else state.logUnexpectedEvent(in_event);
  return true;
}

}  // namespace

void CallDetectedChannelState::entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  const DialogicBoardSpecificEvent* event = enteringEvent(in_event, GCEV_DETECTED);
  if (event != nullptr) m_boardChannel.setCRN(event->getMetaEvent().crn);
  report(PSTNEvent::eBOARD_CALL_DETECTED);
}

bool CallDetectedChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                           std::string& nextStateName) {
  nextStateName = getName();
  if (deferEventOfOtherCall(in_event, nextStateName)) return true;
  switch (in_event.getDialogicEvtType()) {
    case GCEV_OFFERED:
      nextStateName = kCallOfferedStateName;
      break;
    case GCEV_DISCONNECTED:
      farEndHungUp(m_boardChannel, nextStateName);
      break;
    case GCEV_DETECTED:
      // Staying keeps the timer of the first one running.
      QUORVEL_WARN(m_boardChannel.getLogger(), "Received two GCEV_DETECTED events in a row on the same channel. "
                                               "CAS: check your DNIS/ANI/Wink setup");
      m_boardChannel.setCRN(in_event.getMetaEvent().crn);
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

bool CallDetectedChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getImplEvtType()) {
    case Impl::eBOARD_CHANNEL_SETSERVICESTATE:
      releaseOutOfService(m_boardChannel);
      nextStateName = kDisconnectedStateName;
      break;
    case Impl::eBOARD_CHANNEL_CLOSE:
      m_boardChannel.close_i();
      nextStateName = kInitialStateName;
      break;
    case Impl::eBOARD_CHANNEL_WAIT_FOR_CALL:
      break;
    default:
      return ChannelState::processBoardImplEvent_i(in_event, nextStateName);
  }
  return true;
}

bool CallDetectedChannelState::processTimeout_i(const TimeoutEvent* /*event*/, std::string& nextStateName) {
  QUORVEL_WARN(m_boardChannel.getLogger(), "Timed out waiting for GCEV_OFFERED in state "
                                               << getName() << ". CAS: check your DNIS/ANI/Wink setup");
  m_boardChannel.resetCRN();
  nextStateName = kWaitingForCallStateName;
  return true;
}

void CallOfferedChannelState::entryAction(const PSTNEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  const DialogicBoardSpecificEvent* event = enteringEvent(in_event, GCEV_OFFERED);
  if (event != nullptr) m_boardChannel.setCRN(event->getMetaEvent().crn);
  m_boardChannel.retrieveANI();
  m_boardChannel.retrieveDNIS();
  m_boardChannel.getNetIf().processBoardEvent(
      PSTNChannelWithLegInfoEvent(PSTNEvent::eBOARD_INCOMING_CALL, m_boardChannel.getName(), new CallLegInfoImpl()));
}

bool CallOfferedChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                          std::string& nextStateName) {
  return takeCallEvent(*this, m_boardChannel, in_event, {}, nextStateName);
}

bool CallOfferedChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getImplEvtType()) {
    case Impl::eBOARD_CHANNEL_SETSERVICESTATE:
      releaseOutOfService(m_boardChannel);
      nextStateName = kDroppingCallStateName;
      break;
    case Impl::eBOARD_CHANNEL_WAIT_FOR_CALL:
      break;
    case Impl::eBOARD_CHANNEL_ACCEPT_CALL:
      nextStateName = kAcceptingCallStateName;
      break;
    default:
      if (!answersOrDrops(in_event, nextStateName)) logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

void AcceptingCallChannelState::entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  const auto* accept = dynamic_cast<const Impl::AcceptCallEvent*>(&in_event);
  // The outcome comes as GCEV_ACCEPT or GCEV_TASKFAIL, or the timer ends it.
  m_boardChannel.acceptCall_i(accept != nullptr ? accept->getRingType() : static_cast<RingType>(1));
}

bool AcceptingCallChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                            std::string& nextStateName) {
  return takeCallEvent(*this, m_boardChannel, in_event,
                       {{GCEV_TASKFAIL, PSTNEvent::eBOARD_CMD_FAILURE, kDisconnectedStateName},
                        {GCEV_ACCEPT, PSTNEvent::eBOARD_CALL_ACCEPTED, kCallAcceptedStateName}},
                       nextStateName);
}

bool AcceptingCallChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getImplEvtType()) {
    case Impl::eBOARD_CHANNEL_ANSWER_CALL:
    case Impl::eBOARD_CHANNEL_DROP_CALL:
      // Carried out once the accept is over.
      unprocessedEvent();
      break;
    default:
      return ChannelState::processBoardImplEvent_i(in_event, nextStateName);
  }
  return true;
}

bool AcceptingCallChannelState::processTimeout_i(const TimeoutEvent* /*event*/, std::string& nextStateName) {
  QUORVEL_WARN(m_boardChannel.getLogger(), "timed-out waiting for GCEV_ACCEPT in state " << getName());
  report(PSTNEvent::eBOARD_CMD_FAILURE);
  nextStateName = kDisconnectedStateName;
  return true;
}

bool CallAcceptedChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                           std::string& nextStateName) {
  return takeCallEvent(*this, m_boardChannel, in_event, {}, nextStateName);
}

bool CallAcceptedChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  if (answersOrDrops(in_event, nextStateName)) return true;
  return ChannelState::processBoardImplEvent_i(in_event, nextStateName);
}

void AnsweringCallChannelState::entryAction_i(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  nextStateName = getName();
  // The outcome comes as GCEV_ANSWERED, or the timer resets the line.
  m_boardChannel.answerCall_i();
}

bool AnsweringCallChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                            std::string& nextStateName) {
  return takeCallEvent(*this, m_boardChannel, in_event,
                       {{GCEV_ANSWERED, PSTNEvent::eBOARD_CALL_ANSWERED, kConnectedStateName}}, nextStateName);
}

bool AnsweringCallChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  if (in_event.getImplEvtType() == Impl::eBOARD_CHANNEL_DROP_CALL) nextStateName = kDroppingCallStateName;
  else return ChannelState::processBoardImplEvent_i(in_event, nextStateName);
  return true;
}

bool AnsweringCallChannelState::processTimeout_i(const TimeoutEvent* /*event*/, std::string& nextStateName) {
  QUORVEL_WARN(m_boardChannel.getLogger(),
               "timed-out waiting for GCEV_ANSWERED in state " << getName() << ". Reseting the line device");
  report(PSTNEvent::eBOARD_CALL_DISCONNECTED);
  nextStateName = kResettingLineDevOnDropCallStateName;
  return true;
}

void addInboundCallStates(ChannelImplBase& channel, const ACE_Time_Value& detectedTimeout) {
  using Ptr = ChannelImplBase::StatePtr;
  channel.addState(kCallDetectedStateName, Ptr(new CallDetectedChannelState(channel, detectedTimeout)));
  channel.addState(kCallOfferedStateName, Ptr(new CallOfferedChannelState(channel)));
  channel.addState(kAcceptingCallStateName, Ptr(new AcceptingCallChannelState(channel)));
  channel.addState(kCallAcceptedStateName, Ptr(new CallAcceptedChannelState(channel)));
  channel.addState(kToneGenerationStateName, Ptr(new ToneGenerationChannelState(channel)));
  channel.addState(kAnsweringCallStateName, Ptr(new AnsweringCallChannelState(channel)));
}

}  // namespace Quorvel::Dialogic
