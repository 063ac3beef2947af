#include <quorvel/AceCleanupLogger>

#include <ace/Object_Manager.h>

namespace Quorvel {
namespace {

// These two lines go straight to the library logger, without the appender
// test, and only while logging is still up.
void traceLifecycle(const char* what, const std::string& name) {
  if (!Logger::loggingAvailable()) return;
  const log4cplus::Logger lib = log4cplus::Logger::getInstance("quorvel.infra.Logger");
  if (lib.isEnabledFor(log4cplus::TRACE_LOG_LEVEL)) lib.forcedLog(log4cplus::TRACE_LOG_LEVEL, what + name);
}

}  // namespace

AceCleanupLogger::AceCleanupLogger(const char* name) : Logger(name) {
  traceLifecycle("AceCleanupLogger::AceCleanupLogger name = ", getName());
  ACE_Object_Manager::at_exit(this, &AceCleanupLogger::cleanupFunc, nullptr, name);
}

AceCleanupLogger::~AceCleanupLogger() { traceLifecycle("AceCleanupLogger::~AceCleanupLogger name = ", getName()); }

void AceCleanupLogger::cleanupFunc(void* object, void*) {
  delete static_cast<AceCleanupLogger*>(object);
}

}  // namespace Quorvel
