// The file appender on a file whose writes fail as on a full disk: a
// stand-in for the system calls writes only as many bytes as the disk has
// room for, then fails with ENOSPC, and reserves room only where it has it.
#include <quorvel/FileAppender>

#include "LogFileWatcher.h"
#include "LogWriteFaults.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <quorvel/Assertion>
#include <quorvel/Logger>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"
#include "support/DiskStandIn.h"

using namespace Quorvel;
using Quorvel::Testing::DiskStandIn;
using Quorvel::Testing::LogCapture;

namespace {

constexpr const char* s_szReports = "quorvel.infra.FileAppender";

class FileAppenderOnFullDisk : public ::testing::Test {
protected:
  void TearDown() override {
    if (m_pAppender) m_pAppender->close();
    FileAppender::setMaxHeldRecordLines(m_savedBound);
  }

  FileAppender& appender(bool reserves = true) {
    m_pDisk = std::make_shared<DiskStandIn>(reserves);
    m_pAppender = log4cplus::SharedAppenderPtr(new FileAppender(properties(path()), m_pDisk));
    return static_cast<FileAppender&>(*m_pAppender);
  }

  static log4cplus::helpers::Properties properties(const std::string& file) {
    log4cplus::helpers::Properties properties;
    properties.setProperty("File", file);
    properties.setProperty("layout", "log4cplus::PatternLayout");
    properties.setProperty("layout.ConversionPattern", "%c - %m%n");
    return properties;
  }

  // A call record line, or another logger's line.
  void record(const std::string& text) { log("quorvel.cdr", text); }
  void other(const std::string& text) { log("quorvel.test.other", text); }
  void log(const std::string& logger, const std::string& text) { log(m_pAppender, logger, text); }
  static void log(log4cplus::SharedAppenderPtr& appender, const std::string& logger, const std::string& text) {
    appender->doAppend(log4cplus::spi::InternalLoggingEvent(logger, INFO, text, nullptr, -1));
  }

  std::string path() const { return m_folder.file("cdr.log"); }
  std::string contents() const { return Testing::readFile(path()); }
  static std::string noRoom(const std::string& file) { return "Cannot write to " + file + ": No space left on device"; }
  std::string noRoom() const { return noRoom(path()); }
  static std::string worksAgain(const std::string& file) { return "Writing to " + file + " works again"; }
  std::string worksAgain() const { return worksAgain(path()); }

