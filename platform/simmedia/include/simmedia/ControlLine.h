// One line of the control socket or of a start-up script, read strictly:
// printable ASCII, at most 1024 characters, words and key=value options
// separated by spaces. Words and values hold letters, digits and
// "_.:/,+*#@-" only; nothing is expanded or executed. A file= value must be
// a plain media file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qsim {

constexpr size_t kMaxControlLine = 1024;

struct ControlLine {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> options;

  std::optional<std::string> option(const std::string& key) const;
};

// The line without its newline; nullopt with the reason in error.
std::optional<ControlLine> parseControlLine(std::string_view text, std::string& error);

}  // namespace qsim
