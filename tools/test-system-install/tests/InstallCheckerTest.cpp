// The installation checker run as an operator runs it, one scenario a run,
// each on a folder of its own: the registry store, a systemctl that answers
// the service's state, the GlobalCall file, the simulated boards and the
// KeyTrunk library's set-up.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {
namespace {

// Parent key of the parameterFiles entries. The constructor joins the two with a backslash, so
// neither side carries one at the join.
constexpr const char* kBoards = "SOFTWARE\\Dialogic\\Installed Boards";

// A sound installation unless a field says otherwise.
struct Scenario {
  const char* name;
  std::vector<std::string> arguments;
  std::string release = "6.0";   // none when empty
  // The word the fake systemctl prints. "active" passes the service check, while "inactive" is
  // reported as state = 1.
  std::string serviceState = "active";
  bool globalCallFile = true;
  // Key (under the installed boards) = ParameterFile value, "" for none.
  std::vector<std::pair<std::string, std::string>> parameterFiles{{"DM3\\Board1", "voice_128.prm"}};
  // Simulated boards, passed as a file. In the scenarios below, csp=0 makes a voice board fail the
  // CSP check, boards=2 gives two boards from one line, and skip=1 leaves a gap before the first.
  std::string inventory = "board dm3 DM3 A\nvoice csp=1\n";
  // Simulator commands, none by default. One scenario uses them to make sr_getboardcnt fail with
  // error 9105.
  std::string script;
  std::string keyTrunk = "boards 1\n";
  // When false, the environment names a library path inside the scenario's folder where nothing
  // was written, so loading fails.
  bool keyTrunkLibrary = true;
  // Each text is searched for separately. A text that spans several lines therefore pins their
  // order and adjacency, but the order between two texts is not checked.
  std::vector<std::string> expected;   // texts the output holds
  std::vector<std::string> unexpected;
  // 0 goes with a SUCCESSFUL verdict and 1 with FAILED, so a scenario that expects a failing check
  // must set it.
  int exitCode = 0;
};

// Lays out one scenario's files in a temporary folder and runs the checker with an environment
// that points at them. The environment holds paths into the folder, so both live in the same
// object.
class Installation {
public:
  explicit Installation(const Scenario& scenario) {
    // The folders come first because an ofstream creates a file but not its parent directories.
    std::filesystem::create_directories(m_dir.file("bin"));
    std::filesystem::create_directories(m_dir.file("dialogic/lib"));
    // An empty file is enough for the GlobalCall check to pass; leaving it out makes the check
    // fail.
    if (scenario.globalCallFile) std::ofstream(m_dir.file("dialogic/lib/libgc.dll")) << "";
    // This stream stays open until the constructor ends, and its destructor writes out what is
    // still buffered. The store is thus complete before run() can be called.
    std::ofstream registry(m_dir.file("registry.properties"));
    // An empty release leaves the whole key out instead of writing an empty value, which gives the
    // "Cannot find Dialogic Release value" error.
    if (!scenario.release.empty()) {
      registry << "SOFTWARE\\Dialogic\\System Information\\6.1.148\\Release Version = " << scenario.release << "\n";
    }
    registry << "SOFTWARE\\Dialogic\\Configuration\\DIALOGICDIR = " << m_dir.file("dialogic") << "\n";
    for (const auto& [key, value] : scenario.parameterFiles) {
      // Each board also gets a sub-key with another ParameterFile value, which the search must not
      // pick up. With voice_64.prm on the board, the expected error lists voice_64.prm alone and
      // not voice_other.prm.
      registry << kBoards << '\\' << key << "\\ParameterFile = " << value << "\n"
               << kBoards << '\\' << key << "\\AdditionalInformation\\ParameterFile = voice_other.prm\n";
    }
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is made executable. Without the execute permission it could not be run as a command.
    std::ofstream(m_dir.file("bin/systemctl")) << "#!/bin/sh\necho " << scenario.serviceState << "\n";
    ::chmod(m_dir.file("bin/systemctl").c_str(), 0755);
    std::ofstream(m_dir.file("inventory.txt")) << scenario.inventory;
    std::ofstream(m_dir.file("script.txt")) << scenario.script;
    std::ofstream(m_dir.file("ktsim.txt")) << scenario.keyTrunk;
    // The scenario's bin folder stands ahead of the inherited PATH, so a lookup of systemctl finds
    // the script first while other commands still resolve as usual.
    m_environment = {
        {"PATH", m_dir.file("bin") + ":" + std::getenv("PATH")},
        {"QUORVEL_REGISTRY_FILE", m_dir.file("registry.properties")},
        {"QUORVEL_DLGSIM_INVENTORY", m_dir.file("inventory.txt")},
        {"QUORVEL_SIM_SCRIPT", m_dir.file("script.txt")},
        {"QUORVEL_KTSIM_CONFIG", m_dir.file("ktsim.txt")},
        {"QUORVEL_KTAPI_LIBRARY", scenario.keyTrunkLibrary ? QUORVEL_KTAPI : m_dir.file("libquorvel-ktapi.so")},
    };
  }
  ChildResult run(const std::vector<std::string>& arguments) const {
    return runProgram(QUORVEL_INSTALL_CHECKER, arguments, m_environment);
  }
  std::string path(const std::string& name) const { return m_dir.file(name); }

private:
  TempDir m_dir;
  Environment m_environment;
};

// Builds a new installation for each scenario, so no file carries over to the next one. The
// failure messages carry the scenario's name and the whole output, since one test covers many
// runs.
void runScenarios(const std::vector<Scenario>& scenarios) {
  for (const Scenario& scenario : scenarios) {
    const Installation installation(scenario);
    const ChildResult result = installation.run(scenario.arguments);
    // The exit code means something only if the program exited. A failed ASSERT returns from this
    // function, so the remaining scenarios are skipped, whereas a failed EXPECT below lets them go
    // on.
    ASSERT_TRUE(result.exited) << scenario.name << '\n' << result.output;
    EXPECT_EQ(scenario.exitCode, result.exitCode) << scenario.name << '\n' << result.output;
    for (const std::string& text : scenario.expected) {
      EXPECT_NE(std::string::npos, result.output.find(text)) << scenario.name << ": " << text << '\n' << result.output;
    }
    // The search covers the whole output, so a short text such as "5." must not turn up in any
    // other line of that scenario.
    for (const std::string& text : scenario.unexpected) {
      EXPECT_EQ(std::string::npos, result.output.find(text)) << scenario.name << ": " << text << '\n' << result.output;
    }
  }
}

// Scenarios name only the fields that differ from the sound defaults, in the order Scenario
// declares them, as designated initializers require. They show that a failed check does not stop
// later ones, that voice_128.prm or voice_256.prm on one board is enough even if another has an
// empty value, and that CSP counts are per board: csp=1 on one of two gives "only 1 ... out of 2".
// Texts are compared byte for byte, spelling and spacing included.
TEST(InstallChecker, AnalogScenarios) {
  runScenarios({
      {.name = "sound",
       .arguments = {"/analog"},
       .expected = {"Testing Analog Dialogic Installation for Quorvel GW\n\n"
                    "1. Checking Dialogic Version: SUCCESS\n"
                    "2. Checking Dialogic Service: SUCCESS\n"
                    "3. Checking Dialogic GlobalCall DLL: SUCCESS\n"
                    "4. GlobalCall Protocol is part of Dialogic System Release 6.0\n"
                    "5. Checking if boards are CSP-enabled: SUCCESS\n"
                    "6. Checking firmware configuration file: SUCCESS\n"
                    "7. TSF Status check is not supported by Dialogic System Release 6.0\n"
                    "\nDialogic Analog Installation Test: SUCCESSFUL\n"}},
      {.name = "everything wrong but a 256-channel file",
       .arguments = {"/analog"},
       .release = "6.1",
       .serviceState = "inactive",
       .globalCallFile = false,
       .parameterFiles = {{"DM3\\Board1", ""}, {"DM3\\Board2", "voice_256.prm"}},
       .inventory = "board dm3 DM3 A\nvoice csp=1\nboard springware Springware B\nvoice csp=0\n",
       .expected = {"1. Checking Dialogic Version: FAILURE\n\tError: Invalid release SR6.1, was expecting SR6.0\n",
                    "2. Checking Dialogic Service: FAILURE\n\tError: Dialogic Service not running, state = 1\n",
                    "3. Checking Dialogic GlobalCall DLL: FAILURE\n\tError: Cannot find Dialogic Global Call DLL (",
                    "5. Checking if boards are CSP-enabled: FAILURE\n"
                    "\tError: Found only 1 CSP enabled board(s), out of 2\n",
                    "6. Checking firmware configuration file: SUCCESS\n",
                    "\nDialogic Analog Installation Test: FAILED\n"},
       .exitCode = 1},
      {.name = "no CSP, no release, another parameter file",
       .arguments = {"/analog"},
       .release = "",
       .parameterFiles = {{"DM3\\Board1", "voice_64.prm"}},
       .inventory = "board dm3 DM3 A\nvoice csp=0 boards=2\n",
       .expected = {"1. Checking Dialogic Version: FAILURE\n"
                    "\tError: Cannot find Dialogic Release value in registry\n2.",
                    "5. Checking if boards are CSP-enabled: FAILURE\n"
                    "\tError: Found only 0 CSP enabled board(s), out of 2\n",
                    "6. Checking firmware configuration file: FAILURE\n\tError: Expected value voice_256.prm not "
                    "found, instead found: SOFTWARE\\Dialogic\\Installed Boards\\DM3\\Board1\\voice_64.prm\n"},
       .exitCode = 1},
      {.name = "no board count, no parameter file",
       .arguments = {"/analog"},
       .parameterFiles = {},
       .script = "dlg fail sr_getboardcnt error=9105\n",
       .expected = {"5. Checking if boards are CSP-enabled: FAILURE\n"
                    "\tError: Can't retrieve number of Dialogic boards.\n"
                    "6. Checking firmware configuration file: FAILURE\n"
                    "\tError: Problem openning the  key (2)Error: Problem openning the  key (2)"
                    "Error: Key value voice_[128|256] not found\n"},
       .exitCode = 1},
      // The boards' library cannot read its inventory: the check that opens
      // the boards fails with the library's text, and the others still run.
      {.name = "an inventory that cannot be read",
       .arguments = {"/analog"},
       .inventory = "board dm3 DM3 A\nvoice csp=banana\n",
       .expected = {"3. Checking Dialogic GlobalCall DLL: SUCCESS\n"
                    "4. GlobalCall Protocol is part of Dialogic System Release 6.0\n"
                    "5. Checking if boards are CSP-enabled: FAILURE\n"
                    "\tError: Cannot start Global Call. Dialogic error: GlobalCall error msg: EGC_SIM_CONTROL: ",
                    "Error: QUORVEL_DLGSIM_INVENTORY: ",
                    "inventory.txt: line 2: ",
                    "6. Checking firmware configuration file: SUCCESS\n"
                    "7. TSF Status check is not supported by Dialogic System Release 6.0\n"
                    "\nDialogic Analog Installation Test: FAILED\n"},
       .exitCode = 1},
  });
}

// Verbose mode moves the result below the details: the heading ends its line, tabbed details
// follow, then SUCCESS or FAILURE stands alone. Without /v an error comes after FAILURE instead.
// With skip=1 the count is 1, dxxxB1 does not open, and the check goes on to board 2, so a device
// that fails to open neither uses up the count nor fails the check. /v is accepted before or after
// the kind.
TEST(InstallChecker, VerboseLayout) {
  runScenarios({
      {.name = "a gap before the one board",
       .arguments = {"/v", "/analog"},
       .parameterFiles = {{"DM3\\Board1", "voice_256.prm"}},
       .inventory = "board dm3 DM3 A\nvoice csp=1 skip=1\n",
       .expected = {"1. Checking Dialogic Version: \n"
                    "\tFound Dialogic Release in registry: 6.0\n"
                    "\tSuccess: Dialogic version is the expected one:  Release SR6.0\n"
                    "SUCCESS\n",
                    "\tNumber of Dialogic virtual voice boards found 1\n"
                    "\tChecking CSP on board 1\n"
                    "\tError: Opening device dxxxB1 Error = 9100\n"
                    "\tChecking CSP on board 2\n",
                    "\tSuccess: All Dialogic boards are CSP enabled\nSUCCESS\n",
                    "\tNew sub-branch: SOFTWARE\\Dialogic\\Installed Boards\\DM3\\Board1\\AdditionalInformation(0)\n"
                    "\tKey value \"voice_256.prm\" found successfully\nSUCCESS\n"},
       .unexpected = {"Start to traverse subtree SOFTWARE\\Dialogic\\Installed Boards\\DM3\\Board1\\Additional"}},
      {.name = "a stopped service",
       .arguments = {"/analog", "/v"},
       .serviceState = "inactive",
       .expected = {"2. Checking Dialogic Service: \n\tCheck Dialogic Service\n\tSC Manager opened\n"
                    "\tDialogic service opened \n\tService status obtained \n"
                    "\tError: Dialogic Service not running, state = 1\nFAILURE\n3."},
       .exitCode = 1},
  });
}

TEST(InstallChecker, DigitalAndD480Scenarios) {
  runScenarios({
      {.name = "one KeyTrunk board",
       .arguments = {"/digital"},
       .expected = {"Testing Digital Dialogic and Doduredov Installation for Quorvel GW\n\n",
                    "3. Checking Dialogic GlobalCall DLL: SUCCESS\n4. Checking Doduredov install: SUCCESS\n\n"
                    "Dialogic Digital and Doduredov Installation Test: SUCCESSFUL\n"},
       .unexpected = {"5."}},
      {.name = "two KeyTrunk boards",
       .arguments = {"/digital", "/v"},
       .keyTrunk = "boards 2\n",
       .expected = {"\tDoduredov version string:",
                    "\tWarning: more then 1 Doduredov board detected: only board 0 will be used\nSUCCESS\n"}},
      {.name = "no KeyTrunk board",
       .arguments = {"/digital"},
       .keyTrunk = "boards 0\n",
       .expected = {"4. Checking Doduredov install: FAILURE\n\tError: no Doduredov board detected\n",
                    "Dialogic Digital and Doduredov Installation Test: FAILED\n"},
       .exitCode = 1},
      {.name = "a KeyTrunk set-up that cannot be read",
       .arguments = {"/digital"},
       .keyTrunk = "boards 1\ncards 2\n",
       .expected = {"3. Checking Dialogic GlobalCall DLL: SUCCESS\n4. Checking Doduredov install: FAILURE\n"
                    "\tError: KTApiVersionGet failed (Result=0x47ff0002)Error: KTApiVersionGet: QUORVEL_KTSIM_CONFIG: ",
                    "ktsim.txt: line 2: unknown setting \"cards\"\n",
                    "\nDialogic Digital and Doduredov Installation Test: FAILED\n"},
       .exitCode = 1},
      {.name = "no KeyTrunk library",
       .arguments = {"/digital"},
       .keyTrunkLibrary = false,
       .expected = {"4. Checking Doduredov install: FAILURE\n\tError: cannot load the KeyTrunk library: "},
       .exitCode = 1},
      {.name = "d480 without the KeyTrunk library and boards",
       .arguments = {"/d480"},
       .parameterFiles = {},
       .inventory = "",
       .keyTrunkLibrary = false,
       .expected = {"Testing D/480JCT ISDN CSP Installation for Quorvel GW\n\n"
                    "1. Checking Dialogic Version: SUCCESS\n"
                    "2. Checking Dialogic Service: SUCCESS\n"
                    "3. Checking Dialogic GlobalCall DLL: SUCCESS\n"
                    "\nDialogic D/480JCT ISDN CSP Installation Test: SUCCESSFUL\n"},
       .unexpected = {"4.", "5."}},
  });
}

// The operating guide's simulated installation passes every check, run as
// the guide writes it, with this build's checker for the release build's.
TEST(InstallChecker, TheGuidesSimulatedInstallationPassesEveryCheck) {
  // Reads the whole guide into one string, so that the section and its code block can be found by
  // position.
  std::ostringstream guide;
  guide << std::ifstream(QUORVEL_OPERATING_GUIDE).rdbuf();
  const std::string text = guide.str();
  const auto section = text.find("## The installation checker");
  ASSERT_NE(std::string::npos, section);
  const std::string fence = "```sh\n";
  // Searching from the section's heading skips shell blocks that come earlier in the guide.
  const auto open = text.find(fence, section);
  ASSERT_NE(std::string::npos, open);
  const auto close = text.find("```\n", open + fence.size());
  ASSERT_NE(std::string::npos, close);
  // Keeps only the lines between the fences: the start moves past the opening fence, and the
  // length leaves out both fences.
  std::string block = text.substr(open + fence.size(), close - open - fence.size());
  const std::string shipped = "build/release/bin/quorvel-test-system-install-60";
  const auto at = block.find(shipped);
  ASSERT_NE(std::string::npos, at) << block;
  // Only the first occurrence is replaced, so the block has to name the shipped path once and
  // reuse it from there. A second mention would still run the release path.
  block.replace(at, shipped.size(), QUORVEL_INSTALL_CHECKER);

  const TempDir dir;
  // With -e the shell stops at the first command that fails, so a failing step shows in the exit
  // code instead of being hidden by a later success. TMPDIR directs temporary files that honour it
  // into this test's folder.
  const ChildResult result = runProgram("/bin/bash", {"-e", "-c", block}, {{"TMPDIR", dir.path()}});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(0, result.exitCode) << result.output;
  // The one block has to run all three kinds, since each verdict is looked for in the same output.
  for (const char* verdict : {"Dialogic Analog Installation Test: SUCCESSFUL\n",
                              "Dialogic Digital and Doduredov Installation Test: SUCCESSFUL\n",
                              "Dialogic D/480JCT ISDN CSP Installation Test: SUCCESSFUL\n"}) {
    EXPECT_NE(std::string::npos, result.output.find(verdict)) << verdict << result.output;
  }
  // A failed check prints FAILURE and a failed verdict prints FAILED, so this catches single
  // checks.
  EXPECT_EQ(std::string::npos, result.output.find("FAILURE")) << result.output;
}

TEST(InstallChecker, BadCommandLinesGiveTheUsage) {
  // The first line repeats the path the program was started with, hence the checker's full path
  // here.
  const std::string usage = std::string("Usage: ") + QUORVEL_INSTALL_CHECKER +
                            "\nOptions:\n\t/analog   test analog configuration \n"
                            "\t/digital  test digital configuration \n"
                            "\t/d480     test D/480JCT ISDN CSP configuration \n"
                            "\t/v        verbose mode \n\n";
  // No option at all, an unknown one, /v without a kind, and an unknown one between two valid
  // kinds. The last shows that a valid kind does not make up for an unknown option.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"/x"}, {"/v"}, {"/analog", "/x", "/d480"}}) {
    const ChildResult result = runProgram(QUORVEL_INSTALL_CHECKER, arguments);
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(1, result.exitCode) << result.output;
    // main sends the usage to std::cerr, so the captured output has to include the error stream.
    EXPECT_NE(std::string::npos, result.output.find(usage)) << result.output;
    // A rejected command line must end the program before the first check starts.
    EXPECT_EQ(std::string::npos, result.output.find("1. Checking")) << result.output;
  }
}

}  // namespace
}  // namespace Quorvel::Testing
