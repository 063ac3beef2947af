// Reads a script up to its next line that says something: blank and
// comment lines are skipped, the others parsed. Shared by the sources that
// hand out one line at a time and the one that loads a whole script.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

#include <quorvel/TestInstruction>

namespace Quorvel {

class ScriptLineReader {
public:
  enum Kind { END_OF_SCRIPT, INSTRUCTION, INVALID_LINE };
  struct Line {
    Kind m_kind = END_OF_SCRIPT;
    std::unique_ptr<TestInstruction> m_pInstruction;   // for INSTRUCTION
    std::string m_strText;                              // the line as read
  };

  // `beforeRead` runs before every line is read (a prompt).
  Line next(std::istream& in, const std::function<void()>& beforeRead = {});

private:
  std::istringstream m_parseStream;   // reused for every line
};

}  // namespace Quorvel
