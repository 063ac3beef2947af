/*
 * Reports the task manager's own state through a single handler, entered in the table on
 * construction. getOM() only queues the question, so the state given is that of the moment the
 * question runs, not when it was asked.
 */
#include "OMTaskManager.h"

namespace Quorvel {

class OMTaskManager::StateOMHandler : public OMHandler {
public:
  explicit StateOMHandler(const OMTaskManager* manager) : m_pManager(manager) {}
  bool getOM(const char*, ParameterValue& value) override {
    value = Task::getStateString(m_pManager->getTaskState());
    return true;
  }

private:
  const OMTaskManager* m_pManager;
};

OMTaskManager::OMTaskManager(const char* name) : UserDefHandlerTaskManager(name) { populateOMHash(); }

bool OMTaskManager::getOM(const char* name, OMObserver* observer) {
  return enqueue(new GetOM_MO(*this, name, observer), "OMTaskManager::getOM");
}

void OMTaskManager::populateOMHash() {
  m_omHash.clear();
  m_omHash["quorvel.om.taskManager.state"] = OMHandlerPtr(new StateOMHandler(this));
}

}  // namespace Quorvel
