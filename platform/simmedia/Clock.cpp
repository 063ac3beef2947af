/*
 * Runs scheduled actions and periodic tick handlers against either real time or a time that moves
 * only when told to. In real mode an engine thread sleeps until the next deadline; in manual mode
 * the caller of advance steps through the same deadlines on its own thread. Both paths share
 * runActionsDue and runTick, which release the mutex around each callback, so callbacks may
 * schedule, cancel or remove. The tick count fixes the time of the next tick, at (m_ticks + 1) *
 * kTickMs.
 */
#include "simmedia/Clock.h"

#include <algorithm>
#include <limits>
#include <pthread.h>
#include <stdexcept>

#include "EnvironmentChoice.h"
#include "simmedia/Log.h"

namespace qsim {
namespace {

// A real clock more than this behind its deadlines drops the missed ticks
// instead of running them back to back.
constexpr int64_t kCatchUpLimitMs = 1000;

}  // namespace

Clock::Clock(Mode mode) : m_mode(mode), m_start(std::chrono::steady_clock::now()) {
  if (m_mode == Mode::Real) {
    m_engine = std::thread([this] {
      pthread_setname_np(pthread_self(), "qsim-engine");
      engine();
    });
  }
}

Clock::~Clock() {
  if (m_engine.joinable()) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // Set under the mutex, so the engine cannot test m_stop and then miss the notification
      // before it starts waiting. Actions not yet due are discarded.
      m_stop = true;
    }
    m_changed.notify_all();
    m_engine.join();
  }
}

Clock::Mode Clock::modeFromEnvironment() {
  return detail::environmentChoice("QUORVEL_SIM_CLOCK", "real", "manual") ? Mode::Manual : Mode::Real;
}

int64_t Clock::realElapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
}

int64_t Clock::now() const {
  // Reads the real clock directly, so a late tick handler can see a later time here than the one
  // it was passed.
  if (m_mode == Mode::Real) return realElapsed();
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_now;
}

uint64_t Clock::ticks() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_ticks;
}

uint64_t Clock::droppedTicks() const {
  // Dropped ticks are included in ticks() too, because that count positions the next tick.
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_dropped;
}

Clock::Id Clock::schedule(int64_t delayMs, Action action) {
  Id id;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    id = m_nextId++;
    const int64_t base = m_mode == Mode::Manual ? m_now : realElapsed();
    const int64_t due = base + std::max<int64_t>(delayMs, 0);
    // The key orders by due time and then by id, so actions due together run in the order they
    // were scheduled.
    m_actions.emplace(std::make_pair(due, id), std::move(action));
    m_dueById.emplace(id, due);
  }
  // The new action may be due before the deadline the engine is sleeping towards.
  m_changed.notify_all();
  return id;
}

bool Clock::cancel(Id id) {
  std::lock_guard<std::mutex> guard(m_mutex);
  const auto it = m_dueById.find(id);
  if (it == m_dueById.end()) return false;
  m_actions.erase(std::make_pair(it->second, id));
  m_dueById.erase(it);
  return true;
}

Clock::Id Clock::addTickHandler(Phase phase, TickHandler handler) {
  std::lock_guard<std::mutex> guard(m_mutex);
  const Id id = m_nextId++;
  m_handlers.push_back({phase, id, std::move(handler)});
  return id;
}

void Clock::removeTickHandler(Id id) {
  std::unique_lock<std::mutex> lock(m_mutex);
  std::erase_if(m_handlers, [id](const Handler& h) { return h.id == id; });
  // Waits out a tick in progress, so the handler is not running once this returns. On the tick's
  // own thread that wait would never end, so it is skipped there.
  if (m_inTick && m_tickThread != std::this_thread::get_id()) {
    const uint64_t tick = m_ticks;
    m_changed.wait(lock, [&] { return !m_inTick || m_ticks != tick; });
  }
}

