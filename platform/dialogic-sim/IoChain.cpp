/*
 * Copies a linked or contiguous chain of transfer entries and hands it out piece by piece. A
 * caller alternates next() and advance(): the first only describes a piece, and the second moves
 * the position.
 */
#include "IoChain.h"

#include <algorithm>

namespace qsim::dlg::detail {
namespace {

// Bounds the walk, so a chain that links back to itself is refused.
constexpr size_t kMaxEntries = 1024;

}  // namespace

std::optional<IoChain> IoChain::copy(const DX_IOTT* first) {
  IoChain chain;
  for (const DX_IOTT* entry = first; entry != nullptr;) {
    if (chain.m_entries.size() == kMaxEntries) return std::nullopt;
    const int kind = entry->io_type & (IO_MEM | IO_UIO);
    if (kind == (IO_MEM | IO_UIO)) return std::nullopt;
    if (kind == IO_MEM && (entry->io_bufp == nullptr || entry->io_length < 0)) return std::nullopt;
    if (kind != IO_MEM && entry->io_length < -1) return std::nullopt;
    chain.m_entries.push_back(Entry{*entry});
    if ((entry->io_type & IO_EOT) != 0) break;
    // A link wins over continuation; a null link ends the chain.
    if ((entry->io_type & IO_LINK) != 0)
      entry = entry->io_nextp;
    else if ((entry->io_type & IO_CONT) != 0)
      entry = entry + 1;
    else
      break;
  }
  if (chain.m_entries.empty()) return std::nullopt;
  return chain;
}

bool IoChain::usesUserIo() const {
  return std::any_of(m_entries.begin(), m_entries.end(),
                     [](const Entry& e) { return (e.iott.io_type & (IO_MEM | IO_UIO)) == IO_UIO; });
}

std::optional<IoChain::Step> IoChain::next(size_t want) {
  while (m_index < m_entries.size()) {
    Entry& entry = m_entries[m_index];
    const DX_IOTT& iott = entry.iott;
    size_t count = want;
    // With 250 bytes in the entry, 200 done and 100 wanted, 50 remain. A length of -1 sets no
    // limit, so only advance(0) ends that entry.
    if (iott.io_length >= 0) count = std::min(count, static_cast<size_t>(iott.io_length) - entry.done);
    if (count == 0) {
      ++m_index;
      continue;
    }
    Step step{.type = static_cast<int>(iott.io_type & (IO_MEM | IO_UIO)), .handle = iott.io_fhandle, .count = count};
    if (step.type == IO_MEM) step.memory = iott.io_bufp + iott.io_offset + entry.done;
    return step;
  }
  return std::nullopt;
}

// n must not exceed the step's count, or the unsigned remainder wraps.
void IoChain::advance(size_t n) {
  if (m_index >= m_entries.size()) return;
  if (n == 0)
    ++m_index;
  else
    m_entries[m_index].done += n;
}

}  // namespace qsim::dlg::detail