  Testing::TempDir m_folder;
  LogCapture m_reports{s_szReports};
  std::shared_ptr<DiskStandIn> m_pDisk;
  log4cplus::SharedAppenderPtr m_pAppender;
  const std::size_t m_savedBound = FileAppender::maxHeldRecordLines();
};

TEST_F(FileAppenderOnFullDisk, TellsAnEpisodeOnceWhenItBeginsAndWhenItEnds) {
  appender();
  record("before");
  m_pDisk->fill();
  for (int line = 0; line < 5; ++line) record("while full " + std::to_string(line));
  ASSERT_TRUE(m_reports.waitFor(ERROR, noRoom()));
  m_pDisk->free();
  record("after");
  ASSERT_TRUE(m_reports.waitFor(INFO, worksAgain() + "; held call record lines written: 5"));
  EXPECT_EQ(std::vector<std::string>{noRoom()}, m_reports.messages(ERROR));

  // The next episode is told again.
  m_pDisk->fill();
  other("lost");
  other("lost too");
  ASSERT_TRUE(m_reports.waitForCount(ERROR, noRoom(), 2));
  m_pDisk->free();
  other("written");
  ASSERT_TRUE(m_reports.waitFor(INFO, worksAgain() + "; lines lost: 2"));
  EXPECT_EQ(2u, m_reports.messages(ERROR).size());
  EXPECT_EQ(2u, m_reports.messages(INFO).size());
}

// However a failure cuts a line, the file holds every record whole, once,
// in order: a reserved record is not begun where it does not fit, and the
// rest of a cut line is written before anything else.
struct CutCase {
  const char* name;
  std::size_t room;       // bytes the disk takes before it is full
  bool reserves;          // whether the file system reserves room
  const char* whileFull;  // what the file holds until room comes back
};

const CutCase s_cuts[] = {
    {"no room at all", 0, true, ""},
    {"room for a few bytes", 5, true, ""},
    {"room for a few bytes, nothing reserved", 5, false, "quorv"},
    {"room for all but the newline, nothing reserved", 30, false, "quorvel.cdr - first 0123456789"},
    {"room for the first record only", 31, true, "quorvel.cdr - first 0123456789\n"},
    {"room for the first record only, nothing reserved", 31, false, "quorvel.cdr - first 0123456789\n"},
};

TEST_F(FileAppenderOnFullDisk, NeverCompletesACutLineWithAnother) {
  for (const CutCase& cut : s_cuts) {
    SCOPED_TRACE(cut.name);
    ::unlink(path().c_str());
    appender(cut.reserves);
    m_pDisk->setRoom(cut.room);
    record("first 0123456789");  // "quorvel.cdr - first 0123456789\n": 31 bytes
    record("second");
    other("another logger's line");
    EXPECT_EQ(cut.whileFull, contents());
    m_pDisk->free();
    record("third");
    EXPECT_EQ("quorvel.cdr - first 0123456789\nquorvel.cdr - second\nquorvel.cdr - third\n", contents());
    m_pAppender->close();
  }
}

TEST_F(FileAppenderOnFullDisk, WritesTheHeldRecordsOnceTheFileTakesWritesWithNoNewLine) {
  appender();
  m_pDisk->fill();
  record("one");
  other("dropped");
  record("two");
  m_pDisk->free();
  ASSERT_TRUE(m_reports.waitFor(INFO, worksAgain() + "; held call record lines written: 2; lines lost: 1"));
  EXPECT_EQ("quorvel.cdr - one\nquorvel.cdr - two\n", contents());
}

// Held lines go out many at a time; a write of them that a failure cuts
// is completed by its own rest too.
TEST_F(FileAppenderOnFullDisk, HeldRecordsCutOnTheirWayOutKeepTheirPlace) {
  appender(false);
  m_pDisk->fill();
  for (const char* text : {"one", "two", "three"}) record(text);
  m_pDisk->setRoom(std::string("quorvel.cdr - one\nquorv").size());
  record("four");
  EXPECT_EQ("quorvel.cdr - one\nquorv", contents());
  m_pDisk->free();
  record("five");
  EXPECT_EQ("quorvel.cdr - one\nquorvel.cdr - two\nquorvel.cdr - three\nquorvel.cdr - four\nquorvel.cdr - five\n",
            contents());
}

// Room for some of the held records, not for all of them at once: as many
// as fit go out, in order, and the rest follow once there is room.
TEST_F(FileAppenderOnFullDisk, WritesAsManyHeldRecordsAsTheDiskHasRoomFor) {
  appender();
  m_pDisk->fill();
  std::string held;
  for (int line = 0; line < 1000; ++line) {
    char text[16];
    std::snprintf(text, sizeof text, "held %04d ", line);
    record(text + std::string(90, 'r'));
    held += "quorvel.cdr - " + std::string(text) + std::string(90, 'r') + "\n";
  }
  const std::size_t lineSize = held.size() / 1000;
  m_pDisk->setRoom(300 * lineSize + lineSize / 2);
  record("newer");
  const std::string written = contents();
  EXPECT_EQ(300 * lineSize, written.size());
  EXPECT_TRUE(held.starts_with(written)) << "not the first held records in order";
  m_pDisk->free();
  record("newest");
  EXPECT_EQ(held + "quorvel.cdr - newer\nquorvel.cdr - newest\n", contents());
}

TEST_F(FileAppenderOnFullDisk, LosesWhatTheBoundCannotHoldAndCountsIt) {
  FileAppender::setMaxHeldRecordLines(2);
  const std::uint64_t lostBefore = FileAppender::lostRecordLines();
  appender();
  m_pDisk->fill();
  for (const char* text : {"one", "two", "three", "four"}) record(text);
  const std::string told =
      "Call records are lost: " + path() + " cannot be written and holds 2 call record lines already";
  ASSERT_TRUE(m_reports.waitFor(ERROR, told));
  EXPECT_EQ(lostBefore + 2, FileAppender::lostRecordLines());
  m_pDisk->free();
  record("five");
  ASSERT_TRUE(m_reports.waitFor(INFO, worksAgain() + "; held call record lines written: 2; lines lost: 2"));
  EXPECT_EQ("quorvel.cdr - one\nquorvel.cdr - two\nquorvel.cdr - five\n", contents());
  EXPECT_EQ(std::vector<std::string>({noRoom(), told}), m_reports.messages(ERROR));
}

TEST_F(FileAppenderOnFullDisk, ClosingWithRecordsItCannotWriteTellsAndCountsThem) {
  const std::uint64_t lostBefore = FileAppender::lostRecordLines();
  appender(false);
  m_pDisk->setRoom(20);
  record("cut in the middle");
  record("held");
  m_pAppender->close();
  const std::string told =
      "Call records are lost: " + path() + " closed before it could take 2 call record lines it held";
  ASSERT_TRUE(m_reports.waitFor(ERROR, told));
  EXPECT_EQ(lostBefore + 2, FileAppender::lostRecordLines());
}

// Files told as one (the per-call logs), each on its own disk: one that
// still takes writes does not end the episode while another fails, so a
// disk that stays full is told once.
class SharedFaultsFile : public FileAppender {
public:
  SharedFaultsFile(const log4cplus::helpers::Properties& properties, const std::shared_ptr<LogWriteFaults>& faults,
                   const std::shared_ptr<FileCalls>& calls)
      : FileAppender(properties, faults, calls) {}
};

TEST_F(FileAppenderOnFullDisk, FilesToldAsOneEndTheirEpisodeWhenNoneFails) {
  const auto faults = std::make_shared<LogWriteFaults>();
  const auto roomy = std::make_shared<DiskStandIn>();
  const auto full = std::make_shared<DiskStandIn>();
  const std::string roomyFile = m_folder.file("a.log");
  const std::string fullFile = m_folder.file("b.log");
  log4cplus::SharedAppenderPtr a(new SharedFaultsFile(properties(roomyFile), faults, roomy));
  log4cplus::SharedAppenderPtr b(new SharedFaultsFile(properties(fullFile), faults, full));
  full->fill();
  log(b, "quorvel.test.call", "b, full");
  log(a, "quorvel.test.call", "a, with room");
  log(b, "quorvel.test.call", "b, full again");
  full->free();
  log(b, "quorvel.test.call", "b, with room");
  ASSERT_TRUE(m_reports.waitForCount(INFO, worksAgain(fullFile), 1)) << m_reports.messages().size() << " reports";
  EXPECT_EQ(std::vector<std::string>({noRoom(fullFile), worksAgain(fullFile) + "; lines lost: 2"}),
            m_reports.messages());
  a->close();
  b->close();
}

// A layout that logs while it formats, as anything a write reaches may.
class LoggingLayout : public log4cplus::Layout {
public:
  void formatAndAppend(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event) override {
    QUORVEL_WARN(Logger("quorvel.test.line.layout"), "formatting " << event.getMessage());
    output << event.getMessage() << '\n';
  }
};

// What is logged while a file appender writes (its folder's failure, its
// layout's line) reaches the same appender: it must not
// come back into the write, which would call itself until the stack ran
// out. A folder CreateDirs cannot make: one in a parent the user may not
// write, or, for root, a folder of sysfs.
TEST(FileAppender, NothingLoggedWhileItWritesComesBackIntoIt) {
  Testing::TempDir folder;
  const std::string locked = folder.file("locked");
  ASSERT_TRUE(::mkdir(locked.c_str(), 0555) == 0 || errno == EEXIST);  // the child finds it made
  const bool mayWriteAnywhere = ::access(locked.c_str(), W_OK) == 0;
  const std::string unmade = mayWriteAnywhere ? "/sys/quorvel-test/gateway.log" : locked + "/logs/gateway.log";
  const std::string written = folder.file("written.log");
  const Testing::ChildResult child = Testing::runInChild([&] {
    log4cplus::Logger::getRoot().removeAllAppenders();
    Logger top;
    top.setLogLevel(INFO);
    log4cplus::helpers::Properties properties;
    properties.setProperty("File", unmade);
    properties.setProperty("CreateDirs", "true");
    properties.setProperty("layout", "log4cplus::PatternLayout");
    properties.setProperty("layout.ConversionPattern", "%m%n");
    log4cplus::SharedAppenderPtr unmadeFile(new FileAppender(properties));
    top.addAppender(unmadeFile);
    QUORVEL_INFO(Logger("quorvel.test.line"), "a line nowhere");
    top.removeAppender(unmadeFile);
    unmadeFile->close();

    properties.setProperty("File", written);
    log4cplus::SharedAppenderPtr logging(new FileAppender(properties));
    logging->setLayout(std::make_unique<LoggingLayout>());
    Logger line("quorvel.test.line");
    line.addAppender(logging);
    QUORVEL_INFO(line, "a line");
    line.removeAppender(logging);
    logging->close();
  });
  ASSERT_TRUE(child.exited && child.exitCode == 0) << "signal " << child.signal << "\n" << child.output.substr(0, 4000);
  const std::string why = mayWriteAnywhere ? "Operation not permitted" : "Permission denied";
  EXPECT_NE(std::string::npos, child.output.find("quorvel:ERROR Cannot write to " + unmade + ": " + why))
      << child.output;
  EXPECT_EQ("a line\n", Testing::readFile(written));
  EXPECT_NE(std::string::npos, child.output.find("quorvel:WARN quorvel.test.line.layout - formatting a line"))
      << child.output;
}

// A crash while a file holds a call record it cannot write: the crash
// closes the file, which tells the record lost, and ends the process. It
// must not wait for the file watcher, which may be the crashing thread, in
// its retry, or wait for the file's lock that the crashing thread holds.
class CrashingDisk : public DiskStandIn {
public:
  explicit CrashingDisk(bool onWatcher) : DiskStandIn(false), m_bOnWatcher(onWatcher) { fill(); }

