// The per-call message log of a dialog. The call's logger is made by the
// application, often after the first messages of the call were exchanged:
// until it is given, lines wait here with their levels, and are written to
// it when it comes.
#pragma once

#include <utility>
#include <variant>
#include <vector>

#include <quorvel/Logger>

#include "KvHandle.h"
#include "KvInetAddress.h"
#include "KvMutex.h"
#include "KvSipMessage.h"
#include "KvString.h"

class KvSipCallLogBuffer {
public:
  KvSipCallLogBuffer() = default;
  ~KvSipCallLogBuffer();
  KvSipCallLogBuffer(const KvSipCallLogBuffer&) = delete;
  KvSipCallLogBuffer& operator=(const KvSipCallLogBuffer&) = delete;

  void logCallMessage(const char* text, Quorvel::LogLevel level);
  // The line of a message sent to or received from `peer`:`port` (a null
  // message gives the first words only). Its text is built only when a
  // logger takes the level: a line kept before the logger comes holds the
  // message and shows it as it is when the logger is given.
  void logCallMessage(const KvHandle<KvSipMessage>& message, bool received, const KvInetAddress& peer, unsigned port,
                      Quorvel::LogLevel level);
  // Takes ownership of the logger. Only the first one counts: a later one
  // is deleted at once.
  void setLogger(Quorvel::Logger* logger);
  bool loggerIsSet() const;
  // True before a logger is given: every line is then kept.
  bool accepts(Quorvel::LogLevel level) const;

private:
  struct MessageLine {
    KvHandle<KvSipMessage> message;
    bool received;
    KvInetAddress peer;
    unsigned port;
  };
  using Line = std::variant<KvString, MessageLine>;

  // Whether the given logger writes lines of that level; under the lock.
  bool takes(Quorvel::LogLevel level) const;
  static std::string textOf(const MessageLine& line);
  // A kept line, once the logger is given.
  void write(const Line& line, Quorvel::LogLevel level) const;

  Quorvel::Logger* m_pLogger = nullptr;
  mutable KvMutex m_Mutex;
  bool m_bLoggerSet = false;
  std::vector<std::pair<Quorvel::LogLevel, Line>> m_Pending;
};
