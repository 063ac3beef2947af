/*
 * Runs the tests' HTTP servers as child processes and finds out when they are ready. A child's
 * standard output goes to a pipe, which gives its first line and, by closing, the news that it
 * ended. The scripted server is steered through files in its folder: answers and release marks are
 * written there, and its request log is read back. The nginx server gets a generated configuration
 * and a folder of files to serve. Waits watch the folder with inotify rather than sleeping for
 * fixed times.
 */
#include "TestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <functional>

#include <boost/regex.hpp>

// POSIX leaves this declaration to the program; the children are given the test's own environment.
extern char** environ;

namespace Quorvel::Testing {
namespace {

// How long a helper server may take to start.
constexpr int kStartBoundMs = 60000;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port the kernel just handed out and took back.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof(address);
  int port = 0;
  // Binding to port 0 makes the kernel choose a port, and getsockname() tells which one. If either
  // call fails the result is 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

// Waits until `reached` holds, looking again at each file written in the
// folder; false once `bound` passed, or once `endFd` (a helper's output)
// reports its end, as a helper that ended writes nothing more.
bool awaitInFolder(const std::string& folder, std::chrono::milliseconds bound, const std::function<bool()>& reached,
                   int endFd = -1) {
  // Non-blocking, so that the loop that empties the event queue ends when nothing is left instead
  // of hanging.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE) < 0) {
    if (watch >= 0) close(watch);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The first look comes after the watch is set. A file written before the watch is seen by this
  // look, and one written later raises an event, so none is missed.
  bool done = reached();
  while (!done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched[2] = {{watch, POLLIN, 0}, {endFd, POLLIN, 0}};
    // The time left is worked out anew in each round, so many events cannot stretch the wait
    // beyond the bound. Without an endFd only the first entry is polled.
    if (left.count() <= 0 || poll(watched, endFd < 0 ? 1 : 2, static_cast<int>(left.count())) <= 0) break;
    char events[4096];
    // The events' content does not matter: one new look covers all that have piled up.
    while (read(watch, events, sizeof events) > 0) {
    }
    done = reached();
    // The end of the helper is judged after the condition, so a helper that reached it and then
    // ended still counts as a success.
    if (watched[1].revents & (POLLHUP | POLLERR)) break;
  }
  close(watch);
  return done;
}

// A JSON string literal: the test's texts are plain ASCII.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      // JSON takes no control character as it is: a document's line ends.
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::spawn(const std::vector<std::string>& arguments) {
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 puts on its standard
  // output does not carry the flag and stays open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  // The pointers still belong to the strings in arguments, which outlive the call below.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // posix_spawn() does not search PATH, so the first argument has to be the path of the program.
  const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // The parent has just closed its own writing end. Without that the pipe would never report its
  // end, and neither readLine() nor awaitInFolder() would notice a child that stopped.
  m_iOutput = pipeFds[0];
  if (spawned != 0) m_pid = -1;
  return spawned == 0;
}

// The result is empty on a timeout, at the end of the output, on an error and for an empty line
// alike. Bytes read beyond the line stay in m_strBuffer for the next call.
std::string ServerProcess::readLine(int boundMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    if (const auto end = m_strBuffer.find('\n'); end != std::string::npos) {
      std::string line = m_strBuffer.substr(0, end);
      m_strBuffer.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd input{m_iOutput, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&input, 1, static_cast<int>(left.count())) <= 0) return "";
    char buffer[256];
    const ssize_t got = ::read(m_iOutput, buffer, sizeof(buffer));
    if (got <= 0) return "";
    m_strBuffer.append(buffer, static_cast<size_t>(got));
  }
}

void ServerProcess::stop() {
  // The test keeps kill() away from -1, which would signal every process the user may reach.
  // Resetting both members makes a second stop(), such as the destructor's, do nothing.
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  if (m_iOutput != -1) ::close(m_iOutput);
  m_iOutput = -1;
}

ScriptedServer::ScriptedServer() {
  if (!m_process.spawn({QUORVEL_PYTHON3, QUORVEL_SCRIPTED_SERVER, m_folder.path(), std::to_string(::getpid())})) {
    return;
  }
  // A server that fails ends at once (the line is then empty): the bound
  // only guards a hung one, and a loaded machine cannot reach it.
  const std::string line = m_process.readLine(kStartBoundMs);
  // "PORT 8080" gives 8080. Any other line, or none, leaves the port as it was.
  if (line.rfind("PORT ", 0) == 0) m_iPort = std::stoi(line.substr(5));
}

std::string ScriptedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_iPort) + path;
}

void ScriptedServer::script(const std::string& name, int status,
                            const std::vector<std::pair<std::string, std::string>>& headers,
                            const std::string& body, bool held) {
  // An earlier release() of the same name leaves its .go file behind. It goes before the new
  // script is in place, so that a held answer starts out unreleased.
  if (held) ::unlink(m_folder.file(name + ".go").c_str());
  std::ostringstream json;
  json << "{\"status\": " << status << ", \"held\": " << (held ? "true" : "false") << ", \"body\": " << quoted(body)
       << ", \"headers\": [";
  for (size_t i = 0; i < headers.size(); ++i) {
    json << (i == 0 ? "" : ", ") << "[" << quoted(headers[i].first) << ", " << quoted(headers[i].second) << "]";
  }
  json << "]}";
  const std::string file = m_folder.file(name + ".json");
  // The script is written under another name and then renamed, which replaces the old one in a
  // single step: a reader finds either the old script or the complete new one.
  std::ofstream(file + ".new") << json.str();
  ::rename((file + ".new").c_str(), file.c_str());
}

