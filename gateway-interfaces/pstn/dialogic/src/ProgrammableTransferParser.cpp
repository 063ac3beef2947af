/*
 * Turns a transfer string into steps in three passes: WAIT is rewritten to Z, the text is cut into
 * tokens, and the tokens are read in order. Digits gather in a pending dial string. A WFV, WFR or
 * dial-tone step takes that string into itself, while a wait, a hook flash or the end of the text
 * makes it a DIAL step of its own, placed first. Steps are appended as they are read, so a
 * rejection midway leaves the earlier ones in the vector.
 */
#include "ProgrammableTransferParser.h"

#include <cctype>
#include <cstring>
#include <limits>

#include <quorvel/StringUtils>
#include <quorvel/TraceScope>

namespace Quorvel::Dialogic {

namespace {

using Step = IntermediateRepresentation;

// A WAIT step must end before the transfer's own 300 s default.
constexpr unsigned kMaxWaitMs = 300000;
constexpr unsigned kDialToneWaitMs = 3000;
constexpr char kBlanks[] = " \t";

// Only the text is raised to upper case, so the keyword must be given in capitals: "wfv5000"
// matches "WFV".
bool startsWithNoCase(const std::string& text, const char* keyword) {
  const std::size_t length = std::strlen(keyword);
  if (text.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != keyword[i]) return false;
  }
  return true;
}

// The whole text as an unsigned decimal number, blanks before it allowed.
Fallible<unsigned> readUnsigned(const std::string& text) {
  std::size_t i = text.find_first_not_of(kBlanks);
  if (i == std::string::npos) return {};
  unsigned long long value = 0;
  const std::size_t first = i;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    // Tested after each digit, before the wider type can overflow. With a 32-bit unsigned,
    // 4294967295 is accepted and 4294967296 is not.
    if (value > std::numeric_limits<unsigned>::max()) return {};
  }
  // Rejects text without a leading digit, such as "-5", and text with something after the number,
  // such as "50ms".
  if (i == first || i != text.size()) return {};
  return static_cast<unsigned>(value);
}

// Braces separate and go; L, I, X, ! and & separate and stay; blanks do not
// separate; empty tokens are dropped.
std::vector<std::string> tokenize(const std::string& text) {
  // "1234{WFV5000}!" gives "1234", "WFV5000" and "!".
  std::vector<std::string> tokens;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) tokens.push_back(current);
    current.clear();
  };
  for (const char c : text) {
    if (c == '{' || c == '}') {
      // Only capital I, L and X are cut out; lower-case ones stay inside their token. strchr would
      // also match a zero character, but the text was built from a C string and holds none.
      flush();
    } else if (std::strchr("ILX!&", c) != nullptr) {
      flush();
      tokens.emplace_back(1, c);
    } else {
      current += c;
    }
  }
  flush();
  return tokens;
}

bool isDialCharacter(char c) {
  // The hyphen is absent because parse turns it into a blank before checking. W, F, V and Z are
  // absent too, so a misspelt keyword is refused instead of being dialled.
  return std::isdigit(static_cast<unsigned char>(c)) != 0 || std::strchr("#*abcdABCDtTpPmMlLiIxX ", c) != nullptr;
}

// Empty text passes, so a token of blanks, as in "12{ }34", is accepted and adds nothing to the
// number.
bool allDialCharacters(const std::string& text) {
  for (const char c : text) {
    if (!isDialCharacter(c)) return false;
  }
  return true;
}

}  // namespace

void ProgrammableTransferParser::rejectDialString(const std::string& whole) {
  QUORVEL_ERROR(m_errorLogger, "The transfer-string \""
                                   << whole
                                   << "\" contains some invalid keywords or dial string. Valid keywords are: WFV, WFR, "
                                      "WAIT. Valid dial string characters are: \"0 1 2 3 4 5 6 7 8 9 * # a b c d & T P "
                                      "M L I X\". Aborting programmable transfer.");
}

