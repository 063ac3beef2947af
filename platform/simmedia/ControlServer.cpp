/*
 * Serves a line-based control protocol on a Unix socket from one thread, which polls a wake-up
 * descriptor, the listener and the connections. Received lines go to the command table, and each
 * is recorded in the journal. Replies and journal events are appended to a connection's outbox,
 * which the serving thread sends when the socket has room. Only the outboxes, the waker and the
 * stop flag are shared with other threads. The commands and the journal are held by reference and
 * must outlive the server.
 */
#include "simmedia/ControlServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "simmedia/Commands.h"
#include "simmedia/ControlLine.h"
#include "simmedia/Journal.h"
#include "simmedia/Log.h"

namespace qsim {
namespace {

constexpr size_t kMaxConnections = 16;
// A subscriber that reads nothing while this much waits for it is dropped.
constexpr size_t kMaxPending = 4 << 20;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The eventfd that wakes the serving thread; shared with journal
// subscribers, which may outlive the server by one call.
class Waker {
public:
  Waker() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_fd < 0) throw std::runtime_error(systemError("eventfd"));
  }
  ~Waker() { close(m_fd); }
  void wake() const {
    const uint64_t one = 1;
    // The eventfd adds up its writes, so several wakes before the next drain cost the serving
    // thread one round.
    [[maybe_unused]] ssize_t n = write(m_fd, &one, sizeof one);
  }
  void drain() const {
    uint64_t value;
    // One read resets the counter to zero however many wakes came before it.
    [[maybe_unused]] ssize_t n = read(m_fd, &value, sizeof value);
  }
  int fd() const { return m_fd; }

private:
  int m_fd;
};

// What waits to be written to one connection.
struct Outbox {
  // Guards pending, which journal callbacks append to while the serving thread sends from it.
  std::mutex mutex;
  std::string pending;
};

struct Connection {
  int fd = -1;
  std::string input;
  bool discarding = false;   // the rest of an over-long line
  bool closing = false;
  // Zero means not subscribed.
  uint64_t subscription = 0;
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
};

void sendNow(int fd, const std::string& text) {
  // One attempt without blocking; a peer that has gone must neither stall the serving thread nor
  // raise SIGPIPE.
  [[maybe_unused]] ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, which the copy below includes. On Linux sun_path
  // has 108 bytes, so 107 characters is the longest path.
  if (path.empty() || path.size() >= sizeof address.sun_path)
    throw std::runtime_error("control socket path is empty or too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Clears the way for the socket: only a stale socket of this user goes.
void clearPath(const std::string& path, const sockaddr_un& address) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path is refused as not being a
  // socket.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw std::runtime_error(systemError("cannot examine " + path));
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
    throw std::runtime_error(path + " exists and is not a control socket of this user");
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool live = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (probe >= 0) close(probe);
  if (live) throw std::runtime_error("another server listens on " + path);
  if (unlink(path.c_str()) != 0) throw std::runtime_error(systemError("cannot remove the stale socket " + path));
}

}  // namespace

struct ControlServer::State {
  State(const Commands& c, Journal& j) : commands(c), journal(j) {}
  const Commands& commands;
  Journal& journal;
  int listenFd = -1;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  // Guards stop alone. The connections belong to the serving thread until the destructor has
  // joined it.
  std::mutex mutex;
  bool stop = false;
  std::map<int, Connection> connections;

  void accept();
  void readFrom(Connection& c);
  void handle(Connection& c, const std::string& line);
  void flush(Connection& c);
  void closeConnection(Connection& c);
};

ControlServer::ControlServer(const std::string& path, const Commands& commands, Journal& journal)
    : m_path(path), m_state(std::make_unique<State>(commands, journal)) {
  const sockaddr_un address = socketAddress(path);
  clearPath(path, address);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::runtime_error(systemError("socket"));
  // Nobody can connect before listen, so the mode is set in time.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(fd, static_cast<int>(kMaxConnections)) != 0) {
    const std::string error = systemError("cannot serve " + path);
    close(fd);
    throw std::runtime_error(error);
  }
  // Set before the thread starts, since serve reads it without a lock.
  m_state->listenFd = fd;
  m_thread = std::thread([this] {
    pthread_setname_np(pthread_self(), "qsim-control");
    serve();
  });
  log(LogLevel::Info, "control socket " + path);
}

ControlServer::~ControlServer() {
  {
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->stop = true;
  }
  m_state->waker->wake();
  // After the join nothing else uses the connections, so they can be closed here without a lock.
  m_thread.join();
  for (auto& [fd, c] : m_state->connections) m_state->closeConnection(c);
  close(m_state->listenFd);
  unlink(m_path.c_str());
}

