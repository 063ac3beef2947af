/*
 * Builds the text of a systemd unit and of its environment file and writes both into a directory.
 * The two texts come from the unit's fields, with separate escaping for command words, paths in
 * settings and environment values, because systemd reads these by different rules. Dependencies
 * are copied as they stand, so a caller passes them through dependencyUnitName() first.
 */
#include <service/SystemdUnit.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvel::Service {
namespace {

constexpr std::array<const char*, 11> s_unitTypes = {".service", ".socket", ".target", ".device", ".mount",
                                                      ".automount", ".swap", ".path", ".timer", ".slice",
                                                      ".scope"};

bool endsWith(const std::string& text, const char* suffix) {
  const std::size_t length = std::strlen(suffix);
  // The strict ">" demands a name in front of the suffix.
  return text.size() > length && text.compare(text.size() - length, length, suffix) == 0;
}

// The characters systemd allows in a unit name.
bool isUnitNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr(":-_.\\@", c) != nullptr;
}

// Creates the file with the text; `exclusive` refuses an existing one.
bool writeFile(const std::string& path, const std::string& text, mode_t mode, bool exclusive, std::string& reason) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd == -1) {
    reason = path + " : " + std::strerror(errno);
    return false;
  }
  // An environment file replaced from before keeps no wider mode.
  bool written = ::fchmod(fd, mode) == 0;
  // write() may take just part of the text, so the loop goes on from the bytes already done.
  std::size_t done = 0;
  while (written && done < text.size()) {
    const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
  if (!written) reason = path + " : " + std::strerror(errno);
  // close() can be the first call to report a failed write. A reason set earlier is kept.
  if (::close(fd) != 0 && written) {
    reason = path + " : " + std::strerror(errno);
    written = false;
  }
  return written;
}

// A path in a unit setting: "%" starts a specifier there.
std::string escapeSpecifiers(const std::string& text) {
  std::string escaped;
  for (const char c : text) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped;
}

}  // namespace

// The result follows ExecStart syntax: 50% of $HOME becomes "50%% of $$HOME", and systemd hands
// the service the original text.
std::string quoteExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '%': quoted += "%%"; break;    // a specifier otherwise
      case '$': quoted += "$$"; break;    // an environment reference otherwise
      // Other control characters become \xNN escapes, which keeps the command readable on one
      // line.
      default: quoted += escapeControls(std::string(1, c));
    }
  }
  return quoted + "\"";
}

std::string escapeControls(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    // The cast keeps bytes from 0x80 up, such as UTF-8 text, out of the range test where char is
    // signed. ESC becomes \x1b, four characters plus the NUL in escape.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      escaped += escape;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Puts a backslash before the characters that are special inside double quotes: a$b becomes
// "a\$b". "%" stays single, as environment files know no specifiers.
std::string quoteEnvironmentValue(const std::string& value) {
  std::string quoted = "\"";
  for (const char c : value) {
    if (std::strchr("\"\\$`", c) != nullptr) quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Returns an empty string for a name it refuses. "network.target" stays as it is, while "db" and
// "db.main" become "db.service" and "db.main.service".
std::string dependencyUnitName(const std::string& dependency) {
  if (dependency.empty() || dependency.size() > 255 || dependency.front() == '.' || dependency.front() == '-') {
    return "";
  }
  for (const char c : dependency) {
    if (!isUnitNameChar(c)) return "";
  }
  for (const char* type : s_unitTypes) {
    if (endsWith(dependency, type)) return dependency;
  }
  // The limit of 255 applies again with the suffix: 247 characters plus 8 still fit.
  const std::string unit = dependency + ".service";
  return unit.size() <= 255 ? unit : "";
}

std::string SystemdUnit::unitText(const std::string& directory) const {
  std::ostringstream text;
  text << "[Unit]\n";
  // A description line ends at the line's end.
  std::string oneLine = description;
  for (char& c : oneLine) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  text << "Description=" << oneLine << '\n';
  // Requires= alone sets no order, so After= is written as well to start this unit behind its
  // dependencies.
  for (const std::string& unit : dependencies) text << "Requires=" << unit << '\n';
  for (const std::string& unit : dependencies) text << "After=" << unit << '\n';
  // With Type=notify systemd counts the service as started when READY=1 arrives, so
  // TimeoutStartSec limits the wait for that message.
  text << "\n[Service]\n"
       << "Type=notify\n"
       << "EnvironmentFile=" << escapeSpecifiers(directory + '/' + environmentFileName()) << '\n'
       << "ExecStart=";
  for (std::size_t i = 0; i < command.size(); ++i) text << (i == 0 ? "" : " ") << quoteExecArgument(command[i]);
  text << '\n' << "TimeoutStartSec=60\n" << "TimeoutStopSec=60\n";
  text << "\n[Install]\n" << "WantedBy=multi-user.target\n";
  return text.str();
}

bool isEnvironmentName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string SystemdUnit::environmentText() const {
  std::string text;
  for (const std::string& entry : environment) {
    // The first "=" ends the name, so the value may contain more of them.
    const auto equals = entry.find('=');
    // A name holding a line end would write a line of its own choosing.
    if (equals == std::string::npos || !isEnvironmentName(entry.substr(0, equals))) continue;
    text += entry.substr(0, equals) + '=' + quoteEnvironmentValue(entry.substr(equals + 1)) + '\n';
  }
  return text;
}

bool SystemdUnit::write(const std::string& directory, std::string& reason) const {
  const std::string unitPath = directory + '/' + unitFileName();
  // Checked before anything is written, so the environment file of an installed service is not
  // replaced.
  if (::access(unitPath.c_str(), F_OK) == 0) {
    reason = unitPath + " exists already";
    return false;
  }
  // The environment first: a unit that exists always finds it.
  if (!writeFile(directory + '/' + environmentFileName(), environmentText(), 0600, false, reason)) return false;
  // Exclusive creation also refuses a unit that appeared after the check above.
  return writeFile(unitPath, unitText(directory), 0644, true, reason);
}

}  // namespace Quorvel::Service
