// Reads a file descriptor. Mark and reset work where the descriptor can
// seek. Every stream's descriptor is registered in a process-wide set, so
// that sShutdown can close them all and wake their readers.
#pragma once

#include <sys/types.h>

#include "KvInputStream.h"

class KvFileInputStream : public KvInputStream {
public:
  // An open descriptor, not owned.
  explicit KvFileInputStream(int descriptor);
  // Opens the file read-only and owns the descriptor.
  explicit KvFileInputStream(const char* path);
  ~KvFileInputStream() override;

  using KvInputStream::read;
  int read() override;
  unsigned read(void* buffer, unsigned count, unsigned offset) override;
  unsigned skip(unsigned count) override;
  bool markSupported() override { return m_bSeekable; }
  void mark(unsigned readLimit) override;
  void reset() override;
  // A descriptor that cannot seek throws: waiting on one is not there yet.
  bool block() override;

  int getDescriptor() const { return m_Descriptor; }

  // Closes every registered descriptor.
  static void sShutdown();

private:
  void registerDescriptor();

  int m_Descriptor;
  off_t m_MarkOffset = 0;
  bool m_bMarked = false;
  bool m_bSeekable = false;
  bool m_bOwned;
};
