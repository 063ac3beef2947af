// One channel call machine over the stand-ins of ChannelMachineFakes.h,
// with the moves a test makes of it.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include <quorvel-testing/CapturingAppender.h>

#include "ChannelMachineFakes.h"
#include <quorvel/CallLegInfoImpl>

#include "PSTNChannelEvent.h"
#include "PSTNConnectedState.h"
#include "PSTNLegInfoEvent.h"
#include "PSTNMediaEvent.h"
#include "PSTNMediaStateMachine.h"
#include "PSTNTaskChannel.h"

namespace Quorvel::Testing {

using Event = PSTNEvent;
using OpEvent = PSTNChannelOpNetIfImpl::ChannelOpEvent;

// The messages of that level that hold the text (after any call id).
inline long channelLogCount(const LogCapture& logs, LogLevel level, const std::string& text) {
  long count = 0;
  for (const std::string& message : logs.messages(level)) count += message.find(text) != std::string::npos ? 1 : 0;
  return count;
}

inline bool channelLogged(const LogCapture& logs, LogLevel level, const std::string& text) {
  return channelLogCount(logs, level, text) > 0;
}

// One channel B1C1 of a direction over the stand-ins, not yet started.
struct ChannelBench {
  // The auto-accept time-out, when given, is configured before the
  // channel is built.
  explicit ChannelBench(PSTNChannel::Direction direction = PSTNChannel::BIDIR,
                        std::optional<int> acceptTimeoutMs = std::nullopt)
      : logs("quorvel.pstn.BidirStateMachine", DEBUG),
        cdr("quorvel.cdr.pstn", DEBUG),
        configured(configure(acceptTimeoutMs)),
        board(new RecordingBoardChannel("B1C1", direction)),
        boardPtr(board),
        channel(netIf, boardPtr),
        opCallback(new RecordingOpCallback),
        opCallbackPtr(opCallback) {}

  bool event(Event::EventType type) { return channel.processEvent(PSTNChannelEvent(type, "B1C1")); }
  bool engineEvent(Event::EventType type) { return channel.processEvent(PSTNEventImpl(type)); }
  bool op(Event::EventType type) { return channel.processEvent(OpEvent(type, opCallbackPtr)); }
  void start() { channel.goToInitialState(PSTNEventImpl(Event::ePUT_CHANNEL_IN_SERVICE)); }
  // Started and initialised: resting in IDLE or WAITING_FOR_PSTN_CALL.
  void rest() {
    start();
    event(Event::eBOARD_CHANNEL_INITIALIZED);
  }
  std::string state() const { return channel.getCurrentStateName(); }
  // The failed assertions, those logged during a call (after its id) too.
  Strings assertions() const {
    Strings failed;
    for (const std::string& message : logs.messages(ERROR)) {
      if (message.find("Assertion failed (") != std::string::npos) failed.push_back(message);
    }
    return failed;
  }
  std::string status() const {
    std::string text;
    channel.getOAMChannelStateName(channel.getCurrentStateName(), text);
    return text;
  }
  Strings completions() const { return opCallback->completions; }
  // The one pending state timer, fired.
  void fireStateTimer() {
    ASSERT_EQ(netIf.timers.m_timers.size(), 1U);
    const long id = netIf.timers.m_timers.begin()->first;
    EXPECT_EQ(netIf.timers.m_delays.at(id), ACE_Time_Value(300, 0));
    netIf.timers.fire(id);
  }
  // An outbound call bound and invited to the number: CALLING_PSTN unless
  // the call was refused on the way.
  bool dial(CallRecord& record, const char* callId = "call-1", const char* number = "5551234") {
    const bool bound = channel.initOutCall(new RecordingCallOut(record), callId,
                                           PSTNStateMachine::ProxyData(&netIf.container, 7, true));
    if (bound) invite(number);
    return bound;
  }
  // Bound as the second channel of a TBCT transfer of the call on B2C1,
  // which the bench then holds.
  bool bindTransfer(PSTN::TransferSupervision supervision) {
    primary = PSTNBidirStateMachine::TaskChannelPtr(
        new PSTNTaskChannel(netIf, PSTNBidirStateMachine::BoardChannelPtr(new RecordingBoardChannel("B2C1", PSTNChannel::BIDIR))));
    return channel.init2ChannelTransfer(new RecordingCallOut(call), "call-1",
                                        PSTNStateMachine::ProxyData(&netIf.container, 7, true), PSTN::TBCT_TRANSFER,
                                        supervision, primary);
  }
  // The engine's invite, with the number when there is one.
  bool invite(const char* number) {
    CallLegInfoImpl leg;
    if (number != nullptr) leg.setStringParameter("pstn.out.phoneNumber", number);
    return channel.processEvent(PSTNLegInfoEvent(Event::eCALLENG_INVITE, leg));
  }
  // The media of the call started through the board's command.
  void startMedia() {
    event(Event::eMEDIA_START_CMD);
    mediaStatuses();
  }
  // The endpoint's answers to a media start.
  void mediaStatuses() {
    channel.processEvent(PSTNMediaStatusEvent(Event::eMEDIA_CONFIG_STATUS, MediaEndpoint::RXTX_DIRECTION,
                                              MediaEndpointCallback::EPT_OP_OK));
    for (auto direction : {MediaEndpoint::TX_DIRECTION, MediaEndpoint::RX_DIRECTION}) {
      channel.processEvent(PSTNMediaStatusEvent(Event::eMEDIA_START_STATUS, direction, MediaEndpointCallback::EPT_OP_OK));
    }
  }
  void mediaStopped() {
    for (auto direction : {MediaEndpoint::TX_DIRECTION, MediaEndpoint::RX_DIRECTION}) {
      channel.processEvent(PSTNMediaStatusEvent(Event::eMEDIA_STOP_STATUS, direction, MediaEndpointCallback::EPT_OP_OK));
    }
  }
  // The media machine's report delivered to the channel, as the network
  // interface does after the current event; false when it made none.
  bool deliverReport(Event::EventType type) {
    const auto found = std::find(netIf.reports.begin(), netIf.reports.end(), PSTNEvent::getEventTypeString(type));
    if (found == netIf.reports.end()) return false;
    netIf.reports.erase(found);
    return engineEvent(type);
  }
  // The call's media started, and stopped, as the endpoint and the media
  // machine report it.
  bool mediaUp() {
    mediaStatuses();
    return deliverReport(Event::eCALLENG_MEDIA_STARTED);
  }
  bool mediaDown() {
    mediaStopped();
    return deliverReport(Event::eCALLENG_MEDIA_STOPPED);
  }
  std::string mediaState() { return channel.getMediaStateMachine().getCurrentStateName(); }

