// The stack's byte input. read() gives a byte as 0 to 255, or -1 at the end;
// buffer reads give the count read, or -1 (all bits set) at the end.
#pragma once

#include "KvHandle.h"
#include "KvObservable.h"

class KvByteArray;

class KvInputStream : public KvObservable {
public:
  static constexpr unsigned END = static_cast<unsigned>(-1);

  virtual unsigned read(void* buffer, unsigned count, unsigned offset);
  virtual int read() = 0;
  virtual unsigned skip(unsigned count);
  virtual unsigned available() { return 0; }
  virtual bool markSupported() { return false; }
  virtual void mark(unsigned) {}
  // Without mark support: KvAssertionFailure "KvInputStream::reset()".
  virtual void reset();
  // count 0, or running past the end: up to the end of the array.
  unsigned read(KvHandle<KvByteArray> array, unsigned offset, unsigned count);
  // The unread bytes, when the stream holds them in memory, so that a parser
  // scans them in place and then skips what it took; false otherwise.
  virtual bool peekBuffer(const unsigned char*& data, unsigned& length) {
    data = nullptr;
    length = 0;
    return false;
  }

  // The process's standard input, buffered; made on first use.
  static KvInputStream& sGetDefault();
  static KvHandle<KvInputStream> sSetDefault(KvInputStream& stream);
};
