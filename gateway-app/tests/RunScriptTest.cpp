// scripts/run-gateway.sh in a copy of its tree, with stand-ins for the
// package check, cmake and the program that record their calls: a restart
// with nothing changed builds (a no-op for ninja) and runs, nothing more.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {
namespace {

void writeScript(const std::string& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/sh\n" << text;
  ::chmod(path.c_str(), 0755);
}

std::vector<std::string> recordedCalls(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> found;
  for (std::string line; std::getline(file, line);) found.push_back(line);
  return found;
}

TEST(RunScript, ARestartWithNothingChangedOnlyBuildsAndRuns) {
  TempDir tree;
  for (const char* folder : {"scripts", "bin", "build/release/bin", "build/release/share/tones"}) {
    std::filesystem::create_directories(tree.file(folder));
  }
  std::ofstream(tree.file("build/release/share/tones/tone_70_ulaw.raw")) << "ringback";
  std::filesystem::copy_file(std::string(QUORVEL_SOURCE_DIR) + "/scripts/run-gateway.sh",
                             tree.file("scripts/run-gateway.sh"));
  const std::string calls = tree.file("calls");
  writeScript(tree.file("scripts/install-deps.sh"), "echo install-deps >> " + calls + "\n");
  writeScript(tree.file("bin/cmake"), "echo cmake \"$@\" >> " + calls +
                                          "\n[ \"$1\" = -S ] && touch build/release/build.ninja\nexit 0\n");
  writeScript(tree.file("build/release/bin/quorvel-gateway"),
              "echo \"gateway $QUORVEL_HOME $QUORVEL_PLUGIN_DIR $*\" >> " + calls +
                  "\necho \"${QUORVEL_SIM_CONTROL-unset} $QUORVEL_SIM_SCRIPT $QUORVEL_REGISTRY_FILE\" > " + tree.file("simulation") +
                  "\n");
  const std::map<std::string, std::string> environment{{"PATH", tree.file("bin") + ":/usr/bin:/bin"}};
  const auto run = [&] {
    const ChildResult result = runProgram("/bin/bash", {tree.file("scripts/run-gateway.sh"), "--extra"}, environment);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  };
  const std::string gateway = "gateway " + tree.path() + " " + tree.path() + "/build/release/lib --console --setcwd " +
                              tree.path() + " --global-config gateway-app/config/gateway.properties --extra";
  // The program and the operator's tools the guides run.
  const std::string build =
      "cmake --build build/release --target quorvel-gateway quorvel-oam-cmd quorvel-tvw quorvel-tsrecorder-60 "
      "quorvel-test-system-install-60";

  run();
  EXPECT_EQ(recordedCalls(calls), (std::vector<std::string>{"install-deps",
                                                    "cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release",
                                                    build, gateway}));
  std::filesystem::remove(calls);
  run();
  EXPECT_EQ(recordedCalls(calls), (std::vector<std::string>{build, gateway}));

  // A changed package list is checked again.
  std::filesystem::last_write_time(tree.file("scripts/install-deps.sh"),
                                   std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  std::filesystem::remove(calls);
  run();
  EXPECT_EQ(recordedCalls(calls), (std::vector<std::string>{"install-deps", build, gateway}));

  // The simulated boards' demo far end, and the registry file that names
  // the board layer's configuration folder; their socket is the one the
  // properties name in the run's folder.
  const std::string registry = tree.path() + "/build/release/registry.properties";
  EXPECT_EQ(recordedCalls(tree.file("simulation")),
            (std::vector<std::string>{"unset " + tree.path() + "/gateway-app/config/sim-demo-60.txt " + registry}));
  EXPECT_EQ(recordedCalls(registry), (std::vector<std::string>{"SOFTWARE\\Dialogic\\Configuration\\DLCFGPATH = " +
                                                               tree.path() + "/gateway-app/config/dialogic"}));
  // What the README's far end plays to the caller.
  EXPECT_EQ(recordedCalls(tree.file("build/release/sim-media/ringback.ul")), std::vector<std::string>{"ringback"});
}

}  // namespace
}  // namespace Quorvel::Testing
