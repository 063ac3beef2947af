#include "KvSdpText.h"

#include <algorithm>
#include <array>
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
  const KvString* find(std::string_view text) const {
    if (text.size() > kLongest) return nullptr;
    for (unsigned i = hash(text);; i = (i + 1) % kSlots) {
      const Slot& slot = m_Slots[i];
      if (slot.shared == nullptr) return nullptr;
      if (slot.length == text.size() && same(slot.text, text)) return slot.shared;
    }
  }

private:
  static constexpr unsigned kSlots = 512;
  static constexpr size_t kLongest = 15;
  struct Slot {
    const KvString* shared = nullptr;
    const char* text = nullptr;
    size_t length = 0;
  };

  // FNV-1a over the few bytes: payload types such as "101" and "111" must
  // not share a chain.
  static unsigned hash(std::string_view text) {
    uint32_t h = 2166136261U;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619U;
    return h % kSlots;
  }
  // A loop, not a library call, for texts this short.
  static bool same(const char* shared, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (shared[i] != text[i]) return false;
    }
    return true;
  }

  void add(std::string_view text) {
    // Left for the process's end: a body may still be freed after statics.
    auto* shared = new KvString(text.data(), static_cast<unsigned>(text.size()));
    shared->buffer()->keepForever();
    unsigned i = hash(text);
    while (m_Slots[i].shared != nullptr) i = (i + 1) % kSlots;
    m_Slots[i] = Slot{shared, shared->c_str(), text.size()};
  }

  std::array<Slot, kSlots> m_Slots{};
};

// Made while the library loads, before any body is read.
const CommonTexts s_Common;

}  // namespace

KvString KvSdpText::string(std::string_view text) {
  if (text.empty()) return KvString();
  if (const KvString* shared = s_Common.find(text)) return *shared;
  return KvString(text.data(), static_cast<unsigned>(text.size()));
}

namespace KvSdpText {

int Cursor::discardWhite() {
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
  // A loop: a field's cursor holds its one line.
  const char* start = m_Position;
  while (m_Position < m_End && *m_Position != '\r' && *m_Position != '\n') ++m_Position;
  const std::string_view text(start, static_cast<size_t>(m_Position - start));
  if (read() == '\r') read();
  return text;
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

Writer& Writer::operator<<(unsigned value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return *this << std::string_view(digits, static_cast<size_t>(end - digits));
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
  skipLine();
  return Cursor(start, m_Position);
}

}  // namespace KvSdpText
