/*
 * Gives the blocking system name lookup a time limit by running it on worker threads.
 * getHostByName queues a Job and waits on it until a deadline; serve takes jobs in order, resolves
 * them without the lock and wakes the waiter. m_Mutex guards the queue, the idle count, the
 * generation and the results in a job. stop raises the generation, which tells the workers to
 * leave, and joins them.
 */
#include "net/GetHostByNameServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

namespace Quorvel {

// Held by shared_ptr from both the caller and the worker, so it outlives a caller that has timed
// out while the lookup is still running.
struct GetHostByNameServer::Job {
  std::string name;
  std::shared_ptr<HostResolver> resolver;
  bool done = false;
  Hostent::GetHostByNameStatus status = Hostent::GHBN_FAILURE;
  std::vector<uint32_t> addresses;
  std::condition_variable finished;
};

Hostent::GetHostByNameStatus HostResolver::resolve(const std::string& name, std::vector<uint32_t>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type is named so that getaddrinfo does not list an address once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  switch (::getaddrinfo(name.c_str(), nullptr, &hints, &found)) {
    case 0: break;
    case EAI_NONAME: return Hostent::GHBN_HOST_NOT_FOUND;
    case EAI_AGAIN: return Hostent::GHBN_TRY_AGAIN;
    case EAI_FAIL: return Hostent::GHBN_NO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return Hostent::GHBN_NO_DATA;
    default: return Hostent::GHBN_FAILURE;
  }
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
    addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return addresses.empty() ? Hostent::GHBN_NO_DATA : Hostent::GHBN_SUCCESS;
}

GetHostByNameServer& GetHostByNameServer::getInstance() {
  static GetHostByNameServer server;
  return server;
}

GetHostByNameServer::~GetHostByNameServer() { stop(); }

void GetHostByNameServer::setResolver(std::shared_ptr<HostResolver> resolver) {
  std::lock_guard<std::mutex> guard(m_Mutex);
  m_Resolver = std::move(resolver);
}

bool GetHostByNameServer::getHostByName(const char* name, Hostent& result, Hostent::GetHostByNameStatus& status,
                                        long timeoutSec, long timeoutUsec) {
  auto job = std::make_shared<Job>();
  job->name = name != nullptr ? name : "";
  // Taken before the lock, so time spent waiting for the mutex or in the queue counts against the
  // limit.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec) + std::chrono::microseconds(timeoutUsec);
  std::unique_lock<std::mutex> lock(m_Mutex);
  // The job keeps the resolver of this moment; a later setResolver affects new jobs only.
  job->resolver = m_Resolver ? m_Resolver : std::make_shared<HostResolver>();
  m_Jobs.push_back(job);
  // A new worker needs no notify, since serve checks the queue before it sleeps. At MAX_WORKERS
  // the job waits for a worker to come free.
  if (m_IdleWorkers == 0 && m_Workers.size() < MAX_WORKERS) {
    m_Workers.emplace_back(&GetHostByNameServer::serve, this, m_Generation);
  } else {
    m_JobReady.notify_one();
  }
  if (!job->finished.wait_until(lock, deadline, [&job] { return job->done; })) {
    // A job nobody took yet is withdrawn; a running one ends unheard.
    std::erase(m_Jobs, job);
    status = Hostent::GHBN_TIMED_OUT;
    return false;
  }
  status = job->status;
  if (status != Hostent::GHBN_SUCCESS) return false;
  // The addresses can be moved out because the worker does not touch a job again once it is done.
  result.set(job->name, std::move(job->addresses));
  return true;
}

void GetHostByNameServer::serve(unsigned generation) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  for (;;) {
    ++m_IdleWorkers;
    m_JobReady.wait(lock, [&] { return generation != m_Generation || !m_Jobs.empty(); });
    --m_IdleWorkers;
    if (generation != m_Generation) return;
    std::shared_ptr<Job> job = m_Jobs.front();
    m_Jobs.pop_front();
    // A lookup can block for long; other callers must be able to queue jobs or time out meanwhile.
    lock.unlock();
    std::vector<uint32_t> addresses;
    const Hostent::GetHostByNameStatus status = job->resolver->resolve(job->name, addresses);
    lock.lock();
    job->status = status;
    job->addresses = std::move(addresses);
    job->done = true;
    job->finished.notify_all();
  }
}

void GetHostByNameServer::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> guard(m_Mutex);
    ++m_Generation;
    workers.swap(m_Workers);
  }
  m_JobReady.notify_all();
  // Joined outside the lock, which the workers need in order to leave. A worker inside a lookup
  // finishes it first, so this can take as long as that lookup.
  for (std::thread& worker : workers) worker.join();
}

}  // namespace Quorvel
