// The tone bank loads the tone files of one directory by name, law and
// number, and refuses what is not a tone it can hold.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/MediaToneBankImpl>
#include <quorvel/ParameterHashMap>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/TempDir.h"

namespace {

using namespace Quorvel;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::TempDir;

// Opens the bank's inherited tables and its buffer lookup to the tests. getTone is a stub that
// returns null, so the tests judge loading by the stored buffers and not by tone objects.
class ProbeToneBank : public MediaToneBankImpl {
public:
  MediaTone* getTone(std::uint32_t, Media::Format::Type) const override { return nullptr; }
  using MediaToneBankImpl::getToneBuffer;

  // The bytes of a loaded tone; "-" when there is none.
  std::string bytes(std::uint32_t number, Media::Format::Type format) const {
    // Every format other than pcmu reads the a-law table, so pass only pcmu or pcma here.
    const ToneTable& table = format == Media::Format::pcmu ? m_ulawTable : m_alawTable;
    const auto found = table.find(number);
    // The dash keeps a missing tone apart from one loaded from an empty file, which gives an empty
    // string.
    if (found == table.end()) return "-";
    // The stored size sets the length, because tone data is raw bytes and need not end in a zero.
    return std::string(reinterpret_cast<const char*>(found->second->m_pData.get()), found->second->m_uiSize);
  }
  // Counts both laws together, so a tone loaded by mistake shows up even when the expected ones
  // are all present.
  std::size_t numTones() const { return m_ulawTable.size() + m_alawTable.size(); }
};

// The property is set through the raw pointer, because the handle returned to the bank only gives
// the read-only configuration type.
TSHandle<ROConfiguration> toneConfig(const std::string& directory) {
  auto* config = new ParameterHashMap;
  const TSHandle<ROConfiguration> handle(config);
  config->setStringParameter("quorvel.media.audioToneDirectory", directory.c_str());
  return handle;
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete before a bank reads the directory. Binary mode keeps the bytes unchanged.
void writeFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir.file(name), std::ios::binary) << bytes;
}

// The files of a directory (name and content) and what the bank holds after.
struct ToneCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  bool result;
  // (number, law, bytes) that must be loaded
  std::vector<std::tuple<std::uint32_t, Media::Format::Type, std::string>> tones;
  std::size_t numTones;
};

// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of a dump of the structure.
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class ToneDirectories : public ::testing::TestWithParam<ToneCase> {};

// Checks the return value, the content of each expected tone and the total. The total is what
// catches a file that should have been skipped, as the loop over the tones looks only at the
// expected ones.
TEST_P(ToneDirectories, LoadTheirToneFiles) {
  const TempDir dir;
  for (const auto& [name, bytes] : GetParam().files) writeFile(dir, name, bytes);
  ProbeToneBank bank;
  EXPECT_EQ(bank.initialize(toneConfig(dir.path())), GetParam().result);
  for (const auto& [number, law, bytes] : GetParam().tones) EXPECT_EQ(bank.bytes(number, law), bytes) << number;
  EXPECT_EQ(bank.numTones(), GetParam().numTones);
}

constexpr auto kU = Media::Format::pcmu;
constexpr auto kA = Media::Format::pcma;

