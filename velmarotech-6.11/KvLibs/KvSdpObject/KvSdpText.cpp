#include "KvSdpText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "KvException.h"
#include "KvWhiteSpace.h"

bool KvSdpText::isBlank(const char* text) {
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  }
  return true;
}

KvString KvSdpText::part(const KvString& text, int start, int end) {
  if (start < 0) start = 0;
  if (end > static_cast<int>(text.length())) end = static_cast<int>(text.length());
  if (end <= start) return KvString();
  return KvString(text.c_str() + start, static_cast<unsigned>(end - start));
}

unsigned KvSdpText::leadingNumber(const char* text) {
  unsigned value = 0;
  for (const char* p = text; p != nullptr && isDigit(*p); ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
  return value;
}

unsigned KvSdpText::leadingNumber(std::string_view text) {
  unsigned value = 0;
  for (size_t i = 0; i < text.size() && isDigit(text[i]); ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
  return value;
}

namespace {

// The shared texts by a hash of their length and bytes, open addressing.
class CommonTexts {
public:
  CommonTexts() {
    static const char* const kWords[] = {
        "IN",       "IP4",      "IP6",      "audio",    "video",     "image",           "RTP/AVP",  "RTP/SAVP",
        "udptl",    "t38",      "-",        "rtpmap",   "fmtp",      "ptime",           "maxptime", "sendrecv",
        "sendonly", "recvonly", "inactive", "PCMU",     "PCMA",      "G729",            "G722",     "GSM",
        "iLBC",     "opus",     "0-15",     "0-16",     "annexb=no", "telephone-event", "silenceSupp"};
    for (const char* word : kWords) add(word);
    for (unsigned number = 0; number < 128; ++number) add(std::to_string(number));
  }

  // Null when the text is not one of them.
  KvStringBuffer* find(std::string_view text) const {
    // Most texts that are not shared (numbers, names, addresses) are
    // refused by their first byte and length alone.
    if (text.size() > kLongest || (m_Lengths[static_cast<unsigned char>(text[0])] >> text.size() & 1) == 0) {
      return nullptr;
    }
    const Key key = sKey(text);
    for (unsigned i = key.slot();; i = (i + 1) % kSlots) {
      const Slot& slot = m_Slots[i];
      if (slot.shared == nullptr) return nullptr;
      if (slot.key == key) return slot.shared;
    }
  }

private:
  static constexpr unsigned kSlots = 512;
  static constexpr size_t kLongest = 15;

  // A text of 1 to 15 bytes as its length and two words that together
  // cover every byte: the first and the last eight (or four) bytes, which
  // overlap when the text is shorter than twice that; texts of one to three
  // bytes as their first, middle and last bytes. Equal keys are equal texts,
  // and a key is made and compared in a few steps whatever the length.
  struct Key {
    uint64_t head = 0;
    uint64_t tail = 0;
    uint64_t length = 0;
    bool operator==(const Key&) const = default;
    // Payload types such as "101" and "111" differ in the middle byte,
    // which the multiplication carries to the top bits.
    unsigned slot() const {
      return static_cast<unsigned>(((head ^ (tail + length) * 31) * 0x9E3779B97F4A7C15ULL) >> 55) % kSlots;
    }
  };
  template <class Word>
  static uint64_t sWord(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  static Key sKey(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    Key key;
    if (n >= 8) {
      key.head = sWord<uint64_t>(p);
      key.tail = sWord<uint64_t>(p + n - 8);
    } else if (n >= 4) {
      key.head = sWord<uint32_t>(p);
      key.tail = sWord<uint32_t>(p + n - 4);
    } else {
      key.head = static_cast<unsigned char>(p[0]) | uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
                 uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    }
    key.length = n;
    return key;
  }

  struct Slot {
    // The text's buffer itself: a copy of the string is a step shorter.
    KvStringBuffer* shared = nullptr;
    Key key;
  };

  void add(std::string_view text) {
    // Left for the process's end: a body may still be freed after statics.
    KvStringBuffer* shared = KvStringBuffer::sCreate(text.data(), static_cast<unsigned>(text.size()), 0);
    shared->keepForever();
    const Key key = sKey(text);
    unsigned i = key.slot();
    while (m_Slots[i].shared != nullptr) i = (i + 1) % kSlots;
    m_Slots[i] = Slot{shared, key};
    m_Lengths[static_cast<unsigned char>(text[0])] |= uint16_t{1} << text.size();
  }

  std::array<Slot, kSlots> m_Slots{};
  // By first byte, a bit for each length of a shared text.
  std::array<uint16_t, 256> m_Lengths{};
};

// Made while the library loads, before any body is read.
const CommonTexts s_Common;

}  // namespace

KvString KvSdpText::string(std::string_view text) {
  if (text.empty()) return KvString();
  if (KvStringBuffer* shared = s_Common.find(text)) return KvString(shared);
  return KvString(text.data(), static_cast<unsigned>(text.size()));
}

namespace KvSdpText {

int Cursor::skipWhite() {
  while (m_Position < m_End && kvIsWhiteSpace(static_cast<unsigned char>(*m_Position))) ++m_Position;
  return peek();
}

bool Cursor::isEmptyLine() const {
  const char* p = m_Position;
  while (p < m_End && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
  return p < m_End && *p == '\n';
}

void Cursor::skipLine() {
  const void* newline = std::memchr(m_Position, '\n', static_cast<size_t>(m_End - m_Position));
  m_Position = newline == nullptr ? m_End : static_cast<const char*>(newline) + 1;
}

std::string_view Cursor::tokenBefore(char delimiter) {
  discardWhite();
  // A loop: the tokens are a few bytes long.
  const char* start = m_Position;
  while (m_Position < m_End && *m_Position != delimiter) ++m_Position;
  return {start, static_cast<size_t>(m_Position - start)};
}

std::string_view Cursor::word() {
  discardWhite();
  const char* start = m_Position;
  while (m_Position < m_End && !kvIsWhiteSpace(static_cast<unsigned char>(*m_Position))) ++m_Position;
  return {start, static_cast<size_t>(m_Position - start)};
}

std::string_view Cursor::line() {
  discardWhite();
  const char* start = m_Position;
  if (m_LineEnd == nullptr || m_LineEnd < start) m_LineEnd = sFindLineBreak(start, m_End);
  m_Position = m_LineEnd;
  const std::string_view text(start, static_cast<size_t>(m_Position - start));
  if (read() == '\r') read();
  return text;
}

const char* Cursor::sFindLineBreak(const char* from, const char* end) {
  // Eight bytes at a time: most lines are a few dozen bytes, too short for
  // a library search to pay for its call.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  // The top bit of each zero byte, and of no other byte.
  const auto zeroBytes = [](uint64_t word) { return ~(((word & kLow7) + kLow7) | word | kLow7); };
  const char* p = from;
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t hits = zeroBytes(word ^ kOnes * '\r') | zeroBytes(word ^ kOnes * '\n');
    if (hits != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(hits) : std::countl_zero(hits);
      return p + bit / 8;
    }
  }
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
}

unsigned Cursor::number() {
  discardWhite();
  constexpr uint64_t kPast = uint64_t{std::numeric_limits<unsigned>::max()} + 1;
  uint64_t value = 0;
  const char* p = m_Position;
  for (; p < m_End && isDigit(*p); ++p) value = std::min(value * 10 + static_cast<unsigned>(*p - '0'), kPast);
  if (p == m_Position || value == kPast) KvException::sThrow("unsigned number expected");
  m_Position = p;
  return static_cast<unsigned>(value);
}

Writer& Writer::writeNumber(unsigned value) {
  constexpr unsigned kDigits = std::numeric_limits<unsigned>::digits10 + 1;
  if (kRoom - m_Count < kDigits) flush();
  char* const to = m_Bytes + m_Count;
  m_Count += static_cast<unsigned>(std::to_chars(to, to + kDigits, value).ptr - to);
  return *this;
}

void Writer::flush() {
  if (m_Count != 0) m_Stream.write(m_Bytes, m_Count, 0);
  m_Count = 0;
}

Writer& Writer::spill(std::string_view text) {
  flush();
  if (text.size() >= kRoom) {
    m_Stream.write(text.data(), static_cast<unsigned>(text.size()), 0);
    return *this;
  }
  return *this << text;
}

Cursor Cursor::takeLine() {
  const char* start = m_Position;
  const char* lineEnd = sFindLineBreak(start, m_End);
  // Mostly CR LF or LF: the LF is at hand. A CR alone is text up to the LF.
  if (lineEnd < m_End && *lineEnd == '\n') {
    m_Position = lineEnd + 1;
  } else if (m_End - lineEnd >= 2 && lineEnd[1] == '\n') {
    m_Position = lineEnd + 2;
  } else {
    m_Position = lineEnd;
    skipLine();
  }
  Cursor line(start, m_Position);
  line.m_LineEnd = lineEnd;
  return line;
}

}  // namespace KvSdpText
