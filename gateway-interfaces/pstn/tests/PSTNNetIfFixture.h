// A PSTN network interface over the test board, started by the test, with
// its log captured and its states recorded; stopped at the end of the test
// whatever happened.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "TaskTestSupport.h"
#include "TestBoard.h"

namespace Quorvel::Testing {

inline const char* const kAllLines[] = {"B1C1", "B1C2", "B1C3", "B2C1", "B2C2", "B2C3"};

class PSTNNetIfFixture : public ::testing::Test {
protected:
  explicit PSTNNetIfFixture(LogLevel logLevel = DEBUG) : logs("quorvel", logLevel) {}

  void TearDown() override {
    if (!netIf) return;
    netIf->stop();
    EXPECT_TRUE(waitUntilDoneWithinBound(*netIf));
  }

  void make(const char* initialChannelState = nullptr) {
    netIf = std::make_unique<TestBoardNetIf>(TestBoardNetIf::configuration(initialChannelState), script);
    Task::State current;
    netIf->addTaskStateObserver(&states, current);
  }
  void startRunning(const char* initialChannelState = nullptr) {
    make(initialChannelState);
    ASSERT_TRUE(netIf->start());
    ASSERT_TRUE(states.waitFor(Task::RUNNING_STATE, ++m_iRuns));
  }
  // The task ended STOPPED, its board thread too.
  bool stopAndWait() {
    return netIf->stop() && waitUntilDoneWithinBound(*netIf) && netIf->getTaskState() == Task::STOPPED_STATE;
  }
  // Runs the work on the task's thread and waits for it.
  void onTask(const std::function<void()>& work) {
    Gate done;
    netIf->enqueue(newMO([&] {
                     work();
                     done.open();
                   }),
                   "test");
    ASSERT_TRUE(done.wait());
  }
  // Posts an event from the board that the line then processes; once it
  // has, every event the board posted before it has been dispatched too.
  void postAndWait(PSTNChannelEvent* event) {
    const std::string name = event->getChannelName();
    std::ostringstream text;
    text << *event;
    script->post(event);
    ASSERT_TRUE(script->probe(name).waitFor(text.str())) << text.str();
  }
  ChannelProbe& probe(const std::string& name) { return script->probe(name); }
  bool sawEvent(const std::string& name, const std::string& text) {
    const auto events = probe(name).events();
    return std::count(events.begin(), events.end(), text) != 0;
  }
  // The position of the first message of that level and text; -1 without.
  long indexOf(LogLevel level, const std::string& message) const {
    const auto events = logs.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].level == level && events[i].message == message) return static_cast<long>(i);
    }
    return -1;
  }

  LogCapture logs;
  std::shared_ptr<BoardScript> script = std::make_shared<BoardScript>();
  StateWaiter states;
  std::unique_ptr<TestBoardNetIf> netIf;

private:
  int m_iRuns = 0;
};

}  // namespace Quorvel::Testing
