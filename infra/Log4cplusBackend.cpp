/*
 * Turns an ACE record into a message on one logger, after mapping its priority to a level.
 * Opening, resetting and closing have nothing to do, since the back end keeps no state.
 */
#include "Log4cplusBackend.h"

#include <ace/Log_Priority.h>
#include <ace/Log_Record.h>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(aceLogger, "quorvel.ace")

namespace Quorvel {
namespace {

// Several priorities share a level: LM_NOTICE becomes WARN, like LM_WARNING, not INFO.
LogLevel levelOf(unsigned long priority) {
  switch (priority) {
    case LM_SHUTDOWN:
    case LM_TRACE:
    case LM_STARTUP: return TRACE;
    case LM_DEBUG: return DEBUG;
    case LM_INFO: return INFO;
    case LM_NOTICE:
    case LM_WARNING: return WARN;
    case LM_ERROR: return ERROR;
    default: return FATAL;   // critical, alert, emergency and anything unknown
  }
}

}  // namespace

int Log4cplusBackend::open(const ACE_TCHAR*) { return 0; }
int Log4cplusBackend::reset() { return close(); }
int Log4cplusBackend::close() { return 0; }

ssize_t Log4cplusBackend::log(ACE_Log_Record& record) {
  const LogLevel level = levelOf(record.type());
  const std::string text = record.msg_data();
  if (level == TRACE) {
    aceLogger().log(TRACE, text, nullptr, -1);
  } else {
    QUORVEL_LOG(aceLogger(), level, text);
  }
  // Returned whether or not the logger's level let the message through.
  return 0;
}

}  // namespace Quorvel
