// The control socket: a Unix stream socket (mode 0600) served by the thread
// "qsim-control". One command a line, one reply (Commands.h); after
// "subscribe" the connection also gets every new journal entry as a line
// "evt <entry>". A path that exists and is not a stale socket of this user
// is refused, as is a socket another server still listens on.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace qsim {

class Commands;
class Journal;

class ControlServer {
public:
  // Throws std::runtime_error when the path cannot be served.
  ControlServer(const std::string& path, const Commands& commands, Journal& journal);
  // Stops serving, closes the connections and removes the socket.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  const std::string& path() const { return m_path; }

private:
  struct State;
  void serve();

  const std::string m_path;
  std::unique_ptr<State> m_state;
  std::thread m_thread;
};

}  // namespace qsim
