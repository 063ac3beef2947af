/*
 * Builds the block read on the single-byte read, and skip on the block read, for streams that do
 * not override them, and holds the process's default input.
 */
#include "KvInputStream.h"

#include <algorithm>

#include "KvAssertionFailure.h"
#include "KvBufferedInputStream.h"
#include "KvByteArray.h"
#include "KvDefaultSlot.h"
#include "KvErrorStream.h"
#include "KvFileInputStream.h"

namespace {
KvDefaultSlot<KvInputStream>& defaultInput() {
  // Descriptor 0 is wrapped on first use and is not owned by the file stream.
  static KvDefaultSlot<KvInputStream> slot(new KvBufferedInputStream(new KvFileInputStream(0), 0));
  return slot;
}
}  // namespace

unsigned KvInputStream::read(void* buffer, unsigned count, unsigned offset) {
  auto* bytes = static_cast<unsigned char*>(buffer) + offset;
  unsigned stored = 0;
  try {
    for (; stored < count; ++stored) {
      const int byte = read();
      if (byte == -1) return stored == 0 ? END : stored;
      bytes[stored] = static_cast<unsigned char>(byte);
    }
  } catch (KvHandle<KvException>& exception) {
    KvOutputStream& debug = KvErrorStream::sGetDefault().getDebugStream(KvException::sDebugToken, 0);
    debug << "catch exception in KvInputStream::read(): " << exception->getExceptionMessage() << '\n';
    debug.flush();
    // Bytes already stored are not lost: a failure after 4 of 10 returns 4, and only one before
    // the first byte is passed on.
    if (stored == 0) throw;
  }
  return stored;
}

unsigned KvInputStream::skip(unsigned count) {
  unsigned char scratch[64];
  unsigned skipped = 0;
  while (skipped < count) {
    const unsigned got = read(scratch, std::min(count - skipped, static_cast<unsigned>(sizeof scratch)), 0);
    if (got == END) break;
    skipped += got;
  }
  return skipped;
}

void KvInputStream::reset() { KV_ASSERTION_FAILURE("KvInputStream::reset()"); }

unsigned KvInputStream::read(KvHandle<KvByteArray> array, unsigned offset, unsigned count) {
  if (offset >= array->length()) return 0;
  // A count of 0 means all that is left: with 10 bytes and offset 4, counts 0 and 9 both become 6.
  // The check above keeps the subtraction from wrapping.
  if (count == 0 || count > array->length() - offset) count = array->length() - offset;
  return read(array->getBytes(), count, offset);
}

KvInputStream& KvInputStream::sGetDefault() { return defaultInput().get(); }

KvHandle<KvInputStream> KvInputStream::sSetDefault(KvInputStream& stream) { return defaultInput().replace(stream); }
