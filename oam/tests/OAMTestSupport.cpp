/*
 * Backs three test tasks, two that report OMs and one that looks up command handlers. A question
 * to either reporter is queued with its observer and handled later on the task's own thread, so a
 * true return means taken, not answered. Each destructor stops its task first, because queued work
 * uses the object's members.
 */
#include "OAMTestSupport.h"

namespace Quorvel::Testing {
namespace {

// A handler that answers one fixed value; fails for an undefined one.
class FixedOMHandler : public OMReporterTaskImpl::OMHandler {
public:
  explicit FixedOMHandler(const ParameterValue& value) : m_value(value) {}
  bool getOM(const char*, ParameterValue& value) override {
    // Copied out even when undefined, so a false return still overwrites the caller's value.
    value = m_value;
    return m_value.defined();
  }

private:
  ParameterValue m_value;
};

}  // namespace

ReporterTask::ReporterTask(const char* name, const std::map<std::string, ParameterValue>& oms)
    : RunningTask<StaticReactorTaskImpl>(name) {
  for (const auto& [omName, value] : oms) m_omHash[omName] = OMHandlerPtr(new FixedOMHandler(value));
}

ReporterTask::~ReporterTask() { stopAndWait(); }

bool ReporterTask::getOM(const char* name, OMObserver* observer) {
  // Counted before queuing, so a question the queue turns away counts too.
  ++questions;
  return enqueue(new GetOM_MO(*this, name, observer), "ReporterTask::getOM");
}

ScriptedReporter::ScriptedReporter(const char* name, Behaviour behaviour, const ParameterValue& value)
    : RunningTask<StaticReactorTaskImpl>(name), m_behaviour(behaviour), m_value(value) {}

ScriptedReporter::~ScriptedReporter() {
  // The thread must end first: until then it may still add to m_kept.
  stopAndWait();
  dropKept();
}

void ScriptedReporter::dropKept() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_kept.clear();
}

bool ScriptedReporter::getOM(const char* name, OMObserver* observer) {
  // Owned from the start, so REFUSE destroys the observer before returning false.
  std::unique_ptr<OMObserver> owned(observer);
  if (m_behaviour == REFUSE) return false;
  // Copied because the caller's text may be gone when the lambda runs.
  const std::string omName(name);
  auto* taken = owned.release();
  return enqueue(newMO([this, omName, taken] {
                   // DROP matches neither branch below, so the observer dies unanswered when the
                   // lambda ends.
                   std::unique_ptr<OMObserver> answered(taken);
                   if (m_behaviour == SILENT) {
                     std::lock_guard<std::mutex> lock(m_mutex);
                     m_kept.push_back(std::move(answered));
                   } else if (m_behaviour == FAIL_THEN_SUCCEED) {
                     answered->getOMFailure(omName.c_str());
                     answered->getOMSuccess(omName.c_str(), m_value);
                   }
                 }),
                 "ScriptedReporter::getOM");
}

ExecuterTask::ExecuterTask(const char* name) : RunningTask<StaticReactorTaskImpl>(name) {}

ExecuterTask::~ExecuterTask() { stopAndWait(); }

void ExecuterTask::addHandler(const std::string& name, CmdExecutionHandler* handler) {
  m_handlers[name] = CmdExecutionHandlerPtr(handler);
}

OAMCmdExecuterTaskImpl::CmdExecutionHandlerPtr ExecuterTask::findCmdExecHandler_i(const OAMCommand& cmd) const {
  const auto found = m_handlers.find(cmd.getName());
  return found == m_handlers.end() ? CmdExecutionHandlerPtr() : found->second;
}

void ExecuterTask::getSupportedCommands(StringVector& commands) const {
  commands.clear();
  // Map order: handlers added as "b", then "a" are listed as "a", "b".
  for (const auto& entry : m_handlers) commands.push_back(entry.first);
}

}  // namespace Quorvel::Testing