// The error logger is held by reference and must outlive the parser; a copied parser reports to
// the same one.
ProgrammableTransferParser::ProgrammableTransferParser(const LoggingIdLogger& logger, LoggingIdLogger& errorLogger)
    : ObjectWithLogger<LoggingIdLogger>(logger), m_errorLogger(errorLogger) {
  TraceScope scope(getLogger(), "ProgrammableTransferParser ctor");
}

ProgrammableTransferParser::ProgrammableTransferParser(const ProgrammableTransferParser& other) = default;

ProgrammableTransferParser::~ProgrammableTransferParser() = default;

// Needed because WAIT contains an I, at which tokenize would cut: "WAIT800" would fall apart into
// "WA", "I" and "T800". Z is no separator, so "Z800" stays whole.
bool ProgrammableTransferParser::replaceWaitStringByLetterZ(const char* in, std::string& out) {
  TraceScope scope(getLogger(), "ProgrammableTransferParser::replaceWaitStringByLetterZ");
  const std::string text(in);
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    if (startsWithNoCase(text.substr(i, 4), "WAIT")) {
      out += 'Z';
      i += 4;
    } else {
      out += text[i++];
    }
  }
  QUORVEL_DEBUG(getLogger(), "Resulting string: " << out);
  return true;
}

void ProgrammableTransferParser::processDialString(std::string& pendingDial, std::vector<Step>& steps) {
  TraceScope scope(getLogger(), "ProgrammableTransferParser::processDialString");
  // Makes the call harmless when no digits are waiting, as with two waits in a row.
  if (pendingDial.empty()) return;
  QUORVEL_DEBUG(getLogger(), "Dial to " << pendingDial << " is added to internal representation vector");
  Step dial;
  dial.m_strDialString = pendingDial;
  dial.m_eType = Step::eDIAL;
  steps.push_back(dial);
  pendingDial.clear();
}

