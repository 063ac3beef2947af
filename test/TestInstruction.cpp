/*
 * Turns script text into instructions. parseTestInstruction offers the line to one reader after
 * another, rewinding the stream between attempts, and the keyword readers use readUnsigned for
 * their numbers. A reader that refuses a line leaves the stream where it began, so the next one
 * sees the same text.
 */
#include <quorvel/TestInstruction>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <memory>

#include <quorvel/Assertion>

#include "TestLoggers.h"

namespace Quorvel {
namespace {

// Puts the stream back where a reader began and marks the read failed.
std::istream& failRead(std::istream& is, std::streampos start) {
  // The state is cleared first because seekg does nothing on a failed stream; the failure is then
  // set again for the caller.
  is.clear();
  is.seekg(start);
  is.setstate(std::ios::failbit);
  return is;
}

// An unsigned decimal number after blanks: digits only, no sign. Without
// one (or on overflow) nothing but the blanks is taken and the stream stays
// usable.
bool readUnsigned(std::istream& is, uint32_t& value) {
  if (!is.good()) return false;   // at the end of the line already
  is >> std::ws;
  if (!is.good() || std::isdigit(is.peek()) == 0) {
    is.clear(is.rdstate() & ~std::ios::failbit);
    return false;
  }
  const std::streampos start = is.tellg();
  uint64_t number = 0;
  while (is.good() && std::isdigit(is.peek()) != 0) {
    number = number * 10 + static_cast<uint64_t>(is.get() - '0');
    // Checked after each digit, so the 64-bit number cannot overflow. For 4294967296 the stream
    // goes back to the first digit, and after an expect event hasTrailingWord then finds those
    // digits.
    if (number > std::numeric_limits<uint32_t>::max()) {
      is.clear();
      is.seekg(start);
      return false;
    }
  }
  is.clear(is.rdstate() & ~std::ios::failbit);
  value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

std::istream& UserTestInstruction::read(std::istream& is) { return std::getline(is, m_strText); }

std::ostream& ExpectTestInstructionImpl::write(std::ostream& os) const {
  return os << getKeyword() << ' ' << m_strEvent << ' ' << m_uiTimeoutMs;
}

std::istream& ExpectTestInstructionImpl::read(std::istream& is) {
  const std::streampos start = is.tellg();
  std::string keyword;
  std::string event;
  if (!(is >> keyword) || keyword != getKeyword() || !(is >> event)) return failRead(is, start);
  m_strEvent = event;
  if (!readUnsigned(is, m_uiTimeoutMs)) m_uiTimeoutMs = NO_TIMEOUT;
  return is;
}

std::istream& SleepTestInstruction::read(std::istream& is) {
  const std::streampos start = is.tellg();
  std::string keyword;
  uint32_t first = 0;
  if (!(is >> keyword) || keyword != "sleep" || !readUnsigned(is, first)) return failRead(is, start);
  uint32_t second = 0;
  // With "sleep 100 200" the duration is drawn once, while reading, from 100 to 199; the upper
  // bound itself is left out. With "sleep 100" it is 100.
  m_uiDurationMs = readUnsigned(is, second) ? computeRandomTimeout(first, second) : first;
  return is;
}

unsigned SleepTestInstruction::computeRandomTimeout(unsigned min, unsigned max) {
  if (min > max) {
    QUORVEL_ERROR(testInstructionLogger(), "SleepTestInstruction::computeRandomTimeout : invalid bounds");
    return 0;
  }
  if (min == max) return min;
  return min + static_cast<unsigned>(std::rand()) % (max - min);
}

TestInstruction* parseTestInstruction(std::istream& is) {
  if (!is) return nullptr;
  using Reader = TestInstruction* (*)();
  // The order matters: the user reader accepts whatever text is there, so it must come last. A
  // line such as "sleep soon", refused for lack of a number, ends up as a user instruction.
  static const Reader readers[] = {
      [] () -> TestInstruction* { return new ExpectTestInstruction; },
      [] () -> TestInstruction* { return new WaitForTestInstruction; },
      [] () -> TestInstruction* { return new SleepTestInstruction; },
      [] () -> TestInstruction* { return new UserTestInstruction; },
  };
  const std::streampos start = is.tellg();
  for (const Reader make : readers) {
    std::unique_ptr<TestInstruction> instruction(make());
    if (instruction->read(is)) return instruction.release();
    is.clear();
    is.seekg(start);
  }
  return nullptr;
}

bool hasTrailingWord(std::istream& is) {
  std::string word;
  return static_cast<bool>(is >> word);
}

}  // namespace Quorvel
