// The stack's diagnostic stream: writes to its target (standard error when it
// has none) and hands out debug streams that are the sink unless the level,
// and the category where one is named, are switched on.
#pragma once

#include <mutex>

#include "KvKeyTable.h"
#include "KvOutputStream.h"
#include "KvString.h"

class KvErrorStream : public KvOutputStream {
public:
  explicit KvErrorStream(KvOutputStream* target);

  using KvOutputStream::write;
  void write(int byte) override;
  void write(const void* buffer, unsigned count, unsigned offset) override;
  virtual void write(const char* text);
  void flush() override;

  void setDebugLevel(unsigned level) { m_DebugLevel = level; }
  unsigned getDebugLevel() const { return m_DebugLevel; }
  bool checkDebugLevel(unsigned level) const { return level < m_DebugLevel; }
  void setDebugMode(const KvString& category);
  void clearDebugMode(const KvString& category);
  bool checkDebugMode(const KvString& category, unsigned level);
  KvOutputStream& getDebugStream(unsigned level);
  KvOutputStream& getDebugStream(const KvString& category, unsigned level);

  // Hold around the writes of a report of several parts.
  void synchronize() { m_Mutex.lock(); }
  void release() { m_Mutex.unlock(); }

  // Made on first use, writing to standard error.
  static KvErrorStream& sGetDefault();
  static KvHandle<KvErrorStream> sSetDefault(KvErrorStream& stream);

private:
  KvOutputStream& output();
  KvOutputStream& debugStream(bool enabled);

  std::atomic<unsigned> m_DebugLevel{3};
  KvHandle<KvKeyTable> m_DebugModes;
  KvHandle<KvOutputStream> m_Target;
  std::recursive_mutex m_Mutex;
};
