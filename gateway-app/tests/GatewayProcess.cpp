/*
 * Starts a program with fork and execve, joined to the caller by two pipes, and lets a test talk
 * to it and wait on it. A reader thread moves what the program prints into m_strOutput and wakes
 * the waiters through m_outputGrew; m_mutex guards that text and m_bOutputEnded. The process id
 * and the input pipe are used without the lock, so one thread should drive an object. waitExit
 * both reaps the child and waits for the reader to reach the pipe's end. The socket class at the
 * end occupies a loopback port.
 */
#include "GatewayProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quorvel-testing/ChildProcess.h"

namespace Quorvel::Testing {

GatewayProcess::GatewayProcess(const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment)
    : GatewayProcess(QUORVEL_GATEWAY, arguments, environment) {}

GatewayProcess::GatewayProcess(const std::string& program, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables = environmentWith(environment);
  // These pointers lead into words and variables, which must not change until execve. All is built
  // before the fork, because the child of a program with several threads should not allocate
  // memory.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
  m_pid = ::fork();
  if (m_pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
    // from the test program.
    _exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  m_iInputFd = input[1];
  // The parent's copy of output[1] is closed by now; left open, it would keep the reader from ever
  // seeing the pipe's end.
  m_reader = std::thread([this, fd = output[0]] { readOutput(fd); });
}

GatewayProcess::~GatewayProcess() {
  int status = 0;
  // A bound of 0ms polls once, so a program that has already ended is reaped here and not killed.
  if (m_pid > 0 && !waitExit(status, 0ms)) {
    ::kill(m_pid, SIGKILL);
    waitExit(status, 10s);
  }
  if (m_iInputFd != -1) ::close(m_iInputFd);
  if (m_reader.joinable()) m_reader.join();
}

void GatewayProcess::readOutput(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strOutput.append(buffer, static_cast<std::size_t>(count));
    m_outputGrew.notify_all();
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bOutputEnded = true;
  m_outputGrew.notify_all();
}

bool GatewayProcess::waitForOutput(const std::string& text, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The search covers the output from its start, so text printed before the call counts at once.
  return m_outputGrew.wait_for(lock, bound, [&] { return m_strOutput.find(text) != std::string::npos; });
}

bool GatewayProcess::waitForCount(const std::string& text, std::size_t count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_outputGrew.wait_for(lock, bound, [&] {
    std::size_t found = 0;
    // Stepping by one character counts overlapping matches: "aa" is found twice in "aaa".
    for (std::size_t at = m_strOutput.find(text); at != std::string::npos; at = m_strOutput.find(text, at + 1)) ++found;
    return found >= count;
  });
}

std::string GatewayProcess::output() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_strOutput;
}

std::vector<std::string> GatewayProcess::linesWith(const std::string& text) const {
  std::istringstream lines(output());
  std::vector<std::string> found;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

void GatewayProcess::writeInput(const std::string& text) {
  // A program that has ended already fails its test by its exit, not the
  // test program by SIGPIPE: the signal is held on this thread and dropped.
  sigset_t pipeSignal;
  sigset_t previous;
  ::sigemptyset(&pipeSignal);
  ::sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  if (::write(m_iInputFd, text.data(), text.size()) < 0 && errno == EPIPE) {
    // A zero timeout takes the pending signal without blocking, before the old mask would let it
    // through.
    const timespec now{};
    ::sigtimedwait(&pipeSignal, nullptr, &now);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void GatewayProcess::signal(int signum) {
  if (m_pid > 0 && !m_bExited) ::kill(m_pid, signum);
}

bool GatewayProcess::waitExit(int& status, std::chrono::milliseconds bound) {
  if (m_pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int raw = 0;
    const pid_t ended = ::waitpid(m_pid, &raw, WNOHANG);
    if (ended == m_pid) {
      m_bExited = true;
      // Exit code 3 gives 3; death by SIGKILL gives -9.
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
      // The id may be reused once reaped, so signal() and the destructor must no longer reach it.
      m_pid = -1;
      // What it wrote last may still be in the pipe: it is read to its end
      // (a program it started may hold the pipe open, hence the bound).
      std::unique_lock<std::mutex> lock(m_mutex);
      m_outputGrew.wait_until(lock, deadline, [this] { return m_bOutputEnded; });
      return true;
    }
    // Checked after waitpid, so even a zero bound looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

ListeningSocket::ListeningSocket(int port) : m_iFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // False when the port is already taken, for instance.
  m_bListening = ::bind(m_iFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_iFd, 4) == 0;
}

ListeningSocket::~ListeningSocket() { ::close(m_iFd); }

}  // namespace Quorvel::Testing
