/*
 * Checks the operating-system helpers: registry strings, paths, disk usage, formatting, thread
 * ids, cores, the open-file limit and directory creation. Expected values come from tables or from
 * asking the system directly, as with statvfs, gettid and getrlimit. State shared by the process
 * is put back: the registry store is removed after each test that uses it, the file limit is
 * restored, and affinity is changed only on a short-lived thread.
 */
#include <quorvel/CmdlineArgVector>
#include <quorvel/DateTimeDirectory>
#include <quorvel/Directory>
#include <quorvel/OS>
#include <quorvel/ParameterHashMap>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <registry/RegistryStore.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;
namespace fs = std::filesystem;

namespace {

// A fresh temporary directory, removed with its contents.
class TempDir {
public:
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quorvel-os-XXXXXX";
    m_path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(m_path); }
  // Returns a new string: a c_str() taken from the result holds only until the end of the full
  // expression, enough for a single call.
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  const std::string& path() const { return m_path; }

private:
  std::string m_path;
};

// Injects a registry store for the life of the object.
class RegistryFixture : public ::testing::Test {
protected:
  void SetUp() override {
    m_store = std::make_shared<registry::RegistryStore>();
    // The lookups take no store as argument and find it through this global instance; TearDown
    // clears it so that no later test sees these values.
    registry::RegistryStore::setInstance(m_store);
  }
  void TearDown() override { registry::RegistryStore::setInstance(nullptr); }

  std::shared_ptr<registry::RegistryStore> m_store;
};

// OS::vsnprintf takes a va_list, which only a variadic function can make from plain arguments.
int callVsnprintf(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = OS::vsnprintf(buffer, size, format, args);
  va_end(args);
  return result;
}

}  // namespace

using RegistryString = RegistryFixture;

TEST_F(RegistryString, ConfigurationFirstThenRegistryThenNothing) {
  LogCapture capture("quorvel.infra.os", DEBUG);
  m_store->setValue("SOFTWARE\\quorvel\\Gateway\\", "MediaFile", "/from/registry");
  ParameterHashMap config;
  std::string out = "unchanged";

  // The configuration name is "quorvel.registry." followed by the value name.
  config.setStringParameter("quorvel.registry.MediaFile", "/from/config");
  EXPECT_TRUE(OS::GetRegistryString(config, "MediaFile", out));
  EXPECT_EQ(out, "/from/config");

  config.setIntParameter("quorvel.registry.MediaFile", 3);  // not a string: absent
  // The store still holds its value from the start of the test, so the lookup falls through to it.
  EXPECT_TRUE(OS::GetRegistryString(config, "MediaFile", out));
  EXPECT_EQ(out, "/from/registry");

  // Set again so that the check below shows a failed lookup leaves the output alone.
  out = "unchanged";
  EXPECT_FALSE(OS::GetRegistryString(config, "Missing", out));
  EXPECT_EQ(out, "unchanged");

  // One line per lookup, in call order, naming the source that answered.
  EXPECT_EQ(capture.messages(DEBUG),
            (std::vector<std::string>{"Found value \"/from/config\" for value name \"MediaFile\" in the Config",
                                      "Found value \"/from/registry\" for value name \"MediaFile\" in the registry",
                                      "Cannot find string value \"Missing\" in the Config nor the registry"}));
}

TEST_F(RegistryString, ValuesOfAtMost256BytesWithTheTerminator) {
  // 255 characters and the terminator make 256 bytes and fit; one character more makes 257, and
  // the value is refused instead of cut short.
  m_store->setValue("SOFTWARE\\Dialogic", "Fits", std::string(255, 'x'));
  m_store->setValue("SOFTWARE\\Dialogic", "TooLong", std::string(256, 'x'));
  std::string out;
  EXPECT_TRUE(OS::QueryHKeyLocalMachineStringRegValue("SOFTWARE\\Dialogic", "Fits", out));
  EXPECT_EQ(out.size(), 255u);
  EXPECT_FALSE(OS::QueryHKeyLocalMachineStringRegValue("SOFTWARE\\Dialogic", "TooLong", out));
  EXPECT_FALSE(OS::QueryHKeyLocalMachineStringRegValue("SOFTWARE\\Dialogic", "Absent", out));
  EXPECT_FALSE(OS::QueryHKeyLocalMachineStringRegValue("SOFTWARE\\NoSuchKey", "Fits", out));
}

