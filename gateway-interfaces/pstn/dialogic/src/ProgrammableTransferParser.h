// Reads a transfer string (the number of a "one-channel-programmable"
// transfer) into its steps: dial strings, waits, waits for voice, ring or a
// dial tone, and hook flashes. Keywords follow digits in braces
// (1234{WFV5000}); L, I, X, ! and & split the string wherever they stand.
// Every rejected string is reported once on the error logger, naming the
// whole string. One parser serves one interpretation.
#pragma once

#include <string>
#include <vector>

#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>

#include "IntermediateRepresentation.h"

namespace Quorvel::Dialogic {

class ProgrammableTransferParser : public ObjectWithLogger<LoggingIdLogger> {
public:
  ProgrammableTransferParser(const LoggingIdLogger& logger, LoggingIdLogger& errorLogger);
  ProgrammableTransferParser(const ProgrammableTransferParser& other);
  ~ProgrammableTransferParser();

  ProgrammableTransferParser& operator=(const ProgrammableTransferParser&) = delete;

  // Appends the string's steps; true when it was accepted and gave at least
  // one. On false the caller discards `steps`.
  bool parse(const char* transferString, std::vector<IntermediateRepresentation>& steps);

private:
  // Every WAIT, in any case, becomes Z.
  bool replaceWaitStringByLetterZ(const char* in, std::string& out);
  // A non-empty pending dial string becomes a DIAL step and is emptied.
  void processDialString(std::string& pendingDial, std::vector<IntermediateRepresentation>& steps);
  // The invalid-dial-string ERROR, naming the whole transfer string.
  void rejectDialString(const std::string& whole);

  LoggingIdLogger& m_errorLogger;
};

}  // namespace Quorvel::Dialogic
