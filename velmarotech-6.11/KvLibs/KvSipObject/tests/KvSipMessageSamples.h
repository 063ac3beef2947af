// Whole SIP messages shared by the message, request, response and builder
// tests, and the helpers that parse and write them.
#pragma once

#include <string>

#include "KvSipMessage.h"
#include "KvSipUnknownRequest.h"
#include "KvStreamTokenizer.h"
#include "KvTestSupport.h"

namespace KvSipSamples {

inline const std::string kSdp =
    "v=0\r\no=alice 2890844526 2890844526 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 49170 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

inline std::string lengthLine(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n";
}

inline const std::string kInviteHead =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK776asdhds\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com>\r\n";

// An INVITE with an SDP body.
inline const std::string kInvite = kInviteHead + "Content-Type: application/sdp\r\n" + lengthLine(kSdp) + "\r\n" + kSdp;

inline const std::string kRinging =
    "SIP/2.0 180 Ringing\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK776asdhds\r\n"
    "To: Bob <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
    "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.4>\r\n"
    "Content-Length: 0\r\n\r\n";

// The text with the first occurrence of `from` replaced by `to`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline KvHandle<KvSipMessage> parsed(const std::string& text) {
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf(text);
  return KvSipMessage::sConstructFrom(*stream);
}

inline std::string wireText(const KvSipMessage& message) {
  return kvWritten([&](KvOutputStream& out) { message.serialize(out); });
}

// A request that lets a test parse into it and read the status that a
// failed start line leaves, which the parser's caller never sees.
class ExposedRequest : public KvSipUnknownRequest {
public:
  // The status after parsing the text; exceptions are swallowed.
  static KvSipMessage::KvStatus sStatusAfter(const std::string& text) {
    KvHandle<ExposedRequest> request(new ExposedRequest);
    KvHandle<KvByteArrayInputStream> stream = kvStreamOf(text);
    char token[64];
    KvStreamTokenizer::sGetToken(*stream, " /\t\r\n", token, sizeof token - 1);
    try {
      request->parse(token, *stream);
    } catch (KvHandle<KvException>&) {
    }
    return request->getStatus();
  }
};

}  // namespace KvSipSamples
