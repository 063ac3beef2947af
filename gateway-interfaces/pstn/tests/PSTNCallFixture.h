// The PSTN network interface over the test board with the call-engine
// simulator as its call engine, and the test's thread as the call engine's
// thread for out-legs. Every call-out interface the test hands over counts
// its deletion.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <quorvel/CallEngineSimulator>
#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>

#include "PSTNNetIfFixture.h"

namespace Quorvel::Testing {

// What the call engine was told through one call-out interface.
class CallOutRecord {
public:
  void add(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }
  void deleted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_iDeletions;
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  int deletions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iDeletions;
  }
  bool answered() const { return true; }

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  int m_iDeletions = 0;
};

class CountingCallOut : public CallOutInterface {
public:
  explicit CountingCallOut(std::shared_ptr<CallOutRecord> record) : m_pRecord(std::move(record)) {}
  ~CountingCallOut() override { m_pRecord->deleted(); }

  bool redirectionRequested(const CallLegInfoVector&) override { return note("redirectionRequested"); }
  bool inviteProceeding() override { return note("inviteProceeding"); }
  bool inviteAccepted(RingType) override { return note("inviteAccepted"); }
  bool inviteRejected(ConnectionFailureType failure) override {
    return note(std::string("inviteRejected ") + getConnFailEnumString(failure.getValue()));
  }
  bool remoteConnected(Call::ConnectionType) override { return note("remoteConnected"); }
  bool remoteConnectionFailed(ConnectionFailureType) override { return note("remoteConnectionFailed"); }
  bool transfer(const CallLegInfo&) override { return note("transfer"); }
  bool remoteHungUp() override { return note("remoteHungUp"); }
  bool mediaAvailable() override { return note("mediaAvailable"); }
  bool receivedInfoMsg(const std::vector<Parameter>&) override { return note("receivedInfoMsg"); }
  bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return note("otherSignalingEvent"); }

private:
  bool note(const std::string& call) {
    m_pRecord->add(call);
    return true;
  }

  std::shared_ptr<CallOutRecord> m_pRecord;
};

using LegParameters = std::vector<std::pair<std::string, std::string>>;

class PSTNCallFixture : public PSTNNetIfFixture {
protected:
  // The simulator in master mode refuses every inbound call.
  void startWithEngine() {
    make();
    netIf->setCallEngine(&simulator);
    ASSERT_TRUE(netIf->start());
    ASSERT_TRUE(states.waitFor(Task::RUNNING_STATE));
  }

  // Real lines on that engine, all six waiting for a call.
  void startRealLines(CallEngineSimulator& engine) {
    script->realLines = true;
    make();
    netIf->setCallEngine(&engine);
    ASSERT_TRUE(netIf->start());
    ASSERT_TRUE(states.waitFor(Task::RUNNING_STATE));
    ASSERT_TRUE(logs.waitForCount(DEBUG, "IDLE --> WAITING_FOR_PSTN_CALL", 6));
  }

  // A new out-leg whose call-out interface reports to `record`.
  std::unique_ptr<OutCallLeg> newLeg(const std::shared_ptr<CallOutRecord>& record, const char* callId = "call-1") {
    return std::unique_ptr<OutCallLeg>(netIf->getOutCallLeg(new CountingCallOut(record), callId));
  }
  static CallInfoImpl callInfo(const LegParameters& parameters) {
    CallLegInfoImpl leg;
    for (const auto& [name, value] : parameters) leg.setStringParameter(name.c_str(), value.c_str());
    CallInfoImpl info;
    info.addLegInfo(leg);
    return info;
  }
  // Invites the leg and waits until the invite has run.
  void invite(OutCallLeg& leg, const LegParameters& parameters) {
    ASSERT_TRUE(leg.invite(callInfo(parameters)));
    onTask([] {});
  }
  // Deletes the leg as the call engine does, and waits for its release.
  void release(std::unique_ptr<OutCallLeg>& leg) {
    leg.reset();
    onTask([] {});
  }
  // The lines that were given an outgoing call of that call id.
  std::vector<std::string> linesCalled(const std::string& callId) {
    std::vector<std::string> lines;
    for (const auto& group : script->groups) {
      for (const std::string& line : group.lines) {
        if (sawEvent(line, "initOutCall " + callId)) lines.push_back(line);
      }
    }
    return lines;
  }
  // The number of bindings left in the four proxy containers, and of calls.
  std::vector<std::size_t> leftOver() {
    std::vector<std::size_t> counts;
    onTask([&] {
      auto& pool = netIf->getChannelPool();
      for (auto index : {PSTNChannelPool::IN_LEG_PROXIES, PSTNChannelPool::OUT_LEG_PROXIES,
                         PSTNChannelPool::MEDIA_CALLBACK_PROXIES, PSTNChannelPool::TASK_CHANNEL_PROXIES}) {
        counts.push_back(pool.getProxyDataAt(index).numBound());
      }
      counts.push_back(netIf->getNumActiveCalls());
    });
    return counts;
  }
  bool assertionFailed(const std::string& expression) const {
    for (const std::string& failed : logs.failedAssertions()) {
      if (failed.rfind("Assertion failed (" + expression + ")", 0) == 0) return true;
    }
    return false;
  }

  CallEngineSimulator simulator;
};

}  // namespace Quorvel::Testing
