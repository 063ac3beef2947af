// quorvel-simctl <socket> [command ...]: sends one command, or the lines of
// standard input one at a time, to a simulation's control socket and
// prints the replies (and the "evt" lines of a subscription). Exits 0 when
// every reply was "ok", 1 when one was "err", 2 when the socket did not
// answer within QUORVEL_SIMCTL_TIMEOUT_MS (5000 by default; a command's own
// "wait=<ms>" adds its time) or could not be reached.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kOk = 0;
constexpr int kErr = 1;
constexpr int kNoAnswer = 2;

class LineReader {
public:
  explicit LineReader(int fd) : m_fd(fd) {}

  // The next line, or nothing at the bound or the end of the connection.
  std::optional<std::string> next(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const size_t newline = m_buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{m_fd, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(m_fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }

private:
  int m_fd;
  std::string m_buffer;
};

bool sendLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Prints the reply to one command; kOk, kErr or kNoAnswer.
int awaitReply(LineReader& reader, std::chrono::milliseconds bound) {
  for (;;) {
    const auto line = reader.next(bound);
    if (!line) return kNoAnswer;
    std::cout << *line << "\n";
    if (line->rfind("evt ", 0) == 0) continue;
    if (line->rfind("err", 0) == 0) return kErr;
    if (line->rfind("ok", 0) != 0) return kNoAnswer;
    // "ok lines=<n>": n lines follow.
    size_t count = 0;
    if (line->rfind("ok lines=", 0) == 0) count = std::strtoul(line->c_str() + 9, nullptr, 10);
    for (size_t i = 0; i < count; ++i) {
      const auto more = reader.next(bound);
      if (!more) return kNoAnswer;
      std::cout << *more << "\n";
    }
    return kOk;
  }
}

std::chrono::milliseconds timeoutFromEnvironment() {
  const char* text = std::getenv("QUORVEL_SIMCTL_TIMEOUT_MS");
  const long ms = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::milliseconds(ms > 0 ? ms : 5000);
}

// The time a command asks the simulation to wait before it replies
// ("wait=<ms>", as a play's end, at most 99999); zero without one.
std::chrono::milliseconds commandWait(const std::string& line) {
  const size_t at = (" " + line).find(" wait=");
  const long ms = at == std::string::npos ? 0 : std::strtol(line.c_str() + at + 5, nullptr, 10);
  return std::chrono::milliseconds(std::clamp(ms, 0L, 99999L));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: quorvel-simctl <socket> [command ...]   (no command: lines from standard input)\n";
    return kErr;
  }
  const std::string path = argv[1];
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    std::cerr << "quorvel-simctl: socket path too long\n";
    return kErr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::cerr << "quorvel-simctl: cannot connect to " << path << ": " << std::strerror(errno) << "\n";
    return kNoAnswer;
  }
  LineReader reader(fd);
  const std::chrono::milliseconds timeout = timeoutFromEnvironment();
  int status = kOk;
  auto run = [&](const std::string& line) {
    if (!sendLine(fd, line)) return kNoAnswer;
    const int result = awaitReply(reader, timeout + commandWait(line));
    // A script on the other end of a pipe reads each reply before it writes the next command.
    std::cout.flush();
    if (result == kNoAnswer) std::cerr << "quorvel-simctl: no answer to: " << line << "\n";
    return result;
  };
  if (argc > 2) {
    std::string line = argv[2];
    for (int i = 3; i < argc; ++i) line += std::string(" ") + argv[i];
    status = run(line);
  } else {
    for (std::string line; status != kNoAnswer && std::getline(std::cin, line);) {
      const size_t first = line.find_first_not_of(' ');
      if (first == std::string::npos || line[first] == '#') continue;
      status = std::max(status, run(line));
    }
  }
  close(fd);
  return status;
}
