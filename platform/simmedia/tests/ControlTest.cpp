/*
 * Tests the text control channel from the line parser through command dispatch to the server on a
 * Unix socket. Parser and dispatcher are called directly with tables of lines and exact replies.
 * The socket cases start a server on a path in a temporary folder, send it lines and read back
 * "ok" or "err" replies, some followed by further lines. Commands work on the fixture's own bus,
 * clock and journal, so a test changes state directly and reads it back through the socket.
 */
#include <chrono>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Commands.h"
#include "simmedia/ControlLine.h"
#include "simmedia/ControlServer.h"
#include "simmedia/PlatformCommands.h"

using namespace qsim;
using qsim::testing::SimTest;
using Quorvel::Testing::TempDir;

namespace {

// The path must fit sun_path with its terminating null; snprintf cuts a longer one, and the
// address would then name another file.
sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return address;
}

// A plain client of the control socket, one line at a time.
class ControlClient {
public:
  explicit ControlClient(const std::string& path) : m_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const auto address = addressOf(path);
    // ASSERT_* cannot be used in a constructor, so an exception ends the test here.
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect to " + path);
  }
  ~ControlClient() { close(m_fd); }

  // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would kill the
  // test program. A failed ASSERT leaves only this function, so ask() still goes on to wait for a
  // line.
  void send(const std::string& text) { ASSERT_EQ(::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }

  // The next line; empty when none came within a bound no loaded machine reaches.
  std::string line() {
    // One deadline covers the whole line; data that trickles in does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_buffer.find('\n') == std::string::npos) {
      pollfd p{m_fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A negative timeout would make poll() wait for ever, so the time left is checked first.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[4096];
      const ssize_t n = read(m_fd, chunk, sizeof chunk);
      if (n <= 0) return {};
      // One read may bring part of a line or several. After "ok lines=2\nA\nB\n" the first call
      // returns "ok lines=2", and A and B stay buffered for the next two calls.
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
    const size_t newline = m_buffer.find('\n');
    std::string out = m_buffer.substr(0, newline);
    m_buffer.erase(0, newline + 1);
    return out;
  }

  // Returns just the next line. Lines that follow a reply must be fetched with line() before the
  // next ask(), or they would be taken for its answer.
  std::string ask(const std::string& command) {
    send(command + "\n");
    return line();
  }

private:
  int m_fd;
  std::string m_buffer;
};

// Leaves starting the server to each test, because some first put a file or a dead socket at the
// path.
class ControlSocket : public SimTest {
protected:
  void SetUp() override {
    // Must come first: it creates the bus that the next line dereferences.
    SimTest::SetUp();
    addPlatformCommands(commands, *bus, clock, journal);
  }

  // Declared before `path`, whose initialiser calls it.
  TempDir dir;
  Commands commands;
  std::string path = dir.file("control");
};

}  // namespace

