/*
 * Reads a tel URL in one pass over the stream, byte by byte. A small state machine gathers a
 * segment and, when a delimiter ends it, stores it as the number or the parameters. Writing
 * rebuilds the text from those two, without angle brackets.
 */
#include "KvTelURL.h"

#include <string>

#include "KvSipHeader.h"
#include "KvSipParseError.h"
#include "KvSipText.h"

const char KvTelURL::sToken[] = "tel";

namespace {
constexpr unsigned kTelWorkSize = 1024;
}  // namespace

KvTelURL::KvTelURL() : KvURI(KvSipHeader::sTokenString<sToken>()), m_Parameters(new KvParameters) {}

KvTelURL::KvTelURL(const char* text) : KvTelURL() { parse(text); }

KvTelURL::KvTelURL(const KvTelURL& other)
    : KvURI(other),
      m_Number(other.m_Number),
      m_Parameters(static_cast<KvParameters*>(other.m_Parameters->clone())),
      m_bGlobal(other.m_bGlobal) {}

void KvTelURL::parse(KvInputStream& stream) {
  enum State { START, BRACKET, LOCAL, GLOBAL, PARAMS };
  State state = START;
  bool bracket = false;
  std::string segment;
  segment.reserve(kTelWorkSize);
  // The number or the parameters, by state; true when the URL ends here.
  auto takeSegment = [&](bool atEnd) {
    if (state == GLOBAL || state == LOCAL) {
      m_Number = kvSipTrimmed(segment).c_str();
      m_bGlobal = state == GLOBAL;
    } else if (state == PARAMS && atEnd) {
      m_Parameters->parse(kvSipTrimmed(segment).c_str());
    }
  };
  for (;;) {
    // The limit holds for each segment, since the buffer is emptied after the scheme and after the
    // number. It is tested before the read, so a segment of exactly 1024 bytes already throws.
    if (segment.size() == kTelWorkSize) KvSipParseError::sThrow("Invalid TelURL");
    const int c = stream.read();
    if (c == '\n' || c == '>' || c == -1) {
      takeSegment(true);
      return;
    }
    if (c == '<') {
      state = BRACKET;
      bracket = true;
    } else if (c == ':') {
      if (state == START || state == BRACKET) {
        state = LOCAL;
        segment.clear();
      }
    } else if (c == '+') {
      if (state == BRACKET || state == LOCAL || state == PARAMS) segment.push_back('+');
      if (state == BRACKET || state == LOCAL) state = GLOBAL;
    } else if (c == ';') {
      if (state == PARAMS) {
        segment.push_back(';');
        continue;
      }
      // In "<tel:+123;a=1>" this stores "+123" as a global number and goes on to gather "a=1".
      // Without the "<" the URL ends here, with the ";" consumed and "a=1" left in the stream.
      if (state == GLOBAL || state == LOCAL) {
        takeSegment(false);
        state = PARAMS;
        segment.clear();
      }
      if (!bracket) return;
    } else {
      segment.push_back(static_cast<char>(c));
    }
  }
}

KvString KvTelURL::getString() const {
  KvString text("tel:");
  text.append(m_Number);
  if (hasParameters()) text.append(";").append(m_Parameters->getString());
  return text;
}
