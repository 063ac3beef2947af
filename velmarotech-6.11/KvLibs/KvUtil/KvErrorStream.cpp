/*
 * Sends error and debug output to a target stream, or to descriptor 2 when none is set. Debug
 * callers get a stream back in either case: the KvOutputSink instance when the level or category
 * is off, so they need no test of their own. The process-wide default is made on first use and can
 * be swapped at run time.
 */
#include "KvErrorStream.h"

#include "KvDefaultSlot.h"
#include "KvFileOutputStream.h"
#include "KvImmortal.h"
#include "KvOutputSink.h"

namespace {

// Never deleted, nor the streams below: reports may still come while the
// process exits.
KvDefaultSlot<KvErrorStream>& defaultError() {
  static auto* const slot = new KvDefaultSlot<KvErrorStream>(new KvErrorStream(nullptr));
  return *slot;
}

KvOutputStream& standardError() {
  static KvOutputStream* const stream = kvMakeImmortal<KvFileOutputStream>(2);
  return *stream;
}

}  // namespace

KvErrorStream::KvErrorStream(KvOutputStream* target) : m_DebugModes(new KvKeyTable), m_Target(target) {}

KvOutputStream& KvErrorStream::output() { return m_Target.isNil() ? standardError() : *m_Target; }

void KvErrorStream::write(int byte) { output().write(byte); }
void KvErrorStream::write(const void* buffer, unsigned count, unsigned offset) { output().write(buffer, count, offset); }
void KvErrorStream::write(const char* text) { output() << text; }
void KvErrorStream::flush() { output().flush(); }

// The table serves as a set: only the key counts, so the value is null.
void KvErrorStream::setDebugMode(const KvString& category) { m_DebugModes->put(category, nullptr); }
void KvErrorStream::clearDebugMode(const KvString& category) { m_DebugModes->remove(category); }

bool KvErrorStream::checkDebugMode(const KvString& category, unsigned level) {
  // The level is tested first, so the table is searched only when it passes.
  return checkDebugLevel(level) && m_DebugModes->containsKey(category);
}

KvOutputStream& KvErrorStream::debugStream(bool enabled) {
  if (!enabled) return KvOutputSink::sGetInstance();
  // Without a target this object itself is returned, and its writes reach descriptor 2 through
  // output().
  return m_Target.isNil() ? static_cast<KvOutputStream&>(*this) : *m_Target;
}

KvOutputStream& KvErrorStream::getDebugStream(unsigned level) { return debugStream(checkDebugLevel(level)); }

KvOutputStream& KvErrorStream::getDebugStream(const KvString& category, unsigned level) {
  return debugStream(checkDebugMode(category, level));
}

KvErrorStream& KvErrorStream::sGetDefault() { return defaultError().get(); }

KvHandle<KvErrorStream> KvErrorStream::sSetDefault(KvErrorStream& stream) { return defaultError().replace(stream); }
