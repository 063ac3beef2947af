// A resolver for the tests: knows gw.example.com (10.1.2.3 then 10.9.9.9)
// and no other name, records each answer, and when held answers only once
// released (or after 5 s), so a test can see a caller give up first.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "net/GetHostByNameServer.h"

namespace Quorvel::Testing {

class ScriptedResolver : public HostResolver {
public:
  Hostent::GetHostByNameStatus resolve(const std::string& name, std::vector<uint32_t>& addresses) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bHeld) m_released.wait_for(lock, std::chrono::seconds(5), [this] { return !m_bHeld; });
    m_events.push_back("answered " + name);
    if (name != "gw.example.com") return Hostent::GHBN_HOST_NOT_FOUND;
    addresses = {inet_addr("10.1.2.3"), inet_addr("10.9.9.9")};
    return Hostent::GHBN_SUCCESS;
  }
  void hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHeld = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bHeld = false;
    }
    m_released.notify_all();
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_bHeld = false;
  std::vector<std::string> m_events;
};

}  // namespace Quorvel::Testing
