/*
 * Lays one deadline over a gSOAP context by putting its own functions in place of the context's
 * send and receive. Each of them asks for the time left, sets the socket time-out to it and passes
 * the call on to the saved function. They are static and find the object through the context's
 * user pointer, which must stay untouched until the destructor puts the old one back.
 */
#include "SoapCallBound.h"

#include <algorithm>
#include <climits>

#include "SoapTimeout.h"

namespace Quorvel {

SoapCallBound::SoapCallBound(soap& context, std::chrono::milliseconds bound)
    : m_context(context),
      m_pSavedUser(context.user),
      m_pSend(context.fsend),
      m_pReceive(context.frecv),
      m_deadline(Clock::now() + bound) {
  const int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(bound.count(), 1, INT_MAX));
  // Connecting has no hook, so it gets the whole bound here; the time it takes is then missing
  // from what leftMs gives to the first send.
  m_context.connect_timeout = soapTimeoutFromMs(ms);
  m_context.send_timeout = soapTimeoutFromMs(ms);
  m_context.recv_timeout = soapTimeoutFromMs(ms);
  m_context.user = this;
  m_context.fsend = &SoapCallBound::send;
  m_context.frecv = &SoapCallBound::receive;
}

SoapCallBound::~SoapCallBound() {
  m_context.fsend = m_pSend;
  m_context.frecv = m_pReceive;
  m_context.user = m_pSavedUser;
}

int SoapCallBound::leftMs() {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
  if (left <= 0) {
    m_bExpired = true;
    return 0;
  }
  return static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
}

int SoapCallBound::send(soap* context, const char* data, std::size_t length) {
  auto* self = static_cast<SoapCallBound*>(context->user);
  const int left = self->leftMs();
  if (left == 0) return SOAP_EOF;
  // Each socket wait gets what is left of the whole.
  context->send_timeout = soapTimeoutFromMs(left);
  return self->m_pSend(context, data, length);
}

std::size_t SoapCallBound::receive(soap* context, char* buffer, std::size_t length) {
  auto* self = static_cast<SoapCallBound*>(context->user);
  const int left = self->leftMs();
  // gSOAP takes 0 received bytes as the end of the input.
  if (left == 0) return 0;
  context->recv_timeout = soapTimeoutFromMs(left);
  const std::size_t received = self->m_pReceive(context, buffer, length);
  // A wait that ran to the deadline is the bound's, not the peer's end.
  if (received == 0) self->leftMs();
  return received;
}

}  // namespace Quorvel