void ControlServer::serve() {
  State& s = *m_state;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(s.mutex);
      if (s.stop) return;
    }
    std::vector<pollfd> fds{{s.waker->fd(), POLLIN, 0}, {s.listenFd, POLLIN, 0}};
    for (auto& [fd, c] : s.connections) {
      std::lock_guard<std::mutex> guard(c.outbox->mutex);
      // POLLOUT is asked for only while something waits. An idle socket is nearly always writable,
      // and poll would return at once each time.
      fds.push_back({fd, static_cast<short>(POLLIN | (c.outbox->pending.empty() ? 0 : POLLOUT)), 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      log(LogLevel::Error, systemError("control socket poll"));
      return;
    }
    // Drained before the outboxes are flushed: an event queued after this point sets the eventfd
    // again, so the next poll returns immediately.
    if (fds[0].revents != 0) s.waker->drain();
    if (fds[1].revents & POLLIN) s.accept();
    for (size_t i = 2; i < fds.size(); ++i) {
      auto it = s.connections.find(fds[i].fd);
      if (it == s.connections.end()) continue;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) s.readFrom(it->second);
      // Flushed whatever poll reported, so a reply queued by readFrom goes out in this round.
      s.flush(it->second);
    }
    // Closing waits until all polled entries are handled. A descriptor number closed earlier could
    // be reused while fds still listed it.
    for (auto it = s.connections.begin(); it != s.connections.end();) {
      if (it->second.closing) {
        s.closeConnection(it->second);
        it = s.connections.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void ControlServer::State::accept() {
  for (;;) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The listener does not block, so the loop takes waiting connections until accept4 returns no
    // more.
    if (fd < 0) return;
    if (connections.size() >= kMaxConnections) {
      sendNow(fd, "err too many connections\n");
      close(fd);
      continue;
    }
    connections[fd].fd = fd;
  }
}

void ControlServer::State::readFrom(Connection& c) {
  char buffer[4096];
  // One read of at most 4096 bytes per round keeps a busy connection from holding up the others;
  // poll reports what is left again.
  const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    c.closing = true;
    return;
  }
  if (n < 0) return;
  c.input.append(buffer, static_cast<size_t>(n));
  for (size_t newline; (newline = c.input.find('\n')) != std::string::npos;) {
    std::string line = c.input.substr(0, newline);
    c.input.erase(0, newline + 1);
    if (c.discarding) {
      // This newline ends the over-long line already answered, so the fragment before it is
      // dropped and normal reading resumes.
      c.discarding = false;
      continue;
    }
    handle(c, line);
  }
  // Reached with only an unfinished line left in input. An over-long line that arrives with its
  // newline goes through handle instead, where the parser rejects it.
  if (!c.discarding && c.input.size() > kMaxControlLine) {
    // Answered now; the rest of the line, up to its newline, is dropped.
    std::lock_guard<std::mutex> guard(c.outbox->mutex);
    c.outbox->pending += "err line too long\n";
    c.discarding = true;
  }
  if (c.discarding) c.input.clear();
}

void ControlServer::State::handle(Connection& c, const std::string& line) {
  std::string error;
  const auto parsed = parseControlLine(line, error);
  Reply reply;
  // Subscribing is answered here because it needs the connection, which command handlers do not
  // get. With an extra word or option the line goes to the command table. Repeating it succeeds
  // without a second subscription.
  if (parsed && parsed->words == std::vector<std::string>{"subscribe"} && parsed->options.empty()) {
    if (c.subscription == 0) {
      // The weak pointer turns a late callback for a closed connection into a no-op, while the
      // shared waker keeps its descriptor open for that call.
      std::weak_ptr<Outbox> outbox = c.outbox;
      std::shared_ptr<Waker> wake = waker;
      c.subscription = journal.subscribe([outbox, wake](const JournalEntry& entry) {
        const auto box = outbox.lock();
        if (!box) return;
        {
          std::lock_guard<std::mutex> guard(box->mutex);
          // At 4 MiB (4 << 20 = 4194304 bytes) further events are discarded; the wake below still
          // lets flush see the full outbox and drop the connection.
          if (box->pending.size() < kMaxPending) box->pending += "evt " + entry.line() + "\n";
        }
        wake->wake();
      });
    }
    reply = Reply::success("subscribed");
  } else {
    reply = commands.execute(line);
  }
  // Recorded before the reply is queued, so a subscriber sees it first.
  journal.record("control", {{"line", parsed ? line : std::string("(unreadable)")}, {"ok", reply.ok ? "1" : "0"}});
  // Taken only after the journal call. The subscriber callback locks this same non-recursive
  // mutex, so holding it while recording could deadlock.
  std::lock_guard<std::mutex> guard(c.outbox->mutex);
  c.outbox->pending += reply.render();
}

void ControlServer::State::flush(Connection& c) {
  std::lock_guard<std::mutex> guard(c.outbox->mutex);
  std::string& pending = c.outbox->pending;
  while (!pending.empty()) {
    const ssize_t n = send(c.fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full socket buffer ends the loop and leaves the rest for the next POLLOUT; other errors,
    // except an interruption, close the connection.
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EINTR) c.closing = true;
      break;
    }
    pending.erase(0, static_cast<size_t>(n));
  }
  // Checked after sending, so a large backlog counts only if the peer did not take enough of it.
  if (pending.size() >= kMaxPending) {
    log(LogLevel::Warn, "control connection dropped: it reads nothing of its events");
    c.closing = true;
  }
}

void ControlServer::State::closeConnection(Connection& c) {
  // Unsubscribing comes first, so the journal stops feeding the connection before its descriptor
  // goes.
  if (c.subscription != 0) journal.unsubscribe(c.subscription);
  close(c.fd);
}

}  // namespace qsim
