// The record of every call into a simulation: one entry per call, with its
// function, structured fields, simulation time and thread, and one
// canonical text line ("<time> <thread> <function> key=value ..."). The
// journal keeps the latest entries (10000 by default); subscribers hear of
// each new entry on the recording thread, with no journal lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qsim {

class Clock;

using Fields = std::vector<std::pair<std::string, std::string>>;

struct JournalEntry {
  uint64_t sequence = 0;   // 1 for the first entry of the journal
  int64_t time = 0;        // simulation milliseconds
  std::string thread;
  std::string function;
  Fields fields;

  std::string line() const;
  // The value of a field; empty when it has none.
  std::string field(const std::string& key) const;
};

class Journal {
public:
  using Predicate = std::function<bool(const JournalEntry&)>;
  using Subscriber = std::function<void(const JournalEntry&)>;

  explicit Journal(const Clock& clock, size_t capacity = 10000);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  JournalEntry record(const std::string& function, Fields fields);

  // The latest n entries, oldest first; only those of that function when
  // one is given.
  std::vector<JournalEntry> latest(size_t n, const std::string& function = {}) const;
  // The first entry after sequence `after` that satisfies the predicate,
  // waiting for new ones up to the bound. The predicate runs with no
  // journal lock held.
  std::optional<JournalEntry> waitFor(const Predicate& predicate, std::chrono::milliseconds bound,
                                      uint64_t after = 0) const;
  uint64_t lastSequence() const;

  uint64_t subscribe(Subscriber subscriber);
  // A call already under way on another thread may still end after it.
  void unsubscribe(uint64_t id);

private:
  const Clock& m_clock;
  const size_t m_capacity;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_recorded;
  std::deque<JournalEntry> m_entries;
  uint64_t m_sequence = 0;
  uint64_t m_nextSubscriber = 1;
  std::map<uint64_t, std::shared_ptr<const Subscriber>> m_subscribers;
};

// The name of the calling thread, as the journal writes it.
std::string currentThreadName();

}  // namespace qsim
