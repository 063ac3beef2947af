/*
 * Tests how an executer task answers a command: from its own handlers first, then through its
 * child executers, and with a list of the supported commands when none takes it. The fixture holds
 * one parent; tests add handlers and children while it is stopped, and the first call of execute
 * starts it if the test has not. A call of execute sends one command and returns the result, with
 * m_bAnswered telling whether an answer came in time. Some outcomes show only in the captured log.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OAMTestSupport.h"
#include "SoapOAMCommand.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

using ExecResult = SoapOAM::SoapOAM__OAMCommandExecResult;

// Refuses every command, as an executer whose queue is full would.
class RefusingExecuter : public OAMCmdExecuter {
public:
  // The observer passes to the executer with the call, so a refusal must delete it too.
  bool executeCommand(const OAMCommand&, OAMCmdExecObserver* observer) override {
    delete observer;
    return false;
  }
};

class CommandExecution : public ::testing::Test {
protected:
  // A running child with handlers that answer their own name.
  ExecuterTask& addChild(const char* name, std::initializer_list<const char*> commands) {
    auto* child = new ExecuterTask(name);
    // The handlers expect no argument and answer with the child's name, so the result tells which
    // child ran the command.
    for (const char* command : commands) child->addHandler(command, new FixedHandler(command, 0, name));
    m_parent.addCmdExecuter(OAMCmdExecuterTaskImpl::OAMCmdExecuterPtr(child));
    EXPECT_TRUE(child->startAndWaitRunning());
    return *child;
  }
  ExecResult execute(const char* name, std::initializer_list<const char*> arguments = {},
                     ACE_Time_Value timeout = longTimeout()) {
    // Starting is put off until the first command because only a stopped parent accepts children;
    // a second execute in the same test finds it running.
    if (m_parent.getTaskState() == Task::STOPPED_STATE) {
      EXPECT_TRUE(m_parent.startAndWaitRunning());
    }
    SoapOAMCommand cmd(name);
    for (const char* argument : arguments) cmd.pushBackArg(argument);
    ExecResult result;
    m_bAnswered = m_parent.executeCommand(cmd, result, timeout);
    return result;
  }

  // Declared before m_parent, so it is destroyed after it and still catches what the parent logs
  // while it goes.
  LogCapture m_capture{"quorvel.oam", DEBUG};
  ExecuterTask m_parent{"parent"};
  bool m_bAnswered = false;
};

TEST_F(CommandExecution, OwnHandlerShadowsAChildsHandler) {
  m_parent.addHandler("do-it", new FixedHandler("do-it", 0, "parent"));
  addChild("child", {"do-it"});
  const ExecResult result = execute("do-it");
  EXPECT_TRUE(m_bAnswered);
  EXPECT_TRUE(result.m_bExecSuccess);
  // Both handlers would succeed; only the text tells that the parent's ran.
  EXPECT_EQ("parent", result.m_strStatusText);
}

TEST_F(CommandExecution, ChildThatHandlesTheCommandAnswers) {
  addChild("first", {"other"});
  addChild("second", {"do-it"});
  const ExecResult result = execute("do-it");
  EXPECT_TRUE(result.m_bExecSuccess);
  EXPECT_EQ("second", result.m_strStatusText);
}

// "a-cmd" and "b-cmd" are each known to the parent and to one child; the merged list names them
// once, in order.
TEST_F(CommandExecution, RefusalListsEveryCommandSortedOnce) {
  m_parent.addHandler("b-cmd", new FixedHandler("b-cmd", 0, ""));
  m_parent.addHandler("a-cmd", new FixedHandler("a-cmd", 0, ""));
  addChild("first", {"c-cmd", "a-cmd"});
  addChild("second", {"d-cmd", "b-cmd"});
  const ExecResult result = execute("unknown");
  EXPECT_TRUE(m_bAnswered);
  EXPECT_FALSE(result.m_bExecSuccess);
  EXPECT_EQ("Command not supported. Supported commands :\na-cmd\nb-cmd\nc-cmd\nd-cmd", result.m_strStatusText);
}

TEST_F(CommandExecution, WithoutHandlerOrChildTheOwnListAnswersAtOnce) {
  m_parent.addHandler("x-cmd", new FixedHandler("x-cmd", 0, ""));
  const ExecResult result = execute("unknown");
  EXPECT_FALSE(result.m_bExecSuccess);
  EXPECT_EQ("Command not supported. Supported commands :\nx-cmd", result.m_strStatusText);
}

TEST_F(CommandExecution, UsageIsCheckedBeforeTheHandlerRuns) {
  struct Case {
    const char* name;
    const char* reason;
    std::initializer_list<const char*> arguments;
    bool success;
    const char* text;
  };
  // Each handler wants one argument. A refusal starts with the handler's reason and ". " when
  // there is one, so the last row reads "Invalid thing : x. Incorrect Usage"; with an empty reason
  // that part is left out.
  const Case cases[] = {
      {"right-usage", "", {"one"}, true, "done"},
      {"no-argument", "", {}, false, "Incorrect Usage\nusage : no-argument thing"},
      {"two-arguments", "", {"one", "two"}, false, "Incorrect Usage\nusage : two-arguments thing"},
      {"with-reason", "Invalid thing : x", {}, false, "Invalid thing : x. Incorrect Usage\nusage : with-reason thing"},
  };
  // The table is complete before the executer runs.
  std::vector<FixedHandler*> handlers;
  for (const Case& c : cases) {
    // The pointers are kept to read each handler's execution count after its command.
    handlers.push_back(new FixedHandler(std::string(c.name) + " thing", 1, "done", c.reason));
    m_parent.addHandler(c.name, handlers.back());
  }
  for (size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.name);
    const ExecResult result = execute(c.name, c.arguments);
    EXPECT_EQ(c.success, result.m_bExecSuccess);
    EXPECT_EQ(c.text, result.m_strStatusText);
    EXPECT_EQ(c.success ? 1 : 0, handlers[index]->executions);
  }
}

TEST_F(CommandExecution, ChildAddedToARunningExecuterIsRefused) {
  ASSERT_TRUE(m_parent.startAndWaitRunning());
  auto* child = new ExecuterTask("late child");
  child->addHandler("do-it", new FixedHandler("do-it", 0, "late child"));
  m_parent.addCmdExecuter(OAMCmdExecuterTaskImpl::OAMCmdExecuterPtr(child));
  int assertions = 0;
  for (const std::string& message : m_capture.messages(ERROR)) {
    assertions += message.starts_with("Assertion failed (getTaskState() == STOPPED_STATE) ");
  }
  EXPECT_EQ(1, assertions);
  // The list is empty, without even a line break after the colon: the late child's "do-it" was not
  // taken in.
  EXPECT_EQ("Command not supported. Supported commands :", execute("do-it").m_strStatusText);
}

// A child that refuses or drops the command counts as refusing it; the
// other children are still asked.
TEST_F(CommandExecution, RefusingOrStoppedChildCountsAsRefusal) {
  m_parent.addCmdExecuter(OAMCmdExecuterTaskImpl::OAMCmdExecuterPtr(new RefusingExecuter));
  ExecuterTask& stopped = addChild("stopped", {"do-it"});
  ASSERT_TRUE(stopped.stopAndWait());
  addChild("handles", {"other"});
  // The stopped child's "do-it" is missing from the list, while "other" shows that the last child
  // was asked although the two before it gave nothing.
  EXPECT_EQ("Command not supported. Supported commands :\nother", execute("do-it").m_strStatusText);
  EXPECT_TRUE(m_capture.contains(ERROR, "executeCommand failed"));
  EXPECT_EQ("handles", execute("other").m_strStatusText);
  EXPECT_TRUE(m_capture.waitFor(DEBUG, "Pool took back a CmdExecSM"));
}

TEST_F(CommandExecution, SynchronousCallWithoutAnswerGivesErrorAtTheDeadline) {
  // The child's thread is held, so the command waits in its queue.
  ExecuterTask& child = addChild("busy", {"do-it"});
  Blocker blocker(child);
  const ExecResult result = execute("do-it", {}, msec(50));
  // Even without an answer the result is filled in, as a failure with the text "Error".
  EXPECT_FALSE(m_bAnswered);
  EXPECT_FALSE(result.m_bExecSuccess);
  EXPECT_EQ("Error", result.m_strStatusText);
  // The child's thread leaves the blocker before the blocker goes.
  blocker.release();
  EXPECT_TRUE(child.stopAndWait());
}

}  // namespace
