/*
 * Supplies a channel whose states a test can script, along with small helpers for its
 * configuration and for counting log lines. A scripted state first records each event it is given,
 * then passes it to the base class's defaults or to react, which defers it, stays, or names the
 * next state. The channel's constructor installs such a state as INITIAL and adds the opening and
 * service states beside it, and later calls can swap in further scripted states by name.
 */
#include "DialogicTestChannel.h"

#include <dlgsim/gc.h>

#include "DialogicEvent.h"
#include "DialogicHookState.h"
#include "DialogicServiceState.h"
#include "TestBoard.h"

namespace Quorvel::Testing {

PSTNGatewayNetIfImpl& idleNetIf() {
  // Built on the first call and shared by all later callers.
  static TestBoardNetIf netIf(TestBoardNetIf::configuration());
  return netIf;
}

bool ScriptedChannelState::react(const PSTNEvent& in_event, std::string& nextStateName, bool request) {
  nextStateName = getName();
  if (defer(in_event)) {
    unprocessedEvent();
    return true;
  }
  // Only requests move the machine; a board or other event leaves it in this state even when next
  // is set. next is not cleared, so later requests follow it too.
  if (request && !next.empty()) nextStateName = next;
  return true;
}

bool ScriptedChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                       std::string& nextStateName) {
  seen.push_back("board:" + std::to_string(in_event.getDialogicEvtType()));
  // Sampled before any handling, so it shows the block state as the event arrived.
  blockPendingSeen.push_back(m_boardChannel.isBlockPending());
  // Comes before useBase, so an event deferred here reaches neither the base defaults nor react.
  if (deferOtherCalls && deferEventOfOtherCall(in_event, nextStateName)) return true;
  if (useBase) return ChannelState::processBoardSpecificEvent_i(in_event, nextStateName);
  return react(in_event, nextStateName, false);
}

bool ScriptedChannelState::processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event,
                                                   std::string& nextStateName) {
  seen.push_back("impl:" + std::to_string(in_event.getImplEvtType()));
  // Runs before useBase and next are read, so a callback that sets next to "DIALING" redirects
  // this very request.
  if (onRequest) onRequest(in_event);
  if (useBase) return ChannelState::processBoardImplEvent_i(in_event, nextStateName);
  return react(in_event, nextStateName, true);
}

bool ScriptedChannelState::processOtherEvent_i(const PSTNEvent& in_event, std::string& nextStateName) {
  seen.push_back("other:" + std::to_string(in_event.getType()));
  if (useBase) return ChannelState::processOtherEvent_i(in_event, nextStateName);
  return react(in_event, nextStateName, false);
}

TestDialogicChannel::TestDialogicChannel(Dialogic::ChannelNetIf& netIf, const DeviceManagerPtr& deviceManager,
                                         const DynLibObjPtr<MediaEngine>& mediaEngine, PSTN::SignalingType signaling)
    : ChannelImplBase(netIf, mediaEngine, deviceManager), m_signaling(signaling) {
  setLogger(CallLogger("quorvel.pstn.dialogic.TestDialogicChannel"));
  m_pInitial = new ScriptedChannelState(*this, "INITIAL");
  setInitialState(StatePtr(m_pInitial));
  Dialogic::addOpeningState(*this);
  // Every signalling type other than analog gets the digital service states.
  if (signaling == PSTN::ANALOG_SIGNALING) Dialogic::addHookStates(*this);
  else Dialogic::addDigitalServiceStates(*this);
  TimeoutStateMachine::initialize(netIf.getTimerScheduler(), static_cast<TimeoutProcessor*>(this));
}

bool TestDialogicChannel::notifyDevManagerChannelOpen() {
  // Refuses before the line is queried or the manager told, leaving the channel's fields as they
  // were.
  if (refuseChannelOpen) return false;
  int network = 0;
  if (gc_GetNetworkH(getLineDev(), &network) != 0) return false;
  // The handle and board family are set first, so that the manager finds them on the channel it is
  // handed.
  m_networkDeviceHandle = network;
  m_boardFamily = Dialogic::DM3;
  return getDeviceManager().notifyChannelOpen(*this);
}

ScriptedChannelState& TestDialogicChannel::addScriptedState(const char* name) {
  auto* state = new ScriptedChannelState(*this, name);
  // It stands in for the generic state of that name, if any.
  removeState(name);
  addState(name, StatePtr(state));
  return *state;
}

// Only fills in the fields; unlike notifyDevManagerChannelOpen, it does not tell the device
// manager.
void TestDialogicChannel::adoptLine(long lineDev, long networkHandle, Fallible<long> slot) {
  m_lineDev = lineDev;
  m_networkDeviceHandle = networkHandle;
  m_lNetworkTimeSlot = slot;
  m_boardFamily = Dialogic::DM3;
}

std::size_t countLinesWith(const std::vector<std::string>& lines, const std::string& part) {
  std::size_t n = 0;
  // The comparison adds 0 or 1 per line, so a line holding the part twice counts once: "a" in
  // {"aa", "b"} gives 1.
  for (const std::string& line : lines) n += line.find(part) != std::string::npos;
  return n;
}

TSHandle<ROConfiguration> channelConfig(bool overrideCauseCode, bool delayedHangup, bool recordPstnIn) {
  auto* config = new ParameterHashMap;
  // Each key is set even when false, so the reader finds an explicit value instead of falling back
  // on a default.
  config->setBoolParameter("quorvel.pstn.dialogic.overrideCauseCode", overrideCauseCode);
  config->setBoolParameter("quorvel.pstn.cpa.delayedHangup", delayedHangup);
  config->setBoolParameter("quorvel.tsrecorder.client.record.pstn.in", recordPstnIn);
  return TSHandle<ROConfiguration>(config);
}

}  // namespace Quorvel::Testing
