// Test support: systemd's reading of an ExecStart= line, to check that a
// unit gives every argument back unchanged.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Quorvel::Testing {

// Reads an ExecStart= value back into its words, as systemd does: words
// apart at blanks, double quotes with C escapes, "%%" for "%" and "$$" for
// "$". Anything else that systemd would expand fails the test.
inline std::vector<std::string> splitExecStart(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    bool quoted = false;
    for (; i < line.size() && (quoted || line[i] != ' '); ++i) {
      const char c = line[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\') {
        const char next = line[++i];
        if (next == 'n') word += '\n';
        else if (next == 't') word += '\t';
        else if (next == 'x') {
          word += static_cast<char>(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else word += next;
      } else if (c == '%' || c == '$') {
        EXPECT_EQ(c, line[i + 1]) << "unescaped " << c << " in " << line;
        word += c;
        ++i;
      } else {
        word += c;
      }
    }
    EXPECT_FALSE(quoted) << line;
    words.push_back(word);
  }
  return words;
}

}  // namespace Quorvel::Testing
