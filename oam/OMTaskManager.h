// The task manager of an application's working tasks, which also reports
// whether it, and so the application's work, is running.
#pragma once

#include <quorvel/UserDefHandlerTaskManager>

#include "OMReporterTaskImpl.h"

namespace Quorvel {

class OMTaskManager : public UserDefHandlerTaskManager, public OMReporterTaskImpl {
public:
  explicit OMTaskManager(const char* name = "OMTaskManager");

  bool getOM(const char* name, OMObserver* observer) override;

private:
  // quorvel.om.taskManager.state: the manager's state as text.
  class StateOMHandler;

  void populateOMHash();
};

}  // namespace Quorvel