  ssize_t write(int fd, const void* data, std::size_t size) override {
    const bool watcher = std::this_thread::get_id() != m_appender;
    if (m_bArmed && watcher == m_bOnWatcher && m_bArmed.exchange(false)) {
      if (!watcher && !LogFileWatcher::instance().waitForRetry(std::chrono::seconds(20))) {
        std::_Exit(3);  // the watcher never retried
      }
      Quorvel::abort();
    }
    return DiskStandIn::write(fd, data, size);
  }
  void arm() { m_bArmed = true; }

private:
  const bool m_bOnWatcher;
  const std::thread::id m_appender = std::this_thread::get_id();
  std::atomic<bool> m_bArmed{false};
};

void crashInAWrite(bool onWatcher) {
  Testing::TempDir folder;
  const std::string file = folder.file("cdr.log");
  const Testing::ChildResult child = Testing::runInChild(
      [&] {
        const auto disk = std::make_shared<CrashingDisk>(onWatcher);
        log4cplus::helpers::Properties properties;
        properties.setProperty("File", file);
        properties.setProperty("layout", "log4cplus::PatternLayout");
        properties.setProperty("layout.ConversionPattern", "%m%n");
        Logger records("quorvel.cdr");
        records.addAppender(log4cplus::SharedAppenderPtr(new FileAppender(properties, disk)));
        QUORVEL_INFO(records, "held");
        disk->arm();
        if (!onWatcher) QUORVEL_INFO(records, "written while the watcher waits");
        for (;;) ::pause();  // until the watcher's retry crashes
      },
      {}, std::chrono::seconds(40));
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_FALSE(child.exited) << child.output;
  EXPECT_NE(std::string::npos, child.output.find("quorvel:ERROR Call records are lost: " + file + " closed before"))
      << child.output;
}

TEST(FileAppenderAtACrash, OnTheWatchersThreadInItsRetry) { crashInAWrite(true); }

TEST(FileAppenderAtACrash, OnAThreadThatHoldsTheFileTheWatcherWaitsFor) { crashInAWrite(false); }

// The properties configurations gave log4cplus's own file appender.
struct PropertyCase {
  const char* name;
  const char* property;
  const char* file;       // in the test's folder
  const char* expected;   // the file's content after "old" and the line "new"
  const char* alsoThere;  // a file the appender makes beside it, or null
};

const PropertyCase s_properties[] = {
    {"the file emptied when opened", nullptr, "cdr.log", "new\n", nullptr},
    {"Append", "Append", "cdr.log", "old\nnew\n", nullptr},
    {"CreateDirs", "CreateDirs", "made/cdr.log", "new\n", nullptr},
    {"UseLockFile", "UseLockFile", "cdr.log", "new\n", "cdr.log.lock"},
};

TEST(FileAppender, TakesThePropertiesOfLog4cplusFileAppender) {
  for (const PropertyCase& row : s_properties) {
    SCOPED_TRACE(row.name);
    Testing::TempDir folder;
    const std::string file = folder.file(row.file);
    if (std::string(row.file).find('/') == std::string::npos) std::ofstream(file) << "old\n";
    log4cplus::helpers::Properties properties;
    properties.setProperty("File", file);
    properties.setProperty("layout", "log4cplus::PatternLayout");
    properties.setProperty("layout.ConversionPattern", "%m%n");
    if (row.property != nullptr) properties.setProperty(row.property, "true");
    log4cplus::SharedAppenderPtr appender(new FileAppender(properties));
    appender->doAppend(log4cplus::spi::InternalLoggingEvent("quorvel.cdr", INFO, "new", nullptr, -1));
    appender->close();
    EXPECT_EQ(row.expected, Testing::readFile(file));
    if (row.alsoThere != nullptr) EXPECT_EQ(0, ::access(folder.file(row.alsoThere).c_str(), F_OK));
  }
}

// A log folder that is not there yet (a disk not mounted): the records
// wait for it.
TEST_F(FileAppenderOnFullDisk, OpensTheFileOnceItCan) {
  const std::string folder = m_folder.file("later");
  log4cplus::helpers::Properties properties;
  properties.setProperty("File", folder + "/cdr.log");
  properties.setProperty("layout", "log4cplus::PatternLayout");
  properties.setProperty("layout.ConversionPattern", "%m%n");
  m_pAppender = log4cplus::SharedAppenderPtr(new FileAppender(properties));
  record("one");
  ASSERT_TRUE(m_reports.waitFor(ERROR, "Cannot write to " + folder + "/cdr.log: No such file or directory"));
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  record("two");
  EXPECT_EQ("one\ntwo\n", Testing::readFile(folder + "/cdr.log"));
}

// A line an earlier run left cut is ended before the first line of this one.
TEST_F(FileAppenderOnFullDisk, BeginsOnANewLineAfterACutLeftByAnEarlierRun) {
  { std::ofstream(path()) << "quorvel.cdr - whole\nquorvel.cdr - cu"; }
  log4cplus::helpers::Properties properties;
  properties.setProperty("File", path());
  properties.setProperty("Append", "true");
  properties.setProperty("layout", "log4cplus::PatternLayout");
  properties.setProperty("layout.ConversionPattern", "%c - %m%n");
  m_pAppender = log4cplus::SharedAppenderPtr(new FileAppender(properties));
  record("next");
  EXPECT_EQ("quorvel.cdr - whole\nquorvel.cdr - cu\nquorvel.cdr - next\n", contents());
}

}  // namespace