TEST(OSPaths, FileBaseName) {
  // The name starts after the last slash or backslash and ends before its last dot: "a.b.c" gives
  // "a.b". The dot in "dir.d/file" belongs to the directory and does not count, and "dir/" leaves
  // nothing.
  const struct {
    const char* path;
    const char* base;
  } cases[] = {{"name", "name"},      {"a.b.c", "a.b"},           {"/var/log/gw.log", "gw"},
               {"C:\\x\\y.prm", "y"}, {"dir.d/file", "file"},     {"dir/", ""},
               {"mixed\\a/b.c", "b"}, {"", ""}};
  for (const auto& c : cases) {
    // The old text shows that an empty result is really written.
    std::string out = "old";
    EXPECT_TRUE(OS::getFileBaseName(c.path, out));
    EXPECT_EQ(out, c.base) << c.path;
  }
}

TEST(OSPaths, CanonicalPathAndRelativity) {
  // "." and doubled slashes vanish and ".." takes away the name before it. A leading ".." has
  // nothing to take away and stays; "a/b/.." keeps the slash after "a".
  const struct {
    const char* path;
    const char* canonical;
  } cases[] = {{"/a/./b/../c", "/a/c"}, {"//a///b", "/a/b"}, {"a/b/..", "a/"}, {"../x", "../x"}, {"", ""}};
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(OS::getCanonicalPath(c.path, out));
    EXPECT_EQ(out, c.canonical) << c.path;
  }
  EXPECT_FALSE(OS::isPathRelative("/etc"));
  EXPECT_TRUE(OS::isPathRelative("etc"));
  EXPECT_TRUE(OS::isPathRelative("./etc"));
  EXPECT_TRUE(OS::isPathRelative(""));
}

TEST(OSDiskUsage, MatchesStatvfsOfTheHoldingDirectory) {
  TempDir dir;
  struct statvfs stats {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &stats), 0);
  OS::DiskUsage usage;
  // The file does not exist, so the answer must come from the directory that would hold it.
  ASSERT_TRUE(OS::getDiskUsage((dir / "not-yet-a-file").c_str(), usage));
  // f_blocks counts units of f_frsize, not of f_bsize. Only the total is compared exactly, as free
  // space may change between the two calls.
  EXPECT_EQ(usage.totalBytes, static_cast<std::uint64_t>(stats.f_blocks) * stats.f_frsize);
  EXPECT_GT(usage.freeBytesAvailable, 0u);
  EXPECT_LE(usage.freeBytesAvailable, usage.totalBytes);

  OS::DiskUsage relative;
  EXPECT_TRUE(OS::getDiskUsage("relative-name", relative));
  EXPECT_GT(relative.totalBytes, 0u);

  OS::DiskUsage missing;
  // A nonzero start shows that a failed call clears the result.
  missing.totalBytes = 1;
  EXPECT_FALSE(OS::getDiskUsage("/no/such/directory/file", missing));
  EXPECT_EQ(missing.totalBytes, 0u);
  // A single name of 600 characters, beyond the 255 bytes Linux file systems commonly allow.
  EXPECT_FALSE(OS::getDiskUsage(("/" + std::string(600, 'x') + "/f").c_str(), missing));
}

