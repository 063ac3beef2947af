// Host-name look-ups that give up at a time-out. The system's resolver may
// block far longer, so each look-up runs on one of a few worker threads and
// the caller waits for it no longer than it asked; a late answer is dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/Hostent.h"

namespace Quorvel {

// Where the answers come from; the default asks the system (getaddrinfo).
class HostResolver {
public:
  virtual ~HostResolver() = default;
  // May block; fills addresses (network byte order) on SUCCESS.
  virtual Hostent::GetHostByNameStatus resolve(const std::string& name, std::vector<uint32_t>& addresses);
};

class GetHostByNameServer {
public:
  static constexpr unsigned MAX_WORKERS = 4;

  static GetHostByNameServer& getInstance();

  // Fills the Hostent and returns true on success; otherwise status tells
  // why (TIMED_OUT when no answer came within the time-out).
  bool getHostByName(const char* name, Hostent& result, Hostent::GetHostByNameStatus& status, long timeoutSec,
                     long timeoutUsec);

  // Replaces the resolver; null restores the system's. Look-ups already
  // running finish on the one they started with.
  void setResolver(std::shared_ptr<HostResolver> resolver);

  // Ends the workers once their current look-up is done; later look-ups
  // start new ones.
  void stop();

  ~GetHostByNameServer();

private:
  struct Job;

  GetHostByNameServer() = default;
  void serve(unsigned generation);

  std::mutex m_Mutex;
  std::condition_variable m_JobReady;
  std::deque<std::shared_ptr<Job>> m_Jobs;
  std::vector<std::thread> m_Workers;
  unsigned m_IdleWorkers = 0;
  // Bumped by stop: workers of an older generation end.
  unsigned m_Generation = 0;
  std::shared_ptr<HostResolver> m_Resolver;
};

}  // namespace Quorvel