TEST(ControlLineParser, ReadsWordsAndOptionsStrictly) {
  struct Case {
    const char* line;
    const char* error;  // nullptr: parsed
  } cases[] = {
      {"show routes", nullptr},
      {"  journal   5 fn=claim ", nullptr},
      {"play 12 file=prompt.ul", nullptr},
      {"play 12 file=../x", "file must be a plain name in the media folder"},
      {"play 12 file=sub/x", "file must be a plain name in the media folder"},
      {"play 12 file=.hidden", "file must be a plain name in the media folder"},
      {"", "empty line"},
      {"    ", "empty line"},
      {"fn=claim", "no command"},
      {"show routes; rm -rf /", "unexpected character ';'"},
      {"show $(id)", "unexpected character '$'"},
      {"show \"routes\"", "unexpected character '\"'"},
      {"show\troutes", "unexpected character 0x09"},
      {"show routes\r", "unexpected character 0x0d"},
      {"journal fn=", "no value for fn"},
      {"journal =claim", "not an option name: "},
      {"journal Fn=claim", "not an option name: Fn"},
      {"journal fn=a=b", "unexpected character '='"},
      {"journal fn=a fn=b", "option fn given twice"},
  };
  // A refused line must return nothing and also give the exact message; a parsed one only has to
  // return a value.
  for (const auto& c : cases) {
    std::string error;
    const auto line = parseControlLine(c.line, error);
    if (c.error == nullptr) {
      EXPECT_TRUE(line.has_value()) << c.line << ": " << error;
    } else {
      EXPECT_FALSE(line.has_value()) << c.line;
      EXPECT_EQ(error, c.error) << c.line;
    }
  }
  std::string error;
  const auto line = parseControlLine("  journal   5 fn=claim ", error);
  // Runs of spaces separate words, and a name=value item becomes an option and is not counted
  // among the words.
  EXPECT_EQ(line->words, (std::vector<std::string>{"journal", "5"}));
  EXPECT_EQ(line->option("fn"), "claim");
  EXPECT_FALSE(parseControlLine(std::string(kMaxControlLine + 1, 'a'), error));
  EXPECT_EQ(error, "line too long");
  // The explicit length, 4 + 1 + 6 = 11, keeps the null inside the string; built from the literal
  // alone it would end after "show".
  EXPECT_FALSE(parseControlLine(std::string("show\0routes", 11), error));
  EXPECT_EQ(error, "unexpected character 0x00");
}

TEST(ControlCommands, DispatchOnTheLongestNameAndCheckArgumentsAndOptions) {
  Commands commands;
  // Overlaps with "show routes" on purpose: "show counters" lands here with one argument, while
  // "show routes extra" goes to the longer name and is refused there, since that takes none.
  commands.add("show", {}, 1, [](const Request& r) { return Reply::success("show " + r.args.at(0)); });
  commands.add("show routes", {"slot"}, 0, [](const Request& r) { return Reply::success(r.option("slot").value_or("all")); });
  // What the handler throws comes back as the text of an err reply. The return type is spelled out
  // because a body that only throws would be deduced as void.
  commands.add("fail", {}, 0, [](const Request&) -> Reply { throw std::invalid_argument("no such thing"); });
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"show routes", "ok all\n"},
      {"show routes slot=7", "ok 7\n"},
      {"show counters", "ok show counters\n"},
      {"show routes extra", "err too many arguments for show routes\n"},
      {"show routes fn=x", "err no option fn for show routes\n"},
      {"hide routes", "err unknown command: hide routes\n"},
      {"fail", "err no such thing\n"},
      {"show ;", "err unexpected character ';'\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands.execute(c.line).render(), c.reply) << c.line;
  // With lines to carry, the reply states their number before its text, so a client knows how many
  // to read.
  EXPECT_EQ(Reply::success("x", {"a", "b"}).render(), "ok lines=2 x\na\nb\n");
}

TEST_F(ControlSocket, RefusesAPathThatIsNotItsOwnSocket) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the server looks at the path.
  std::ofstream(path) << "precious";
  EXPECT_THROW(ControlServer(path, commands, journal), std::runtime_error);
  EXPECT_EQ(Quorvel::Testing::readFile(path), "precious");
  EXPECT_THROW(ControlServer(dir.path(), commands, journal), std::runtime_error) << "a folder";
}

TEST_F(ControlSocket, TakesOverItsStaleSocketButNotALiveOne) {
  {
    // bind() creates the socket file and close() leaves it behind with nobody listening, as a
    // killed server would.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = addressOf(path);
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(stale);
  }
  ControlServer server(path, commands, journal);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The first server still holds the path, so a second must give up; the client below then finds
  // the first one answering.
  EXPECT_THROW(ControlServer(path, commands, journal), std::runtime_error);
  ControlClient client(path);
  EXPECT_EQ(client.ask("show routes"), "ok routes=0");
}

