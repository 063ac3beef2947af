// One client connection of the SOAP service, driven by the service's poll
// loop without ever blocking: it reads the request into memory, waits to
// be served, writes the answer, then reads what the client still sends
// until it closes, so that the answer is not lost to a reset. Each phase
// that waits on the client ends at a deadline: STALL_LIMIT without
// progress, or PHASE_LIMIT in all, counted from the phase's start however
// the bytes trickle in.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "OAMHttpRequest.h"

namespace Quorvel {

class OAMServiceConnection {
public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds STALL_LIMIT{3};
  static constexpr std::chrono::seconds PHASE_LIMIT{10};

  enum class Phase {
    READING,   // the request is arriving
    READY,     // the request is whole: to be served
    SERVING,   // handed over to be served
    WRITING,   // the answer is leaving
    DRAINING,  // the answer is out; the client's further bytes are dropped
    DONE,      // to be closed
  };

  // Takes the accepted, non-blocking socket; `peer` names the client in
  // the log.
  OAMServiceConnection(int fd, std::string peer, std::size_t maxBodyBytes, Clock::time_point now);
  ~OAMServiceConnection();
  OAMServiceConnection(const OAMServiceConnection&) = delete;
  OAMServiceConnection& operator=(const OAMServiceConnection&) = delete;

  int fd() const { return m_iFd; }
  const std::string& peer() const { return m_strPeer; }
  Phase phase() const { return m_phase; }
  // What poll() waits for: POLLIN or POLLOUT; 0 while READY, SERVING or
  // DONE.
  short events() const;
  // When the phase under way fails; only for READING, WRITING, DRAINING.
  Clock::time_point deadline() const;
  // Whether the connection may make room for another: it waits on its
  // client, for a request not yet whole or after its answer.
  bool evictable() const { return m_phase == Phase::READING || m_phase == Phase::DRAINING; }
  // The bytes of a request not yet whole.
  std::size_t heldBytes() const { return m_phase == Phase::READING ? m_request.heldBytes() : 0; }

  // Reads what the socket holds; a refused request gets its answer here.
  void onReadable(Clock::time_point now);
  void onWritable(Clock::time_point now);
  // Past the deadline: the client is dropped (logged at WARN while its
  // request or answer was under way).
  void expire();
  // Closed early to make room for another connection (WARN while its
  // request was under way).
  void evict();

  // The request and its body, once READY.
  std::string request() const { return m_request.text(); }
  const std::string& body() const { return m_request.body(); }
  // The READY request is being served.
  void handOver() { m_phase = Phase::SERVING; }
  // Sends the answer to a READY or SERVING request (nothing once DONE).
  void answer(std::string text, Clock::time_point now);
  // poll() reports a reset connection whatever it was asked: while the
  // request waits to be served or is served, its client is gone (WARN),
  // and its answer will go nowhere.
  void onHangUp();

  // An HTTP answer with a SOAP fault, the client's for a status below 500
  // and the service's from 500: the status and its reason phrase, and the
  // fault string.
  static std::string faultAnswer(int status, const char* reason, const std::string& faultString);

private:
  void startPhase(Phase phase, Clock::time_point now);
  // Refuses the request: WARN, and the fault answer.
  void refuse(Clock::time_point now);
  void flush(Clock::time_point now);
  // WARN and a 408 to the client whose request is being dropped.
  void drop(const std::string& why);

  int m_iFd;
  std::string m_strPeer;
  OAMHttpRequest m_request;
  Phase m_phase = Phase::READING;
  Clock::time_point m_phaseStart;
  Clock::time_point m_lastProgress;
  std::string m_strOut;
  std::size_t m_uiSent = 0;
  std::size_t m_uiDrained = 0;
};

}  // namespace Quorvel
