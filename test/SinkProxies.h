// The sinks through which other threads reach a channel test: each call
// becomes a request on the simulator's queue, addressed by the proxy's
// identifier, and is dropped there when no channel test is mapped to it
// any more.
#pragma once

#include <quorvel/StaticMemAllocator>
#include <quorvel/TaskObjectProxy>
#include <quorvel/TestEventSink>
#include <quorvel/TestInstructionSink>
#include <quorvel/TestSimulator>

namespace Quorvel {

using ChannelTestProxy = TaskObjectProxy<TestSimulator::ChannelTest>;

// Hands the instructions of a source to the channel test.
class InstrSinkProxy : public ChannelTestProxy, public TestInstructionSink {
public:
  // The caller maps the identifier.
  explicit InstrSinkProxy(TestSimulator& simulator);
  // The simulator takes the identifier back once the release has run.
  ~InstrSinkProxy() override;

  bool eatInstruction(const TestInstruction& instruction) override;
  bool invalidInstruction(const char* line) override;
  bool endInstruction() override;

  QUORVEL_STATIC_MEM_ACCOUNT("InstrSinkProxy")

private:
  TestSimulator& m_simulator;
};

// Hands a glue's events to the channel test. The master kind belongs to a
// glue the simulator made; the slave kind to the user of newSlaveTest.
class EventSinkProxy : public ChannelTestProxy, public TestEventSink {
public:
  enum Kind { MASTER, SLAVE };

  EventSinkProxy(TestSimulator& simulator, Kind kind);
  ~EventSinkProxy() override;

  bool eatEvent(const std::string& event) override;
  bool endEvent() override;

  QUORVEL_STATIC_MEM_ACCOUNT("EventSinkProxy")

private:
  TestSimulator& m_simulator;
  Kind m_kind;
};

}  // namespace Quorvel