TEST_F(ControlSocket, AnswersShowRoutesAndTheJournal) {
  ControlServer server(path, commands, journal);
  ASSERT_EQ(bus->claim(5, 1), Claim::Granted);
  bus->listen(10, 5);
  bus->listen(11, 9);
  ControlClient client(path);
  // Each route reads slot:pid/device>listener. Slot 9 has a listener but no transmitter, which
  // shows as "-".
  EXPECT_EQ(client.ask("show routes"), "ok routes=2 5:" + std::to_string(getpid()) + "/1>10 9:->11");
  // The limit counts entries that pass the filter, and they come oldest first: device 10, then 11.
  EXPECT_EQ(client.ask("journal 2 fn=listen"), "ok lines=2");
  EXPECT_NE(client.line().find(" listen device=10 slot=5"), std::string::npos);
  EXPECT_NE(client.line().find(" listen device=11 slot=9"), std::string::npos);
  EXPECT_EQ(client.ask("journal fn=nothing"), "ok lines=0");
  EXPECT_EQ(client.ask("journal 0"), "err journal takes a number of lines from 1 to 1000");
  // One tick goes by with slot 5 claimed and nothing written to it, and the counters show one
  // underrun.
  clock.advance(kTickMs);
  EXPECT_EQ(client.ask("show counters"),
            "ok ticks=1 dropped=0 written=0 read=0 overruns=0 underruns=1 posted=0 delivered=0");
}

TEST_F(ControlSocket, RejectsBadLinesWithErrAndKeepsServing) {
  ControlServer server(path, commands, journal);
  ControlClient client(path);
  EXPECT_EQ(client.ask("play 1 file=../x"), "err file must be a plain name in the media folder");
  EXPECT_EQ(client.ask("show routes; reboot"), "err unexpected character ';'");
  // Even an overlong line gets one reply, and the same connection goes on to answer the lines
  // after it.
  EXPECT_EQ(client.ask(std::string(3000, 'x')), "err line too long");
  EXPECT_EQ(client.ask("bus unlink /etc/passwd"), "err not a bus segment name: /etc/passwd");
  EXPECT_EQ(client.ask("show routes"), "ok routes=0");
  ControlClient second(path);
  EXPECT_EQ(second.ask("show routes"), "ok routes=0");
}

TEST_F(ControlSocket, SendsJournalEntriesToSubscribers) {
  ControlServer server(path, commands, journal);
  ControlClient client(path);
  // The first line back is the event for the subscribe command itself; the reply to it comes
  // second.
  const std::string first = client.ask("subscribe");
  EXPECT_EQ(first, "evt " + journal.latest(1)[0].line()) << "its own command, journalled";
  EXPECT_EQ(client.line(), "ok subscribed");
  bus->claim(44, 2);
  const std::string event = client.line();
  EXPECT_EQ(event.rfind("evt ", 0), 0u) << event;
  // Only the end of the line is matched, since the time and a thread name stand before it.
  EXPECT_NE(event.find(" claim slot=44 device=2 result=granted"), std::string::npos) << event;
}

TEST_F(ControlSocket, RunsAScriptUpToItsFirstFailedLine) {
  std::ofstream(dir.file("start.sim")) << "# start-up\n\nshow routes\n  show counters\n";
  // The comment and the blank line are skipped, and the indented command counts, which makes 2.
  EXPECT_EQ(commands.runScript(dir.file("start.sim")), 2u);
  int marks = 0;
  commands.add("mark", {}, 0, [&marks](const Request&) {
    ++marks;
    return Reply::success();
  });
  std::ofstream(dir.file("bad.sim")) << "mark\nbus unlink /nothing\nmark\n";
  try {
    commands.runScript(dir.file("bad.sim"));
    ADD_FAILURE() << "a failed line must stop the script";
  } catch (const std::runtime_error& e) {
    // The 2 is the line's place in the script file.
    EXPECT_EQ(std::string(e.what()), dir.file("bad.sim") + ":2: bus unlink /nothing: err not a bus segment name: /nothing");
  }
  EXPECT_EQ(marks, 1) << "the line after the failed one ran";
  // A missing script is an error and not an empty run.
  EXPECT_THROW(commands.runScript(dir.file("missing.sim")), std::runtime_error);
}
