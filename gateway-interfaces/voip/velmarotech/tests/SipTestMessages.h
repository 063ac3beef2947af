// SIP messages for the tests, read from wire text as the stack receives
// them.
#pragma once

#include <string>

#include "KvSipMessage.h"
#include "KvSipRequest.h"
#include "KvSipResponse.h"
#include "KvTestSupport.h"

namespace Quorvel::Testing {

inline KvHandle<KvSipMessage> sipMessageOf(const std::string& text) {
  return KvSipMessage::sConstructFrom(*kvStreamOf(text));
}

// An INVITE; with a body of that type when the body is not empty, and the
// extra header lines (each ended by CR LF).
inline KvHandle<KvSipRequest> inviteWith(const std::string& body, const std::string& type = "application/sdp",
                                         const std::string& extraHeaders = "",
                                         const std::string& fromTag = "1928301774") {
  std::string text =
      "INVITE sip:bob@127.0.0.1 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK776asdhds\r\n"
      "Max-Forwards: 70\r\n"
      "To: Bob <sip:bob@127.0.0.1>\r\n"
      "From: Alice <sip:alice@127.0.0.1>;tag=" + fromTag + "\r\n"
      "Call-ID: a84b4c76e66710@127.0.0.1\r\n"
      "CSeq: 314159 INVITE\r\n"
      "Contact: <sip:alice@127.0.0.1:5070>\r\n" + extraHeaders;
  if (!body.empty()) text += "Content-Type: " + type + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return sipMessageOf(text);
}

// With an SDP body when `sdp` is not empty.
inline KvHandle<KvSipResponse> responseWith(unsigned code, const char* reason, const std::string& sdp = "") {
  return sipMessageOf("SIP/2.0 " + std::to_string(code) + " " + reason +
                      "\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK776asdhds\r\n"
                      "To: Bob <sip:bob@127.0.0.1>;tag=a6c85cf\r\n"
                      "From: Alice <sip:alice@127.0.0.1>;tag=1928301774\r\n"
                      "Call-ID: a84b4c76e66710@127.0.0.1\r\n"
                      "CSeq: 314159 INVITE\r\n" +
                      (sdp.empty() ? std::string() : std::string("Content-Type: application/sdp\r\n")) +
                      "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
}

}  // namespace Quorvel::Testing
