// The per-call message log of a dialog. The call's logger is made by the
// application, often after the first messages of the call were exchanged:
// until it is given, lines wait here with their levels, and are written to
// it when it comes.
#pragma once

#include <utility>
#include <vector>

#include <quorvel/Logger>

#include "KvMutex.h"
#include "KvString.h"

class KvSipCallLogBuffer {
public:
  KvSipCallLogBuffer() = default;
  ~KvSipCallLogBuffer();
  KvSipCallLogBuffer(const KvSipCallLogBuffer&) = delete;
  KvSipCallLogBuffer& operator=(const KvSipCallLogBuffer&) = delete;

  void logCallMessage(const char* text, Quorvel::LogLevel level);
  // Takes ownership of the logger. Only the first one counts: a later one
  // is deleted at once.
  void setLogger(Quorvel::Logger* logger);
  bool loggerIsSet() const;
  // True before a logger is given: every line is then kept.
  bool accepts(Quorvel::LogLevel level) const;

private:
  void write(const KvString& text, Quorvel::LogLevel level) const;

  Quorvel::Logger* m_pLogger = nullptr;
  mutable KvMutex m_Mutex;
  bool m_bLoggerSet = false;
  std::vector<std::pair<Quorvel::LogLevel, KvString>> m_Pending;
};
