// What the set-up tests share: configurations read from properties files,
// a child process per started stack (its shutdown is one-way for a
// process), the thread count of the process, a new-call interface that
// refuses every call, and sipp runs against the stack.
#pragma once

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <quorvel-testing/ChildProcess.h>
#include <quorvel-testing/LoopbackPort.h>
#include <quorvel-testing/TempDir.h>
#include <quorvel/ParameterInfoDB>
#include <quorvel/ParameterTrie>
#include <quorvel/TSHandle>

#include "KvSipLlTestSupport.h"
#include "KvSipNewCallinterface.h"
#include "SipStack.h"

namespace SipStackTest {

// The configuration of a properties file written with the text; with the
// catalogue's defaults for what it leaves out, as the gateway reads it.
inline Quorvel::TSHandle<Quorvel::ROConfiguration> configFromFile(const Quorvel::Testing::TempDir& dir,
                                                                  const std::string& properties,
                                                                  bool withDefaults = true) {
  const std::string path = dir.file("sip.properties");
  std::ofstream(path) << properties;
  std::ifstream file(path);
  auto* config = new Quorvel::ParameterTrie;
  config->read(file, Quorvel::ParameterInfoDB::getInstance(), '\n');
  if (withDefaults) Quorvel::ParameterInfoDB::getInstance().addDefaultsToConfig(*config);
  return Quorvel::TSHandle<Quorvel::ROConfiguration>(config);
}

// Runs the body in a child process of the test; the child's failures fail
// the test, with what the child printed. The stack's threads end before the
// child exits, as the SIP plug-in ends them before the process does: they
// may still be sending while the process's statics go.
inline void inStackChild(const std::function<void()>& body) {
  const Quorvel::Testing::ChildResult result = Quorvel::Testing::runInChild([&] {
    body();
    Quorvel::SipStack::instance()->stop();
    Quorvel::SipStack::instance()->waitUntilDone();
    std::fflush(nullptr);
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
}

// The threads of this process, as the kernel lists them.
inline std::size_t processThreadCount() {
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
  }
  return count;
}

// Refuses every call and counts the INVITEs it was asked about.
class RefusingNewCalls : public KvSipNewCallinterface {
public:
  KvHandle<KvSipIncomingCall> newCall(KvHandle<KvSipInviteMessage>) override {
    ++m_Asked;
    return {};
  }
  int asked() const { return m_Asked.load(); }

private:
  std::atomic<int> m_Asked{0};
};

// One sipp client run of a scenario of this folder against the stack's UDP
// port; sipp's exit code is 0 when the scenario went as written.
inline Quorvel::Testing::ChildResult runSippClient(const std::string& scenario, unsigned stackPort) {
  return Quorvel::Testing::SippRun{.scenario = std::string(KVSIP_LL_SIPP_SCENARIOS) + "/" + scenario,
                                   .port = Quorvel::Testing::freeLoopbackPort(),
                                   .target = "127.0.0.1:" + std::to_string(stackPort),
                                   .timeoutSec = 40}
      .run();
}

}  // namespace SipStackTest
