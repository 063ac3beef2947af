// The commands of the control socket and of the start-up script
// (QUORVEL_SIM_SCRIPT). A command is one or more words ("show routes"),
// then arguments and the options it declares. Its reply is one line, "ok
// <fields>" or "err <text>"; a reply that carries lines says "ok lines=<n>"
// and the n lines follow.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simmedia/ControlLine.h"

namespace qsim {

struct Reply {
  bool ok = true;
  std::string text;
  std::vector<std::string> lines;

  static Reply success(std::string fields = {}, std::vector<std::string> lines = {});
  static Reply failure(std::string text);
  // The reply as sent: its line and the lines it carries, each with "\n".
  std::string render() const;
};

struct Request {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> options;

  std::optional<std::string> option(const std::string& key) const;
};

class Commands {
public:
  using Handler = std::function<Reply(const Request&)>;

  // A handler may throw std::exception: the reply is then "err <what>".
  void add(const std::string& name, std::vector<std::string> options, size_t maxArgs, Handler handler);
  // Parses and runs one line; never throws.
  Reply execute(const std::string& line) const;
  // Runs the lines of a script in order (blank lines and "#" comments
  // skipped); the number of commands run. Throws std::runtime_error when the
  // file cannot be read, or at the first line that fails, naming the file
  // and the line ("<path>:<n>: <line>: err <text>"): the lines after it are
  // not run.
  size_t runScript(const std::string& path) const;

private:
  struct Command {
    std::vector<std::string> options;
    size_t maxArgs;
    std::shared_ptr<const Handler> handler;
  };
  mutable std::mutex m_mutex;
  std::map<std::vector<std::string>, Command> m_commands;   // by their words
};

}  // namespace qsim