void ScriptedServer::release(const std::string& name) { std::ofstream(m_folder.file(name + ".go")) << "go"; }

// The count covers the whole log, so requests made for this path before the call are included.
// requestHeaders() gives one entry per request, even without a Host header, so its size is the
// number of requests.
bool ScriptedServer::waitForRequests(const std::string& path, std::size_t count,
                                     std::chrono::milliseconds bound) const {
  // The server closes the log after each line: every close is a moment to
  // count again. The folder is watched, as the log may not exist yet.
  return awaitInFolder(m_folder.path(), bound, [&] { return requestHeaders(path, "Host").size() >= count; });
}

// The path is matched as a whole, up to its closing quote, so "/stall" does not find
// "/stall?in=flight". Its special characters are escaped first, as that question mark would
// otherwise be read as an operator.
std::vector<std::string> ScriptedServer::requestHeaders(const std::string& path, const std::string& header) const {
  // One JSON object per line; the headers are a flat object of strings.
  const boost::regex pathPattern("\"path\": \"" + boost::regex_replace(path, boost::regex("[.?*+^$()\\[\\]{}|\\\\]"),
                                                                      "\\\\$&") +
                                 "\"");
  // The value runs to the first quote that has no backslash before it. Header names are compared
  // without regard to case, and the name goes into the pattern as it is.
  const boost::regex headerPattern("\"" + header + "\": \"((?:[^\"\\\\]|\\\\.)*)\"", boost::regex::icase);
  std::vector<std::string> values;
  std::ifstream log(m_folder.file("requests.log"));
  for (std::string line; std::getline(log, line);) {
    if (!boost::regex_search(line, pathPattern)) continue;
    boost::smatch match;
    // A request without the header adds an empty string, which keeps the entries in step with the
    // requests. A value logged as a\"b comes back as a"b.
    values.push_back(boost::regex_search(line, match, headerPattern)
                         ? boost::regex_replace(match[1].str(), boost::regex("\\\\(.)"), "$1")
                         : "");
  }
  return values;
}

bool NginxServer::installed() { return QUORVEL_NGINX[0] != '\0' && ::access(QUORVEL_NGINX, X_OK) == 0; }

NginxServer::NginxServer() {
  if (!installed()) return;
  ::mkdir(m_folder.file("www").c_str(), 0755);
  ::mkdir(m_folder.file("tmp").c_str(), 0755);
  const int port = freePort();
  const std::string tmp = m_folder.file("tmp");
  // In the foreground and without a master process, the spawned process is the server itself, so
  // the signal sent by stop() reaches it directly. The temporary paths are set so that nothing
  // outside the test's folder is needed.
  std::ofstream(m_folder.file("nginx.conf"))
      << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << m_folder.file("nginx.pid") << ";\nerror_log " << m_folder.file("error.log") << ";\n"
      << "events { worker_connections 64; }\n"
      << "http {\n  access_log off;\n"
      << "  client_body_temp_path " << tmp << ";\n  proxy_temp_path " << tmp << ";\n"
      << "  fastcgi_temp_path " << tmp << ";\n  uwsgi_temp_path " << tmp << ";\n  scgi_temp_path " << tmp << ";\n"
      << "  server { listen 127.0.0.1:" << port << "; root " << m_folder.file("www") << "; }\n}\n";
  if (!m_process.spawn({QUORVEL_NGINX, "-p", m_folder.path(), "-c", m_folder.file("nginx.conf"), "-e",
                        m_folder.file("error.log")})) {
    return;
  }
  // nginx writes its pid file once it listens; one that fails ends, and
  // its output closes.
  const std::string pidFile = m_folder.file("nginx.pid");
  // The connection is tried only once the pid file exists, and the port is recorded only when both
  // checks hold.
  if (awaitInFolder(m_folder.path(), std::chrono::milliseconds(kStartBoundMs),
                    [&] { return ::access(pidFile.c_str(), F_OK) == 0 && accepts(port); }, m_process.output())) {
    m_iPort = port;
  }
}

std::string NginxServer::url(const std::string& file) const {
  return "http://127.0.0.1:" + std::to_string(m_iPort) + "/" + file;
}

void NginxServer::writeFile(const std::string& name, const std::string& content, time_t modified) {
  const std::string path = m_folder.file("www/" + name);
  std::ofstream(path) << content;
  // The stream above is a temporary and is closed by the end of its statement. The time has to be
  // set after that, as a later write would change it again.
  const utimbuf times{modified, modified};
  ::utime(path.c_str(), &times);
}

// The socket that held this port is closed and never listened, so a connection is refused as long
// as no other process takes the port.
int closedPort() { return freePort(); }

}  // namespace Quorvel::Testing
