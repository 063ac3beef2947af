/*
 * Checks dumpCore with a shell script in place of gcore. The fixture narrows PATH to a folder of
 * its own, so the script is found there or no gcore is found at all. The tests then look at the
 * log messages, the resulting file with its mode, and whether anything is left in the target
 * folder.
 */
#include <quorvel/CoreDump>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/TempDir.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::readFile;
using Quorvel::Testing::TempDir;

// Runs dumpCore against a stand-in gcore on the PATH: gdb itself is tried by
// the platform layer's tests, in a process without sanitizer shadow memory.
class CoreDump : public ::testing::Test {
protected:
  // getenv gives null for an unset variable, from which a std::string must not be built. The old
  // value is saved before the constructor's body replaces it.
  CoreDump() : m_strSavedPath(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {
    // With only this folder on the PATH, scripts can use the shell's builtins by name, but other
    // programs need a full path, as in /bin/chmod below.
    setenv("PATH", m_gcoreDir.path().c_str(), 1);
  }
  ~CoreDump() override { setenv("PATH", m_strSavedPath.c_str(), 1); }

  // A gcore that runs `body` with $2 the prefix and $3 the process id.
  void installGcore(const std::string& body) {
    const std::string path = m_gcoreDir.file("gcore");
    // The temporary stream is closed at the end of the statement, so the script is complete before
    // it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }

  std::vector<std::string> namesInTarget() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_target.path())) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  std::vector<std::string> expectedLog(const std::string& file, const char* status) const {
    return {"Writing core dump to " + file, std::string("Core dump write status : ") + status};
  }

  TempDir m_gcoreDir;
  TempDir m_target;
  const std::string m_strSavedPath;
  LogCapture m_capture{"quorvel.infra.CoreDump", INFO};
};

TEST_F(CoreDump, MovesWhatGcoreWroteIntoPlaceAsAPrivateFile) {
  // A gcore that leaves its file readable by everyone.
  installGcore("[ \"$1\" = -o ] && echo \"core of $3\" > \"$2.$3\" && /bin/chmod 644 \"$2.$3\"");
  const std::string file = m_target.file("quorvel.core");
  EXPECT_TRUE(dumpCore(file.c_str()));
  EXPECT_EQ(m_capture.messages(INFO), expectedLog(file, "success"));
  EXPECT_EQ(readFile(file), "core of " + std::to_string(getpid()) + "\n");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The script left mode 0644; the file in place must be open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The name gcore wrote to, prefix and process id, must be gone after the move.
  EXPECT_EQ(namesInTarget(), std::vector<std::string>{"quorvel.core"});
}

TEST_F(CoreDump, FailsCleanly) {
  const struct {
    const char* what;
    const char* gcore;   // null: none on the PATH
    const char* name;
  } cases[] = {
      {"gcore fails", "echo partial > \"$2.$3\"; exit 1", "quorvel.core"},
      {"gcore writes nothing", "exit 0", "quorvel.core"},
      {"no gcore", nullptr, "quorvel.core"},
      {"missing folder", "echo core > \"$2.$3\"", "missing/quorvel.core"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's script, so that the case without a gcore really finds none.
    std::filesystem::remove(m_gcoreDir.file("gcore"));
    if (c.gcore != nullptr) installGcore(c.gcore);
    m_capture.clear();
    const std::string file = m_target.file(c.name);
    EXPECT_FALSE(dumpCore(file.c_str()));
    EXPECT_EQ(m_capture.messages(INFO), expectedLog(file, "failure"));
    // Nothing may remain, not even the partial output of a gcore that failed, and a missing folder
    // is not created.
    EXPECT_TRUE(namesInTarget().empty());
  }
}
