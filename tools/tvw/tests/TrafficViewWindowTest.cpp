// quorvel-tvw's window as an operator sees and drives it, on a virtual X
// display of the test's own (Xvfb, its number chosen by the server): the
// window is found by its title, what it shows is read from screenshots, and
// keys go through XTEST to the focused window. There is no window manager:
// a key sent to a window without focus is not always taken.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "OAMServiceSupport.h"
#include "quorvel-testing/ChildProcess.h"

namespace Quorvel::Testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kProgram = QUORVEL_GATEWAY;
constexpr const char* kTitle = "^Quorvel Traffic View$";

// The program's environment on the display. The toolkit's libraries leak at
// exit; their suppressions need whole stacks, as those libraries keep no
// frame pointers.
Environment viewEnvironment(const std::string& display) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const char* lsan = std::getenv("LSAN_OPTIONS");
  return {{"DISPLAY", display},
          {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":fast_unwind_on_malloc=0"},
          {"LSAN_OPTIONS", std::string("suppressions=") + QUORVEL_LSAN_SUPPRESSIONS + ":" + (lsan ? lsan : "")}};
}

// An X server on the first free display number, for the test's life.
class VirtualDisplay {
public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // The server writes its display number on the pipe once it accepts
    // connections; a dup2 onto the same number keeps that end open across
    // exec.
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> words{"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) m_pid = -1;
    // Ends at the number's line break, or empty when the server ended.
    char c = 0;
    std::string number;
    while (m_pid > 0) {
      const ssize_t count = ::read(fds[0], &c, 1);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) m_strName = ":" + number;
  }
  ~VirtualDisplay() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":<number>", empty when the server did not start.
  const std::string& name() const { return m_strName; }

private:
  pid_t m_pid = -1;
  std::string m_strName;
};

// The tools that find, drive and photograph windows on that display.
class Desktop {
public:
  explicit Desktop(const VirtualDisplay& display) : m_environment{{"DISPLAY", display.name()}} {}

  ChildResult xdotool(const std::vector<std::string>& arguments, std::chrono::milliseconds bound = 20s) const {
    return runProgram("/usr/bin/xdotool", arguments, m_environment, bound);
  }
  // The first shown window whose title matches, waited for; empty when
  // none came within the bound.
  std::string waitForWindow(const std::string& title) const {
    const ChildResult found = xdotool({"search", "--sync", "--onlyvisible", "--name", title});
    return found.exited && found.exitCode == 0 ? found.output.substr(0, found.output.find('\n')) : "";
  }
  // Whether no shown window's title matches any more, within the bound.
  bool waitForNoWindow(const std::string& title) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (xdotool({"search", "--onlyvisible", "--name", title}).exitCode == 1) return true;
    }
    return false;
  }
  // Keys to the window, once it has the focus.
  bool press(const std::string& window, const std::string& keys) const {
    return xdotool({"windowfocus", "--sync", window}).exitCode == 0 && xdotool({"key", keys}).exitCode == 0;
  }
  const Environment& environment() const { return m_environment; }

private:
  Environment m_environment;
};

// The text lines of a screenshot: the right end, in pixels, of each band of
// rows that hold dark pixels, from the top.
struct Screenshot {
  std::vector<int> lineEnds;
};

// Photographs the window into the file (kept in the test's working folder)
// and finds its text lines.
Screenshot photograph(const Desktop& desktop, const std::string& window, const std::string& file) {
  Screenshot shot;
  if (runProgram("/usr/bin/import", {"-window", window, file}, desktop.environment()).exitCode != 0) return shot;
  const ChildResult gray = runProgram("/usr/bin/convert", {file, "-colorspace", "gray", "-depth", "8", "pgm:-"});
  std::istringstream in(gray.output);
  std::string magic;
  int width = 0;
  int height = 0;
  int maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  std::string pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), '\0');
  if (magic != "P5" || !in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()))) return shot;
  bool inLine = false;
  for (int y = 0; y < height; ++y) {
    int end = 0;
    for (int x = 0; x < width; ++x) {
      if (static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * width + x)]) < 128) end = x + 1;
    }
    if (end != 0 && !inLine) shot.lineEnds.push_back(end);
    if (end != 0) shot.lineEnds.back() = std::max(shot.lineEnds.back(), end);
    inLine = end != 0;
  }
  return shot;
}

// The number of fixed-pitch characters of each text line under the menu
// bar (the first line), a character being `pitch` pixels wide.
std::vector<int> characters(const Screenshot& shot, double pitch) {
  std::vector<int> counts;
  for (std::size_t i = 1; i < shot.lineEnds.size(); ++i) {
    counts.push_back(static_cast<int>(shot.lineEnds[i] / pitch + 0.5));
  }
  return counts;
}