// Skipped names do not turn the result false: a readme or a .wav beside a good tone still gives
// true. The number may have no digits at all, which loads as tone 0, but "x" in its place makes
// the name a foreign one. An empty file counts as a tone of size 0.
INSTANTIATE_TEST_SUITE_P(
    ToneBank, ToneDirectories,
    ::testing::Values(
        ToneCase{"BothLawsAndAReadme",
                 {{"tone_1_ulaw.raw", "\x01\xff"}, {"tone_1_alaw.raw", "\x55\xd5\x55"}, {"readme.txt", "tones"}},
                 true, {{1, kU, "\x01\xff"}, {1, kA, "\x55\xd5\x55"}}, 2},
        ToneCase{"AnyLetterCase", {{"Tone_7_ULaw.RAW", "7"}, {"TONE_12_ALAW.RAW", "12"}}, true,
                 {{7, kU, "7"}, {12, kA, "12"}}, 2},
        ToneCase{"OtherNamesAreSkipped", {{"tone_7_ulaw.wav", "w"}, {"tone_x_ulaw.raw", "x"}, {"tone_3_ulaw.raw", "3"}},
                 true, {{3, kU, "3"}}, 1},
        ToneCase{"NoDigitsIsToneZero", {{"tone__ulaw.raw", "0"}}, true, {{0, kU, "0"}}, 1},
        ToneCase{"AnEmptyFile", {{"tone_4_alaw.raw", ""}}, true, {{4, kA, ""}}, 1}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

// Both names give number 7, since leading zeros do not count, so the second insertion into the
// u-law table fails. That makes initialize return false, yet the tone inserted first stays loaded.
TEST(ToneBank, TheSameToneTwiceKeepsTheFirstFileListed) {
  const TempDir dir;
  writeFile(dir, "tone_007_ulaw.raw", "first?");
  writeFile(dir, "tone_7_ulaw.raw", "second?");
  const LogCapture capture("quorvel.media.MediaToneBankImpl");
  ProbeToneBank bank;
  EXPECT_FALSE(bank.initialize(toneConfig(dir.path())));
  EXPECT_EQ(capture.failedAssertions(),
            std::vector<std::string>{"Assertion failed (insertionResult.second) file=MediaToneBankImpl.cpp"});
  const std::string kept = bank.bytes(7, kU);
  // Which file comes first depends on the order in which the directory is listed, so either
  // content is accepted.
  EXPECT_TRUE(kept == "first?" || kept == "second?") << kept;
  EXPECT_EQ(bank.numTones(), 1u);
}

// A file the bank refuses, beside a good one that still loads; the bank
// reports the failure.
struct RefusedFile {
  const char* name;
  const char* file;
  // True makes a directory of that name instead of a regular file.
  bool folder;
  const char* error;   // followed by the path
};

void PrintTo(const RefusedFile& c, std::ostream* os) { *os << c.name; }

class RefusedToneFiles : public ::testing::TestWithParam<RefusedFile> {};

// A false result from initialize does not mean an empty bank: tone 2 must be there although its
// neighbour was refused.
TEST_P(RefusedToneFiles, AreReportedAndLeaveTheOthers) {
  const TempDir dir;
  const std::string path = dir.file(GetParam().file);
  if (GetParam().folder) {
    // The folder's name fits the tone pattern, so the bank does not skip it and fails when it
    // tries to open it.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  } else {
    writeFile(dir, GetParam().file, "refused");
  }
  writeFile(dir, "tone_2_ulaw.raw", "2");
  const LogCapture capture("quorvel.media.MediaToneBankImpl");
  ProbeToneBank bank;
  EXPECT_FALSE(bank.initialize(toneConfig(dir.path())));
  // Comparing the whole list also proves that the refused entry is reported once and that the good
  // file causes no error.
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{std::string(GetParam().error) + path});
  EXPECT_EQ(bank.bytes(2, kU), "2");
  EXPECT_EQ(bank.numTones(), 1u);
}

// 4294967296 is 2 to the power of 32, one more than the largest tone number a 32-bit unsigned
// integer holds.
INSTANTIATE_TEST_SUITE_P(ToneBank, RefusedToneFiles,
                         ::testing::Values(RefusedFile{"AFolder", "tone_3_ulaw.raw", true, "Error opening file "},
                                           RefusedFile{"ANumberBeyond32Bits", "tone_4294967296_ulaw.raw", false,
                                                       "Invalid tone file name: "}),
                         [](const ::testing::TestParamInfo<RefusedFile>& info) { return std::string(info.param.name); });

// One bank goes through four failures in turn: a null handle, a missing property, a directory that
// does not exist and one without tone files. Each logs a single error, so the expected list
// follows the order of the calls.
TEST(ToneBank, RefusesConfigurationsItCannotUse) {
  const TempDir dir;
  const LogCapture capture("quorvel.media.MediaToneBankImpl");
  ProbeToneBank bank;
  EXPECT_FALSE(bank.initialize(TSHandle<ROConfiguration>()));
  EXPECT_FALSE(bank.initialize(TSHandle<ROConfiguration>(new ParameterHashMap)));
  EXPECT_FALSE(bank.initialize(toneConfig(dir.file("missing"))));
  EXPECT_FALSE(bank.initialize(toneConfig(dir.path())));
  EXPECT_EQ(capture.messages(ERROR),
            (std::vector<std::string>{
                "Invalid configuration.",
                "Cannot find path for the media tone in the configuration. Ensure that "
                "quorvel.media.audioToneDirectory property is set",
                "Invalid tone file directory: " + dir.file("missing") +
                    " Ensure that quorvel.media.audioToneDirectory property is set",
                "Can't find any media tone files in directory: " + dir.path()}));
}

TEST(ToneBank, AsksForUnknownTonesAndLawsGetNothing) {
  const TempDir dir;
  writeFile(dir, "tone_1_ulaw.raw", "1");
  ProbeToneBank bank;
  ASSERT_TRUE(bank.initialize(toneConfig(dir.path())));
  // Capturing starts only after the bank is loaded, so the list below holds nothing but the errors
  // of the lookups. The successful one for tone 1 adds none.
  const LogCapture capture("quorvel.media.MediaToneBankImpl");
  EXPECT_EQ(bank.getToneBuffer(1, kU)->m_uiSize, 1u);
  EXPECT_TRUE(bank.getToneBuffer(5, kU).isNull());
  EXPECT_TRUE(bank.getToneBuffer(1, kA).isNull());
  // The cast makes a format that is neither law; the bank reports it by its number, 4, instead of
  // searching a table.
  EXPECT_TRUE(bank.getToneBuffer(1, static_cast<Media::Format::Type>(4)).isNull());
  EXPECT_EQ(capture.messages(ERROR),
            (std::vector<std::string>{"Requesting unknown u-law tone 5", "Requesting unknown a-law tone 1",
                                      "Requesting tone 1 in unknown format 4"}));
}

}  // namespace
