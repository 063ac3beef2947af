// Global tone definitions: the tone file, validation, building tones on
// voice channels and the call-progress template updates.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <dlgsim/dx.h>

#include "DialogicBuild.h"
#include "DialogicGTD.h"
#include "DialogicHelperMethods.h"
#include "DialogicTestSupport.h"

namespace {
// While this is true, the dx_chgdur below answers -1 without passing the call on. The fixture's
// TearDown sets it back to false, so a test that turns it on does not spoil the ones that follow.
std::atomic<bool> g_chgdurFails{false};
}  // namespace

// In front of the library's: a refused duration update on demand.
extern "C" int dx_chgdur(int toneId, int on, int onDev, int off, int offDev) {
  // RTLD_NEXT finds the definition that comes after this one in the search order, so the wrapper
  // reaches the library instead of itself; a plain call by name would recurse. The lookup runs
  // once, on the first call.
  static const auto next = reinterpret_cast<int (*)(int, int, int, int, int)>(dlsym(RTLD_NEXT, "dx_chgdur"));
  return g_chgdurFails ? -1 : next(toneId, on, onDev, off, offDev);
}

namespace Quorvel {
namespace {

using Dialogic::GTDData;
using Dialogic::GTDHash;
using Dialogic::kHmp200Build;
using Testing::DialogicTest;

// A file of the test's own, removed with it.
class ToneFile {
public:
  // Process id and counter together keep the names apart, both for several files within one run
  // and for test processes that share the temporary folder.
  explicit ToneFile(const std::string& text)
      : m_path(::testing::TempDir() + "gtd-" + std::to_string(getpid()) + "-" + std::to_string(++s_count) + ".conf") {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the text is complete on disk before a test hands the path to loadFromFile.
    std::ofstream(m_path) << text;
  }
  // The file disappears with the object, so a ToneFile has to stay in scope until the load has
  // returned.
  ~ToneFile() { std::remove(m_path.c_str()); }
  const std::string& path() const { return m_path; }

private:
  // Not atomic: the tests create their files from one thread only.
  static inline int s_count = 0;
  std::string m_path;
};

// Takes the numbers in the order of a tone file line: first frequency and deviation, second
// frequency and deviation, two extras, on time and deviation, off time and deviation, leading
// edge, repetition count. Numbers left out at the end count as 0, so {1000, 10} is a single
// frequency without cadence. The tone type keeps its default.
GTDData toneOf(unsigned id, std::vector<int> numbers, const char* name = "TONE") {
  // Makes indexes 0 to 11 valid for the reads below, whatever length was passed; numbers after the
  // twelfth are dropped.
  numbers.resize(12, 0);
  GTDData tone;
  tone.m_strToneName = name;
  tone.m_uiToneId = id;
  // A negative number wraps in the unsigned fields: -5 is stored as 4294967291. The on time
  // deviation and the two extras stay signed, which is what lets a tone carry an on time deviation
  // such as -30.
  tone.m_uiFreq1 = static_cast<uint32_t>(numbers[0]);
  tone.m_uiFreq1Dev = static_cast<uint32_t>(numbers[1]);
  tone.m_uiFreq2 = static_cast<uint32_t>(numbers[2]);
  tone.m_uiFreq2Dev = static_cast<uint32_t>(numbers[3]);
  tone.m_iExtra1 = numbers[4];
  tone.m_iExtra2 = numbers[5];
  tone.m_uiOnTime = static_cast<uint32_t>(numbers[6]);
  tone.m_iOnTimeDev = numbers[7];
  tone.m_uiOffTime = static_cast<uint32_t>(numbers[8]);
  tone.m_uiOffTimeDev = static_cast<uint32_t>(numbers[9]);
  tone.m_uiLeadingEdge = static_cast<uint32_t>(numbers[10]);
  tone.m_uiRepCount = static_cast<uint32_t>(numbers[11]);
  return tone;
}

// Gives each test an open voice channel on a freshly configured simulation with one DM3 and one
// Springware board. Tests act through m_device and check three things: the captured log, the
// journal of library calls, and the tones the channel really holds.
class DialogicTones : public DialogicTest {
protected:
  void SetUp() override {
    DialogicTest::SetUp();
    configure("board dm3 DM3 SIM\nvoice slot=100\nboard springware Springware SIM\nvoice slot=200\n");
    m_device = dx_open("dxxxB1C1", 0);
    // A fatal failure here skips the test body, so the tests can use m_device without checking it.
    // TearDown still runs in that case.
    ASSERT_GT(m_device, 0);
  }
  // Undoes SetUp in reverse: the channel is closed while the simulation set up by the base class
  // is still there.
  void TearDown() override {
    g_chgdurFails = false;
    dx_close(m_device);
    DialogicTest::TearDown();
  }
  // Asks the simulation, not the code under test, and looks at dxxxB1C1 by name, so tones added to
  // another channel do not show up here.
  std::vector<int> addedTones() const { return qsim::dlg::voiceSettings("dxxxB1C1")->tones; }