bool ProgrammableTransferParser::parse(const char* transferString, std::vector<Step>& steps) {
  TraceScope scope(getLogger(), "ProgrammableTransferParser::parse");
  const std::string whole = transferString == nullptr ? std::string() : std::string(transferString);
  std::string rewritten;
  if (!replaceWaitStringByLetterZ(whole.c_str(), rewritten)) return false;

  std::string pendingDial;
  unsigned counter = 0;
  for (const std::string& token : tokenize(rewritten)) {
    QUORVEL_DEBUG(getLogger(), "Token " << counter << ":" << token);
    std::string t = rtrim(ltrim(token, kBlanks), kBlanks);
    Step step;
    if (startsWithNoCase(t, "WFV") || startsWithNoCase(t, "WFR")) {
      const bool voice = startsWithNoCase(t, "WFV");
      QUORVEL_DEBUG(getLogger(), (voice ? "Wait-for-voice" : "Wait-for-ring"));
      step.m_eType = voice ? Step::eWAIT_FOR_VOICE : Step::eWAIT_FOR_RING;
      // The waiting step does the dialing itself: "1234{WFV5000}" gives one WAIT_FOR_VOICE step
      // with dial string "1234" and 5000 ms, and no DIAL step.
      step.m_strDialString = pendingDial;
      // A timeout that does not read as a number is no error: none is set.
      if (t.size() > 3) step.m_uiTimeout = readUnsigned(t.substr(3));
      steps.push_back(step);
      pendingDial.clear();
    } else if (startsWithNoCase(t, "Z")) {
      QUORVEL_DEBUG(getLogger(), "Wait");
      if (t.size() == 1) {
        QUORVEL_ERROR(m_errorLogger, "Wait keyword in transfer-string \"" << whole
                                         << "\" not followed by timeout value. Aborting programmable transfer.");
        return false;
      }
      // Blanks before the number are allowed, so "WAIT 800" reads as 800.
      const Fallible<unsigned> timeout = readUnsigned(t.substr(1));
      if (!timeout.valid()) {
        QUORVEL_ERROR(m_errorLogger, "Wait keyword in transfer-string \""
                                         << whole
                                         << "\" not followed by a valid timeout value. Aborting programmable transfer.");
        return false;
      }
      QUORVEL_DEBUG(getLogger(), "Timeout value: " << timeout.getValue());
      // 299999 is the largest wait accepted.
      if (timeout.getValue() >= kMaxWaitMs) {
        // Outside input: refused like any other bad string, never through
        // the assertion path, which may abort the gateway.
        QUORVEL_ERROR(m_errorLogger, "Wait keyword in transfer-string \""
                                         << whole << "\" followed by a timeout value out of range (uiTimeout <300000). "
                                                     "Aborting programmable transfer.");
        return false;
      }
      // Digits read so far must be dialled before the wait: "12{WAIT800}34" gives DIAL "12", WAIT
      // 800 and DIAL "34".
      processDialString(pendingDial, steps);
      step.m_eType = Step::eWAIT;
      step.m_uiTimeout = timeout;
      steps.push_back(step);
    } else if (startsWithNoCase(t, "L") || startsWithNoCase(t, "I") || startsWithNoCase(t, "X")) {
      // Only a lower-case letter can have text after it (the upper-case
      // ones are tokens of their own); that text is dialled too.
      if (!allDialCharacters(t)) {
        rejectDialString(whole);
        return false;
      }
      switch (std::toupper(static_cast<unsigned char>(t[0]))) {
        case 'L':
          QUORVEL_DEBUG(getLogger(), "Wait for local dialtone");
          step.m_eType = Step::eWAIT_FOR_LOCAL_DIAL_TONE;
          break;
        case 'I':
          QUORVEL_DEBUG(getLogger(), "Wait for international dialtone");
          step.m_eType = Step::eWAIT_FOR_INTERNATIONAL_DIAL_TONE;
          break;
        default:
          QUORVEL_DEBUG(getLogger(), "Wait for extra dialtone");
          step.m_eType = Step::eWAIT_FOR_EXTRA_DIAL_TONE;
          break;
      }
      // The letter stays in the dial string behind a blank: "9L" gives "9 L", and L with nothing
      // before it gives " L".
      step.m_strDialString = pendingDial + " " + t;
      step.m_uiTimeout = kDialToneWaitMs;
      steps.push_back(step);
      pendingDial.clear();
    } else if (t == "!" || t == "&") {
      QUORVEL_DEBUG(getLogger(), "Hook flash");
      if (!pendingDial.empty()) {
        QUORVEL_DEBUG(getLogger(), "Previous token was a dial string (" << pendingDial << ")");
        // Keeps the order of the string, with the digits dialled before the flash.
        processDialString(pendingDial, steps);
      }
      step.m_eType = Step::eHOOK_FLASH;
      steps.push_back(step);
    } else {
      for (char& c : t) {
        // "555-1234" becomes "555 1234", as a blank is an allowed dial character.
        if (c == '-') c = ' ';
      }
      QUORVEL_DEBUG(getLogger(), "Validating dial string: \"" << t << "\"");
      if (!allDialCharacters(t)) {
        rejectDialString(whole);
        return false;
      }
      QUORVEL_DEBUG(getLogger(), "Dial string is valid: \"" << t << "\"");
      // Appends instead of replacing, so digits divided only by braces are joined: "12{34}" ends
      // as one DIAL step "1234".
      pendingDial += t;
    }
    ++counter;
  }
  // Digits at the end of the string have no later token to turn them into a step.
  processDialString(pendingDial, steps);
  // Reached with no step when the string is empty or holds only blanks and braces.
  if (steps.empty()) {
    QUORVEL_ERROR(m_errorLogger, "No valid keyword recognized in transfer-string  \""
                                     << whole << "\".  Aborting programmable transfer.");
    return false;
  }
  return true;
}

}  // namespace Quorvel::Dialogic
