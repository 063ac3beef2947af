/*
 * Routes a channel event to one of three overridable handlers and supplies their defaults, which
 * return true and keep the machine where it is. A handler gives the next state through
 * nextStateName, so an override must set it, to getName() if it means to stay. Block and unblock
 * events leave a pending mark on the channel and then travel on to the handler, while an alarm
 * ends here. An event that belongs to a later state is put back with unprocessedEvent instead of
 * being dropped.
 */
#include "DialogicChannelState.h"

#include <quorvel/DynCastAssert>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"

namespace Quorvel::Dialogic {

namespace {

// T1 line coding reported by Springware boards.
constexpr int kGcrvB8zsd = 0x518;

}  // namespace

bool ChannelState::processEvent_i(const PSTNEvent& in_event, std::string& nextStateName) {
  switch (in_event.getType()) {
    case PSTNEvent::eBOARD_SPECIFIC: {
      const auto* event = QUORVEL_DYNCAST_ASSERT(const DialogicBoardSpecificEvent, &in_event);
      if (event == nullptr) break;
      switch (event->getDialogicEvtType()) {
        case GCEV_BLOCKED:
          // The break leaves only the inner switch: the event still reaches
          // processBoardSpecificEvent_i below, where a state may act on it at once or leave the
          // mark for later.
          m_boardChannel.setBlockPending(true);
          break;
        case GCEV_UNBLOCKED:
          m_boardChannel.setBlockPending(false);
          break;
        case GCEV_ALARM:
          // Alarms are followed by a blocking event: no state acts on them.
          nextStateName = getName();
          if (event->isGcInfoValid() && event->getResultValue() == kGcrvB8zsd) {
            QUORVEL_WARN(m_boardChannel.getLogger(),
                         "B8ZS T1 encoding detected but not expected: default encoding is AMI on Springware boards");
          }
          return true;
        default:
          break;
      }
      return processBoardSpecificEvent_i(*event, nextStateName);
    }
    case PSTNEvent::eBOARD_IMPL: {
      const auto* event = QUORVEL_DYNCAST_ASSERT(const PSTNBoardChannelImpl::ImplEvent, &in_event);
      if (event == nullptr) break;
      return processBoardImplEvent_i(*event, nextStateName);
    }
    default:
      return processOtherEvent_i(in_event, nextStateName);
  }
  // Reached only when a cast above gave null, that is, when the event's class does not match its
  // type.
  nextStateName = "FINAL";
  return false;
}

bool ChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_boardChannel.getLogger(), "ChannelState::processBoardSpecificEvent_i");
  nextStateName = getName();
  logUnexpectedEvent(in_event);
  return true;
}

bool ChannelState::processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event,
                                           std::string& nextStateName) {
  TraceScope scope(m_boardChannel.getLogger(), "ChannelState::processBoardImplEvent_i");
  nextStateName = getName();
  // The first later state that handles a close carries it out.
  if (in_event.getImplEvtType() == PSTNBoardChannelImpl::eBOARD_CHANNEL_CLOSE) {
    unprocessedEvent();
  } else {
    logUnexpectedEvent(in_event);
  }
  return true;
}

bool ChannelState::processOtherEvent_i(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  nextStateName = getName();
  return true;
}

bool ChannelState::deferEventOfOtherCall(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) {
  return deferEventOfCallOtherThan(m_boardChannel.getCRN(), in_event, nextStateName);
}

// With current call 7, a GCEV_OFFERED for call 9 is put back and true returned, so the caller must
// stop handling it. A GCEV_DISCONNECTED for call 7, an event with crn 0, or any event while no
// current call is known gives false and is handled normally. Other event types of call 9 also give
// false: only the three listed are held back.
bool ChannelState::deferEventOfCallOtherThan(const Fallible<long>& current, const DialogicBoardSpecificEvent& in_event,
                                             std::string& nextStateName) {
  const long crn = in_event.getMetaEvent().crn;
  if (crn == 0 || !current.valid() || crn == current.getValue()) return false;
  switch (in_event.getDialogicEvtType()) {
    case GCEV_OFFERED:
    case GCEV_DISCONNECTED:
    case GCEV_DETECTED:
      QUORVEL_DEBUG(m_boardChannel.getLogger(),
                    "Received an event with a different crn : " << in_event << ". Unprocessing that event");
      nextStateName = getName();
      unprocessedEvent();
      return true;
    default:
      return false;
  }
}

void ChannelState::report(PSTNEvent::EventType type) const {
  m_boardChannel.getNetIf().processBoardEvent(PSTNChannelEvent(type, m_boardChannel.getName()));
}

void ChannelState::logUnexpectedEvent(const PSTNEvent& in_event) {
  QUORVEL_WARN(m_boardChannel.getLogger(),
               "unexpected event (" << in_event << ") in state " << getName() << ". ignoring");
}

}  // namespace Quorvel::Dialogic
