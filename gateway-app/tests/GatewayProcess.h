// The gateway program run as a child, as an operator runs it: its standard
// input is a pipe the test writes to, its output (standard output and
// error together) is collected as it comes, and the test waits, with a
// bound, for lines and for the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace Quorvel::Testing {

using namespace std::chrono_literals;

class GatewayProcess {
public:
  // Runs the program with the arguments and the extra environment.
  GatewayProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment);
  // Runs another program so, as a test that runs two programs side by side
  // does.
  GatewayProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
  // Kills the program when it still runs.
  ~GatewayProcess();
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  // Whether the text appeared in the output within the bound.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds bound = 20s);
  // Whether the text appeared `count` times in the output within the bound.
  bool waitForCount(const std::string& text, std::size_t count, std::chrono::milliseconds bound = 20s);
  std::string output() const;
  // The output's lines that contain the text.
  std::vector<std::string> linesWith(const std::string& text) const;

  // The program's process, for a look into /proc while it runs.
  pid_t pid() const { return m_pid; }
  void writeInput(const std::string& text);
  void signal(int signum);
  // Whether the program ended within the bound; `status` is its exit code,
  // or minus the signal that ended it. Once it ended, the output holds
  // everything it wrote (read to the pipe's end within the same bound).
  bool waitExit(int& status, std::chrono::milliseconds bound = 20s);

private:
  void readOutput(int fd);

  pid_t m_pid = -1;
  int m_iInputFd = -1;
  bool m_bExited = false;
  bool m_bOutputEnded = false;
  mutable std::mutex m_mutex;
  std::condition_variable m_outputGrew;
  std::string m_strOutput;
  std::thread m_reader;
};

// Listens on 127.0.0.1 and the port while it lives, so that nothing else
// can.
class ListeningSocket {
public:
  explicit ListeningSocket(int port);
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  bool listening() const { return m_bListening; }

private:
  int m_iFd;
  bool m_bListening = false;
};

}  // namespace Quorvel::Testing