  int m_device = 0;
};

// Each row is written to a file and loaded into a new table. The rows show that names and types
// match in either case, that words after the type are ignored, and that a call-progress line for
// the other build is skipped without an error, leaving the load successful and the table empty. A
// file holding nothing but comments and blank lines fails.
TEST_F(DialogicTones, ToneFileLines) {
  const char* busy = "TID_BUSY1 = 480,30,620,30,0,0,50,5,50,5,1,0 HMP_CALL_PROGRESS_TONE\n";
  const struct {
    std::string text;
    // False does not imply an empty table. In the row that uses 300 twice, 300 and 301 are stored
    // before the third line ends the load, and both remain.
    bool loads;
    std::vector<unsigned> ids;  // what the table holds afterwards
    std::string error;          // a part of the ERROR line; "<path>" stands for the file
  } cases[] = {
      {busy, true, kHmp200Build ? std::vector<unsigned>{253} : std::vector<unsigned>{}, ""},
      {"TID_BUSY1 = 480,30,620,30,0,0,50,5,50,5,1,0 SPRINGWARE_CALL_PROGRESS_TONE\n", true,
       kHmp200Build ? std::vector<unsigned>{} : std::vector<unsigned>{253}, ""},
      {"# comment\n\n \t\ntid_busy1 = 480,30,620,30,0,0,50,5,50,5,1,0 custom_tone_relay and more\n", true, {253}, ""},
      {"TID_FASTBUSY = 400,20,0,0,0,0,25,5,25,5,1,0 CUSTOM_TONE_RELAY\n", kHmp200Build,
       kHmp200Build ? std::vector<unsigned>{101} : std::vector<unsigned>{},
       kHmp200Build ? "" : "ToneID argument given for TID_FASTBUSYin the Global Tone Definition file is invalid"},
      {"# first\n\n  # note\n", false, {}, "Failed to parse Global Tone Definition data at line 3 while reading file <path>"},
      {"TID_NOPE = 1000,10,0,0,0,0,0,0,0,0,1,0 CUSTOM_TONE_RELAY\n", false, {},
       "ToneID argument given for TID_NOPEin the Global Tone Definition file is invalid"},
      {"300 = 1000,10,0,0,0,0,0,0,0,0,1,0 NOT_A_TYPE\n", false, {},
       "Tone type argument NOT_A_TYPE given for toneID 300 in the global tone definition file is invalid"},
      {"300 = 1000,10,0,0\n", false, {}, "Failed to parse Global Tone Definition data at line 1"},
      {"300 = 1000,10,0,0,0,0,0,0,0,0,1,0 CUSTOM_TONE_RELAY\n301 = 1000,10,0,0,0,0,0,0,0,0,1,0 DISCONNECT_TONE\n"
       "300 = 900,10,0,0,0,0,0,0,0,0,1,0 DISCONNECT_TONE\n",
       false, {300, 301}, "tone id 300 is used for more than one dialogic custom tone. Failed to read file <path>"},
      {"TID_BUSY2 = 480,30,620,30,0,0,20,-10,0,0,1,0 CUSTOM_TONE_RELAY\n", false, {},
       "Call Progress Tone TID_BUSY2 is Invalid"},
  };
  for (const auto& c : cases) {
    // Without this, an ERROR line from an earlier row could satisfy this row's check or break the
    // check for no errors.
    m_log->clear();
    const ToneFile file(c.text);
    GTDHash table;
    EXPECT_EQ(table.loadFromFile(file.path().c_str()), c.loads) << c.text;
    std::vector<unsigned> ids;
    for (const auto& entry : table) ids.push_back(entry.first);
    // The expected lists are ascending; sorting keeps the comparison independent of the table's
    // iteration order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids) << c.text;
    std::string error = c.error;
    // The file's name is known only once it has been created, so it is put in here; 6 is the
    // length of "<path>".
    if (const std::size_t at = error.find("<path>"); at != std::string::npos) error.replace(at, 6, file.path());
    // A row without an error text is still checked: it demands that no ERROR line was logged at
    // all.
    if (error.empty())
      EXPECT_TRUE(m_log->messages(ERROR).empty()) << c.text;
    else
      EXPECT_TRUE(logged(ERROR, error)) << c.text;
  }
}

TEST_F(DialogicTones, AFileLineGivesItsIdNumbersAndType) {
  // Each build gets the call-progress type it accepts; with the other type the line would be
  // skipped and there would be no entry 253 to look at.
  const ToneFile file(kHmp200Build ? "TID_BUSY1 = 480,30,620,30,0,0,50,5,50,5,1,0 HMP_CALL_PROGRESS_TONE\n"
                                   : "TID_BUSY1 = 480,30,620,30,0,0,50,5,50,5,1,0 SPRINGWARE_CALL_PROGRESS_TONE\n");
  GTDHash table;
  ASSERT_TRUE(table.loadFromFile(file.path().c_str()));
  ASSERT_EQ(table.count(253), 1u);
  const GTDData& busy = table.at(253);
  // toneOf leaves the name "TONE" and the default type, yet the two tones must be equal: the
  // comparison covers the numbers, not name or type. Those are therefore checked separately below.
  EXPECT_EQ(busy, toneOf(253, {480, 30, 620, 30, 0, 0, 50, 5, 50, 5, 1, 0}));
  EXPECT_EQ(busy.m_strToneName, "TID_BUSY1");
  EXPECT_EQ(busy.m_eToneType,
            kHmp200Build ? ToneDetector::HMP_CALL_PROGRESS_TONE : ToneDetector::SPRINGWARE_CALL_PROGRESS_TONE);
  // Only the last number differs, repetition count 1 against 0, and that is enough to make the
  // tones unequal.
  EXPECT_FALSE(busy == toneOf(253, {480, 30, 620, 30, 0, 0, 50, 5, 50, 5, 1, 1}));
  EXPECT_EQ(GTDData().m_eToneType, ToneDetector::UNDEF_TONE_TYPE);
}

// A file that cannot be opened makes the load fail, and the ERROR line gives the full path so that
// the wrong setting can be found.
TEST_F(DialogicTones, AMissingFileIsNamed) {
  GTDHash table;
  EXPECT_FALSE(table.loadFromFile("/nonexistent/global_tone_definitions.conf"));
  EXPECT_TRUE(logged(ERROR, "failed to open custom tone relay file /nonexistent/global_tone_definitions.conf for reading"));
}

// In the HMP build a TID_FASTBUSY line marked as call progress is not kept as a call-progress
// tone: it is stored under id 101 with the reorder type, and a static flag records that it exists.
// It can then be added to a channel and switched on and off by functions that take no tone id.
TEST_F(DialogicTones, TheFastBusyToneBecomesTheReorderTone) {
  const ToneFile file("TID_FASTBUSY = 480,30,620,30,0,0,25,5,25,5,1,0 HMP_CALL_PROGRESS_TONE\n");
  GTDHash table;
  ASSERT_TRUE(table.loadFromFile(file.path().c_str()));
  // Here the line is skipped, and enabling the reorder tone answers true without calling the
  // library.
  if (!kHmp200Build) {
    EXPECT_TRUE(table.empty()) << "the other build's call-progress line";
    EXPECT_TRUE(GTDData::enableHMPReorderTone(m_device, 3));
    EXPECT_TRUE(journal("dx_enbtone").empty());
    return;
  }
  ASSERT_EQ(table.count(101), 1u);
  EXPECT_EQ(table.at(101).m_eToneType, ToneDetector::HMP_PRE_CONNECT_REORDER_TONE);
  EXPECT_TRUE(GTDData::m_sbHMPFastBusyToneCreated);
  ASSERT_TRUE(table.at(101).addTone(m_device));
  // addTone itself ends with a dx_distone for the new tone. Clearing the log afterwards makes sure
  // that the dx_distone line found below comes from disableHMPReorderTone.
  m_log->clear();
  EXPECT_TRUE(GTDData::enableHMPReorderTone(m_device, 3));
  EXPECT_TRUE(m_log->contains(DEBUG, "dx_enbtone(" + std::to_string(m_device) + ", 101, 3)"));
  EXPECT_TRUE(GTDData::disableHMPReorderTone(m_device, 3));
  EXPECT_TRUE(m_log->contains(DEBUG, "dx_distone(" + std::to_string(m_device) + ", 101, 3)"));
}

// The id decides whether the numbers are checked. Deviation 200 on frequency 100 passes for 101,
// 249, 257, 264 and 300, while 250, 253 and 263 are held to the rules; 249 with 250, and 263 with
// 264, mark the edges.
TEST_F(DialogicTones, Validation) {
  const int big = -10;  // read from the file as 4294967286
  // An on time deviation equal to minus the on time is a debounce setting: 20 with -20 passes if
  // off time and its deviation are both 0, and fails with off time 10 or off deviation 2. 20 with
  // -10 is just a negative deviation and fails. For the other pairs the deviation may not exceed
  // its centre, so 20 with 21 is refused.
  const struct {
    unsigned id;
    std::vector<int> numbers;
    bool valid;
    std::string error;
  } cases[] = {
      {300, {-5, 100, 0, 0, 0, 0, 10, -3, 5, 50}, true, ""},
      {101, {100, 200, 0, 0, 0, 0, 10, 50}, true, ""},
      {257, {100, 200}, true, ""},
      {249, {100, 200}, true, ""},
      {264, {100, 200}, true, ""},
      {253, {480, 30, 620, 30, 0, 0, 50, 5, 50, 5, 1, 0}, true, ""},
      {253, {480, 30, 0, 0, 0, 0, 20, -20, 0, 0, 1, 0}, true, ""},
      {253, {480, 30, 0, 0, 0, 0, 20, -20, 10, 0, 1, 0}, false,
       "BUSY Debounce time setting must have Off time & Off time deviation parameters set to 0 "},
      {253, {480, 30, 0, 0, 0, 0, 20, -20, 0, 2, 1, 0}, false, "Debounce time setting must have"},
      {253, {480, 30, 0, 0, 0, 0, 20, -10, 0, 0, 1, 0}, false,
       "BUSY ON time deviation value -10 cannot be negative other than for debounce time setting"},
      {250, {480, 500, 0, 0}, false, "BUSY has one deviation parameter greater than its center value. "},
      {250, {480, 30, 620, 700}, false, "has one deviation parameter greater than its center value."},
      {250, {480, 30, 0, 0, 0, 0, 20, 21}, false, "has one deviation parameter greater than its center value."},
      {250, {480, 30, 0, 0, 0, 0, 20, 2, 30, 31}, false, "has one deviation parameter greater than its center value."},
      {263, {big, 0}, false, "BUSY has a negative parameter that is not allowed"},
      {263, {480, 30, 0, 0, 0, 0, 20, 2, 30, big}, false, "has a negative parameter that is not allowed"},
  };
  for (const auto& c : cases) {
    m_log->clear();
    // The tone is called BUSY because the messages begin with the tone's name, which some rows
    // include in the expected text.
    const GTDData tone = toneOf(c.id, c.numbers, "BUSY");
    EXPECT_EQ(tone.validateToneDefinition(), c.valid) << c.id << " " << c.error;
    if (c.error.empty())
      EXPECT_TRUE(m_log->messages(ERROR).empty()) << c.id;
    else
      EXPECT_TRUE(logged(ERROR, c.error)) << c.error;
  }
}

// addTone picks the builder from the numbers: a second frequency selects the dual builders, an on
// time the ones with cadence. dx_addtone then names no tone; it adds the one built last. A new
// tone is switched off at once and has to be enabled separately.
TEST_F(DialogicTones, EachShapeBuildsWithItsBuilderThenAddsTheToneDisabled) {
  const std::string device = std::to_string(m_device);
  const struct {
    std::vector<int> numbers;
    const char* builder;
    // The two extras, 7 and 8 in the first row, are not passed on. Builders with cadence get the
    // repetition count; those without get the edge, where 1 gives TN_LEADING and 0 gives
    // TN_TRAILING.
    std::string call;
  } cases[] = {
      {{1000, 10, 1200, 20, 7, 8, 30, 5, 40, 6, 1, 2}, "dx_blddtcad", "dx_blddtcad(300, 1000, 10, 1200, 20, 30, 5, 40, 6, 2)"},
      {{1000, 10, 1200, 20, 0, 0, 0, 0, 0, 0, 1, 0}, "dx_blddt", "dx_blddt(300, 1000, 10, 1200, 20, TN_LEADING)"},
      {{1000, 10, 1200, 20, 0, 0, 0, 0, 0, 0, 0, 0}, "dx_blddt", "dx_blddt(300, 1000, 10, 1200, 20, TN_TRAILING)"},
      {{1000, 10, 0, 0, 0, 0, 30, -30, 0, 0, 1, 3}, "dx_bldstcad", "dx_bldstcad(300, 1000, 10, 30, -30, 0, 0, 3)"},
      {{1000, 10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, "dx_bldst", "dx_bldst(300, 1000, 10, TN_LEADING)"},
  };
  for (const auto& c : cases) {
    // Every row uses id 300, and the channel refuses an id it already holds, so the previous row's
    // tone has to go first.
    ASSERT_EQ(dx_deltones(m_device), 0);
    m_log->clear();
    EXPECT_TRUE(toneOf(300, c.numbers).addTone(m_device)) << c.call;
    EXPECT_TRUE(m_log->contains(DEBUG, c.call)) << c.call;
    // The journal is not cleared between rows and dx_blddt serves two of them, so only its newest
    // entry belongs to this row.
    const auto built = journal(c.builder);
    ASSERT_FALSE(built.empty()) << c.call;
    EXPECT_EQ(built.back().field("tone"), "300");
    EXPECT_TRUE(m_log->contains(DEBUG, "dx_addtone(" + device + ", 0, 0)"));
    EXPECT_TRUE(m_log->contains(DEBUG, "dx_distone(" + device + ", 300, 3)")) << "added with its detection off";
    EXPECT_EQ(addedTones(), std::vector<int>{300});
    // Compares two truths: the debounce line must appear for the row with on time 30 and deviation
    // -30, and must be missing for the rest.
    EXPECT_EQ(logged(DEBUG, "Doing leading edge detection with debounce time"), c.numbers[7] == -30) << c.call;
  }
  // Tone 300 of the last row is still on the channel, since tones are deleted only at the start of
  // a row.
  m_log->clear();
  EXPECT_TRUE(GTDData::enableTone(m_device, 300, 3));
  EXPECT_TRUE(m_log->contains(DEBUG, "dx_enbtone(" + device + ", 300, 3)"));
}

// A first frequency of 0 is refused by each of the four builders. The other numbers choose the
// shape, and each shape has its own error text.
TEST_F(DialogicTones, RefusedBuildsAndAdditions) {
  EXPECT_FALSE(toneOf(300, {0, 10}).addTone(m_device));
  EXPECT_TRUE(logged(ERROR, "failed to build dialogic single-frequency tone 300"));
  EXPECT_FALSE(toneOf(301, {0, 10, 1200, 20}).addTone(m_device));
  EXPECT_TRUE(logged(ERROR, "failed to build dialogic dual-frequency tone 301"));
  EXPECT_FALSE(toneOf(302, {0, 10, 0, 0, 0, 0, 30, 5, 40, 6}).addTone(m_device));
  EXPECT_TRUE(logged(ERROR, "failed to build dialogic single-frequency tone (with cadence) 302"));
  EXPECT_FALSE(toneOf(303, {0, 10, 1200, 20, 0, 0, 30, 5, 40, 6}).addTone(m_device));
  EXPECT_TRUE(logged(ERROR, "failed to build dialogic dual-frequency tone (with-cadence) 303"));

  // The lock is free again, and a second tone of one id is refused by the channel.
  ASSERT_TRUE(toneOf(304, {1000, 10}).addTone(m_device));
  m_log->clear();
  EXPECT_FALSE(toneOf(304, {1000, 10}).addTone(m_device));
  EXPECT_TRUE(logged(ERROR, "dx_addtone failed for toneid 304 ATDV_LASTERR(" + std::to_string(m_device) + ")=6"));
  // None of the refused tones 300 to 303 reached the channel, and the refused second addition left
  // the first 304 in place.
  EXPECT_EQ(addedTones(), std::vector<int>{304});
}

// Id 253 is a call-progress tone. addTone answers true but neither builds nor adds anything, so a
// caller may run it over a whole table; enabling or disabling such a tone answers false with a
// warning, and no library call is made.
TEST_F(DialogicTones, CallProgressTonesAreNotDetectableTones) {
  EXPECT_TRUE(toneOf(253, {480, 30, 620, 30}).addTone(m_device));
  EXPECT_TRUE(journal("dx_blddt").empty());
  EXPECT_TRUE(addedTones().empty());
  for (bool enable : {true, false}) {
    // Each round has to produce its own warning; the text is the same for enabling and disabling.
    m_log->clear();
    EXPECT_FALSE(enable ? GTDData::enableTone(m_device, 253, 3) : GTDData::disableTone(m_device, 253, 3));
    EXPECT_TRUE(m_log->contains(WARN, "The following Call Progress Tone 253cannot be enabled as per GTD tones"));
  }
  EXPECT_TRUE(journal("dx_enbtone").empty());
  EXPECT_TRUE(journal("dx_distone").empty());
}

// Disabling a tone the channel does not hold counts as success, since it is not being detected
// anyway, and error 6 is logged at DEBUG only. Enabling it is a failure, and so is a disable that
// meets a different error, as with the handle -5.
TEST_F(DialogicTones, ToneTheDeviceLacks) {
  EXPECT_TRUE(GTDData::disableTone(m_device, 400, 3)) << "nothing to disable";
  EXPECT_TRUE(logged(DEBUG, "dx_distone failed : ATDV_LASTERR(" + std::to_string(m_device) + ")=6"));
  EXPECT_FALSE(GTDData::enableTone(m_device, 400, 3));
  EXPECT_TRUE(logged(ERROR, "dx_enbtone failed : "));
  EXPECT_TRUE(logged(ERROR, "Unable to Enable Detection of Tone 400 ATDV_LASTERR("));
  EXPECT_FALSE(GTDData::disableTone(-5, 400, 3)) << "another error";
  EXPECT_TRUE(logged(ERROR, "dx_distone failed : ATDV_LASTERR(-5)="));
}

// The build call names no channel and the addition names no tone, so the two belong together only
// by following each other. addTone must hold its lock across both; otherwise one thread could add
// what the other has just built, even though they use different channels.
TEST_F(DialogicTones, TwoThreadsNeverInterleaveABuildWithAnAddition) {
  // Released before the new one is created, so that two captures are never active together; a
  // plain assignment would construct the second while the first still lived.
  m_log.reset();  // thousands of lines: only the warnings
  m_log = std::make_unique<Testing::LogCapture>("quorvel.pstn", WARN);
  const int other = dx_open("dxxxB1C2", 0);
  ASSERT_GT(other, 0);
  std::atomic<int> added{0};
  auto addMany = [&](int device, unsigned firstId) {
    // The threads only count successes and leave the checks to the main thread. Their ids, 1000 to
    // 1999 and 3000 to 3999, do not overlap.
    for (unsigned i = 0; i < 1000; ++i)
      if (toneOf(firstId + i, {1000, 10}).addTone(device)) ++added;
  };
  std::thread first(addMany, m_device, 1000);
  std::thread second(addMany, other, 3000);
  // Both threads must have ended before the totals are read and the second channel is closed.
  first.join();
  second.join();
  EXPECT_EQ(added, 2000);
  EXPECT_EQ(qsim::dlg::counters().toneBuildInterleaved, 0u);
  dx_close(other);
}

// For a call-progress tone the update looks up the board's template and replaces its limits. The
// count is passed by reference and grows over the calls: it stays 0 for tone 300, becomes 1 for
// 253, and 2 for 254 although that update fails.
TEST_F(DialogicTones, HmpCallProgressUpdate) {
  if (!kHmp200Build) GTEST_SKIP() << "the HMP build's";
#if defined(DLGSIM_RELEASE_HMP200)
  unsigned count = 0;
  EXPECT_TRUE(toneOf(300, {480, 30}).updHMPCallProgressTone(m_device, count));
  EXPECT_EQ(count, 0u) << "not a call-progress tone";
  EXPECT_TRUE(journal("dx_querytone").empty());

  // Each centre and deviation becomes a minimum and a maximum: 480 and 30 give 450 to 510, 620 and
  // 40 give 580 to 660, on time 50 and 5 gives 45 to 55, off time 60 and 6 gives 54 to 66. The 3
  // at the end is the repetition count.
  const GTDData busy = toneOf(253, {480, 30, 620, 40, 0, 0, 50, 5, 60, 6, 1, 3}, "TID_BUSY1");
  ASSERT_TRUE(busy.updHMPCallProgressTone(m_device, count));
  EXPECT_EQ(count, 1u);
  TONE_DATA tone{};
  // Reads the template back from the board, so the checks below see what was really stored.
  ASSERT_EQ(dx_querytone(m_device, 253, &tone, 0), 0);
  EXPECT_EQ(tone.tn1_min, 450);
  EXPECT_EQ(tone.tn1_max, 510);
  EXPECT_EQ(tone.tn2_min, 580);
  EXPECT_EQ(tone.tn2_max, 660);
  EXPECT_EQ(tone.tnon_min, 45);
  EXPECT_EQ(tone.tnon_max, 55);
  EXPECT_EQ(tone.tnoff_min, 54);
  EXPECT_EQ(tone.tnoff_max, 66);
  EXPECT_EQ(tone.tn_rep_cnt, 3);
  EXPECT_EQ(tone.numofseg, 1u);
  EXPECT_TRUE(logged(TRACE, "TID_BUSY1 has been created with the following parameters: \nTone1 Min    = 450\n"));

  // A template the board lacks: refused, and counted all the same.
  ASSERT_EQ(dx_deletetone(m_device, 254, 0), 0);
  EXPECT_FALSE(toneOf(254, {440, 20}, "TID_RNGBK1").updHMPCallProgressTone(m_device, count));
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(logged(ERROR, "dx_querytone fail to obtain TID_RNGBK1 tone information"));
#endif
}

// Three calls are made in the order frequency, duration, repetition count, and the first refusal
// ends the update. Tone 300 is not a call-progress tone, so it answers true without any call.
TEST_F(DialogicTones, SpringwareCallProgressUpdateStopsAtTheFirstFailure) {
  EXPECT_TRUE(toneOf(300, {480, 30}).updSpringwareCallProgressTone());
  EXPECT_TRUE(journal("dx_chgfreq").empty());
  const GTDData busy = toneOf(253, {480, 30, 620, 40, 0, 0, 50, 5, 60, 6, 1, 3}, "TID_BUSY1");
  EXPECT_TRUE(busy.updSpringwareCallProgressTone());
  EXPECT_EQ(journal("dx_chgfreq").size(), 1u);
  EXPECT_EQ(journal("dx_chgdur").size(), 1u);
  EXPECT_EQ(journal("dx_chgrepcnt").size(), 1u);

  g_chgdurFails = true;
  EXPECT_FALSE(busy.updSpringwareCallProgressTone());
  EXPECT_TRUE(logged(ERROR, "Failed to update TID_BUSY1Call Progress Tone duration"));
  // The journal keeps counting from the first update: the frequency call was made a second time,
  // while the repetition count stays at its single earlier call.
  EXPECT_EQ(journal("dx_chgfreq").size(), 2u);
  EXPECT_EQ(journal("dx_chgrepcnt").size(), 1u) << "stopped at the failure";
}


class DialogicCallProgressFiles : public DialogicTones {
protected:
  // The block as dx_clrcap leaves it, which is the state readDXCAP is expected to start from
  // before it applies any line.
  static DX_CAP cleared() {
    DX_CAP cap;
    dx_clrcap(&cap);
    return cap;
  }
  // Comparing all bytes also covers the fields that a text does not name, so a write to the wrong
  // field is noticed.
  static bool same(const DX_CAP& a, const DX_CAP& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

TEST_F(DialogicCallProgressFiles, ParameterFileLines) {
  const struct {
    std::string text;
    bool reads;
    void (*expect)(DX_CAP&);  // the fields the text changes
    // Any level but ERROR also requires that the row logs no ERROR line.
    LogLevel level;
    std::string message;
  } cases[] = {
      {"", true, [](DX_CAP&) {}, TRACE, ""},
      {"ca_cnosig 4000", true, [](DX_CAP& c) { c.ca_cnosig = 4000; }, TRACE, "DX_CAP: ca_cnosig is 4000"},
      {"ca_cnosig 1234\r\n", true, [](DX_CAP& c) { c.ca_cnosig = 1234; }, TRACE, "DX_CAP: ca_cnosig is 1234"},
      {"# comment\n\nca_cnosig 4000 # comment\n", false, [](DX_CAP&) {}, ERROR,
       "Error parsing .dxp file: error at line 3. Failed to parse : ca_cnosig 4000 # comment"},
      {"ca_cnosig\n", false, [](DX_CAP&) {}, ERROR, "error at line 1. Failed to parse : ca_cnosig"},
      {"  # note\nca_stdely 7\n\nca_cnosig 40x\nca_hedge 9\n", false, [](DX_CAP& c) { c.ca_stdely = 7; }, ERROR,
       "Error parsing .dxp file: error at line 4. Invalid value : ca_cnosig 40x"},
      {"ca_cnosig 65536", false, [](DX_CAP&) {}, ERROR, "Invalid value : ca_cnosig 65536"},
      {"ca_cnosig -1", false, [](DX_CAP&) {}, ERROR, "Invalid value : ca_cnosig -1"},
      {"ca_lcdly -1", true, [](DX_CAP& c) { c.ca_lcdly = -1; }, TRACE, "DX_CAP: ca_lcdly is -1"},
      {"ca_lcdly 40000", false, [](DX_CAP&) {}, ERROR, "Invalid value : ca_lcdly 40000"},
      {"ca_pamd_spdval 2\nca_pamd_qtemp 258", true,
       [](DX_CAP& c) {
         c.ca_pamd_spdval = 2;
         // 258 does not fit the field and only its low byte is kept: 258 - 256 = 2. No error is
         // raised, unlike 65536 for ca_cnosig.
         c.ca_pamd_qtemp = 2;
       },
       TRACE, "DX_CAP: ca_pamd_qtemp is 2"},
      {"CA_STDELY 400\nca_hedge 9", true, [](DX_CAP& c) { c.ca_hedge = 9; }, WARN,
       "Unexpected param found in DX parameter (.dxp) file: CA_STDELY"},
      {"ca_hedge 9\nca_hedge 11", true, [](DX_CAP& c) { c.ca_hedge = 11; }, TRACE, "DX_CAP: ca_hedge is 11"},
  };
  for (const auto& c : cases) {
    m_log->clear();
    std::istringstream in(c.text);
    DX_CAP cap;
    // The junk bytes prove that readDXCAP clears the block itself, on failing input too: a field
    // it left alone would still hold 0x5A5A and differ from the expected block.
    std::memset(&cap, 0x5A, sizeof cap);
    readDXCAP(in, cap);
    EXPECT_EQ(!in.fail(), c.reads) << c.text;
    if (c.reads) EXPECT_TRUE(in.eof()) << c.text;
    DX_CAP expected = cleared();
    c.expect(expected);
    EXPECT_TRUE(same(cap, expected)) << c.text;
    if (!c.message.empty()) EXPECT_TRUE(logged(c.level, c.message)) << c.text;
    if (c.level != ERROR) EXPECT_TRUE(m_log->messages(ERROR).empty()) << c.text;
  }
}

// Every name gets a value of its own, so a name stored into the wrong field is caught. The values
// run from 11 for ca_stdely to 41 for ca_maxintering, small enough for the one-byte fields.
TEST_F(DialogicCallProgressFiles, EveryFieldLoads) {
  const char* names[] = {"ca_stdely",     "ca_cnosig",     "ca_lcdly",        "ca_lcdly1",       "ca_hedge",
                         "ca_cnosil",     "ca_logltch",    "ca_intflg",       "ca_maxansr",      "ca_ansrdgl",
                         "ca_lowerfrq",   "ca_upperfrq",   "ca_timefrq",      "ca_mxtimefrq",    "ca_lower2frq",
                         "ca_upper2frq",  "ca_time2frq",   "ca_mxtime2frq",   "ca_lower3frq",    "ca_upper3frq",
                         "ca_time3frq",   "ca_mxtime3frq", "ca_dtn_pres",     "ca_dtn_npres",    "ca_dtn_deboff",
                         "ca_pamd_failtime", "ca_pamd_minring", "ca_pamd_spdval", "ca_pamd_qtemp", "ca_noanswer",
                         "ca_maxintering"};
  // A new name has to be added here and, at the same position, to the values below; the final loop
  // pairs the two lists by index.
  static_assert(std::size(names) == 31);
  std::string text;
  for (std::size_t i = 0; i < std::size(names); ++i) text += std::string(names[i]) + " " + std::to_string(i + 11) + "\n";
  std::istringstream in(text);
  DX_CAP cap;
  readDXCAP(in, cap);
  EXPECT_FALSE(in.fail());
  const DX_CAP defaults = cleared();
  EXPECT_EQ(cap.ca_nbrdna, defaults.ca_nbrdna) << "not in the file";
  EXPECT_EQ(cap.ca_lo1tola, defaults.ca_lo1tola);
  const long values[] = {cap.ca_stdely,    cap.ca_cnosig,      cap.ca_lcdly,        cap.ca_lcdly1,
                         cap.ca_hedge,     cap.ca_cnosil,      cap.ca_logltch,      cap.ca_intflg,
                         cap.ca_maxansr,   cap.ca_ansrdgl,     cap.ca_lowerfrq,     cap.ca_upperfrq,
                         cap.ca_timefrq,   cap.ca_mxtimefrq,   cap.ca_lower2frq,    cap.ca_upper2frq,
                         cap.ca_time2frq,  cap.ca_mxtime2frq,  cap.ca_lower3frq,    cap.ca_upper3frq,
                         cap.ca_time3frq,  cap.ca_mxtime3frq,  cap.ca_dtn_pres,     cap.ca_dtn_npres,
                         cap.ca_dtn_deboff, cap.ca_pamd_failtime, cap.ca_pamd_minring, cap.ca_pamd_spdval,
                         cap.ca_pamd_qtemp, cap.ca_noanswer,    cap.ca_maxintering};
  for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(values[i], static_cast<long>(i + 11)) << names[i];
}

// Letter case does not matter, other lines are passed over, and anything after the twelfth number
// is ignored. Refused are a space after a comma, a different tone name, a leading edge of 2,
// 4294967296, which is one more than 32 bits can hold, and 1-0, which is not a number.
TEST_F(DialogicCallProgressFiles, CountryToneLines) {
  const char* ringBack = "all tone_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0";
  const struct {
    std::string text;
    bool built;
  } cases[] = {
      {std::string("[x]\n") + ringBack + "\n", true},
      {"All TONE_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0,77 trailing", true},
      {"All TONE_t TONE_RINGBACK = 440, 30,480,30,-10,-10,200,20,400,40,1,0", false},
      {"All TONE_t TONE_BUSY = 440,30,480,30,-10,-10,200,20,400,40,1,0", false},
      {"All TONE_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,2,0", false},
      {"All TONE_t TONE_RINGBACK = 4294967296,30,480,30,-10,-10,200,20,400,40,1,0", false},
      {"All TONE_t TONE_RINGBACK = 440,30,480,30,1-0,-10,200,20,400,40,1,0", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Each accepted row adds tone 102 again, which the channel would refuse while it still held
    // the previous one.
    ASSERT_EQ(dx_deltones(m_device), 0);
    m_log->clear();
    EXPECT_EQ(buildToneFromCDP(m_device, 102, "TONE_RINGBACK", c.text), c.built) << c.text;
    EXPECT_EQ(addedTones(), c.built ? std::vector<int>{102} : std::vector<int>{}) << c.text;
    // The error must be logged exactly when no tone was built, so a successful row that logs it
    // fails too.
    EXPECT_EQ(logged(ERROR, "(buildToneFromCDP) TONE_RINGBACK with valid definition could not be found in .cdp file."),
              !c.built)
        << c.text;
  }
  // The numbers in order: two frequencies with cadence.
  m_log->clear();
  ASSERT_EQ(dx_deltones(m_device), 0);
  ASSERT_TRUE(buildToneFromCDP(m_device, 102, "TONE_RINGBACK", ringBack));
  // The two -10 extras and the leading edge 1 are not passed on: after the four frequency numbers
  // come the cadence 200, 20, 400, 40 and the repetition count 0.
  EXPECT_TRUE(m_log->contains(DEBUG, "dx_blddtcad(102, 440, 30, 480, 30, 200, 20, 400, 40, 0)"));
  EXPECT_TRUE(m_log->contains(DEBUG, "dx_distone(" + std::to_string(m_device) + ", 102, 3)"));
  // The name goes into the regular expression as it is, so its open parenthesis makes the pattern
  // invalid. The function then logs the pattern and answers false.
  EXPECT_FALSE(buildToneFromCDP(m_device, 102, "TONE_(", ringBack));
  EXPECT_TRUE(logged(ERROR, "DialogicHelperMethods::buildToneFromCDP : failed to compile regex (All TONE_t TONE_( = "));
}

}  // namespace
}  // namespace Quorvel
