// The channel tests' harness: a network interface that keeps every upward
// event in order and serves timers the test fires, a state whose reactions
// the test sets, and the smallest channel kind, whose INITIAL is such a
// state so that a test can lead the machine anywhere.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/ParameterHashMap>
#include <quorvel-testing/ManualTimerScheduler.h>

#include "DialogicChannelImplBase.h"
#include "DialogicDeviceManager.h"
#include "TSRecorderClient.h"

namespace Quorvel {
class PSTNGatewayNetIfImpl;
}

namespace Quorvel::Testing {

// The network interface of the device managers that these tests make:
// never started, it is given no tone event.
PSTNGatewayNetIfImpl& idleNetIf();

class RecordingChannelNetIf : public Dialogic::ChannelNetIf {
public:
  explicit RecordingChannelNetIf(const ParameterHashMap& config = {}) : m_config(config), m_recorder(config) {}

  bool processBoardEvent(const PSTNEvent& event) override {
    std::unique_ptr<Cloneable> copy(event.clone());
    events.emplace_back(dynamic_cast<PSTNEvent*>(copy.release()));
    return true;
  }
  LimitedObjPtr<TimerScheduler> getTimerScheduler() override { return &timers; }
  const ROConfiguration* getChannelConfiguration() const override { return &m_config; }
  TSRecorderClient& getTSRecorderClient() override { return m_recorder; }

  std::vector<std::unique_ptr<PSTNEvent>> events;   // in the order posted
  ManualTimerScheduler timers;

private:
  ParameterHashMap m_config;
  TSRecorderClient m_recorder;
};

// Records what reaches it as "<kind>:<type>" ("board:2084", "impl:3",
// "other:<PSTN type>"); defers what `defer` picks; names `next` after a
// request when set, else stays. `useBase` hands every event to the
// defaults of the base after recording it.
class ScriptedChannelState : public Dialogic::ChannelState, public NoTimeoutState<PSTNEvent> {
public:
  ScriptedChannelState(Dialogic::ChannelImplBase& channel, std::string name)
      : ChannelState(channel), m_name(std::move(name)) {}
  const char* getName() const override { return m_name.c_str(); }

  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
  bool processOtherEvent_i(const PSTNEvent& in_event, std::string& nextStateName) override;

  std::vector<std::string> seen;
  std::vector<bool> blockPendingSeen;
  std::function<bool(const PSTNEvent&)> defer = [](const PSTNEvent&) { return false; };
  std::string next;
  bool useBase = false;
  bool deferOtherCalls = false;
  const PSTNEvent* lastRequest = nullptr;   // valid during the handler only
  std::function<void(const PSTNEvent&)> onRequest;

private:
  bool react(const PSTNEvent& in_event, std::string& nextStateName, bool request);
  std::string m_name;
};

class TestDialogicChannel : public Dialogic::ChannelImplBase {
public:
  // Registers the opening state and the service changes of its signalling:
  // the hook states for analog, GlobalCall's channel state otherwise.
  TestDialogicChannel(Dialogic::ChannelNetIf& netIf, const DeviceManagerPtr& deviceManager,
                      const DynLibObjPtr<MediaEngine>& mediaEngine = {},
                      PSTN::SignalingType signaling = PSTN::ISDN_SIGNALING);

  PSTN::SignalingType getSignalingType() const override { return m_signaling; }
  // Tells the manager of a line the channel opened itself (a DM3 line).
  bool notifyDevManagerChannelOpen() override;
  bool refuseChannelOpen = false;
  // A scripted stand-in for a call state not built yet (CALL_OFFERED,
  // DROPPING_CALL, ...), registered under the name.
  ScriptedChannelState& addScriptedState(const char* name);
  bool getANI(std::string&) override { return false; }
  bool getDNIS(std::string&) override { return false; }

  // A line the test opened, with its network device and transmit slot.
  void adoptLine(long lineDev, long networkHandle, Fallible<long> slot);
  void setProtocol(const char* protocol) { m_strProtocol = std::string(protocol); }
  // Back to INITIAL with an empty queue, as configure does.
  bool restart() { return goToInitialState(PSTNEventImpl(PSTNEvent::eINVALID)); }

  ScriptedChannelState& initial() { return *m_pInitial; }

  // The line as a kind would know it, for the failure classification and
  // the hunting order.
  void setSignalingType(PSTN::SignalingType signaling) { m_signaling = signaling; }
  void setBoardFamily(Dialogic::BoardFamily family) { m_boardFamily = family; }
  void setPosition(Fallible<int> board, Fallible<int> channel) {
    m_board = board;
    m_channel = channel;
  }
  void setSITFailure(ConnectionFailureEnum failure) { m_sitFailure = failure; }
  ConnectionFailureType getSITFailureType() const override { return ConnectionFailureType(m_sitFailure); }

  // What the call states asked of the kind, in order: "ANI", "DNIS", and
  // the failure of each drop that carried one.
  bool retrieveANI() override {
    asked.emplace_back("ANI");
    return true;
  }
  bool retrieveDNIS() override {
    asked.emplace_back("DNIS");
    return true;
  }
  bool dropCall_i(const ConnectionFailureType& failure) override {
    droppedWith.push_back(failure.getValue());
    if (refuseDropsWithFailure > 0) {
      --refuseDropsWithFailure;
      return false;
    }
    return ChannelImplBase::dropCall_i(failure);
  }
  using ChannelImplBase::dropCall_i;
  std::vector<std::string> asked;
  std::vector<ConnectionFailureEnum> droppedWith;
  // How many of the next drops with a failure the kind refuses.
  int refuseDropsWithFailure = 0;

private:
  ScriptedChannelState* m_pInitial;
  PSTN::SignalingType m_signaling = PSTN::ISDN_SIGNALING;
  ConnectionFailureEnum m_sitFailure = SIT_UNKNOWN_CONN_FAILURE;
};

// How many of the lines hold the part.
std::size_t countLinesWith(const std::vector<std::string>& lines, const std::string& part);

// Every key configure reads, as booleans.
TSHandle<ROConfiguration> channelConfig(bool overrideCauseCode = false, bool delayedHangup = false,
                                        bool recordPstnIn = false);

}  // namespace Quorvel::Testing
