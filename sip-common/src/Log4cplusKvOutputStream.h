// The bottom of the SIP stack's error stream: whatever the stack writes there
// becomes log events on "quorvel.kv", all at one level.
#pragma once

#include <quorvel/LoggingIdLogger>

#include "KvErrorStream.h"
#include "KvOutputStream.h"

namespace Quorvel {

class Log4cplusKvOutputStream : public KvOutputStream {
public:
  explicit Log4cplusKvOutputStream(const int& level);

  using KvOutputStream::write;
  // A run of text is one event; a run holding other bytes is its length and
  // a hex dump.
  void write(const void* buffer, unsigned length, unsigned offset) override;
  // A printable character is one event; anything else is dropped.
  void write(int byte) override;

  // Makes the stack's default error stream write through a new bridge at the
  // effective level of "quorvel.kv", with the threshold and the debug
  // categories that level asks for. Gives the installed error stream.
  static KvHandle<KvErrorStream> sInstall();
  // The error stream's threshold for a log level: the finer the level, the
  // more of the stack's debug output passes.
  static unsigned sThresholdFor(int level);

private:
  void emit(const std::string& text) const;

  LoggingIdLogger m_Logger;
  int m_Level;
};

}  // namespace Quorvel
