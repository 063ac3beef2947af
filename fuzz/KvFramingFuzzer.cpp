// libFuzzer target: the framing of SIP messages on a TCP stream. The first
// four bytes choose where the stream is cut into refills; the messages (and a
// refusal) must be the same as when the stream comes in one piece, and each
// message must end where the parser's own reading of its headers and
// Content-Length ends it: no body holds a message of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <quorvel/Logger>

#include "KvByteArrayInputStream.h"
#include "KvFramingSupport.h"
#include "KvSipContentLengthHeader.h"
#include "KvSipMessage.h"

namespace {

const bool s_bQuiet = (Quorvel::Logger().setLogLevel(Quorvel::FATAL), true);

// Whether the parser agrees with the framer on where the message ends.
bool parserAgrees(const std::string& framed) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(framed.size()), framed.data());
  KvByteArrayInputStream stream(bytes.get(), 0, bytes->length());
  KvHandle<KvSipMessage> message;
  try {
    message = KvSipMessage::sConstructFrom(stream);
  } catch (KvHandle<KvException>&) {
    return true;  // no message for the parser either
  }
  const KvHandle<KvSipContentLengthHeader> length = message->getContentLengthHeader();
  return stream.available() == 0 && !length.isNil() && length->getContentLength() == message->getBodyLength();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t state = static_cast<uint32_t>(data[0]) | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  const std::string stream(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::vector<size_t> cuts;
  for (size_t at = 0; at < stream.size(); at += cuts.back()) {
    state = state * 1664525u + 1013904223u;
    cuts.push_back(1 + (state >> 24) % 64);
  }
  const auto whole = kvFrame(stream, {});
  if (!(kvFrame(stream, cuts) == whole)) __builtin_trap();
  for (const std::string& framed : whole.messages) {
    if (!parserAgrees(framed)) __builtin_trap();
  }
  return 0;
}
