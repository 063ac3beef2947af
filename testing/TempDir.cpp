#include "quorvel-testing/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  setenv(m_strVariable.c_str(), m_strPath.c_str(), 1);
}

TempDir::~TempDir() {
  if (!m_bOwned) return;
  unsetenv(m_strVariable.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(m_strPath, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace Quorvel::Testing
