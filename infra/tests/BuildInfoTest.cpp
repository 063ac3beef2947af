/*
 * Checks how dotted revision numbers are parsed, ordered and written, and that the build record
 * reports them. DottedRevision reads text into a list of 32-bit numbers or, when the text is
 * malformed, becomes empty and invalid. BuildInfo holds branch, revision, time and a version per
 * tool. One test writes a record made of fixed values; the other compares the library's own record
 * with this compiler's macros and with patterns, as its contents change from build to build.
 */
#include <quorvel/BuildInfo>
#include <quorvel/DottedRevision>
#include <quorvel/VersionControl>

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Quorvel;
using ::testing::MatchesRegex;

namespace {

std::string text(const DottedRevision& revision) {
  std::ostringstream os;
  revision.write(os);
  return os.str();
}

// Clang defines the __GNUC__ macros as well, with numbers that are not its own version, so it has
// to be tested for first.
std::string compilerVersion() {
#if defined(__clang__)
  return std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#else
  return std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__);
#endif
}

}  // namespace

TEST(DottedRevision, ReadsNumbersWithBlanksAroundThem) {
  // The numbers are stored, not the text: 14.00 comes back as 14.0. A missing minor number reads
  // as 0, and 4294967295 is the largest value that 32 bits hold.
  const struct {
    const char* input;
    std::uint32_t major;
    std::uint32_t minor;
    const char* written;
  } cases[] = {
      {"2.2.6", 2, 2, "2.2.6"},
      {"10", 10, 0, "10"},
      {"2.3 ", 2, 3, "2.3"},
      {"2 . 3", 2, 3, "2.3"},
      {" 7 ", 7, 0, "7"},
      {"14.00.50727.762", 14, 0, "14.0.50727.762"},
      {"4294967295.0", 4294967295u, 0, "4294967295.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    DottedRevision revision;
    EXPECT_TRUE(revision.initFrom(c.input));
    EXPECT_TRUE(revision.isValid());
    EXPECT_EQ(revision.getMajorRevision(), c.major);
    EXPECT_EQ(revision.getMinorRevision(), c.minor);
    EXPECT_EQ(text(revision), c.written);
  }
}

TEST(DottedRevision, OtherTextsLeaveItEmpty) {
  // A sign or a number beyond 32 bits is refused rather than wrapped.
  for (const char* input : {"", " ", "2..3", "2.x", "2.2.", ".2", "2 3", "2.3a", "-1", "+2", "2.-3", "4294967296"}) {
    SCOPED_TRACE(input);
    // Starts from a valid revision, so the checks show that a failed read clears the old numbers
    // and does not keep them.
    DottedRevision revision("1.2.3");
    EXPECT_FALSE(revision.initFrom(input));
    EXPECT_FALSE(revision.isValid());
    EXPECT_EQ(revision.getMajorRevision(), 0u);
    EXPECT_EQ(revision.getMinorRevision(), 0u);
    EXPECT_EQ(text(revision), "");
  }
}

TEST(DottedRevision, OrdersNumberByNumber) {
  // Compared as numbers, 9 comes before 10. A revision that is the beginning of another is the
  // smaller one, so 2.2 and 2.2.0 are not equal and the empty one precedes 0.
  const struct {
    const char* smaller;
    const char* larger;
  } cases[] = {
      {"2.2", "2.2.1"}, {"2.9", "2.10"}, {"2.2", "2.2.0"}, {"1.99", "2"}, {"", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.smaller) + " < " + c.larger);
    EXPECT_TRUE(DottedRevision(c.smaller) < DottedRevision(c.larger));
    EXPECT_FALSE(DottedRevision(c.larger) < DottedRevision(c.smaller));
  }
  for (const char* same : {"2.2.6", ""}) {
    EXPECT_FALSE(DottedRevision(same) < DottedRevision(same)) << same;
  }
}

TEST(BuildInfo, WritesBranchLineThenOneLinePerTool) {
  const BuildInfo record("11150", "branches/2.2", "2007-03-14T09:05:00Z",
                         {BuildInfo::ToolInfo("cl.exe", "compiler", "14.00.50727.762"),
                          BuildInfo::ToolInfo("link.exe", "linker", "8.00.50727.762")});
  std::ostringstream os;
  record.write(os);
  EXPECT_EQ(os.str(),
            "Branch branches/2.2, Revision 11150, Build time 2007-03-14T09:05:00Z\n"
            "Tool cl.exe, Version 14.0.50727.762\n"
            "Tool link.exe, Version 8.0.50727.762");
}

TEST(BuildInfo, RecordComesFromThisBuild) {
  const BuildInfo& record = BuildInfo::getInstance();
  EXPECT_EQ(&record, &BuildInfo::getInstance());
  EXPECT_EQ(record.getRevision(), VersionControl::getRevision());
  EXPECT_EQ(record.getBranch(), VersionControl::getBranchName());
  EXPECT_THAT(record.getRevision(), MatchesRegex("[0-9a-f]{12,}(-dirty)?|unknown"));
  EXPECT_THAT(record.getBuildTime(), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));

  // This test is built by the compiler that built the library.
  ASSERT_EQ(record.getTools().size(), 4u);
  // Reading element 0 relies on the size assertion above; the compiler comes first in the list.
  EXPECT_EQ(text(record.getTools()[0].getVersion()), compilerVersion());
  for (const auto& tool : record.getTools()) {
    EXPECT_TRUE(tool.getVersion().isValid()) << tool.getFileName();
  }
  std::ostringstream os;
  record.write(os);
  EXPECT_THAT(os.str(), MatchesRegex("Branch .*, Revision .*, Build time .*\n"
                                     "Tool (c|g|clang)\\+\\+(-[0-9]+)?, Version [0-9.]+\n"
                                     "Tool ld(\\.[a-z]+)?, Version [0-9.]+\n"
                                     "Tool cmake, Version [0-9.]+\n"
                                     "Tool [a-z]+, Version [0-9.]+"));
}
