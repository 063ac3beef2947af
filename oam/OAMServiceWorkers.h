// The SOAP service's serving threads: whole requests, handed over by the
// service's poll loop, are parsed and executed here, a few at once, so
// that no one request, however long it takes to parse or to execute,
// holds the answers to the others. Answers come back to the loop, which
// is woken through a descriptor it polls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quorvel {

class OAMServiceWorkers {
public:
  struct Request {
    std::uint64_t connection;  // the loop's name for the client
    std::string text;          // the whole HTTP request
    std::string body;
    std::string peer;
  };
  struct Answer {
    std::uint64_t connection;
    std::string text;
  };
  using Serve = std::function<std::string(const Request&)>;

  // Starts `count` threads that call `serve`; false from started() when
  // the wake-up descriptor could not be made.
  OAMServiceWorkers(std::size_t count, Serve serve);
  // Waits for the requests being served, drops those not started yet, and
  // joins the threads.
  ~OAMServiceWorkers();
  OAMServiceWorkers(const OAMServiceWorkers&) = delete;
  OAMServiceWorkers& operator=(const OAMServiceWorkers&) = delete;

  bool started() const { return m_iWakeFd >= 0; }
  // Readable while answers wait to be taken.
  int wakeFd() const { return m_iWakeFd; }
  void submit(Request request);
  // The answers ready, in the order they were made.
  std::vector<Answer> takeAnswers();

private:
  void work();

  const Serve m_serve;
  int m_iWakeFd = -1;
  std::mutex m_mutex;
  std::condition_variable m_requestCame;
  std::deque<Request> m_requests;
  std::vector<Answer> m_answers;
  bool m_bStopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace Quorvel
