// Tasks the OM and command tests build on: a reporter with a table of
// fixed OMs, a reporter that misbehaves as told, and an executer with a
// table of handlers, each on a thread of its own.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <quorvel/StaticReactorTaskImpl>

#include "OAMCmdExecuterTaskImpl.h"
#include "OMReporterTaskImpl.h"
#include "TaskTestSupport.h"

namespace Quorvel::Testing {

// A time-out long enough for any loaded machine.
inline ACE_Time_Value longTimeout() { return msec(20000); }

// Stops a task and waits, within the bound, until its thread has ended.
inline bool stopAndWait(ManageableTaskImplBase& task) { return task.stop() && waitUntilDoneWithinBound(task); }

// Reports fixed OMs, and counts the questions it is asked.
class ReporterTask : public OMReporterTaskImpl, public RunningTask<StaticReactorTaskImpl> {
public:
  ReporterTask(const char* name, const std::map<std::string, ParameterValue>& oms);
  ~ReporterTask() override;
  bool getOM(const char* name, OMObserver* observer) override;

  std::atomic<int> questions{0};
};

// A reporter that answers each question as told, on its own thread.
class ScriptedReporter : public OMReporter, public RunningTask<StaticReactorTaskImpl> {
public:
  enum Behaviour {
    SILENT,                 // keeps the observer, never answers
    REFUSE,                 // drops the question and says so
    DROP,                   // takes the question, then destroys the observer unanswered
    FAIL_THEN_SUCCEED,      // answers twice
  };
  ScriptedReporter(const char* name, Behaviour behaviour, const ParameterValue& value = ParameterValue());
  ~ScriptedReporter() override;
  bool getOM(const char* name, OMObserver* observer) override;
  // Destroys the observers kept unanswered.
  void dropKept();

private:
  Behaviour m_behaviour;
  ParameterValue m_value;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<OMObserver>> m_kept;
};

// Executes the commands of its handler table and may have children. The
// task comes first: the children go before its queue does.
class ExecuterTask : public RunningTask<StaticReactorTaskImpl>, public OAMCmdExecuterTaskImpl {
public:
  explicit ExecuterTask(const char* name);
  ~ExecuterTask() override;

  void addHandler(const std::string& name, CmdExecutionHandler* handler);
  CmdExecutionHandlerPtr findCmdExecHandler_i(const OAMCommand& cmd) const override;
  void getSupportedCommands(StringVector& commands) const override;

private:
  std::map<std::string, CmdExecutionHandlerPtr> m_handlers;
};

// A handler that answers a fixed text, takes a fixed number of arguments
// and counts its executions.
class FixedHandler : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  FixedHandler(std::string usage, unsigned numArg, std::string answer, std::string reason = "")
      : m_strUsage(std::move(usage)), m_uiNumArg(numArg), m_strAnswer(std::move(answer)),
        m_strReason(std::move(reason)) {}

  bool executeCommand(const OAMCommand&, SoapOAM::SoapOAM__OAMCommandExecResult& result) override {
    ++executions;
    result.m_strStatusText = m_strAnswer;
    return true;
  }
  std::ostream& writeUsage(std::ostream& os) const override { return os << m_strUsage; }
  bool checkUsage(const OAMCommand& cmd, SoapOAM::SoapOAM__OAMCommandExecResult& result) const override {
    if (cmd.getNumArg() == m_uiNumArg) return true;
    result.m_strStatusText += m_strReason;
    return false;
  }

  std::atomic<int> executions{0};

private:
  std::string m_strUsage;
  unsigned m_uiNumArg;
  std::string m_strAnswer;
  std::string m_strReason;
};

}  // namespace Quorvel::Testing