TEST(OSVsnprintf, TruncationTerminatesAndAnswersTwiceTheSize) {
  char buffer[10];
  // 20 is twice the buffer size here; that the text also has 20 characters is chance, which the
  // last case below tells apart.
  EXPECT_EQ(callVsnprintf(buffer, sizeof buffer, "%s", "12345678901234567890"), 20);
  EXPECT_STREQ(buffer, "123456789");
  // Nine digits and the terminator fill the buffer exactly, so this is the plain length and no
  // truncation.
  EXPECT_EQ(callVsnprintf(buffer, sizeof buffer, "%d", 123456789), 9);
  EXPECT_STREQ(buffer, "123456789");
  // Ten characters need 11 bytes. The standard vsnprintf would answer 10, this one 2 * 10 = 20.
  EXPECT_EQ(callVsnprintf(buffer, sizeof buffer, "%s", "0123456789"), 20);
}

TEST(OSSmallServices, IsspaceStrerrorAndTypeIdName) {
  for (char c : std::string(" \t\n\v\f\r")) EXPECT_TRUE(OS::isspace(c)) << static_cast<int>(c);
  // Bytes from 0x80 up are negative where char is signed; 0xa0, the Latin-1 no-break space, does
  // not count as space.
  for (char c : std::string("a0_\x80\xa0\xff")) EXPECT_FALSE(OS::isspace(c)) << static_cast<int>(c);
  EXPECT_FALSE(OS::isspace('\0'));
  EXPECT_EQ(OS::strerror(ENOENT), "No such file or directory");
  EXPECT_EQ(OS::typeIdName(typeid(ParameterHashMap).name()), "Quorvel::ParameterHashMap");

  LogCapture capture("quorvel.infra.Assertion");
  EXPECT_EQ(OS::typeIdName(nullptr), "???");
  ASSERT_EQ(capture.messages(ERROR).size(), 1u);
  EXPECT_EQ(capture.messages(ERROR)[0].rfind("Assertion failed (in_szTypeIdName != 0)", 0), 0u);
}

// The id is the kernel's, each thread its own, a forked child's too.
TEST(OSSmallServices, CurrentThreadIdIsTheKernelsForEachThread) {
  // Asked before the fork, so an id remembered in the parent would be copied into the child and
  // show up there.
  const unsigned long mine = OS::getCurrentThreadId();
  EXPECT_EQ(static_cast<unsigned long>(::gettid()), mine);
  EXPECT_EQ(mine, OS::getCurrentThreadId());
  unsigned long other = 0;
  std::thread([&other] { other = OS::getCurrentThreadId(); }).join();
  EXPECT_NE(0u, other);
  EXPECT_NE(mine, other);
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  // _exit skips the exit handlers and buffered output the child inherited from the test process.
  if (child == 0) _exit(OS::getCurrentThreadId() == static_cast<unsigned long>(::gettid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw its parent's id";
}

// A thread pinned to fewer cores than the machine has (taskset, a cpuset)
// counts only those: thread pools sized from it fit the cores they get.
TEST(OSSmallServices, UsableCoresFollowTheThreadsAffinity) {
  cpu_set_t allowed;
  // Pid 0 means the calling thread, the same one usableCores is asked on.
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  EXPECT_EQ(static_cast<unsigned>(CPU_COUNT(&allowed)), OS::usableCores());
  // Core 0 may be outside the allowed set, and pinning to a forbidden core would fail.
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  unsigned pinned = 0;
  // Affinity belongs to a thread, so the pinning ends with this one and the test's own thread
  // keeps its cores.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // If pinning fails, pinned stays 0 and the check below fails.
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = OS::usableCores();
  }).join();
  EXPECT_EQ(1u, pinned);
}

