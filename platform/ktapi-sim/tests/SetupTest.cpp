/*
 * Checks how a set-up text becomes the configuration of the simulated boards, and what the board
 * calls report under it. Some tests call parseSetup or configure in their own process and compare
 * fields directly. The others write the text to a temporary folder, name it in
 * QUORVEL_KTSIM_CONFIG and start a child process. There a report function prints the results of
 * its calls, and the parent searches the child's output for them. The printf formats and the
 * searched strings therefore have to change together.
 */
#include <cstring>
#include <fstream>

#include "KtSimTestSupport.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"

using namespace qsim::kt;
using namespace qsim::kt::testing;
using Quorvel::Testing::runInChild;
using Quorvel::Testing::TempDir;

namespace {

class SetupTest : public KtSimTest {};

TEST_F(SetupTest, ReadsASetupFileAndNamesTheLineOfAFault) {
  qsim::kt::Setup read;
  std::string error;
  ASSERT_TRUE(
      parseSetup("# two boards\nboards 2\nmedia-objects 64\ntone-memory 65536\nbinds 16\nlatch-source on\n\n"
                 "dhcp port=B error=0x471100C0 ip=10.0.0.9 mask=255.0.0.0 gw=10.0.0.1  # taken\n",
                 read, error))
      << error;
  EXPECT_EQ(read.boards, 2u);
  EXPECT_EQ(read.maxMediaObjects, 64u);
  EXPECT_EQ(read.toneMemory, 65536u);
  EXPECT_EQ(read.maxBinds, 16u);
  EXPECT_TRUE(read.latchSource);
  // The text sets up port B alone, so dhcp[0] must still hold what a Setup starts with, while
  // port=B lands in dhcp[1].
  EXPECT_EQ(read.dhcp[0].result, 0u);
  EXPECT_EQ(addressText(read.dhcp[0].address), "192.0.2.10");
  EXPECT_EQ(read.dhcp[1].result, KTAPI_RESULT_DHCP_CONFLICT);
  EXPECT_EQ(addressText(read.dhcp[1].address), "10.0.0.9");

  struct Bad {
    const char* text;
    const char* error;
  };
  for (const Bad& bad :
       {Bad{"boards 3\n", "line 1: boards must be 0, 1 or 2"},
        Bad{"boards 1\nmedia-objects 0\n", "line 2: media-objects must be 1 to 65536"},
        Bad{"\n\ntone-memory lots\n", "line 3: tone-memory must be 0 to 4294967295 bytes"},
        Bad{"dhcp port=A error=0x471100BE lease=5\n", "line 1: dhcp takes ip="},
        Bad{"binds 0\n", "line 1: binds must be 1 to 65536"},
        Bad{"latch-source yes\n", "line 1: latch-source must be on or off"},
        Bad{"boards\n", "line 1: expected \"boards <n>\""}, Bad{"cards 2\n", "line 1: unknown setting \"cards\""}}) {
    qsim::kt::Setup unchanged = read;
    EXPECT_FALSE(parseSetup(bad.text, unchanged, error)) << bad.text;
    // A match at position 0 is a prefix test, so a message may say more after the expected words.
    EXPECT_EQ(error.rfind(bad.error, 0), 0u) << bad.text << " gave " << error;
    EXPECT_EQ(unchanged.boards, 2u);
  }
}

TEST_F(SetupTest, TheBoardCountIsWhatTheListSaysAndWhatCanBeAllocated) {
  for (unsigned boards : {0u, 1u, 2u}) {
    qsim::kt::Setup chosen = defaultSetup();
    chosen.boards = boards;
    ASSERT_TRUE(configure(chosen));
    KTAPI_BOARD_LIST_PARAMS list{};
    ASSERT_EQ(KTApiBoardListGetDef(&list), 0u);
    ASSERT_EQ(KTApiBoardListGet(&list), 0u);
    EXPECT_EQ(list.boardCount, boards);
    KTAPI_BOARD_ALLOC_PARAMS alloc{};
    KTApiBoardAllocDef(&alloc);
    std::vector<KTAPI_HANDLE> held;
    for (unsigned i = 0; i < boards; ++i) {
      KTAPI_HANDLE instance = 0;
      ASSERT_EQ(KTApiBoardAlloc(&instance, &alloc), 0u);
      held.push_back(instance);
    }
    KTAPI_HANDLE more = 0;
    // With all configured boards held, one more allocation must be refused and leave the handle at
    // 0. For boards = 0 this is the first allocation of the pass.
    EXPECT_EQ(KTApiBoardAlloc(&more, &alloc), KTAPI_RESULT_NO_RESOURCES) << boards;
    EXPECT_EQ(more, 0u);
    // The instances in held are not freed one by one; the pass ends with a reset before the next
    // count is configured.
    reset();
  }
}

TEST_F(SetupTest, TheSecondBoardHasMacsOfItsOwn) {
  qsim::kt::Setup two = defaultSetup();
  two.boards = 2;
  ASSERT_TRUE(configure(two));
  // This takes the first board, so that the open below has to get the second one.
  openBoard();
  KTAPI_BOARD_OPEN_PARAMS open = openRecord();
  const KTAPI_HANDLE second = qsim::kt::testing::openBoard(open);
  ASSERT_NE(second, 0u);
  const uint8_t macA[6] = {2, 0, 0, 0, 0, 3};
  // The record is compared after the open: port A of the second board is expected to show a MAC
  // ending in 3.
  EXPECT_EQ(std::memcmp(open.portAMac, macA, 6), 0);
  KTAPI_BOARD_INFO_PARAMS info{};
  ASSERT_EQ(KTApiBoardInfoGet(second, &info), 0u);
  EXPECT_STREQ(info.serialNumber, "KTSIM-0002");
}

// What a process that the environment sets up sees.
void reportTheBoardList() {
  KTAPI_BOARD_LIST_PARAMS list{};
  KTApiBoardListGetDef(&list);
  const KTAPI_RESULT result = KTApiBoardListGet(&list);
  // The tests match this line literally, for example "result=0 boards=0 media=7". The result is
  // printed in decimal, unlike the version and the allocation, which are printed in hexadecimal.
  std::printf("result=%u boards=%u media=%u\n", result, list.boardCount, setup().maxMediaObjects);
}

TEST_F(SetupTest, TheEnvironmentsFileSetsTheProcessUp) {
  TempDir dir;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the child starts.
  std::ofstream(dir.file("good.kt")) << "boards 0\nmedia-objects 7\n";
  const auto child = runInChild(reportTheBoardList, {{"QUORVEL_KTSIM_CONFIG", dir.file("good.kt")}});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("result=0 boards=0 media=7\n"), std::string::npos) << child.output;
}

