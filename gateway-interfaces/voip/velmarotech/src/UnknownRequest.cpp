/*
 * Builds and sends the final answers to requests within a call that nothing else handles. Each
 * handler makes its response from the stored request and passes it to the stored server
 * transaction through sendResponse, so both handles must be valid. A handler answers at once and
 * keeps no state, so one call of one handler is meant per request.
 */
#include "UnknownRequest.h"

#include <quorvel/AceCleanupLogger>

#include "KvSipAcceptEncodingHeader.h"
#include "KvSipAcceptLanguageHeader.h"
#include "KvSipAllowHeader.h"
#include "KvSipSupportedHeader.h"
#include "KvSipUnknownHeader.h"

QUORVEL_FILE_LOGGER(sipLegInterfaceLogger, "quorvel.voip.SipLegInterface")

namespace Quorvel {

KvHandle<KvSipResponse> UnknownRequestNoT::newResponse(int code) const {
  return new KvSipResponse(code, m_hRequest, nullptr, nullptr, 0);
}

void UnknownRequestNoT::sendResponse(const KvHandle<KvSipResponse>& response) {
  QUORVEL_TRACE(sipLegInterfaceLogger(), "UnknownRequest_MO::sendResponse");
  m_hTransaction->sendResponse(response, nullptr, nullptr);
}

// The 200 only acknowledges the INFO; its content is not looked at here.
int UnknownRequestNoT::infoRequest() {
  sendResponse(newResponse(200));
  return 0;
}

void UnknownRequestNoT::optionsRequest() {
  QUORVEL_TRACE(sipLegInterfaceLogger(), "UnknownRequest_MO::optionsRequest");
  const KvHandle<KvSipResponse> response = newResponse(200);
  response->addHeader(new KvSipAllowHeader(ALLOW), false);
  response->addHeader(new KvSipSupportedHeader("replaces"), false);
  response->addHeader(new KvSipAcceptLanguageHeader("en", nullptr), false);
  response->addHeader(new KvSipAcceptEncodingHeader("identity"), false);
  response->addHeader(new KvSipUnknownHeader("Accept", "application/sdp"), false);
  sendResponse(response);
}

// SIP requires a 405 to carry an Allow header; it is the same list that OPTIONS advertises, so the
// two cannot drift apart.
void UnknownRequestNoT::unsupportedRequest() {
  QUORVEL_WARN(sipLegInterfaceLogger(), "Unsupported request " << m_hRequest->getMethod());
  const KvHandle<KvSipResponse> response = newResponse(405);
  response->addHeader(new KvSipAllowHeader(ALLOW), false);
  sendResponse(response);
}

void UnknownRequestNoT::callGone() { sendResponse(newResponse(481)); }

}  // namespace Quorvel
