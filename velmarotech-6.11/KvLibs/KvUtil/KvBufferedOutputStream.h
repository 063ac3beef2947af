// Collects small writes in a buffer of a fixed size and passes them on in
// one write; a write larger than the whole buffer goes straight through.
#pragma once

#include "KvByteArray.h"
#include "KvOutputStream.h"

class KvBufferedOutputStream : public KvOutputStream {
public:
  KvBufferedOutputStream(KvOutputStream* target, unsigned size);
  ~KvBufferedOutputStream() override;

  using KvOutputStream::write;
  void write(int byte) override;
  void write(const void* buffer, unsigned count, unsigned offset) override;
  // Passes the buffered bytes on; the target is not flushed.
  void flush() override;

private:
  unsigned room() const { return m_Buffer->length() - m_Count; }

  KvHandle<KvByteArray> m_Buffer;
  unsigned m_Count = 0;
  KvHandle<KvOutputStream> m_Target;
};