bool Clock::runActionsDue(std::unique_lock<std::mutex>& lock, int64_t time) {
  bool ran = false;
  while (!m_actions.empty() && m_actions.begin()->first.first <= time) {
    // Taken out of both maps before it runs, so cancel returns false for an action that has
    // already started.
    auto node = m_actions.extract(m_actions.begin());
    m_dueById.erase(node.key().second);
    lock.unlock();
    node.mapped()();
    lock.lock();
    ran = true;
  }
  return ran;
}

void Clock::runTick(std::unique_lock<std::mutex>& lock, int64_t time) {
  ++m_ticks;
  // Works on a copy because m_handlers can change while the mutex is released. A handler added
  // during this tick first runs in the next one.
  std::vector<Handler> handlers = m_handlers;
  std::stable_sort(handlers.begin(), handlers.end(),
                   [](const Handler& a, const Handler& b) { return a.phase < b.phase; });
  m_inTick = true;
  m_tickThread = std::this_thread::get_id();
  for (const auto& h : handlers) {
    // A handler removed by an earlier one of this tick does not run.
    if (std::none_of(m_handlers.begin(), m_handlers.end(), [&](const Handler& x) { return x.id == h.id; }))
      continue;
    lock.unlock();
    h.handler(time);
    lock.lock();
  }
  m_inTick = false;
  m_changed.notify_all();
}

void Clock::advance(int64_t ms) {
  if (m_mode != Mode::Manual) throw std::logic_error("advance needs a manual clock");
  std::unique_lock<std::mutex> lock(m_mutex);
  // Only one advance runs at a time. An action or handler must not call advance on the clock that
  // is running it, as it would wait for itself.
  m_changed.wait(lock, [this] { return !m_advancing; });
  m_advancing = true;
  const int64_t target = m_now + std::max<int64_t>(ms, 0);
  for (;;) {
    const int64_t nextTick = static_cast<int64_t>(m_ticks + 1) * kTickMs;
    const int64_t nextAction = m_actions.empty() ? std::numeric_limits<int64_t>::max() : m_actions.begin()->first.first;
    const int64_t next = std::min(nextTick, nextAction);
    if (next > target) break;
    m_now = std::max(m_now, next);
    // When both fall on the same millisecond, the actions run before the tick.
    if (nextAction <= nextTick) {
      runActionsDue(lock, m_now);
    } else {
      runTick(lock, m_now);
    }
  }
  m_now = target;
  runActionsDue(lock, m_now);
  m_advancing = false;
  m_changed.notify_all();
}

void Clock::runDue() {
  if (m_mode != Mode::Manual) throw std::logic_error("runDue needs a manual clock");
  std::unique_lock<std::mutex> lock(m_mutex);
  runActionsDue(lock, m_now);
}

void Clock::engine() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    const int64_t nextTick = static_cast<int64_t>(m_ticks + 1) * kTickMs;
    const int64_t nextAction = m_actions.empty() ? std::numeric_limits<int64_t>::max() : m_actions.begin()->first.first;
    const int64_t next = std::min(nextTick, nextAction);
    const int64_t elapsed = realElapsed();
    if (next > elapsed) {
      // Any wake-up, whether by time, a new action or stop, goes back to the top, where the
      // deadlines are worked out afresh.
      m_changed.wait_until(lock, m_start + std::chrono::milliseconds(next));
      continue;
    }
    if (nextAction <= nextTick) {
      m_now = nextAction;
      runActionsDue(lock, nextAction);
    } else if (elapsed - nextTick > kCatchUpLimitMs) {
      // Whole missed periods are skipped, which leaves the next tick less than one kTickMs late.
      // Being exactly 1000 ms late still runs the ticks back to back. Overdue actions are not
      // dropped.
      const uint64_t missed = static_cast<uint64_t>((elapsed - nextTick) / kTickMs);
      m_ticks += missed;
      m_dropped += missed;
      lock.unlock();
      log(LogLevel::Warn, "simulation clock " + std::to_string(elapsed - nextTick) + " ms late: " +
                              std::to_string(missed) + " ticks dropped");
      lock.lock();
    } else {
      m_now = nextTick;
      runTick(lock, nextTick);
    }
  }
}

}  // namespace qsim
