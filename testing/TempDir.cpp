#include "quorvel-testing/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "quorvel-testing/ChildProcess.h"

namespace Quorvel::Testing {
namespace {

// "QUORVEL_TEST_DIR_<n>" for the n-th folder of the running test.
std::string nextVariable() {
  static std::string s_strTest;
  static int s_iCount = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "";
  if (test != s_strTest) {
    s_strTest = test;
    s_iCount = 0;
  }
  return "QUORVEL_TEST_DIR_" + std::to_string(s_iCount++);
}

// The folders this process owns, by variable. They reach a child through
// the environment it is started with, never through this process's own:
// setenv while another thread reads the environment (libcurl looks up its
// proxy variables on every transfer) crashes the reader.
std::mutex s_liveMutex;
std::map<std::string, std::string> s_live;

}  // namespace

TempDir::TempDir() : m_strVariable(nextVariable()) {
  const char* shared = std::getenv(m_strVariable.c_str());
  if (shared != nullptr && inChildProcess()) {
    m_strPath = shared;
    m_bOwned = false;
    return;
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quorvel-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  m_strPath = pattern;
  const std::lock_guard<std::mutex> lock(s_liveMutex);
  s_live[m_strVariable] = m_strPath;
}

TempDir::~TempDir() {
  if (!m_bOwned) return;
  {
    const std::lock_guard<std::mutex> lock(s_liveMutex);
    s_live.erase(m_strVariable);
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_strPath, ignored);
}

std::map<std::string, std::string> TempDir::liveFolders() {
  const std::lock_guard<std::mutex> lock(s_liveMutex);
  return s_live;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace Quorvel::Testing
