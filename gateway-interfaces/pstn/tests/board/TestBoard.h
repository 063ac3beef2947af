// A board for the PSTN tests, with no hardware behind it: a network
// interface whose board runnable (a PSTNBoardRunnable on the dummy media
// engine) builds two device groups of three lines ("group1": B1C1 to B1C3,
// "group2": B2C1 to B2C3), hands them over, then posts the events a test
// queues, from its own thread, until it is terminated; it ends with
// eBOARD_STOPPING and eBOARD_STOPPED.
//
// Each line's call machine is scripted (ScriptedChannel), unless the
// script asks for the real ones (BoardScript::realLines): it records the
// events it is given, answers service changes at once or when the board
// confirms them, and goes out of service for good on eSTOP or when the
// board reports that the line failed (eBOARD_CHANNEL_INIT_FAILED). An idle
// line in service takes an outgoing call (or the second channel of a
// transfer) and keeps its call-out interface until the out-leg is released
// or the call engine hangs up; it takes a one-channel transfer request and
// keeps it likewise. The groups can be laid out otherwise (BoardScript::groups).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <quorvel/JRunnableImpl>
#include <quorvel/TrieConfiguration>

#include "PSTNBoardChannelImpl.h"
#include "PSTNChannelEvent.h"
#include "PSTNGatewayNetIfImpl.h"
#include "PSTNTaskChannel.h"

namespace Quorvel::Testing {

// What one scripted line does, and what it saw. Set by the test, read on
// the network-interface task.
class ChannelProbe {
public:
  enum class Answer {
    AT_ONCE,      // a service change is done and reported inside processEvent
    ON_CONFIRM,   // reported when the board posts eBOARD_CHANNEL_(IN|OUT_OF)_SERVICE
  };

  std::atomic<Answer> answer{Answer::AT_ONCE};
  std::atomic<bool> refuseOps{false};      // processEvent refuses channel operations
  std::atomic<bool> failOps{false};        // channel operations end in failure
  std::atomic<bool> reportTwice{false};    // every operation outcome is reported twice
  std::atomic<bool> busy{false};           // not available for an outgoing call
  std::atomic<bool> refuseCalls{false};    // refuses outgoing calls and transfers

  // The texts of the events the line processed, eBOARD_SPECIFIC ones
  // only counted.
  std::vector<std::string> events() const;
  // Waits until the line has processed an event of that text.
  bool waitFor(const std::string& text);
  unsigned numBulkEvents() const { return m_uiNumBulk; }
  void record(const PSTNEvent& event);
  // What the line was asked outside processEvent ("initOutCall <call id>").
  void note(const std::string& text);

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_recorded;
  std::vector<std::string> m_events;
  std::atomic<unsigned> m_uiNumBulk{0};
};

// The script of one board, shared by the test, the network interface, its
// runnable and the lines.
class BoardScript {
public:
  struct Group {
    std::string name;
    PSTNChannel::Direction direction = PSTNChannel::BIDIR;
    bool reverse = false;   // "reverse linear" hunting, else "linear"
    std::vector<std::string> lines;
  };

  // Read by the board thread at the hand-over: set before the start.
  std::vector<Group> groups = {{"group1", PSTNChannel::BIDIR, false, {"B1C1", "B1C2", "B1C3"}},
                               {"group2", PSTNChannel::BIDIR, false, {"B2C1", "B2C2", "B2C3"}}};
  // The first line of the second group is named as the first of the first.
  std::atomic<bool> duplicateName{false};
  // newBoardRunnable answers null.
  std::atomic<bool> noRunnable{false};
  // Read at the hand-over: the lines run their own call machines, over
  // board channels that confirm every request through the board thread.
  std::atomic<bool> realLines{false};

  // The line of that name (made on first use).
  ChannelProbe& probe(const std::string& name);

  // Posted by the board thread, in order, once it runs its loop. An event
  // queued with beforeHandOver goes out before the channels.
  void post(PSTNEvent* event);
  void postBeforeHandOver(PSTNEvent* event);
  // `count` eBOARD_SPECIFIC events, round robin over the six lines.
  void postBulk(unsigned count);
  // Holds the hand-over until released.
  void holdHandOver();
  void releaseHandOver();
  // Waits until the lines together counted that many bulk events.
  bool waitForBulkEvents(unsigned count);
  // The board thread's end: true once eBOARD_STOPPED was handed over.
  bool boardStopped() const { return m_bBoardStopped; }