  // An inbound call offered on the resting line with its leg information:
  // CALLENG_INVITED unless the call was refused on the way.
  bool offer() {
    return channel.processEvent(PSTNChannelWithLegInfoEvent(Event::eBOARD_INCOMING_CALL, "B1C1", new CallLegInfoImpl));
  }
  // The engine connects the offered call and the board accepts and answers
  // it: CONNECTED, starting its media.
  void connect() {
    engineEvent(Event::eCALLENG_REMOTE_CONNECTED);
    event(Event::eBOARD_CALL_ACCEPTED);
    event(Event::eBOARD_CALL_ANSWERED);
  }
  // An inbound call in CONNECTED::MEDIA_STARTED.
  void talk() {
    rest();
    offer();
    connect();
    mediaUp();
  }
  // The connected state's inner state.
  std::string inner() {
    for (auto it = channel.beginState(); it != channel.endState(); ++it) {
      if (it->first == "CONNECTED") return dynamic_cast<PSTNConnectedState&>(*it->second.m_pState).getInnerStateName();
    }
    return "?";
  }
  // The media commands the media machine was given: its endpoint's calls.
  Strings endpointCalls() const { return board->endpointCalls(); }

  bool configure(std::optional<int> acceptTimeoutMs) {
    if (acceptTimeoutMs) netIf.config->setIntParameter("quorvel.pstn.acceptTimeoutMs", *acceptTimeoutMs);
    return true;
  }

  LogCapture logs;
  LogCapture cdr;
  // The call engine's records outlive the channel, which may end bound.
  CallRecord call;
  CallRecord other;
  Testing::RecordingChannelNetIf netIf;
  bool configured;
  RecordingBoardChannel* board;
  PSTNBidirStateMachine::BoardChannelPtr boardPtr;
  PSTNTaskChannel channel;
  PSTNBidirStateMachine::TaskChannelPtr primary;   // of a two-channel transfer
  RecordingOpCallback* opCallback;
  PSTNChannelOpNetIfImpl::ChannelOpCallbackPtr opCallbackPtr;
};

}  // namespace Quorvel::Testing