// The whole session on one display: the window, its first text and its
// refreshed text, both About keys, and the File menu's Exit.
TEST(TrafficViewWindow, ShowsTheCountsAndAnswersItsKeys) {
  ServedManager served({{"quorvel.om.gw.CallEngine.numActiveCall", 2},
                        {"quorvel.om.gw.CallEngine.numStartedCall", 15},
                        {"quorvel.om.pstn.gwNetIf.TVWChannelStatus", "dtiB1T1 IDLE\ndtiB1T2 CONNECTED"}});
  const std::string url = served.url() + "/";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const Desktop desktop(display);

  GatewayProcess view({url}, viewEnvironment(display.name()));
  const std::string window = desktop.waitForWindow(kTitle);
  ASSERT_FALSE(window.empty()) << view.output();
  const ChildResult geometry = desktop.xdotool({"getwindowgeometry", window});
  EXPECT_NE(std::string::npos, geometry.output.find("Geometry: 800x400")) << geometry.output;
  EXPECT_TRUE(view.waitForOutput("Will contact quorvel gateway at " + url));

  // The first refresh comes two seconds after the first text is drawn.
  Screenshot connecting;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && connecting.lineEnds.size() < 2) {
    connecting = photograph(desktop, window, "tvw-window-connecting.png");
  }
  ASSERT_EQ(2U, connecting.lineEnds.size()) << "the menu bar and \"Connecting to: <url>\"";
  const std::string connectingText = "Connecting to: " + url;
  const double pitch = static_cast<double>(connecting.lineEnds[1]) / static_cast<double>(connectingText.size());

  // Then the counts and the status's two lines, top and left aligned.
  const std::vector<int> expected{16, 17, 12, 17};   // "Active Calls : 2", "Total Calls  : 15", the status
  deadline = std::chrono::steady_clock::now() + 20s;
  Screenshot counts;
  while (std::chrono::steady_clock::now() < deadline && characters(counts, pitch) != expected) {
    counts = photograph(desktop, window, "tvw-window.png");
  }
  EXPECT_EQ(expected, characters(counts, pitch)) << "screenshot tvw-window.png";
  std::cout << "screenshot: " << std::filesystem::current_path() / "tvw-window.png" << '\n';

  struct AboutCase {
    const char* opens;
    const char* closes;
  };
  for (const AboutCase& about : {AboutCase{"alt+question", "Return"}, AboutCase{"alt+slash", "Escape"}}) {
    ASSERT_TRUE(desktop.press(window, about.opens)) << about.opens;
    const std::string box = desktop.waitForWindow("^About$");
    ASSERT_FALSE(box.empty()) << about.opens << " opened no About box";
    ASSERT_TRUE(desktop.press(box, about.closes)) << about.closes;
    EXPECT_TRUE(desktop.waitForNoWindow("^About$")) << about.closes << " left the About box open";
  }

  // Alt+F opens the File menu, a window named after the program; X is Exit.
  ASSERT_TRUE(desktop.press(window, "alt+f"));
  const std::string menu = desktop.waitForWindow("^quorvel-tvw$");
  ASSERT_FALSE(menu.empty()) << "no File menu";
  ASSERT_EQ(0, desktop.xdotool({"key", "x"}).exitCode);
  int status = -1;
  ASSERT_TRUE(view.waitExit(status));
  EXPECT_EQ(0, status) << view.output();
}

// Without a window: the command line or the URL is refused before the
// display is opened, and a display that cannot be opened is a failure.
TEST(TrafficViewWindow, RefusesToRunWithoutAWindow) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"http://127.0.0.1:1/", "extra"},
       {"INFO - usage : quorvel-tvw [quorvel-gateway-url]\n", "FATAL - invalid command-line options. exiting\n"}},
      {{"http://127.0.0.1:105719/"},
       {"FATAL - the port of the service URL http://127.0.0.1:105719/ must be 1 to 65535, not \"105719\". "
        "exiting\n"}},
      {{"http://127.0.0.1:1/"},
       {"INFO - Will contact quorvel gateway at http://127.0.0.1:1/\n",
        "FATAL - cannot open the display \"\": no window. exiting\n"}},
  };
  for (const Case& c : cases) {
    // No display at all: a program that tried to open one would say so.
    const ChildResult run = runProgram(kProgram, c.words, viewEnvironment(""));
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(1, run.exitCode) << run.output;
    std::string lines;
    for (const std::string& line : c.lines) lines += line;
    EXPECT_EQ(lines, run.output);
  }
}

}  // namespace
}  // namespace Quorvel::Testing
