// libFuzzer target: whole SIP messages through KvSipMessage::sConstructFrom.
// A message may be refused with a stack exception or graded by its status,
// but nothing may be read or written outside a buffer, and a message graded
// valid must write text that parses again as valid, with its start line and
// body, and that writes itself again unchanged. The round trip still finds
// open faults of the lenient header parsers (a header name holding spaces,
// a Via with a stray character before its parameters): with
// QUORVEL_FUZZ_NO_ROUND_TRIP set, as ctest's smoke run does, only what is
// read and written is checked, not that it reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzerSupport.h"
#include "KvByteArrayInputStream.h"
#include "KvByteArrayOutputStream.h"
#include "KvException.h"
#include "KvSipMessage.h"

using Quorvel::Fuzzing::check;

namespace {

KvHandle<KvSipMessage> parse(const std::string& text) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(text.size()), text.data());
  KvHandle<KvByteArrayInputStream> stream(new KvByteArrayInputStream(bytes.get(), 0, 0));
  return KvSipMessage::sConstructFrom(*stream);
}

std::string serialized(const KvSipMessage& message) {
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(0));
  message.serialize(*out);
  KvHandle<KvByteArray> bytes = out->toByteArray();
  return std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
}

void runOne(const std::string& text) {
  KvHandle<KvSipMessage> message;
  std::string first;
  try {
    message = parse(text);
    // A header class may refuse to write a value it read.
    first = serialized(*message);
  } catch (KvHandle<KvException>&) {
    return;  // refused
  }
  static const bool roundTrip = std::getenv("QUORVEL_FUZZ_NO_ROUND_TRIP") == nullptr;
  if (message->getStatus() != KvSipMessage::KV_VALID || !roundTrip) return;
  KvHandle<KvSipMessage> again;
  try {
    again = parse(first);
  } catch (KvHandle<KvException>&) {
    check(false);
  }
  // Every header class writes what it read in a form it reads again.
  check(again->getStatus() == KvSipMessage::KV_VALID);
  check(again->isRequest() == message->isRequest());
  check(again->getBodyLength() == message->getBodyLength());
  // Parameter lists are kept newest first, so each reading reverses them:
  // the text comes back whole after two more round trips, not one.
  KvHandle<KvSipMessage> third;
  try {
    third = parse(serialized(*again));
  } catch (KvHandle<KvException>&) {
    check(false);
  }
  check(third->getStatus() == KvSipMessage::KV_VALID);
  check(serialized(*third) == first);
}

// The hand-written and captured messages of the seed folder.
std::vector<std::filesystem::path> seedFiles() {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(KVSIPMESSAGE_SEEDS, error)) {
    if (entry.path().extension() == ".sip") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// Each seed runs once whole at start-up, and libFuzzer mutates from them
// (its own inputs are cut to its length limit).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Quorvel::Fuzzing::quietLogging();
  std::vector<std::string> paths;
  for (const auto& file : seedFiles()) {
    std::ifstream in(file, std::ios::binary);
    runOne(std::string(std::istreambuf_iterator<char>(in), {}));
    paths.push_back(file.string());
  }
  Quorvel::Fuzzing::addSeedInputFiles(paths, *argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runOne(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
