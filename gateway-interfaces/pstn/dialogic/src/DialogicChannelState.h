// The states of a channel's machine. The base splits each event by kind
// (board event, request of the PSTN layer, anything else), treats alarms and
// blocking alike in every state, and lets a call state hold back the events
// of another call until its own is over. The generic states are registered
// by every channel; the kinds register their own under the same names.
#pragma once

#include <string>

#include <ace/Time_Value.h>

#include <quorvel/Fallible>

#include <quorvel/NoTimeoutState>
#include <quorvel/StateMachineWithEventQueueState>
#include <quorvel/TimeoutState>
#include <quorvel/TimeoutStateInterface>

#include "PSTNBoardChannelImpl.h"
#include "PSTNEvent.h"

namespace Quorvel {

class DialogicBoardSpecificEvent;

namespace Dialogic {

class ChannelImplBase;

class ChannelState : public virtual TimeoutStateInterface<PSTNEvent>, public StateMachineWithEventQueueState {
public:
  explicit ChannelState(ChannelImplBase& channel) : m_boardChannel(channel) {}

  bool processEvent_i(const PSTNEvent& in_event, std::string& nextStateName) override;

  virtual bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName);
  virtual bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName);
  virtual bool processOtherEvent_i(const PSTNEvent& in_event, std::string& nextStateName);
  // True, the event deferred, when it is a new call or the end of one that
  // is not the channel's current call.
  virtual bool deferEventOfOtherCall(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName);
  // The same against the given call rather than the channel's.
  bool deferEventOfCallOtherThan(const Fallible<long>& current, const DialogicBoardSpecificEvent& in_event,
                                 std::string& nextStateName);

  void logUnexpectedEvent(const PSTNEvent& in_event);

protected:
  // Sends the PSTN layer an event of the type with the channel's name.
  void report(PSTNEvent::EventType type) const;

  ChannelImplBase& m_boardChannel;
};

inline constexpr char kInitialStateName[] = "INITIAL";
inline constexpr char kOpeningStateName[] = "OPENING";
inline constexpr char kBlockedStateName[] = "BLOCKED";
inline constexpr char kIdleStateName[] = "IDLE";
inline constexpr char kOutOfServiceStateName[] = "OUT_OF_SERVICE";
inline constexpr char kWaitingForCallStateName[] = "WAITING_FOR_CALL";
inline constexpr char kGoingOutOfServiceStateName[] = "GOING_OUT_OF_SERVICE";
inline constexpr char kFailedGoingOutOfServiceStateName[] = "FAILED_GOING_OUT_OF_SERVICE";
inline constexpr char kGoingInServiceStateName[] = "GOING_IN_SERVICE";
inline constexpr char kGoingOutOfServiceSetOffHookStateName[] = "GOING_OUT_OF_SERVICE_SET_OFFHOOK";
inline constexpr char kOutOfServiceDropCallStateName[] = "OUT_OF_SERVICE_DROP_CALL";
inline constexpr char kOutOfServiceReleaseCallStateName[] = "OUT_OF_SERVICE_RELEASE_CALL";
inline constexpr char kCallDetectedStateName[] = "CALL_DETECTED";
inline constexpr char kCallOfferedStateName[] = "CALL_OFFERED";
inline constexpr char kCallingStateName[] = "CALLING";
inline constexpr char kAnsweringCallStateName[] = "ANSWERING_CALL";
inline constexpr char kDroppingCallStateName[] = "DROPPING_CALL";
inline constexpr char kResettingLineDevOnDropCallStateName[] = "RESETTING_LINEDEV_ON_DROPCALL";
inline constexpr char kResettingLineDevStateName[] = "RESETTING_LINEDEV";
inline constexpr char kDisconnectedStateName[] = "DISCONNECTED";
inline constexpr char kDroppingCallDelayedStateName[] = "DROPPING_CALL_DELAYED";
inline constexpr char kReleasingCallStateName[] = "RELEASING_CALL";
inline constexpr char kFinalStateName[] = "FINAL";
inline constexpr char kHookFlashTransferStateName[] = "HOOK_FLASH_TRANSFER";

}  // namespace Dialogic
}  // namespace Quorvel
