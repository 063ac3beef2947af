/*
 * Checks that records logged through ACE come out on the logger quorvel.ace with a matching level.
 * Constructing a Logger puts a custom backend into ACE's process-wide slot, so each test builds
 * one before it logs; a LogCapture on quorvel.ace then collects what arrives. Records go in by
 * aceLog, by the ACE_ERROR macro or straight to the backend, and are compared by level and text.
 */
#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Record.h>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// Passes the text through %s, so a percent sign in it is not read as an ACE format directive.
void aceLog(unsigned long priority, const char* text) {
  ACE_LOG_MSG->log(static_cast<ACE_Log_Priority>(priority), ACE_TEXT("%s"), text);
}

}  // namespace

TEST(ACEBackend, PriorityToLevelTable) {
  Logger first;   // makes sure the ACE routing is in place
  LogCapture capture("quorvel.ace", TRACE);
  const struct {
    unsigned long priority;
    LogLevel level;
  } cases[] = {
      {LM_SHUTDOWN, TRACE}, {LM_TRACE, TRACE},    {LM_STARTUP, TRACE},  {LM_DEBUG, DEBUG},
      {LM_INFO, INFO},      {LM_NOTICE, WARN},    {LM_WARNING, WARN},   {LM_ERROR, ERROR},
      {LM_CRITICAL, FATAL}, {LM_ALERT, FATAL},    {LM_EMERGENCY, FATAL},
  };
  for (const auto& c : cases) {
    capture.clear();
    aceLog(c.priority, "record");
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u) << c.priority;
    EXPECT_EQ(events[0].level, c.level) << c.priority;
    EXPECT_EQ(events[0].logger, "quorvel.ace");
    EXPECT_EQ(events[0].message, "record");
  }
}

TEST(ACEBackend, AceErrorMacroArrivesAtErrorWithItsText) {
  Logger first;
  LogCapture capture("quorvel.ace", TRACE);
  ACE_ERROR((LM_ERROR, ACE_TEXT("open failed %d\n"), 7));
  EXPECT_TRUE(capture.contains(ERROR, "open failed 7\n"));
}

TEST(ACEBackend, TwoBitsSetIsFatal) {
  Logger first;
  LogCapture capture("quorvel.ace", TRACE);
  // ACE priorities are single bits, while 3 is binary 11 with two set. The record goes straight to
  // the backend, so ACE_Log_Msg's own priority mask cannot drop it first.
  ACE_Log_Record record(static_cast<ACE_Log_Priority>(3), ACE_Time_Value::zero, 0);
  record.msg_data(ACE_TEXT("odd"));
  ACE_Log_Msg::msg_backend()->log(record);
  EXPECT_TRUE(capture.contains(FATAL, "odd"));
}

TEST(ACEBackend, StartupAndShutdownAreHiddenAtDebug) {
  Logger first;
  LogCapture capture("quorvel.ace", DEBUG);
  // Both of these map to TRACE, below the capture's DEBUG threshold.
  aceLog(LM_STARTUP, "starting");
  aceLog(LM_SHUTDOWN, "stopping");
  aceLog(LM_DEBUG, "debugging");
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"debugging"});
}

TEST(ACEBackend, InstalledOnceByTheFirstLogger) {
  Logger first;
  ACE_Log_Msg_Backend* const backend = ACE_Log_Msg::msg_backend();
  ASSERT_NE(backend, nullptr);
  Logger second("quorvel.test.second");
  EXPECT_EQ(ACE_Log_Msg::msg_backend(), backend);
  EXPECT_TRUE(ACE_LOG_MSG->flags() & ACE_Log_Msg::CUSTOM);
  EXPECT_FALSE(ACE_LOG_MSG->flags() & ACE_Log_Msg::STDERR);
}
