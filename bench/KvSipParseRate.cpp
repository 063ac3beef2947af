// The figure that the SIP parse anchor's run.sh compares with two public
// parsers: usage `kvsip-parse-rate MSG_DIR SECONDS`; for each mode the six
// messages are parsed (and serialised) in turn for the given seconds, and
// "quorvel parse N" and "quorvel parse_ser N" give the messages per second.
// The SDP bodies of those messages (the offer and the answer) are then read
// in turn into a KvSdpMsg as the SIP plug-in reads them, in place in the
// message's body: "quorvel sdp N" and, read and written, "quorvel sdp_ser N"
// give the bodies per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <quorvel/Logger>

#include "KvException.h"
#include "KvSdpMsg.h"
#include "KvSipMessageFiles.h"

namespace {

template <class Item, class Operation>
double messagesPerSecond(const std::vector<Item>& messages, double seconds, Operation operation) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  long long count = 0;
  auto now = start;
  while (now < end) {
    for (const auto& message : messages) operation(message);
    count += static_cast<long long>(messages.size());
    now = Clock::now();
  }
  return static_cast<double>(count) / std::chrono::duration<double>(now - start).count();
}

// The bodies of the messages that carry one, as text.
std::vector<std::string> sdpBodies(const std::vector<KvHandle<KvByteArray>>& messages) {
  std::vector<std::string> bodies;
  for (const auto& message : messages) {
    const std::string text(reinterpret_cast<const char*>(message->getBytes()), message->length());
    const auto end = text.find("\r\n\r\n");
    if (end != std::string::npos && end + 4 < text.size()) bodies.push_back(text.substr(end + 4));
  }
  return bodies;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MSG_DIR SECONDS\n", argv[0]);
    return 2;
  }
  Quorvel::Logger().setLogLevel(Quorvel::WARN);
  const auto messages = KvSipBench::readMessages(argv[1]);
  const double seconds = std::atof(argv[2]);
  for (const auto& message : messages) {
    if (KvSipBench::parse(message.get())->getStatus() != KvSipMessage::KV_VALID) {
      std::fprintf(stderr, "a message does not parse valid\n");
      return 3;
    }
  }
  const double parse = messagesPerSecond(messages, seconds, [](const auto& bytes) { KvSipBench::parse(bytes.get()); });
  std::printf("quorvel parse %.0f\n", parse);
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(4096));
  const double parseSer = messagesPerSecond(
      messages, seconds, [&](const auto& bytes) { KvSipBench::parseAndSerialize(bytes.get(), *out); });
  std::printf("quorvel parse_ser %.0f\n", parseSer);

  const auto bodies = sdpBodies(messages);
  try {
    for (const auto& body : bodies) KvSdpMsg(body.c_str()).serialize(*out);
  } catch (KvHandle<KvException>&) {
    std::fprintf(stderr, "an SDP body does not read\n");
    return 3;
  }
  const auto read = [](const std::string& body, KvSdpMsg& msg) {
    KvSdpText::Cursor text(body);
    msg.parse(text);
  };
  const double sdp = messagesPerSecond(bodies, seconds, [&](const std::string& body) {
    KvSdpMsg msg;
    read(body, msg);
  });
  std::printf("quorvel sdp %.0f\n", sdp);
  const double sdpSer = messagesPerSecond(bodies, seconds, [&](const std::string& body) {
    KvSdpMsg msg;
    read(body, msg);
    out->reset();
    msg.serialize(*out);
  });
  std::printf("quorvel sdp_ser %.0f\n", sdpSer);
  return 0;
}
