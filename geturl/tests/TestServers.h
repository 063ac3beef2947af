// Real HTTP servers on 127.0.0.1 for the fetcher's tests, each in a
// process of its own that the object starts and stops.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <quorvel-testing/TempDir.h>

namespace Quorvel::Testing {

class ServerProcess {
public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the program; its standard output can be read line by line.
  bool spawn(const std::vector<std::string>& arguments);
  // The next line of its standard output; empty after the bound.
  std::string readLine(int boundMs);
  // Its standard output, which reports a hang-up once it has ended.
  int output() const { return m_iOutput; }
  void stop();

private:
  pid_t m_pid = -1;
  int m_iOutput = -1;
  std::string m_strBuffer;
};

// The scripted Python server (scripted_server.py).
class ScriptedServer {
public:
  ScriptedServer();
  bool running() const { return m_iPort != 0; }
  std::string url(const std::string& path) const;
  // What /scripted/<name> answers from now on; a held answer waits until
  // release(name), so a test sees what happens while a fetch is under way.
  void script(const std::string& name, int status, const std::vector<std::pair<std::string, std::string>>& headers,
              const std::string& body = "document", bool held = false);
  // Lets the held answers of /scripted/<name> go.
  void release(const std::string& name);
  // The value of a header of each request received on the path, in order
  // ("" where the request had none).
  std::vector<std::string> requestHeaders(const std::string& path, const std::string& header) const;
  // Waits until `count` requests on the path were logged (the server logs
  // each before it answers, held ones too); false once `bound` passed.
  bool waitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds bound) const;

private:
  TempDir m_folder;
  ServerProcess m_process;
  int m_iPort = 0;
};

// nginx serving the files of a folder, as root-safe as it gets: no daemon,
// no master process, everything in a temporary folder.
class NginxServer {
public:
  static bool installed();
  NginxServer();
  bool running() const { return m_iPort != 0; }
  std::string url(const std::string& file) const;
  // Writes a file under the served folder, with the given modification time.
  void writeFile(const std::string& name, const std::string& content, time_t modified);

private:
  TempDir m_folder;
  ServerProcess m_process;
  int m_iPort = 0;
};

// A port nothing listens on, for refused connections.
int closedPort();

}  // namespace Quorvel::Testing