// Servers past 1,024 connections need descriptors past the default soft
// limit; the hard limit is what the process may take.
TEST(OSSmallServices, RaiseOpenFileLimitTakesTheSoftLimitToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  // The soft limit can be seen to rise from 256 only if the hard limit lies above that.
  if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max <= 256) GTEST_SKIP() << "no finite hard limit above 256";
  rlimit lowered = saved;
  // Only the soft limit goes down: an unprivileged process could not raise a lowered hard limit
  // again.
  lowered.rlim_cur = 256;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
  const std::string hard = std::to_string(saved.rlim_max);
  {
    LogCapture capture("quorvel.infra.os", INFO);
    // The ceiling is the hard limit even while the soft one is still 256.
    EXPECT_EQ(saved.rlim_max, OS::openFileCeiling());
    EXPECT_EQ(saved.rlim_max, OS::raiseOpenFileLimit());
    rlimit now{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &now));
    EXPECT_EQ(saved.rlim_max, now.rlim_cur);
    EXPECT_EQ(saved.rlim_max, now.rlim_max);
    // Once at the hard limit, it stays there.
    EXPECT_EQ(saved.rlim_max, OS::raiseOpenFileLimit());
    EXPECT_EQ((std::vector<std::string>{"Open-file limit raised from 256 to " + hard,
                                        "Open-file limit stays at " + hard + ", the hard limit"}),
              capture.messages(INFO));
  }
  // The limit holds for the whole process, so later tests would otherwise run with the changed
  // one.
  EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
}

TEST(CmdlineArgVector, WritesArgumentsSeparatedByBlanks) {
  char program[] = "gw", option[] = "--console", value[] = "x y";
  std::ostringstream none, some;
  none << CmdlineArgVector();
  some << CmdlineArgVector{program, option, value};
  EXPECT_EQ(none.str(), "");
  // An argument with a blank is not quoted, so the text cannot be split back into the arguments.
  EXPECT_EQ(some.str(), "gw --console x y");
}

TEST(Directory, MakeWithParentsCreatesEachLevel) {
  TempDir dir;
  const std::string deep = dir / "x/y/z";
  EXPECT_FALSE(Directory::make(deep.c_str(), 0755, false));
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_TRUE(Directory::make(deep.c_str(), 0755, true));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(Directory::make(deep.c_str(), 0755, true));  // exists already
  // Doubled and trailing slashes do not count as levels of their own.
  EXPECT_TRUE(Directory::make((dir / "x//y2/").c_str(), 0755, true));
  EXPECT_TRUE(fs::is_directory(dir / "x/y2"));
}

TEST(Directory, APlainFileInTheWayFailsQuietly) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  LogCapture capture("quorvel.infra.Directory");
  // An existing directory counts as success, an existing plain file does not.
  EXPECT_FALSE(Directory::make((dir / "file").c_str(), 0755, true));
  EXPECT_FALSE(Directory::make((dir / "file/sub").c_str(), 0755, true));
  EXPECT_TRUE(capture.messages().empty());
}

TEST(Directory, MakeFromFullFilePath) {
  TempDir dir;
  // Without a directory part there is nothing to make, which counts as success.
  EXPECT_TRUE(Directory::makeFromFullFilePath("bare-name.wav", 0755));
  EXPECT_FALSE(fs::exists("bare-name.wav"));
  // The last part is taken as the file's name and is not created.
  EXPECT_TRUE(Directory::makeFromFullFilePath((dir / "2007/03March/rec.wav").c_str(), 0755));
  EXPECT_TRUE(fs::is_directory(dir / "2007/03March"));
  EXPECT_FALSE(fs::exists(dir / "2007/03March/rec.wav"));
}

TEST(DateTimeDirectory, FormsTheLocalHourName) {
  // tm counts years from 1900 and months from 0, so 2 is March, written "03March".
  std::tm local {};
  local.tm_year = 2007 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 14;
  local.tm_hour = 9;
  local.tm_min = 5;
  // -1 lets mktime find out whether daylight saving applies; a wrong fixed value could shift the
  // hour.
  local.tm_isdst = -1;
  const std::time_t moment = std::mktime(&local);
  std::string name = "previous";
  DateTimeDirectory::formName(name, moment);
  // The minutes do not appear, and the previous text is replaced, not extended.
  EXPECT_EQ(name, "2007/03March/14/09");

  std::string now;
  // Without a moment the current time is used, so only the shape of the name can be checked.
  DateTimeDirectory::formName(now);
  EXPECT_TRUE(std::regex_match(now, std::regex("[0-9]{4}/[0-9]{2}[A-Z][a-z]+/[0-9]{2}/[0-9]{2}"))) << now;
}
