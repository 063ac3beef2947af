#include "ScriptLineReader.h"

#include "TestLoggers.h"

namespace Quorvel {

ScriptLineReader::Line ScriptLineReader::next(std::istream& in, const std::function<void()>& beforeRead) {
  Line result;
  for (;;) {
    if (beforeRead) beforeRead();
    if (!std::getline(in, result.m_strText)) {
      // A read that failed short of the end is tried again; a broken stream ends.
      if (in.eof() || in.bad()) return Line{};
      in.clear();
      continue;
    }
    const std::string& line = result.m_strText;
    const size_t first = line.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos) {
      QUORVEL_DEBUG(testInstructionLogger(), "skipping a blank line");
      continue;
    }
    if (line[first] == '#') {
      QUORVEL_DEBUG(testInstructionLogger(), "skipping a commented line : " << line);
      continue;
    }
    m_parseStream.clear();
    m_parseStream.str(line);
    result.m_pInstruction.reset(parseTestInstruction(m_parseStream));
    if (result.m_pInstruction) {
      const bool trailing = hasTrailingWord(m_parseStream);
      if (trailing) result.m_pInstruction.reset();
      result.m_kind = trailing ? INVALID_LINE : INSTRUCTION;
      return result;
    }
    if (!m_parseStream.eof()) {
      result.m_kind = INVALID_LINE;
      return result;
    }
    // Nothing could be read from the line: as for a failed read.
    if (in.eof()) return Line{};
  }
}

}  // namespace Quorvel
