// Events, scripted states and a manual timer scheduler shared by the state
// machine tests.
#pragma once

// Scripts are written as brace lists that leave the trailing fields empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <quorvel/CloneableEvent>
#include <quorvel/InternalMachineStateImpl>
#include <quorvel/NoTimeoutState>
#include <quorvel/StateMachine>
#include <quorvel/StateMachineWithEventQueue>
#include <quorvel/StateMachineWithEventQueueNamedState>
#include <quorvel/TimeoutEvent>
#include <quorvel/TimeoutState>
#include <quorvel/TimeoutStateMachine>
#include <quorvel/TimerScheduler>

#include "quorvel-testing/ManualTimerScheduler.h"

namespace Quorvel::Testing {

class TestEvent : public virtual CloneableEvent {
public:
  explicit TestEvent(std::string name) : m_strName(std::move(name)) {}
  // Declared as the interface's, so a test event may copy itself as another type.
  CloneableEvent* clone() const override { return new TestEvent(*this); }
  std::ostream& write(std::ostream& os) const override { return os << m_strName; }
  const std::string& name() const { return m_strName; }

private:
  std::string m_strName;
};

class TestTimeoutEvent : public TestEvent, public TimeoutEvent {
public:
  TestTimeoutEvent(const ACE_Time_Value& time, const TimeoutData* data) : TestEvent("TIMEOUT"), TimeoutEvent(time, data) {}
  TestTimeoutEvent* clone() const override { return new TestTimeoutEvent(*this); }
  std::ostream& write(std::ostream& os) const override { return TimeoutEvent::write(os); }
};

using Trace = std::vector<std::string>;

// What a scripted state does: where its entry action hands on to, where
// each event leads, which events it fails or defers. Unlisted events stay.
struct Script {
  std::string m_strName;
  Trace* m_pTrace = nullptr;
  std::string m_strEntryNext;                    // empty: stay
  std::map<std::string, std::string> m_next;     // event name -> next state
  std::set<std::string> m_fails;
  std::set<std::string> m_defers;
  std::string m_strTimeoutNext;                  // the reaction to its own timeout; empty: stay
  std::string m_strOtherTimeoutNext;             // empty: the default (stay)

  void entry(std::string& next) const {
    if (m_pTrace != nullptr) m_pTrace->push_back(m_strName + "-entry");
    next = m_strEntryNext.empty() ? m_strName : m_strEntryNext;
  }
  bool handle(const TestEvent& event, std::string& next) const {
    if (m_pTrace != nullptr) m_pTrace->push_back(m_strName + ":" + event.name());
    if (m_fails.count(event.name()) != 0) return false;
    const auto it = m_next.find(event.name());
    next = it == m_next.end() ? m_strName : it->second;
    return true;
  }
  void exit(const std::string& next) const {
    if (m_pTrace != nullptr) m_pTrace->push_back(m_strName + "-exit");
    (void)next;
  }
};

class ScriptState : public NamedState<TestEvent> {
public:
  explicit ScriptState(Script script) : m_script(std::move(script)) {}
  const char* getName() const override { return m_script.m_strName.c_str(); }
  void entryAction(const TestEvent&, std::string& next) override { m_script.entry(next); }
  bool processEvent(const TestEvent& event, std::string& next) override { return m_script.handle(event, next); }
  void onStateExit(const TestEvent&, const std::string& next) override { m_script.exit(next); }
  Script m_script;
};

class ScriptTimeoutState : public TimeoutState<TestEvent> {
public:
  ScriptTimeoutState(Script script, const ACE_Time_Value& timeout) : TimeoutState(timeout), m_script(std::move(script)) {}
  const char* getName() const override { return m_script.m_strName.c_str(); }
  void entryAction_i(const TestEvent&, std::string& next) override { m_script.entry(next); }
  bool processEvent_i(const TestEvent& event, std::string& next) override { return m_script.handle(event, next); }
  bool processTimeout_i(const TimeoutEvent*, std::string& next) override {
    m_script.m_pTrace->push_back(m_script.m_strName + ":own-timeout");
    next = m_script.m_strTimeoutNext.empty() ? m_script.m_strName : m_script.m_strTimeoutNext;
    return true;
  }
  bool processOtherTimeout_i(const TestEvent& event, std::string& next) override {
    m_script.m_pTrace->push_back(m_script.m_strName + ":other-timeout");
    if (m_script.m_strOtherTimeoutNext.empty()) return TimeoutState::processOtherTimeout_i(event, next);
    next = m_script.m_strOtherTimeoutNext;
    return true;
  }
  // Like many concrete states, its exit action does not call the base's.
  void onStateExit(const TestEvent&, const std::string& next) override { m_script.exit(next); }
  Script m_script;
};

class ScriptNoTimeoutState : public NoTimeoutState<TestEvent> {
public:
  explicit ScriptNoTimeoutState(Script script) : m_script(std::move(script)) {}
  const char* getName() const override { return m_script.m_strName.c_str(); }
  bool processEvent_i(const TestEvent& event, std::string& next) override { return m_script.handle(event, next); }
  bool processOtherTimeout_i(const TestEvent& event, std::string& next) override {
    m_script.m_pTrace->push_back(m_script.m_strName + ":other-timeout");
    return NoTimeoutState::processOtherTimeout_i(event, next);
  }
  Script m_script;
};

using TestStateMachine = StateMachine<TestEvent, StateInterface<TestEvent>>;

// A timeout machine whose timers become TestTimeoutEvents.
class TestTimeoutMachine : public TimeoutStateMachine<TestEvent, TimeoutStateInterface<TestEvent>> {
public:
  bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override {
    return processEvent(TestTimeoutEvent(now, data));
  }
};

}  // namespace Quorvel::Testing
