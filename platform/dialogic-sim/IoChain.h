#pragma once
// A transfer chain as the voice functions keep it: the entries are copied at
// the start, the caller's memory (IO_MEM) is read or written when due.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dlgsim/dx.h"

namespace qsim::dlg::detail {

class IoChain {
public:
  struct Step {
    int type = 0;           // IO_UIO, IO_MEM or IO_DEV
    intptr_t handle = 0;
    char* memory = nullptr; // IO_MEM: where the step's bytes are
    size_t count = 0;
  };

  // Nothing for an empty, looping or malformed chain (memory without a
  // buffer or a length, an unknown type).
  static std::optional<IoChain> copy(const DX_IOTT* first);
  bool usesUserIo() const;

  // The next piece of at most `want` bytes; nothing when the chain is over.
  std::optional<Step> next(size_t want);
  // The step moved n bytes; 0 ends its entry.
  void advance(size_t n);

private:
  struct Entry {
    DX_IOTT iott;
    size_t done = 0;
  };
  std::vector<Entry> m_entries;
  size_t m_index = 0;
};

}  // namespace qsim::dlg::detail
