#include <service/Systemctl.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "quorvel-testing/TempDir.h"

namespace Quorvel::Service {
namespace {

using Testing::TempDir;

// PATH holds only the folder for the test's life.
class PathOverride {
public:
  explicit PathOverride(const std::string& path) : m_strSaved(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", m_strSaved.c_str(), 1); }

private:
  std::string m_strSaved;
};

TEST(Systemctl, RunsTheOneOnPathWithTheArgumentsAsTheyAre) {
  TempDir bin;
  {
    std::ofstream script(bin.file("systemctl"));
    script << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\necho oops >&2\nexit 3\n";
  }
  ::chmod(bin.file("systemctl").c_str(), 0755);
  // The script's folder comes first, so it wins over a real systemctl in the system folders.
  PathOverride path(bin.path() + ":/usr/bin:/bin");
  const SystemctlResult result = runSystemctl({"stop", "--no-block", "a b;$(touch x)"});
  EXPECT_TRUE(result.ran);
  EXPECT_EQ(3, result.exitCode);
  EXPECT_FALSE(result.succeeded());
  // Brackets around each argument show that blanks and shell characters neither split nor ran. The
  // script ends its last line, yet the expected text stops at "oops": the trailing line end is
  // dropped.
  EXPECT_EQ("[stop]\n[--no-block]\n[a b;$(touch x)]\noops", result.output);
}

TEST(Systemctl, MissingOneIsReportedNotRun) {
  TempDir empty;
  PathOverride path(empty.path());
  const SystemctlResult result = runSystemctl({"daemon-reload"});
  EXPECT_FALSE(result.ran);
  EXPECT_NE(std::string::npos, result.output.find("cannot run systemctl")) << result.output;
}

}  // namespace
}  // namespace Quorvel::Service
