/*
 * Passes messages to an installed sink or, without one, to standard error. The threshold from the
 * environment applies only to standard error; a sink gets messages of every level.
 */
#include "simmedia/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace qsim {
namespace {

LogLevel thresholdFromEnvironment() {
  const char* text = std::getenv("QUORVEL_SIM_LOG");
  if (text == nullptr) return LogLevel::Warn;
  if (std::strcmp(text, "debug") == 0) return LogLevel::Debug;
  if (std::strcmp(text, "info") == 0) return LogLevel::Info;
  if (std::strcmp(text, "error") == 0) return LogLevel::Error;
  return LogLevel::Warn;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "?";
}

struct SinkHolder {
  std::mutex mutex;
  std::shared_ptr<const LogSink> sink;
};

SinkHolder& sinkHolder() {
  // Built on first use, so logging also works during the static initialisation of other source
  // files.
  static SinkHolder holder;
  return holder;
}

}  // namespace

void setLogSink(LogSink sink) {
  auto& holder = sinkHolder();
  std::lock_guard<std::mutex> guard(holder.mutex);
  // An empty function is stored as null, which brings back the output to standard error.
  holder.sink = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
}

void log(LogLevel level, const std::string& text) {
  std::shared_ptr<const LogSink> sink;
  {
    auto& holder = sinkHolder();
    std::lock_guard<std::mutex> guard(holder.mutex);
    // Copied so that the sink runs without the lock and may itself call setLogSink; the shared
    // pointer keeps it alive until it returns.
    sink = holder.sink;
  }
  if (sink) {
    (*sink)(level, text);
    return;
  }
  // Read once, at the first message without a sink; later changes to the variable have no effect.
  static const LogLevel threshold = thresholdFromEnvironment();
  if (level >= threshold) std::fprintf(stderr, "qsim %s %s\n", levelName(level), text.c_str());
}

}  // namespace qsim
