/*
 * Keeps a table of named commands and runs text lines against it. A line is parsed, matched to the
 * longest registered name, checked against that command's argument limit and option list, and only
 * then handed to its handler. Handlers run outside the mutex, and their standard exceptions become
 * failure replies. A script feeds its lines through the same path but stops at the first failure.
 */
#include "simmedia/Commands.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "simmedia/Log.h"

namespace qsim {

Reply Reply::success(std::string fields, std::vector<std::string> lines) {
  return Reply{true, std::move(fields), std::move(lines)};
}

Reply Reply::failure(std::string text) { return Reply{false, std::move(text), {}}; }

// Success with text "x" and two lines gives "ok lines=2 x" followed by the two lines, so a reader
// knows how many belong to the reply. A failure is one "err" line and leaves out any lines.
std::string Reply::render() const {
  if (!ok) return "err " + text + "\n";
  std::string out = "ok";
  if (!lines.empty()) out += " lines=" + std::to_string(lines.size());
  if (!text.empty()) out += " " + text;
  out += "\n";
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::optional<std::string> Request::option(const std::string& key) const {
  for (const auto& [k, v] : options)
    if (k == key) return v;
  return std::nullopt;
}

void Commands::add(const std::string& name, std::vector<std::string> options, size_t maxArgs, Handler handler) {
  std::istringstream in(name);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) throw std::invalid_argument("a command needs a name");
  std::lock_guard<std::mutex> guard(m_mutex);
  // Adding the same words again replaces the command. The shared pointer keeps the old handler
  // alive for a call already running it.
  m_commands[words] = Command{std::move(options), maxArgs, std::make_shared<const Handler>(std::move(handler))};
}

Reply Commands::execute(const std::string& text) const {
  std::string error;
  const auto line = parseControlLine(text, error);
  if (!line) return Reply::failure(error);
  Command command;
  size_t used = 0;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The longest name that the line begins with.
    for (size_t n = line->words.size(); n > 0 && used == 0; --n) {
      // With "a" and "a b" registered, "a b c" is tried as three words and then as two, which
      // matches: used is 2 and "c" is the argument.
      const auto it = m_commands.find(std::vector<std::string>(line->words.begin(), line->words.begin() + n));
      if (it != m_commands.end()) {
        command = it->second;
        used = n;
      }
    }
  }
  if (used == 0) {
    // The parser rejects a line without words, so words[0] exists.
    std::string words = line->words[0];
    for (size_t i = 1; i < line->words.size(); ++i) words += " " + line->words[i];
    return Reply::failure("unknown command: " + words);
  }
  std::string name = line->words[0];
  for (size_t i = 1; i < used; ++i) name += " " + line->words[i];
  Request request{std::vector<std::string>(line->words.begin() + used, line->words.end()), line->options};
  if (request.args.size() > command.maxArgs) return Reply::failure("too many arguments for " + name);
  for (const auto& [key, value] : request.options)
    if (std::find(command.options.begin(), command.options.end(), key) == command.options.end())
      return Reply::failure("no option " + key + " for " + name);
  try {
    return (*command.handler)(request);
  } catch (const std::exception& e) {
    return Reply::failure(e.what());
  }
}

size_t Commands::runScript(const std::string& path) const {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the simulation script " + path);
  size_t run = 0;
  size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Only spaces make a line blank; one holding just a tab goes to execute and fails. Skipped
    // lines still count in number, so messages give the true position.
    if (line.find_first_not_of(' ') == std::string::npos || line[line.find_first_not_of(' ')] == '#') continue;
    const Reply reply = execute(line);
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // A script sets a process up: what follows a failed line may rely on it.
    if (!reply.ok) throw std::runtime_error(where + line + ": err " + reply.text);
    ++run;
    log(LogLevel::Debug, where + line + ": ok " + reply.text);
  }
  return run;
}

}  // namespace qsim
