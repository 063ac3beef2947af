// libFuzzer target: the script line parser.
//
// The input is one script line (up to its first line feed) that is neither
// blank nor a comment. What parseTestInstruction and the trailing-word
// check make of it must be what a small reference reading of the script
// grammar says: an expect or waitfor with its event and time-out, a sleep
// within its bounds, an invalid line, or a user instruction that keeps the
// whole line.
#include <quorvel/Logger>
#include <quorvel/TestInstruction>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvel;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  std::string word;
  for (char c : line) {
    if (!isBlank(c)) {
      word += c;
    } else if (!word.empty()) {
      result.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) result.push_back(word);
  return result;
}

// The number a word starts with and what follows it; none without leading
// digits or when the digits pass 32 bits.
struct Number {
  uint32_t value;
  std::string rest;
};
std::optional<Number> leadingNumber(const std::string& word) {
  size_t end = 0;
  uint64_t value = 0;
  while (end < word.size() && isDigit(word[end])) {
    value = value * 10 + static_cast<uint64_t>(word[end++] - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (end == 0) return std::nullopt;
  return Number{static_cast<uint32_t>(value), word.substr(end)};
}

// What the grammar makes of a line: "user", "invalid", the text form of an
// event instruction, or "sleep <min> <max>" for a sleep (max excluded;
// equal bounds give that duration, min above max gives 0).
std::string reference(const std::string& line) {
  const std::vector<std::string> w = words(line);
  if ((w[0] == "expect" || w[0] == "waitfor") && w.size() >= 2) {
    if (w.size() == 2) return w[0] + " " + w[1] + " 4294967295";
    const std::optional<Number> timeout = leadingNumber(w[2]);
    if (w.size() > 3 || !timeout || !timeout->rest.empty()) return "invalid";
    return w[0] + " " + w[1] + " " + std::to_string(timeout->value);
  }
  if (w[0] != "sleep" || w.size() < 2) return "user";
  const std::optional<Number> first = leadingNumber(w[1]);
  if (!first) return "user";
  if (!first->rest.empty()) return "invalid";
  if (w.size() == 2) return "sleep " + std::to_string(first->value) + " " + std::to_string(first->value);
  const std::optional<Number> second = leadingNumber(w[2]);
  if (w.size() > 3 || !second || !second->rest.empty()) return "invalid";
  if (first->value > second->value) return "sleep 0 0";
  return "sleep " + std::to_string(first->value) + " " + std::to_string(second->value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Reversed sleep bounds are logged at ERROR: not worth printing here.
  Logger("quorvel").setLogLevel(FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\n'));
  const auto first = std::find_if_not(line.begin(), line.end(), isBlank);
  if (first == line.end() || *first == '#') return 0;   // the sources skip these

  std::istringstream stream(line);
  const std::unique_ptr<TestInstruction> instruction(parseTestInstruction(stream));
  check(instruction != nullptr);
  const bool trailing = hasTrailingWord(stream);
  const std::string expected = reference(line);
  if (expected == "invalid") {
    check(trailing);
    return 0;
  }
  check(!trailing);
  std::ostringstream written;
  written << *instruction;
  if (expected == "user") {
    check(instruction->getType() == TestInstruction::USER_INSTRUCTION && written.str() == line);
  } else if (expected.rfind("sleep ", 0) == 0) {
    check(instruction->getType() == TestInstruction::SLEEP_INSTRUCTION);
    std::istringstream bounds(expected.substr(6));
    uint32_t min = 0;
    uint32_t max = 0;
    bounds >> min >> max;
    const uint32_t duration = dynamic_cast<const SleepTestInstruction&>(*instruction).getDurationMs();
    check(min == max ? duration == min : duration >= min && duration < max);
  } else {
    check(instruction->getType() != TestInstruction::USER_INSTRUCTION && written.str() == expected);
  }
  return 0;
}
