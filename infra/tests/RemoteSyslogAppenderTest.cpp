/*
 * Sends log events through a RemoteSyslogAppender to a UDP socket on the loopback interface and
 * compares the datagrams that arrive; the level conversions and syslogToLogger() are checked
 * without a network. A test that reads datagrams makes its listener first, because the port the
 * kernel hands out goes into the appender's properties. send() puts events straight into the
 * appender, while the configuration test lets a Logger find the appender by its type name. Refused
 * properties show up as text on std::cerr, which constructionError() diverts while the appender is
 * built.
 */
#include <quorvel/ParameterTrie>
#include <quorvel/RemoteSyslogAppender>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include <gtest/gtest.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/loggingevent.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// A syslog collector on a loopback port of its own.
class SyslogListener {
public:
  SyslogListener() {
    m_iSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still zero, so the kernel picks a free one, and getsockname()
    // must follow to learn which. The checks are EXPECT because gtest's ASSERT macros return from
    // the function and can't be used in a constructor.
    EXPECT_EQ(::bind(m_iSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_iPort = ntohs(address.sin_port);
    // Loopback datagrams are there at once; the limit only keeps a broken
    // test from hanging.
    timeval limit{10, 0};
    ::setsockopt(m_iSocket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~SyslogListener() { ::close(m_iSocket); }

  int port() const { return m_iPort; }

  // Takes one datagram per call, so consecutive calls show where the sender split its text. A
  // time-out or error gives a marker text, which stays distinct from an empty datagram.
  std::string receive() const {
    char buffer[4096];
    const ssize_t length = ::recv(m_iSocket, buffer, sizeof buffer, 0);
    return length >= 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string("<nothing>");
  }

private:
  int m_iSocket;
  int m_iPort;
};

// The pattern adds neither date nor newline, so a datagram holds just the priority and the
// message. Entries are set after the defaults and can replace them.
log4cplus::helpers::Properties properties(std::initializer_list<std::pair<const char*, std::string>> entries) {
  log4cplus::helpers::Properties result;
  result.setProperty("layout", "log4cplus::PatternLayout");
  result.setProperty("layout.ConversionPattern", "%m");
  for (const auto& [key, value] : entries) result.setProperty(key, value);
  return result;
}

void send(log4cplus::Appender& appender, LogLevel level, const std::string& message) {
  appender.doAppend(log4cplus::spi::InternalLoggingEvent("quorvel.test.syslog", level, message, nullptr, -1));
}

// What log4cplus's error handler reports while the appender is made.
std::string constructionError(const log4cplus::helpers::Properties& props) {
  std::ostringstream captured;
  std::streambuf* saved = std::cerr.rdbuf(captured.rdbuf());
  { RemoteSyslogAppender appender(props); }
  // Must happen before captured goes out of scope, or std::cerr would be left with a destroyed
  // buffer. The braces above end the appender first, so output from its destructor is caught too.
  std::cerr.rdbuf(saved);
  return captured.str();
}

}  // namespace

TEST(RemoteSyslogAppender, SendsThePriorityAndTheText) {
  SyslogListener listener;
  const std::string port = std::to_string(listener.port());
  // Without a Facility the priority is built on 8: 8 + 3 for ERROR gives 11, 8 + 7 for TRACE gives
  // 15.
  RemoteSyslogAppender byDefault(properties({{"Hostname", "127.0.0.1"}, {"Port", port}}));
  send(byDefault, ERROR, "disk full");
  EXPECT_EQ(listener.receive(), "<11>disk full");
  send(byDefault, TRACE, "t");
  EXPECT_EQ(listener.receive(), "<15>t");

  // Blanks around the port are accepted. Facility is given already multiplied by eight, so 128 + 2
  // for FATAL makes 130.
  RemoteSyslogAppender local0(properties({{"Hostname", "localhost"}, {"Port", " " + port + " "}, {"Facility", "128"}}));
  send(local0, FATAL, "down");
  EXPECT_EQ(listener.receive(), "<130>down");
}

TEST(RemoteSyslogAppender, LongTextsGoOutInDatagramsOfAtMost900) {
  SyslogListener listener;
  RemoteSyslogAppender appender(properties({{"Hostname", "127.0.0.1"}, {"Port", std::to_string(listener.port())}}));
  std::string text;
  // 26 doesn't divide 896, so the three pieces start with a, m and y, and a swapped or repeated
  // piece can't pass for the right one.
  for (int i = 0; i < 2000; ++i) text += static_cast<char>('a' + i % 26);
  send(appender, ERROR, text);
  const std::string first = listener.receive(), second = listener.receive(), third = listener.receive();
  // Each piece repeats the four bytes of the priority, which leaves 896 of the 900 for text: 2000
  // = 896 + 896 + 208, and the last datagram has 208 + 4 = 212.
  EXPECT_EQ(first, "<11>" + text.substr(0, 896));
  EXPECT_EQ(second, "<11>" + text.substr(896, 896));
  EXPECT_EQ(third, "<11>" + text.substr(1792));
  EXPECT_EQ(third.size(), 212u);

  send(appender, ERROR, text.substr(0, 896));
  EXPECT_EQ(listener.receive().size(), 900u);
  send(appender, ERROR, "");
  // Arrives as the very next datagram, which shows that the exact fit left no empty piece behind
  // it and that the empty message sent nothing.
  send(appender, ERROR, "after the empty one");
  EXPECT_EQ(listener.receive(), "<11>after the empty one");
}

TEST(RemoteSyslogAppender, BadPropertiesReachTheErrorHandler) {
  const struct {
    std::initializer_list<std::pair<const char*, std::string>> entries;
    const char* error;
  } cases[] = {
      {{}, "Invalid SyslogHostname"},
      {{{"Hostname", ""}}, "Invalid SyslogHostname"},
      {{{"Hostname", "127.0.0.1"}, {"Port", "0"}}, "Invalid Port"},
      {{{"Hostname", "127.0.0.1"}, {"Port", "-514"}}, "Invalid Port"},
      {{{"Hostname", "127.0.0.1"}, {"Port", "syslog"}}, "Invalid Port"},
      {{{"Hostname", "127.0.0.1"}, {"Port", "70000"}}, "Invalid Port"},
      {{{"Hostname", "127.0.0.1"}, {"Facility", "0"}}, "Invalid Facility"},
      {{{"Hostname", "127.0.0.1"}, {"Facility", "12"}}, "Invalid Facility"},
      {{{"Hostname", "127.0.0.1"}, {"Facility", "192"}}, "Invalid Facility"},
      {{{"Hostname", "no-such-host.invalid"}}, "gethostbyname failed"},
  };
  for (const auto& c : cases) {
    const std::string reported = constructionError(properties(c.entries));
    EXPECT_NE(reported.find(c.error), std::string::npos) << c.error << " / " << reported;
  }
  // The highest facility that passes, and it passes without a word; 192 in the table is the next
  // multiple of 8, and 12 is no multiple at all.
  EXPECT_EQ(constructionError(properties({{"Hostname", "127.0.0.1"}, {"Facility", "184"}})), "");
}

TEST(RemoteSyslogAppender, NamedInTheLoggingConfiguration) {
  SyslogListener listener;
  ParameterTrie config;
  config.setParameter("log4cplus.rootLogger", ParameterValue("INFO, SYSLOG"));
  config.setParameter("log4cplus.appender.SYSLOG", ParameterValue(RemoteSyslogAppender::getTypeName()));
  config.setParameter("log4cplus.appender.SYSLOG.Hostname", ParameterValue("127.0.0.1"));
  config.setParameter("log4cplus.appender.SYSLOG.Port", ParameterValue(listener.port()));
  config.setParameter("log4cplus.appender.SYSLOG.layout", ParameterValue("log4cplus::PatternLayout"));
  config.setParameter("log4cplus.appender.SYSLOG.layout.ConversionPattern", ParameterValue("%c: %m"));
  std::ostringstream errors;
  ASSERT_TRUE(Logger::configure(config, errors)) << errors.str();
  const Logger logger("quorvel.test.remote");
  QUORVEL_WARN(logger, "link down");
  EXPECT_EQ(listener.receive(), "<12>quorvel.test.remote: link down");
  // Takes the appender out of use for later tests, since its port closes with the listener.
  Logger::configureDefault();
}

TEST(Syslog, LevelMappings) {
  const struct {
    LogLevel level;
    SyslogLevel severity;
  } toSyslog[] = {{TRACE, SYSLOG_DEBUG}, {DEBUG, SYSLOG_INFORMATIONAL}, {INFO, SYSLOG_NOTICE},
                  {WARN, SYSLOG_WARNING}, {ERROR, SYSLOG_ERROR},        {FATAL, SYSLOG_CRITICAL}};
  for (const auto& row : toSyslog) EXPECT_EQ(loglevelToSyslogLevel(row.level).getValue(), row.severity);
  // 25000 lies between INFO (20000) and WARN (30000); a level in between isn't rounded but gives
  // an invalid result.
  EXPECT_FALSE(loglevelToSyslogLevel(static_cast<LogLevel>(25000)).valid());

  // Indexed by severity, 0 to 7. The two mappings aren't inverse: FATAL goes out as critical (2)
  // and comes back as ERROR, DEBUG goes out as informational (6) and comes back as INFO.
  const LogLevel fromSyslog[] = {FATAL, ERROR, ERROR, ERROR, WARN, INFO, INFO, DEBUG};
  for (int severity = 0; severity < 8; ++severity) {
    EXPECT_EQ(syslogLevelToLoglevel(static_cast<SyslogLevel>(severity)).getValue(), fromSyslog[severity]);
  }
  EXPECT_FALSE(syslogLevelToLoglevel(static_cast<SyslogLevel>(8)).valid());
}

TEST(Syslog, SyslogStyleReportsReachTheLogger) {
  LogCapture capture("quorvel.infra.Syslog");
  syslogToLogger(SYSLOG_WARNING, "link %d is %s", 3, "down");
  syslogToLogger(9, "odd %s", "severity");
  syslogToLogger(SYSLOG_INFORMATIONAL, "%s", std::string(1024, 'x').c_str());
  const auto events = capture.events();
  // Three calls give four events: severity 9 has no level, so an ERROR line says so and the
  // message follows, also at ERROR. The 1024-character text yields only a failure line, not a
  // shortened message.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].level, WARN);
  EXPECT_EQ(events[0].message, "link 3 is down");
  EXPECT_EQ(events[1].level, ERROR);
  EXPECT_EQ(events[1].message, "failed to convert syslog level 9 to a quorvel log level");
  EXPECT_EQ(events[2].level, ERROR);
  EXPECT_EQ(events[2].message, "odd severity");
  EXPECT_EQ(events[3].level, ERROR);
  EXPECT_EQ(events[3].message, "Quorvel::syslogToLogger failed");
}
