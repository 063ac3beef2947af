// What the SDP tests share: the configuration and endpoint capacity of a
// typical leg, remote offers, the resolver they reach, and a fixture that
// reports assertions instead of aborting.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <net/GetHostByNameServer.h>
#include <quorvel/Assertion>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/TrieConfiguration>

#include "Sdp.h"
#include "SipTestMessages.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::Testing {

// The clock of the tests' origin lines.
constexpr std::uint32_t kClockT = 1234567890;
inline std::uint32_t fixedClock() { return kClockT; }

inline std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// "pcmu G729 pcma", 20 ms.
inline std::unique_ptr<TrieConfiguration> legConfig(const char* encodings = "pcmu G729 pcma",
                                                    const ParameterValue& packetSize = ParameterValue(20)) {
  auto config = std::make_unique<TrieConfiguration>();
  if (encodings != nullptr) config->setStringParameter("quorvel.rtp.encodingList", encodings);
  config->setParameter("quorvel.media.rtp.packetSizeMs", packetSize);
  return config;
}

// 127.0.0.1:4000, payload types 8 0, sizes 20 30, telephone-event 101.
inline MediaEndpointCapacity endpointCapacity() {
  MediaEndpointCapacity capacity;
  capacity["IPv4 Address"] = {ParameterValue("127.0.0.1")};
  capacity["UDP Port"] = {ParameterValue(4000)};
  capacity["Payload type"] = {ParameterValue(8), ParameterValue(0)};
  capacity["Payload size"] = {ParameterValue(20), ParameterValue(30)};
  capacity["Rfc 2833 support"] = {ParameterValue(true)};
  capacity["Rfc 2833 payload type"] = {ParameterValue(101)};
  return capacity;
}

// A remote offer's head (session c= 127.0.0.2) and the given media lines.
inline std::string remoteSdp(const std::vector<std::string>& media) {
  std::vector<std::string> lines = {"v=0", "o=peer 1 1 IN IP4 127.0.0.2", "s=-", "c=IN IP4 127.0.0.2", "t=0 0"};
  lines.insert(lines.end(), media.begin(), media.end());
  return crlf(lines);
}

// Knows gw.example.com (10.1.2.3); when held, answers only once released.
class TestResolver : public HostResolver {
public:
  Hostent::GetHostByNameStatus resolve(const std::string& name, std::vector<uint32_t>& addresses) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bHeld) m_released.wait_for(lock, std::chrono::seconds(5), [this] { return !m_bHeld; });
    m_events.push_back("answered " + name);
    if (name != "gw.example.com") return Hostent::GHBN_HOST_NOT_FOUND;
    addresses.push_back(inet_addr("10.1.2.3"));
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

class SdpTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_bAbort = Assertion::getAbortOnAssert();
    Assertion::setAbortOnAssert(false);
    GetHostByNameServer::getInstance().setResolver(m_resolver);
  }
  void TearDown() override {
    m_resolver->release();
    GetHostByNameServer::getInstance().setResolver(nullptr);
    Assertion::setAbortOnAssert(m_bAbort);
  }

  std::shared_ptr<TestResolver> m_resolver = std::make_shared<TestResolver>();

private:
  bool m_bAbort = false;
};

inline std::string written(const OutputStreamable& object) {
  std::ostringstream text;
  object.write(text);
  return text.str();
}

// Whether a message at that level holds the text.
inline bool anyMessageHas(const LogCapture& log, LogLevel level, const std::string& text) {
  for (const std::string& message : log.messages(level)) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace Quorvel::Testing
