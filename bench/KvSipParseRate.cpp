// The figure that the SIP parse anchor's run.sh compares with two public
// parsers: usage `kvsip-parse-rate MSG_DIR SECONDS`; for each mode the six
// messages are parsed (and serialised) in turn for the given seconds, and
// "quorvel parse N" and "quorvel parse_ser N" give the messages per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <quorvel/Logger>

#include "KvSipMessageFiles.h"

namespace {

template <class Operation>
double messagesPerSecond(const std::vector<KvHandle<KvByteArray>>& messages, double seconds, Operation operation) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  long long count = 0;
  auto now = start;
  while (now < end) {
    for (const auto& message : messages) operation(message.get());
    count += static_cast<long long>(messages.size());
    now = Clock::now();
  }
  return static_cast<double>(count) / std::chrono::duration<double>(now - start).count();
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
  const double parse = messagesPerSecond(messages, seconds, [](const KvByteArray* bytes) { KvSipBench::parse(bytes); });
  std::printf("quorvel parse %.0f\n", parse);
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(4096));
  const double parseSer = messagesPerSecond(
      messages, seconds, [&](const KvByteArray* bytes) { KvSipBench::parseAndSerialize(bytes, *out); });
  std::printf("quorvel parse_ser %.0f\n", parseSer);
  return 0;
}
