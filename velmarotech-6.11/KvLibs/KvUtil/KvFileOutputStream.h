// Writes a file descriptor, all bytes of every write.
#pragma once

#include "KvOutputStream.h"

class KvFileOutputStream : public KvOutputStream {
public:
  // An open descriptor, not owned.
  explicit KvFileOutputStream(int descriptor) : m_Descriptor(descriptor), m_bOwned(false) {}
  // Opens (creating, not truncating) the file for reading and writing, owned.
  explicit KvFileOutputStream(const char* path);
  ~KvFileOutputStream() override;

  // Opens the file again truncated to 0 and writes there from then on.
  void empty(const char* path);

  using KvOutputStream::write;
  void write(const void* buffer, unsigned count, unsigned offset) override;
  void write(int byte) override;

private:
  void open(const char* path, int flags);

  int m_Descriptor = -1;
  bool m_bOwned = true;
};
