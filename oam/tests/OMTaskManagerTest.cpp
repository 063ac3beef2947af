/*
 * Queries a running task manager for its own state through an OAM manager, and checks that a name
 * it doesn't report fails and leaves a debug message.
 */
#include <gtest/gtest.h>

#include "OAMManager.h"
#include "OAMTestSupport.h"
#include "OMTaskManager.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

TEST(OMTaskManager, ReportsItsStateAndNothingElse) {
  LogCapture capture("quorvel.oam", DEBUG);
  auto* taskManager = new OMTaskManager("OM Task Manager");
  OAMManager manager("OM task manager's OAM manager");
  manager.addOMReporter(OAMManager::OMReporterPtr(taskManager));
  StateWaiter waiter;
  Task::State current;
  taskManager->addTaskStateObserver(&waiter, current);
  ASSERT_TRUE(taskManager->start());
  ASSERT_TRUE(waiter.waitFor(Task::RUNNING_STATE));
  ASSERT_TRUE(manager.start());

  ParameterValue value;
  ASSERT_TRUE(manager.getOM("quorvel.om.taskManager.state", value, longTimeout()));
  EXPECT_STREQ("RUNNING", static_cast<const char*>(value));
  EXPECT_FALSE(manager.getOM("quorvel.om.taskManager.other", value, longTimeout()));
  EXPECT_TRUE(capture.contains(DEBUG, "getOMFailure : Did NOT find this OM in the hash"));

  EXPECT_TRUE(stopAndWait(manager));
  EXPECT_TRUE(taskManager->stop());
  EXPECT_TRUE(waitUntilDoneWithinBound(*taskManager));
  // The waiter is declared after the manager, so it is destroyed first. Taking it off the task
  // manager here keeps a pointer to a dead observer from staying registered.
  taskManager->removeTaskStateObserver(&waiter);
}

}  // namespace
