/*
 * Wires the recorder program together and turns two operator commands into calls on the recorder
 * task. setupTasks builds and configures the task, hands it to the task manager, then registers
 * one handler for each command. The handlers share a base that checks the argument count and the
 * time slot. Each command then calls the task and writes an answer text that matches the result it
 * returns. A start returns once its event is queued, while a stop waits for the task to serve it.
 */
#include "TSRecorderApplication.h"

#include <sstream>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "OAMCmdExecuterTaskImpl.h"

namespace Quorvel {

// One command with its time slot first: the usage check and the answer texts.
class RecordCommandHandler : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  using ExecResult = OAMCmdExecuterTaskImpl::ExecResult;

  // The name and the usage text are kept as bare pointers, so they must outlive the handler; the
  // subclasses pass string literals.
  RecordCommandHandler(const TSRecorderApplication::TaskPtr& task, const char* name, const char* usage,
                       unsigned numArg)
      : m_pTask(task), m_szName(name), m_szUsage(usage), m_uiNumArg(numArg) {}

  std::ostream& writeUsage(std::ostream& os) const override { return os << m_szUsage; }
  // The argument count is tested before the time slot is parsed, so getArg(0) is reached only when
  // the command has the expected number of arguments.
  bool checkUsage(const OAMCommand& cmd, ExecResult&) const override {
    int timeslot = 0;
    return std::string(cmd.getName()) == m_szName && cmd.getNumArg() == m_uiNumArg &&
           TSRecorderApplication::readTimeslot(cmd.getArg(0), timeslot);
  }

protected:
  TSRecorderApplication::TaskPtr m_pTask;

private:
  const char* m_szName;
  const char* m_szUsage;
  unsigned m_uiNumArg;
};

class TSRecorderApplication::StartRecordHandler : public RecordCommandHandler {
public:
  explicit StartRecordHandler(const TaskPtr& task)
      : RecordCommandHandler(task, "start-record", "start-record timeslot file", 2) {}
  bool executeCommand(const OAMCommand& cmd, ExecResult& result) override {
    int timeslot = 0;
    readTimeslot(cmd.getArg(0), timeslot);
    const std::string path = cmd.getArg(1);
    std::ostringstream text;
    const bool queued = m_pTask->startRecord(timeslot, path);
    if (queued)
      text << "Successfully started recording timeslot " << timeslot << " to " << path;
    else
      text << "Error. Failed to start recording timeslot " << timeslot << " to " << path;
    result.m_strStatusText = text.str();
    return queued;
  }
};

class TSRecorderApplication::StopRecordHandler : public RecordCommandHandler {
public:
  explicit StopRecordHandler(const TaskPtr& task) : RecordCommandHandler(task, "stop-record", "stop-record timeslot", 1) {}
  bool executeCommand(const OAMCommand& cmd, ExecResult& result) override {
    int timeslot = 0;
    readTimeslot(cmd.getArg(0), timeslot);
    std::ostringstream text;
    // Blocks the calling thread until the task has run or dropped the command, so true here means
    // that the stop was served, not merely queued.
    const bool queued = m_pTask->stopRecord(timeslot);
    if (queued)
      text << "Successfully stopped recording timeslot " << timeslot;
    else
      text << "Error. Failed to stop recording timeslot " << timeslot;
    result.m_strStatusText = text.str();
    return queued;
  }
};

TSRecorderApplication::TSRecorderApplication() : OAMAppImpl("TS Recorder", "2.1.3") {
  setServiceDescription("Records CT-bus time slots to files on OAM commands");
}

TSRecorderApplication::~TSRecorderApplication() = default;

// Reaching the end of the text is part of the test: "12" gives 12, while "12x" and "12 " leave
// characters unread and are refused. Empty text and a number too large for an int set the fail
// bit.
bool TSRecorderApplication::readTimeslot(const std::string& text, int& timeslot) {
  std::istringstream stream(text);
  stream >> timeslot;
  return !stream.fail() && stream.eof();
}

bool TSRecorderApplication::start() {
  TraceScope scope(getLogger(), "TSRecorderApplication::start");
  return OAMAppImpl::start();
}

bool TSRecorderApplication::setupTasks() {
  TraceScope scope(getLogger(), "TSRecorderApplication::setupTasks");
  m_pTask = TaskPtr(new DialogicVoiceDeviceTSRecorderTaskImpl(getConfig()));
  // A task that fails to configure is not added to the task manager, and no command is registered
  // for it.
  if (!m_pTask->configure()) return false;
  if (!getOMTaskManager()->addTask(TaskManager::TaskHandle(m_pTask))) return false;
  // The handler takes its own counted reference to the task, so the task lives at least as long as
  // a handler that can call it.
  if (!getOAMManager()->addCmdExecutionHandler("start-record",
                                               OAMManager::CmdExecutionHandlerPtr(new StartRecordHandler(m_pTask)))) {
    QUORVEL_ERROR(getLogger(), "Could not add start-record handler");
    return false;
  }
  if (!getOAMManager()->addCmdExecutionHandler("stop-record",
                                               OAMManager::CmdExecutionHandlerPtr(new StopRecordHandler(m_pTask)))) {
    QUORVEL_ERROR(getLogger(), "Could not add stop-record handler");
    return false;
  }
  return true;
}

}  // namespace Quorvel
