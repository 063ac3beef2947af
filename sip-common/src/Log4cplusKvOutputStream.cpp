/*
 * Turns what the SIP stack writes to its error stream into log events on one logger. sInstall
 * reads that logger's effective level once and uses it twice: as the level of every event, and to
 * choose how much the stack writes at all. The stack's output then arrives through the write
 * overloads, which pass on text or a hex dump by way of emit. A later change of the logger's level
 * alters neither the event level nor the threshold.
 */
#include "Log4cplusKvOutputStream.h"

#include <cstdio>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

#include "KvException.h"
#include "KvSipMlException.h"
#include "KvSocketImpl.h"
#include "KvThread.h"

namespace Quorvel {

namespace {

const char* const kKvLoggerName = "quorvel.kv";
// From this threshold on the stack writes the debug output of its categories.
constexpr unsigned kCategoriesThreshold = 4;
// Bytes per line of a hex dump.
constexpr unsigned kHexDumpLine = 20;

bool log4cplusKvPrintable(unsigned char byte) { return byte >= 32 && byte <= 126; }
// Tab, line feed, vertical tab, form feed and carriage return.
bool log4cplusKvWhiteSpace(unsigned char byte) { return byte >= 9 && byte <= 13; }

}  // namespace

Log4cplusKvOutputStream::Log4cplusKvOutputStream(const int& level) : m_Logger(kKvLoggerName), m_Level(level) {}

void Log4cplusKvOutputStream::emit(const std::string& text) const {
  QUORVEL_LOG(m_Logger, static_cast<LogLevel>(m_Level), text);
}

// Line breaks and tabs are dropped here, though the buffer overload accepts them as text.
void Log4cplusKvOutputStream::write(int byte) {
  const auto character = static_cast<unsigned char>(byte);
  if (log4cplusKvPrintable(character)) emit(std::string(1, static_cast<char>(character)));
}

void Log4cplusKvOutputStream::write(const void* buffer, unsigned length, unsigned offset) {
  Assertion(buffer != nullptr, "pBuffer != 0", m_Logger, QUORVEL_FILE, __LINE__);
  // Leaving early when the level is disabled saves scanning and formatting the bytes.
  if (buffer == nullptr || length == 0 || !m_Logger.isEnabledFor(static_cast<LogLevel>(m_Level))) return;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  bool text = true;
  for (unsigned i = offset; i < offset + length && text; ++i)
    text = log4cplusKvPrintable(bytes[i]) || log4cplusKvWhiteSpace(bytes[i]);
  if (text) {
    emit(std::string(reinterpret_cast<const char*>(bytes + offset), length));
    return;
  }
  emit("Data length=" + std::to_string(length) + ", offset=" + std::to_string(offset));
  std::string dump = "Hex: ";
  for (unsigned i = offset; i < offset + length; ++i) {
    // Rows follow the index in the buffer, not the distance from offset: from offset 5, the first
    // row ends after 15 bytes.
    if (i % kHexDumpLine == 0) dump += '\n';
    char hex[4];
    // Two digits, a space and the terminating null fill the four bytes exactly.
    std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
    dump += hex;
  }
  emit(dump);
}

unsigned Log4cplusKvOutputStream::sThresholdFor(int level) {
  switch (level) {
    case TRACE: return 6;
    case DEBUG: return 5;
    case INFO: return 4;
    case ERROR: return 2;
    case FATAL: return 1;
    default: return 3;
  }
}

KvHandle<KvErrorStream> Log4cplusKvOutputStream::sInstall() {
  const int level = Logger(kKvLoggerName).getChainedLogLevel();
  KvHandle<KvErrorStream> errors(new KvErrorStream(new Log4cplusKvOutputStream(level)));
  KvErrorStream::sSetDefault(*errors);
  const unsigned threshold = sThresholdFor(level);
  errors->setDebugLevel(threshold);
  // INFO maps to 4 and so turns the categories on; a level that falls to the default of 3 does
  // not.
  if (threshold >= kCategoriesThreshold) {
    for (const char* category :
         {KvException::sDebugToken, KvSocketImpl::sDebugToken, KvThread::sDebugToken, KvSipMlException::sDebugToken})
      errors->setDebugMode(category);
  }
  return errors;
}

}  // namespace Quorvel
