/*
 * Runs one client's exchange as a phase machine moved by socket events and deadlines. Received
 * bytes go into m_request until it is whole or refused; served answers and refusals alike leave
 * through answer() and flush(), which then shuts the sending side and starts draining.
 * m_phaseStart and m_lastProgress give the deadline, and while they are equal in READING the
 * client counts as having sent nothing. DONE only marks the connection: the descriptor stays open
 * until the destructor.
 */
#include "OAMServiceConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <quorvel/AceCleanupLogger>

// What becomes of a client's request (dropped, refused, never sent) is the
// client's doing: logged where it raises no alarm.
QUORVEL_FILE_LOGGER(connectionLogger, "quorvel.peer.oam.Request")

namespace Quorvel {
namespace {

const char* const s_szContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Keeps a '<' or '&' in a fault string from breaking the answer's XML. Quotes can stay as they
// are, because the result is placed in element text, not in an attribute.
std::string xmlEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace

OAMServiceConnection::OAMServiceConnection(int fd, std::string peer, std::size_t maxBodyBytes, Clock::time_point now)
    : m_iFd(fd), m_strPeer(std::move(peer)), m_request(maxBodyBytes) {
  // Gives both time stamps their first value; they have no initializer of their own.
  startPhase(Phase::READING, now);
}

OAMServiceConnection::~OAMServiceConnection() { ::close(m_iFd); }

short OAMServiceConnection::events() const {
  switch (m_phase) {
    case Phase::READING:
    case Phase::DRAINING:
      return POLLIN;
    case Phase::WRITING:
      return POLLOUT;
    case Phase::READY:
    case Phase::SERVING:
    case Phase::DONE:
      break;
  }
  return 0;
}

OAMServiceConnection::Clock::time_point OAMServiceConnection::deadline() const {
  // With a phase begun at 0 s, progress at 2 s gives min(5, 10), so 5 s; progress at 8 s gives
  // min(11, 10), so 10 s.
  return std::min(m_lastProgress + STALL_LIMIT, m_phaseStart + PHASE_LIMIT);
}

void OAMServiceConnection::startPhase(Phase phase, Clock::time_point now) {
  m_phase = phase;
  m_phaseStart = now;
  m_lastProgress = now;
}

void OAMServiceConnection::onReadable(Clock::time_point now) {
  char buffer[16 * 1024];
  // One read for each call, of at most 16 KiB: poll() reports the socket again while more is
  // waiting.
  const ssize_t count = ::recv(m_iFd, buffer, sizeof buffer, 0);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (count <= 0) {
    // The client closed or reset: nothing to answer.
    if (m_phase == Phase::READING && m_request.state() == OAMHttpRequest::State::INCOMPLETE && m_lastProgress != m_phaseStart) {
      QUORVEL_WARN(connectionLogger(), "SOAP request from " << m_strPeer << " dropped: the client left before the end "
                                                                             "of its request");
    }
    m_phase = Phase::DONE;
    return;
  }
  m_lastProgress = now;
  if (m_phase == Phase::DRAINING) {
    m_uiDrained += static_cast<std::size_t>(count);
    // Enough to have taken what a refused body held; more is abuse.
    if (m_uiDrained > 2 * 1024 * 1024) m_phase = Phase::DONE;
    return;
  }
  if (m_phase != Phase::READING) return;
  switch (m_request.add(buffer, static_cast<std::size_t>(count))) {
    case OAMHttpRequest::State::INCOMPLETE:
      if (m_request.takeContinue()) ::send(m_iFd, s_szContinue, std::strlen(s_szContinue), MSG_NOSIGNAL);
      break;
    case OAMHttpRequest::State::COMPLETE:
      // Set without startPhase, as no deadline runs while the request waits for the service.
      m_phase = Phase::READY;
      break;
    default:
      refuse(now);
  }
}

void OAMServiceConnection::refuse(Clock::time_point now) {
  QUORVEL_WARN(connectionLogger(), "SOAP request from " << m_strPeer << " refused: " << m_request.problem());
  const std::string fault = "The request was refused: " + m_request.problem();
  switch (m_request.state()) {
    case OAMHttpRequest::State::TOO_LARGE:
      answer(faultAnswer(413, "Content Too Large", fault), now);
      break;
    case OAMHttpRequest::State::NOT_POST:
      answer(faultAnswer(405, "Method Not Allowed", fault), now);
      break;
    default:
      answer(faultAnswer(400, "Bad Request", fault), now);
  }
}

void OAMServiceConnection::answer(std::string text, Clock::time_point now) {
  // The client may have left while its request was served. Without this test the late answer would
  // bring a finished connection back to WRITING.
  if (m_phase == Phase::DONE) return;
  m_strOut = std::move(text);
  m_uiSent = 0;
  startPhase(Phase::WRITING, now);
  // Tries to send at once instead of waiting for POLLOUT, so on return the phase can already be
  // DRAINING or DONE.
  flush(now);
}

void OAMServiceConnection::onHangUp() {
  // In the other phases the loss of the client shows in the result of recv or send.
  if (m_phase != Phase::READY && m_phase != Phase::SERVING) return;
  QUORVEL_WARN(connectionLogger(), "SOAP answer to " << m_strPeer << " dropped: the client left before it was ready");
  m_phase = Phase::DONE;
}

void OAMServiceConnection::onWritable(Clock::time_point now) {
  if (m_phase == Phase::WRITING) flush(now);
}

void OAMServiceConnection::flush(Clock::time_point now) {
  // Sends until the socket is full and resumes at m_uiSent on the next call: if 60000 of 100000
  // bytes were taken, the next send starts at byte 60000. MSG_NOSIGNAL turns a broken connection
  // into an error return instead of a SIGPIPE that could end the process.
  while (m_uiSent < m_strOut.size()) {
    const ssize_t count = ::send(m_iFd, m_strOut.data() + m_uiSent, m_strOut.size() - m_uiSent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (count <= 0) {
      m_phase = Phase::DONE;
      return;
    }
    m_uiSent += static_cast<std::size_t>(count);
    m_lastProgress = now;
  }
  // The client may still be sending (a refused body): closing now would
  // reset the connection and lose the answer.
  ::shutdown(m_iFd, SHUT_WR);
  m_strOut.clear();
  startPhase(Phase::DRAINING, now);
}

void OAMServiceConnection::expire() {
  const bool started = m_lastProgress != m_phaseStart || m_phase == Phase::WRITING;
  if (m_phase == Phase::READING && started) {
    // Finds which limit came first. Last bytes at 2 s of the phase give 5 <= 10, "stalled for 3
    // s"; last bytes at 8 s give 11 > 10, "not whole after 10 s".
    const bool stalled = m_lastProgress + STALL_LIMIT <= m_phaseStart + PHASE_LIMIT;
    const auto seconds = stalled ? STALL_LIMIT : PHASE_LIMIT;
    drop((stalled ? "stalled for " : "not whole after ") + std::to_string(seconds.count()) + " s");
  } else if (m_phase == Phase::WRITING) {
    QUORVEL_WARN(connectionLogger(), "SOAP answer to " << m_strPeer << " dropped: the client did not take it");
  } else if (m_phase == Phase::READING) {
    QUORVEL_DEBUG(connectionLogger(), "Connection from " << m_strPeer << " closed: it sent nothing");
  }
  m_phase = Phase::DONE;
}

void OAMServiceConnection::evict() {
  // A connection that is draining, or that has sent nothing, goes without a warning or an answer.
  if (m_phase == Phase::READING && m_lastProgress != m_phaseStart) {
    drop("not whole when another client needed the connection");
  }
  m_phase = Phase::DONE;
}

void OAMServiceConnection::drop(const std::string& why) {
  QUORVEL_WARN(connectionLogger(), "SOAP request from " << m_strPeer << " dropped: " << why);
  const std::string timeout = faultAnswer(408, "Request Timeout", "The request was dropped: " + why);
  ::send(m_iFd, timeout.data(), timeout.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string OAMServiceConnection::faultAnswer(int status, const char* reason, const std::string& faultString) {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:" +
      std::string(status < 500 ? "Client" : "Server") + "</faultcode><faultstring>" +
      xmlEscaped(faultString) + "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
  // Content-Length is taken from the finished body, after escaping, so it counts the bytes really
  // sent.
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace Quorvel
