// The bridge from the stack's error stream to the logging: what becomes an
// event, the hex dump of binary runs, and the threshold each level gives.
#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "KvException.h"
#include "KvSipMlException.h"
#include "KvSocketImpl.h"
#include "KvThread.h"
#include "Log4cplusKvOutputStream.h"

using Quorvel::Log4cplusKvOutputStream;
using Quorvel::Testing::LogCapture;

namespace {

// Puts the stack's default error stream back after a test that installs one.
class Log4cplusKvOutputStreamTest : public ::testing::Test {
protected:
  // The handle keeps the previous stream alive while another one is the default, so that the
  // destructor can put it back.
  Log4cplusKvOutputStreamTest() : m_Previous(&KvErrorStream::sGetDefault()) {}
  ~Log4cplusKvOutputStreamTest() override { KvErrorStream::sSetDefault(*m_Previous); }

  static std::vector<std::string> messages(const LogCapture& log) {
    std::vector<std::string> texts;
    for (const auto& event : log.events())
      if (event.logger == "quorvel.kv") texts.push_back(event.message);
    return texts;
  }

private:
  KvHandle<KvErrorStream> m_Previous;
};

TEST_F(Log4cplusKvOutputStreamTest, TextRunsAreOneEventAndBytesOneEventEach) {
  LogCapture log("quorvel.kv", Quorvel::TRACE);
  const int level = Quorvel::WARN;
  Log4cplusKvOutputStream stream(level);
  stream.write("abc", 3, 0);
  // Length 6 from offset 1 covers a, b, c, CR, LF and tab; the x before and the z after must not
  // appear. Line ends and tabs still count as text, so there is no hex dump.
  stream.write("xabc\r\n\tz", 6, 1);
  // Five single bytes give three events: a newline or tab written alone makes none.
  for (const char c : std::string("abc\n\t")) stream.write(c);
  EXPECT_EQ((std::vector<std::string>{"abc", "abc\r\n\t", "a", "b", "c"}), messages(log));
  for (const auto& event : log.events()) EXPECT_EQ(Quorvel::WARN, event.level);
}

TEST_F(Log4cplusKvOutputStreamTest, BinaryRunsGiveTheirLengthAndTwentyBytesAHexLine) {
  LogCapture log("quorvel.kv", Quorvel::TRACE);
  const int level = Quorvel::INFO;
  Log4cplusKvOutputStream stream(level);
  // 45 bytes make hex lines of 20, 20 and 5. The zero at the start and the FF at the end make the
  // run binary and show that both ends are dumped.
  std::string bytes(45, 'A');
  bytes[0] = '\0';
  bytes[44] = '\xff';
  stream.write(bytes.data(), 45, 0);
  const std::string line = [] {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "41 ";
    return text;
  }();
  // One byte takes three characters, two digits and a blank, so cutting three replaces the first
  // 41 by 00.
  const std::string first = "00 " + line.substr(3);
  EXPECT_EQ((std::vector<std::string>{"Data length=45, offset=0",
                                      "Hex: \n" + first + "\n" + line + "\n41 41 41 41 FF "}),
            messages(log));
  log.clear();
  // Lines break where the index in the buffer is a multiple of 20.
  bytes[16] = '\x01';
  // Covers indexes 15 to 31. The first line holds only 15 to 19, with the 01 in second place, and
  // breaks at 20; the other 12 bytes take 12 * 3 = 36 characters.
  stream.write(bytes.data(), 17, 15);
  EXPECT_EQ((std::vector<std::string>{"Data length=17, offset=15", "Hex: 41 01 41 41 41 \n" + line.substr(0, 36)}),
            messages(log));
}

TEST_F(Log4cplusKvOutputStreamTest, NothingIsWrittenBelowTheLoggerLevelOrFromNull) {
  LogCapture log("quorvel.kv", Quorvel::ERROR);
  const int level = Quorvel::INFO;
  Log4cplusKvOutputStream stream(level);
  stream.write("abc", 3, 0);
  stream.write('a');
  EXPECT_TRUE(messages(log).empty());
  // The first capture is set to ERROR; this one lowers the level to TRACE so that the threshold
  // cannot hide what the null buffer causes.
  LogCapture assertions("quorvel.kv", Quorvel::TRACE);
  stream.write(static_cast<const void*>(nullptr), 3, 0);
  EXPECT_EQ(1u, assertions.failedAssertions().size());
  // A find result of 0 means that the text begins with these words, not merely that it contains
  // them.
  EXPECT_EQ(0u, assertions.failedAssertions().front().find("Assertion failed (pBuffer != 0)"));
  EXPECT_EQ(1u, messages(assertions).size());
}

TEST_F(Log4cplusKvOutputStreamTest, TheThresholdFollowsTheLevel) {
  // The last row is a level that matches none of the named ones; it gets 3, the same threshold as
  // WARN.
  const std::pair<int, unsigned> table[] = {{Quorvel::TRACE, 6}, {Quorvel::DEBUG, 5}, {Quorvel::INFO, 4},
                                            {Quorvel::WARN, 3},  {Quorvel::ERROR, 2}, {Quorvel::FATAL, 1},
                                            {12345, 3}};
  for (const auto& [level, threshold] : table) EXPECT_EQ(threshold, Log4cplusKvOutputStream::sThresholdFor(level)) << level;
}

TEST_F(Log4cplusKvOutputStreamTest, InstallingAtWarnLeavesTheCategoriesOff) {
  LogCapture log("quorvel.kv", Quorvel::WARN);
  KvHandle<KvErrorStream> errors = Log4cplusKvOutputStream::sInstall();
  // sInstall has to return the very stream it made the default, not a second one.
  EXPECT_EQ(errors.get(), &KvErrorStream::sGetDefault());
  EXPECT_EQ(3u, errors->getDebugLevel());
  // Threshold 3 leaves the categories off, and the INFO test below finds them on at 4; together
  // the two fix where the switch lies.
  EXPECT_FALSE(errors->checkDebugMode(KvException::sDebugToken, 0));
  // Written through the default stream, as the stack itself would do, to show that plain error
  // text still arrives, as one WARN event.
  KvErrorStream::sGetDefault() << "written by the stack";
  EXPECT_EQ((std::vector<std::string>{"written by the stack"}), messages(log));
  EXPECT_EQ(Quorvel::WARN, log.events().front().level);
}

TEST_F(Log4cplusKvOutputStreamTest, InstallingAtInfoSwitchesTheCategoriesOn) {
  // The logger's level at the time of sInstall decides the threshold, so the capture has to be set
  // up first.
  LogCapture log("quorvel.kv", Quorvel::INFO);
  KvHandle<KvErrorStream> errors = Log4cplusKvOutputStream::sInstall();
  EXPECT_EQ(4u, errors->getDebugLevel());
  for (const char* category :
       {KvException::sDebugToken, KvSocketImpl::sDebugToken, KvThread::sDebugToken, KvSipMlException::sDebugToken})
    EXPECT_TRUE(errors->checkDebugMode(category, 0)) << category;
}

}  // namespace
