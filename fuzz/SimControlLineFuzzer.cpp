// libFuzzer target: the simulation's control-line parser and the command
// dispatch behind the control socket.
//
// The input is one line (up to its first line feed). A line the parser
// takes must split back into exactly its words and options, each of the
// allowed characters, with no file= value that leaves the media folder; a
// line it refuses gets a reason that is safe to send back (printable, one
// line). Whatever the line, the dispatcher answers one "ok" or "err" line
// and never throws.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "simmedia/Commands.h"
#include "simmedia/ControlLine.h"
#include "simmedia/Log.h"
#include "simmedia/MediaDir.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("_.:/,+*#@-", c) != nullptr);
}

bool printableLine(const std::string& text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    const size_t end = std::min(line.find(' ', i), line.size());
    if (end > i) out.push_back(line.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

const qsim::Commands& commands() {
  static const qsim::Commands* c = [] {
    auto* made = new qsim::Commands;
    made->add("show routes", {}, 0, [](const qsim::Request&) { return qsim::Reply::success("routes=0"); });
    made->add("play", {"file", "slot"}, 2, [](const qsim::Request& r) {
      return qsim::Reply::success("file=" + r.option("file").value_or("-"));
    });
    made->add("journal", {"fn"}, 1, [](const qsim::Request& r) -> qsim::Reply {
      if (!r.args.empty() && r.args[0] == "0") throw std::invalid_argument("no lines");
      return qsim::Reply::success({}, {"a line"});
    });
    return made;
  }();
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qsim::setLogSink([](qsim::LogLevel, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\n'));

  std::string error;
  const auto parsed = qsim::parseControlLine(line, error);
  if (!parsed) {
    check(!error.empty() && printableLine(error));
  } else {
    check(line.size() <= qsim::kMaxControlLine && !parsed->words.empty());
    size_t word = 0;
    size_t option = 0;
    for (const auto& token : tokens(line)) {
      const size_t equals = token.find('=');
      if (equals == std::string::npos) {
        check(word < parsed->words.size() && parsed->words[word++] == token);
      } else {
        check(option < parsed->options.size());
        const auto& [key, value] = parsed->options[option++];
        check(token == key + "=" + value && !value.empty());
        for (char c : value) check(allowed(c));
        if (key == "file") check(qsim::isPlainMediaName(value) && value.find("..") == std::string::npos);
      }
    }
    check(word == parsed->words.size() && option == parsed->options.size());
    for (const auto& w : parsed->words)
      for (char c : w) check(allowed(c));
  }

  const std::string reply = commands().execute(line).render();
  check(!reply.empty() && reply.back() == '\n');
  const std::string first = reply.substr(0, reply.find('\n'));
  check(first.rfind("ok", 0) == 0 || first.rfind("err ", 0) == 0);
  check(printableLine(first));
  check(parsed || first.rfind("err ", 0) == 0);
  return 0;
}
