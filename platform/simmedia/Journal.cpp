/*
 * Records calls as entries with a time, a thread name and a rising sequence number, and keeps the
 * newest m_capacity of them. Recording an entry also wakes the threads in waitFor and calls the
 * subscribers. The mutex guards the entries and the subscriber list, but subscribers and
 * predicates run with it released, so they may call back into the journal.
 */
#include "simmedia/Journal.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "simmedia/Clock.h"

namespace qsim {
namespace {

// Values with a space, a quote or nothing in them are quoted, so a line
// always splits back into its fields.
std::string quoteValue(const std::string& value) {
  // An equals sign or a backslash forces quotes too: a"b is written as "a\"b".
  if (!value.empty() && value.find_first_of(" \"\\=") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string currentThreadName() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
    return "tid-" + std::to_string(syscall(SYS_gettid));
  // One word, so that a line splits back into its fields.
  std::string word(name);
  // Changed characters cannot be recovered, so "rx main" and "rx_main" look alike in the journal.
  for (char& c : word)
    if (c == ' ' || c == '=' || c == '"') c = '_';
  return word;
}

std::string JournalEntry::line() const {
  std::string out = std::to_string(time) + " " + thread + " " + function;
  for (const auto& [key, value] : fields) out += " " + key + "=" + quoteValue(value);
  return out;
}

std::string JournalEntry::field(const std::string& key) const {
  for (const auto& [k, v] : fields)
    if (k == key) return v;
  return {};
}

Journal::Journal(const Clock& clock, size_t capacity) : m_clock(clock), m_capacity(capacity) {}

JournalEntry Journal::record(const std::string& function, Fields fields) {
  JournalEntry entry;
  entry.time = m_clock.now();
  entry.thread = currentThreadName();
  entry.function = function;
  entry.fields = std::move(fields);
  std::vector<std::shared_ptr<const Subscriber>> subscribers;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The number is given under the same lock as the push, so m_entries stays sorted by sequence
    // and a waiter that sees the new m_sequence can also find the entry.
    entry.sequence = ++m_sequence;
    m_entries.push_back(entry);
    if (m_entries.size() > m_capacity) m_entries.pop_front();
    // Sharing ownership keeps a subscriber alive while it is called below, even if it is
    // unsubscribed meanwhile. It can therefore still get an entry just after unsubscribe returns.
    for (const auto& [id, s] : m_subscribers) subscribers.push_back(s);
  }
  m_recorded.notify_all();
  for (const auto& s : subscribers) (*s)(entry);
  return entry;
}

// Walks back from the newest entry until n matches are found, then reverses them so the oldest
// comes first. An empty function matches every entry.
std::vector<JournalEntry> Journal::latest(size_t n, const std::string& function) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::vector<JournalEntry> out;
  for (auto it = m_entries.rbegin(); it != m_entries.rend() && out.size() < n; ++it)
    if (function.empty() || it->function == function) out.push_back(*it);
  return {out.rbegin(), out.rend()};
}

// Taking lastSequence before starting an action and passing it as after means that an entry
// recorded before the wait begins is still considered.
std::optional<JournalEntry> Journal::waitFor(const Predicate& predicate, std::chrono::milliseconds bound,
                                             uint64_t after) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  uint64_t seen = after;
  for (;;) {
    std::vector<JournalEntry> fresh;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // The deadline is fixed once, so entries that do not match never extend the wait.
      if (!m_recorded.wait_until(lock, deadline, [&] { return m_sequence > seen; })) return std::nullopt;
      for (const auto& e : m_entries)
        if (e.sequence > seen) fresh.push_back(e);
      seen = m_sequence;
    }
    for (const auto& e : fresh)
      if (predicate(e)) return e;
  }
}

uint64_t Journal::lastSequence() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_sequence;
}

uint64_t Journal::subscribe(Subscriber subscriber) {
  std::lock_guard<std::mutex> guard(m_mutex);
  const uint64_t id = m_nextSubscriber++;
  m_subscribers.emplace(id, std::make_shared<const Subscriber>(std::move(subscriber)));
  return id;
}

void Journal::unsubscribe(uint64_t id) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_subscribers.erase(id);
}

}  // namespace qsim