// What an installation checker asks: the version, then the board list.
void reportTheVersionAndTheBoardList() {
  KTAPI_VERSION_PARAMS version{};
  KTApiVersionGetDef(&version);
  std::printf("version=%x\n", KTApiVersionGet(&version));
  reportTheBoardList();
}

// A checker's scenario: a process of its own whose folder holds the set-up
// and the start-up script that arms the scenario's fault.
TEST_F(SetupTest, AScenariosFolderSetsUpItsProcessAndArmsItsFault) {
  TempDir dir;
  std::ofstream(dir.file("ktsim.conf")) << "boards 2\n";
  std::ofstream(dir.file("script.txt")) << "kt fail KTApiVersionGet code=0x47110001\n";
  const auto child = runInChild(reportTheVersionAndTheBoardList, {{"QUORVEL_KTSIM_CONFIG", dir.file("ktsim.conf")},
                                                                  {"QUORVEL_SIM_SCRIPT", dir.file("script.txt")}});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  // The armed code comes back as the version, while the list call after it still succeeds. The
  // space after "boards=2" ends the number, so 20 would not match.
  EXPECT_NE(child.output.find("version=47110001\nresult=0 boards=2 "), std::string::npos) << child.output;
}

// A process must not run on boards it was not given, and a checker must be
// able to say why: the first operations fail with the file's line.
void reportTheVersionTheBoardListAndAnAllocation() {
  reportTheVersionAndTheBoardList();
  KTAPI_BOARD_ALLOC_PARAMS alloc{};
  KTApiBoardAllocDef(&alloc);
  KTAPI_HANDLE instance = 0;
  std::printf("alloc=%x\n", KTApiBoardAlloc(&instance, &alloc));
}

TEST_F(SetupTest, ABadFileGivesNoBoardAndItsLine) {
  TempDir dir;
  std::ofstream(dir.file("bad.kt")) << "boards 1\ncards 2\n";
  const auto child =
      runInChild(reportTheVersionTheBoardListAndAnAllocation, {{"QUORVEL_KTSIM_CONFIG", dir.file("bad.kt")}});
  ASSERT_TRUE(child.exited) << child.output;
  EXPECT_EQ(child.exitCode, 0) << child.output;
  // The list result is sought in decimal because reportTheBoardList prints it with %u; the other
  // two results are sought in hexadecimal.
  const std::string refused = std::to_string(KTAPI_RESULT_WRONG_STATE);
  EXPECT_NE(child.output.find("version=47ff0002\nresult=" + refused + " boards=0 "), std::string::npos)
      << child.output;
  EXPECT_NE(child.output.find("alloc=47ff0002\n"), std::string::npos) << child.output;
  const std::string why = "QUORVEL_KTSIM_CONFIG: " + dir.file("bad.kt") + ": line 2: unknown setting \"cards\"";
  // Each call has to give the reason under its own name, so a message from the first call alone is
  // not enough.
  for (const char* operation : {"KTApiVersionGet: ", "KTApiBoardListGet: ", "KTApiBoardAlloc: "}) {
    EXPECT_NE(child.output.find(operation + why), std::string::npos) << operation << '\n' << child.output;
  }
}

}  // namespace
