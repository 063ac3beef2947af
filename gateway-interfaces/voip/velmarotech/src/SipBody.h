// The body of a SIP message as the leg's media reads it.
#pragma once

#include <strings.h>

#include <string>

#include "KvSipMessage.h"
#include "KvText.h"

namespace Quorvel {

// A body of non-zero length of type "application/sdp", in any case.
inline bool isSdpBody(const KvSipMessage& msg) {
  return msg.getBodyLength() != 0 && ::strcasecmp(kvText(msg.getBodyType().c_str()), "application/sdp") == 0;
}

// The body as far as Content-Length says and the message holds.
inline std::string bodyText(const KvSipMessage& msg) {
  const auto* body = static_cast<const char*>(msg.getBody());
  return body == nullptr ? std::string() : std::string(body, msg.getBodyLength());
}

}  // namespace Quorvel