  // Board thread.
  std::vector<std::unique_ptr<PSTNEvent>> takeEarlyEvents();
  bool waitHandOverAllowed();
  // The next event, or null after the bound or once woken.
  std::unique_ptr<PSTNEvent> nextEvent();
  unsigned takeBulk();
  void wake();
  void setBoardStopped() { m_bBoardStopped = true; }
  void bulkEventSeen();

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, std::unique_ptr<ChannelProbe>> m_probes;
  std::deque<std::unique_ptr<PSTNEvent>> m_events;
  std::vector<std::unique_ptr<PSTNEvent>> m_earlyEvents;
  unsigned m_uiBulkToPost = 0;
  unsigned m_uiBulkSeen = 0;
  unsigned m_uiBulkAwaited = 0;   // a waiter is woken only when it is reached
  bool m_bHoldHandOver = false;
  bool m_bWoken = false;
  std::atomic<bool> m_bBoardStopped{false};
};

class TestBoardChannel : public PSTNBoardChannelImpl {
public:
  TestBoardChannel(const char* name, unsigned line) : m_uiLine(line) {
    if (name != nullptr) setName(name);
  }

  bool availableForOutCall() const override { return false; }
  bool comesBefore(const PSTNChannel& other) const override;
  bool processEvent(const PSTNEvent&) override { return true; }

  bool initialize() override { return true; }
  bool setServiceState(ServiceState) override { return true; }
  bool close() override { return true; }
  bool waitForCall() override { return true; }
  void callStart(const char*) override {}
  void callEnd() override {}
  bool dropCall() override { return true; }
  bool dropCall(const ConnectionFailureType&) override { return true; }
  bool acceptCall(RingType) override { return true; }
  bool answerCall() override { return true; }
  bool signalMedia() override { return true; }
  bool getANI(std::string&) override { return false; }
  bool getDNIS(std::string&) override { return false; }
  bool twoChannelTransfer(PSTN::TransferType, PSTNBoardChannel&) override { return true; }
  bool oneChannelTransfer(PSTN::TransferType, const char*, const char*, PSTN::TransferSupervision,
                          const ACE_Time_Value&) override {
    return true;
  }
  bool makeCall(const ParameterTrie&) override { return true; }
  MediaEndpoint* getMediaEndpoint(MediaEndpointCallback*, const char*) override { return nullptr; }

private:
  unsigned m_uiLine;
};

// The call machine of a test line.
class ScriptedChannel : public PSTNTaskChannel {
public:
  enum class State { IDLE, GOING_OUT_OF_SERVICE, OUT_OF_SERVICE, GOING_IN_SERVICE, OUT_OF_SERVICE_FINAL };

  ScriptedChannel(PSTNGatewayNetIfImpl& netIf, const BoardChannelPtr& boardChannel,
                  const std::shared_ptr<BoardScript>& script)
      : PSTNTaskChannel(netIf, boardChannel), m_netIf(netIf), m_pScript(script), m_probe(script->probe(getName())) {}

  bool processEvent(const PSTNEvent& event) override;
  bool goToInitialState(const PSTNEvent& event) override;
  bool availableForOutCall() const override;
  bool initOutCall(CallOutInterface* callOut, const char* callId, const ProxyData& proxyData) override;
  bool init2ChannelTransfer(CallOutInterface* callOut, const char* callId, const ProxyData& proxyData,
                            PSTN::TransferType type, PSTN::TransferSupervision supervision,
                            const TaskChannelPtr& primary) override;
  void releaseProxy(TaskObjectContainer<PSTNTaskChannel>& container, unsigned proxyId) override;
  void getOAMChannelStateName(const char* stateName, std::string& status) const override;
  bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override { return true; }
  void unprocessedEvent() override {}

private:
  bool serviceRequest(const PSTNEvent& event, bool toInService);
  void confirm(bool inService);
  void report(const PSTNEvent& event, bool success);
  void goFinal();
  bool takeCall(CallOutInterface* callOut, const ProxyData& proxyData, const std::string& note);
  void dropCall();

  PSTNGatewayNetIfImpl& m_netIf;
  std::shared_ptr<BoardScript> m_pScript;   // keeps the probe
  ChannelProbe& m_probe;
  State m_state = State::IDLE;
  std::unique_ptr<PSTNEvent> m_pPending;   // the request waiting for the board
  std::unique_ptr<CallOutInterface> m_pCallOut;   // of the outgoing call
  ProxyData m_outLeg;                             // its binding
  std::unique_ptr<PSTNEvent> m_pTransfer;         // a one-channel transfer taken
};

// The network interface over the test board.
class TestBoardNetIf : public PSTNGatewayNetIfImpl {
public:
  // The configuration is the task's: quorvel.pstn.initialChannelState, and
  // the dummy media library as quorvel.pstn.mediaLibName.
  explicit TestBoardNetIf(const TSHandle<ROConfiguration>& config,
                          std::shared_ptr<BoardScript> script = std::make_shared<BoardScript>());
  ~TestBoardNetIf() override;

  BoardScript& script() { return *m_pScript; }
  JRunnable* newBoardRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config) override;

  // A configuration with quorvel.pstn.initialChannelState set, unless null.
  static TSHandle<ROConfiguration> configuration(const char* initialChannelState = nullptr);

private:
  std::shared_ptr<BoardScript> m_pScript;
};

}  // namespace Quorvel::Testing
