// One test of the simulator: runs its script a given number of times, one
// run after the other, each with a new source, glue and proxies and the
// same test machine, and counts the results. Lives on the simulator's
// thread; what other threads send it comes through the sink proxies.
#pragma once

#include <memory>
#include <string>

#include <quorvel/Fallible>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSStackIDGenerator>
#include <quorvel/TaskObjectContainer>
#include <quorvel/TestEventSink>
#include <quorvel/TestInstructionSink>
#include <quorvel/TestInstructionSource>
#include <quorvel/TestSM>
#include <quorvel/TestSimulator>
#include <quorvel/TimeoutProcessor>

namespace Quorvel {

struct TestSimulator::ProxySpace {
  TaskObjectVector<ChannelTest> m_tests;   // proxy identifier -> channel test
  TSStackIDGenerator m_ids;
};

class TestSimulator::ChannelTest : public TimeoutProcessor, public TestInstructionSink, public TestEventSink {
public:
  ChannelTest() = default;
  ~ChannelTest() override;
  ChannelTest(const ChannelTest&) = delete;
  ChannelTest& operator=(const ChannelTest&) = delete;

  // The simulator's tests of its configuration file.
  void setUpMaster(unsigned channelId, const std::string& script, unsigned runs, TestSimulator* simulator);
  // One run of a glue handed in by the user, who reports through the event
  // proxy already made.
  void setUpSlave(unsigned channelId, const std::string& script, TestSimulator* simulator, TestInstructionSink* glue,
                  const std::string& testId, unsigned eventProxyId);

  // Starts the next run; false when none is left or it cannot start.
  bool start();
  // Ends a run in progress (counted, and reported done), then detaches.
  bool stop();
  bool kill() { return stop(); }
  bool waitUntilDone();
  void clear();
  // Blocks both proxies, deletes the source and the glue (which is told
  // endInstruction first).
  void detach();

  bool isInFinalState() const { return m_testSM.isInFinalState(); }
  const Stats& getStats() const { return m_stats; }
  // The proxy of that kind and identifier has gone.
  void forgetProxy(ProxyKind kind, unsigned proxyId);

  bool eatInstruction(const TestInstruction& instruction) override;
  bool invalidInstruction(const char* line) override;
  bool endInstruction() override;
  bool eatEvent(const std::string& event) override;
  bool endEvent() override;
  bool processTimeout(const ACE_Time_Value& time, const TimeoutData* data) override;

  QUORVEL_STATIC_MEM_ACCOUNT("TestSimulator::ChannelTest")

private:
  bool processTestSMEvent(const TestSMEvent& event);
  bool incrementTestStats();
  // Makes and loads this run's source; null (logged) when it cannot.
  TestInstructionSource* newSource();
  void reportDone();

  bool m_bSlave = false;
  unsigned m_uiChannelId = 0;
  std::string m_strScript;
  unsigned m_uiRunsLeft = 0;
  TestSimulator* m_pSimulator = nullptr;
  Stats m_stats;
  TestSM m_testSM;
  std::unique_ptr<TestInstructionSource> m_pInstrSrc;
  std::unique_ptr<TestInstructionSink> m_pTestGlue;
  std::string m_strTestId;
  Fallible<unsigned> m_instrSinkProxyID;
  Fallible<unsigned> m_eventSinkProxyID;
};

}  // namespace Quorvel
