/*
 * Splits one line of text into plain words and key=value options, in any order, separated by
 * spaces only. Every token is checked for its characters before it is used, and the first problem
 * ends parsing with a message in error and no partial result. Callers therefore get at least one
 * word and no repeated option.
 */
#include "simmedia/ControlLine.h"

#include <cctype>
#include <cstring>

#include "simmedia/MediaDir.h"

namespace qsim {
namespace {

constexpr size_t kMaxTokens = 32;

bool isValueChar(char c) {
  // strchr also finds the terminating NUL, so '\0' has to be ruled out first. The cast keeps
  // negative char values out of isalnum.
  return std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("_.:/,+*#@-", c) != nullptr);
}

bool isKey(std::string_view key) {
  if (key.empty() || key.size() > 32 || !std::islower(static_cast<unsigned char>(key[0]))) return false;
  for (char c : key)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-'))
      return false;
  return true;
}

std::string shown(char c) {
  if (c >= 0x21 && c < 0x7f) return std::string("'") + c + "'";
  static const char* hex = "0123456789abcdef";
  const auto u = static_cast<unsigned char>(c);
  // A tab, value 9, is shown as 0x09.
  return std::string("0x") + hex[u >> 4] + hex[u & 15];
}

}  // namespace

std::optional<std::string> ControlLine::option(const std::string& key) const {
  for (const auto& [k, v] : options)
    if (k == key) return v;
  return std::nullopt;
}

std::optional<ControlLine> parseControlLine(std::string_view text, std::string& error) {
  if (text.size() > kMaxControlLine) {
    error = "line too long";
    return std::nullopt;
  }
  ControlLine line;
  size_t tokens = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view token = text.substr(i, end - i);
    i = end;
    if (++tokens > kMaxTokens) {
      error = "too many words";
      return std::nullopt;
    }
    const size_t equals = token.find('=');
    for (size_t k = 0; k < token.size(); ++k) {
      // Only the first '=' of a token is exempt, so "a=b=c" is refused at its second one. Without
      // any '=', equals is npos and matches no position.
      if (!isValueChar(token[k]) && k != equals) {
        error = "unexpected character " + shown(token[k]);
        return std::nullopt;
      }
    }
    const std::string_view value = equals == std::string_view::npos ? token : token.substr(equals + 1);
    if (equals == std::string_view::npos) {
      line.words.emplace_back(token);
      continue;
    }
    const std::string key(token.substr(0, equals));
    // The key may be empty here, as in "=5", and isKey refuses that too.
    if (!isKey(key)) {
      error = "not an option name: " + key;
      return std::nullopt;
    }
    if (value.empty()) {
      error = "no value for " + key;
      return std::nullopt;
    }
    if (line.option(key)) {
      error = "option " + key + " given twice";
      return std::nullopt;
    }
    if (key == "file" && !isPlainMediaName(std::string(value))) {
      error = "file must be a plain name in the media folder";
      return std::nullopt;
    }
    line.options.emplace_back(key, value);
  }
  if (line.words.empty()) {
    error = line.options.empty() ? "empty line" : "no command";
    return std::nullopt;
  }
  return line;
}

}  // namespace qsim
