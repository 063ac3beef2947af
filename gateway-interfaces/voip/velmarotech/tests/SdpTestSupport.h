// What the SDP tests share: remote offers, the resolver they reach, and a
// fixture that reports assertions instead of aborting.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/Assertion>
#include <quorvel/RWGlobalConfig>

#include "ScriptedResolver.h"
#include "Sdp.h"
#include "SipTestMessages.h"
#include "TypicalLeg.h"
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

// A remote offer's head (session c= 127.0.0.2) and the given media lines.
inline std::string remoteSdp(const std::vector<std::string>& media) {
  std::vector<std::string> lines = {"v=0", "o=peer 1 1 IN IP4 127.0.0.2", "s=-", "c=IN IP4 127.0.0.2", "t=0 0"};
  lines.insert(lines.end(), media.begin(), media.end());
  return crlf(lines);
}

class SdpTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_bAbort = Assertion::getAbortOnAssert();
    Assertion::setAbortOnAssert(false);
    GetHostByNameServer::getInstance().setResolver(m_resolver);
    // A look-up that answers must not lose to a loaded machine.
    RWGlobalConfig::getInstance()->setIntParameter(kTimeoutParameter, 20000);
  }
  void TearDown() override {
    RWGlobalConfig::getInstance()->setIntParameter(kTimeoutParameter, 250);
    m_resolver->release();
    GetHostByNameServer::getInstance().setResolver(nullptr);
    Assertion::setAbortOnAssert(m_bAbort);
  }

  static constexpr const char* kTimeoutParameter = "quorvel.sip.getHostByNameTimeoutMs";

  std::shared_ptr<ScriptedResolver> m_resolver = std::make_shared<ScriptedResolver>();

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
