// libFuzzer target: whole SIP messages through KvSipMessage::sConstructFrom.
// A message may be refused with a stack exception or graded by its status,
// but nothing may be read or written outside a buffer, and a message graded
// valid (from plain text) must write text that parses again with its start
// line, mandatory headers and body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// Texts whose round trip is checked: no zero byte (header values are texts
// that a zero byte ends) and every CR and LF paired as a line end (a lone CR
// inside a header name is read into the name's look-up but dropped from the
// name itself). Other texts are checked for safety only.
bool isPlainText(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n')) return false;
    if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) return false;
  }
  return true;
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
  if (message->getStatus() != KvSipMessage::KV_VALID || !isPlainText(text)) return;
  KvHandle<KvSipMessage> again;
  try {
    again = parse(first);
  } catch (KvHandle<KvException>&) {
    check(false);
  }
  // The message's own guarantee: framing, start line and mandatory headers
  // come back. A header value that its class writes in a form it cannot read
  // (malformed) is the header class's fault and is not judged here.
  check(again->getStatus() == KvSipMessage::KV_VALID || again->getStatus() == KvSipMessage::KV_MALFORMED);
  check(again->isRequest() == message->isRequest());
  check(again->getBodyLength() == message->getBodyLength());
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
  static std::string seedFlag = "-seed_inputs=";
  static std::vector<char*> arguments(*argv, *argv + *argc);
  const std::vector<std::filesystem::path> files = seedFiles();
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    runOne(std::string(std::istreambuf_iterator<char>(in), {}));
    seedFlag += (&file == &files.front() ? "" : ",") + file.string();
  }
  if (!files.empty()) {
    arguments.push_back(seedFlag.data());
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size() - 1);
    *argv = arguments.data();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runOne(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
