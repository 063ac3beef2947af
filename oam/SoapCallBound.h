// Bounds the whole of one SOAP exchange on a client context: the
// connection, the request and the answer together, however slowly the peer
// sends. gSOAP's own time-outs bound each socket operation only (a peer
// that sends a byte now and then is waited for as long as it keeps on), and
// its transfer time-out counts whole seconds.
#pragma once

#include <chrono>
#include <cstddef>

#include <stdsoap2.h>

namespace Quorvel {

class SoapCallBound {
public:
  using Clock = std::chrono::steady_clock;

  // From now on, for the calls made on the context while the object lives;
  // the bound must be positive.
  SoapCallBound(soap& context, std::chrono::milliseconds bound);
  // Gives the context its own socket operations back.
  ~SoapCallBound();
  SoapCallBound(const SoapCallBound&) = delete;
  SoapCallBound& operator=(const SoapCallBound&) = delete;

  // Whether a call was cut short because the bound ran out.
  bool expired() const { return m_bExpired; }

private:
  static int send(soap* context, const char* data, std::size_t length);
  static std::size_t receive(soap* context, char* buffer, std::size_t length);
  // The milliseconds left, rounded up; 0 (and expired) once none are.
  int leftMs();

  soap& m_context;
  void* m_pSavedUser;
  int (*m_pSend)(soap*, const char*, std::size_t);
  std::size_t (*m_pReceive)(soap*, char*, std::size_t);
  Clock::time_point m_deadline;
  bool m_bExpired = false;
};

}  // namespace Quorvel
