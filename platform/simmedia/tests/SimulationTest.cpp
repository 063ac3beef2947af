/*
 * Builds a simulation in a child process from environment variables alone and checks, in the
 * parent, the text the child printed. The child serves the control socket, claims a slot on the
 * bus, then runs simctl against its own socket to read the claim back from the journal.
 */
#include <cstdio>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

using namespace qsim;
using Quorvel::Testing::runInChild;
using Quorvel::Testing::runProgram;

namespace {

// The process's simulation as the environment makes it, in a child of its
// own: what it built, and what its control socket answers once served.
void reportTheProcessSimulation() {
  auto& simulation = Simulation::instance();
  simulation.serve();
  std::printf("clock=%s shared=%s\n", simulation.clock().mode() == Clock::Mode::Manual ? "manual" : "real",
              simulation.bus().sharedName().c_str());
  // The claim must come before the journal request: it is the one entry the fn=claim filter is
  // expected to return, hence "ok lines=1".
  simulation.bus().claim(17, 4);
  const auto reply = runProgram(QUORVEL_SIMCTL, {std::getenv("QUORVEL_SIM_CONTROL"), "journal", "fn=claim"});
  std::printf("simctl=%d\n%s", reply.exitCode, reply.output.c_str());
}

}  // namespace

TEST(ProcessSimulation, IsMadeFromTheEnvironmentAndServesItsSocketAndScript) {
  Quorvel::Testing::TempDir dir;
  // The pid keeps the segment apart from that of another test process running at the same time.
  const std::string segment = "/quorvel-ctbus-process-" + std::to_string(getpid());
  std::ofstream(dir.file("start.sim")) << "show routes\n";
  const auto child = runInChild(reportTheProcessSimulation, {{"QUORVEL_SIM_CLOCK", "manual"},
                                                             {"QUORVEL_CTBUS", segment},
                                                             {"QUORVEL_SIM_CONTROL", dir.file("control")},
                                                             {"QUORVEL_SIM_SCRIPT", dir.file("start.sim")}});
  // A shared memory name outlives the processes that used it, so it is removed here whatever the
  // child's result was.
  shm_unlink(segment.c_str());
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("clock=manual shared=" + segment + "\n"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("simctl=0\nok lines=1\n"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find(" claim slot=17 device=4 result=granted\n"), std::string::npos) << child.output;
}
