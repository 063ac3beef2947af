/*
 * Passes requests to a fixed set of threads and their answers back, through two queues under one
 * mutex. submit() queues a request and wakes a thread, work() serves it with the mutex released,
 * and takeAnswers() empties the answer queue.
 */
#include "OAMServiceWorkers.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace Quorvel {

OAMServiceWorkers::OAMServiceWorkers(std::size_t count, Serve serve)
    : m_serve(std::move(serve)), m_iWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (m_iWakeFd < 0) return;
  for (std::size_t i = 0; i < count; ++i) m_threads.emplace_back([this] { work(); });
}

OAMServiceWorkers::~OAMServiceWorkers() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
  }
  m_requestCame.notify_all();
  for (std::thread& thread : m_threads) thread.join();
  if (m_iWakeFd >= 0) ::close(m_iWakeFd);
}

void OAMServiceWorkers::submit(Request request) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(request));
  }
  m_requestCame.notify_one();
}

std::vector<OAMServiceWorkers::Answer> OAMServiceWorkers::takeAnswers() {
  std::uint64_t count = 0;
  // Resets the wake-up counter before taking the answers. In the reverse order, an answer added
  // between the two steps would have its wake-up erased and could wait unnoticed; this way the
  // worst case is a wake-up that finds nothing.
  [[maybe_unused]] const ssize_t read = ::read(m_iWakeFd, &count, sizeof count);
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::exchange(m_answers, {});
}

void OAMServiceWorkers::work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_requestCame.wait(lock, [this] { return m_bStopping || !m_requests.empty(); });
    if (m_bStopping) return;
    const Request request = std::move(m_requests.front());
    m_requests.pop_front();
    lock.unlock();
    Answer answer{request.connection, m_serve(request)};
    lock.lock();
    m_answers.push_back(std::move(answer));
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_iWakeFd, &one, sizeof one);
  }
}

}  // namespace Quorvel
