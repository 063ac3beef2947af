/*
 * Reads the web server's settings from a text file of name = value lines into the struct's fields
 * and checks them. Each line is trimmed, split at its first "=", has the environment references in
 * its value replaced, and is then matched to a setting by name. The first bad line ends the
 * reading, and fields set by earlier lines keep their new values. What must be present is checked
 * after the last line, so the settings may come in any order.
 */
#include "WebServerConfig.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include <quorvel/EnvironmentReferences>

namespace Quorvel {
namespace {

// Stripping "\r" too lets files with "\r\n" line ends work. For "  a b " first is 2 and the last
// kept index 4, so 3 characters remain.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool parsePort(const std::string& text, int& port) {
  const char* end = text.data() + text.size();
  const auto [last, status] = std::from_chars(text.data(), end, port);
  // Requiring last == end refuses trailing text such as "80x".
  return status == std::errc() && last == end && port >= 0 && port <= 65535;
}

bool parseBounded(const std::string& text, unsigned low, unsigned high, unsigned& value) {
  const char* end = text.data() + text.size();
  const auto [last, status] = std::from_chars(text.data(), end, value);
  return status == std::errc() && last == end && value >= low && value <= high;
}

}  // namespace

bool WebServerConfig::load(const std::string& path, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read the web server configuration file " + path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    const std::size_t equals = text.find('=');
    const std::string name = trimmed(text.substr(0, equals));
    std::string value;
    // Substitution follows the split and the trimming, so an "=" or outer blanks from a variable
    // stay in the value.
    const bool substituted =
        substituteEnvironmentReferences(equals == std::string::npos ? "" : trimmed(text.substr(equals + 1)), value);
    std::ostringstream where;
    where << path << " line " << number << ": ";
    in_addr address{};
    if (equals == std::string::npos) {
      error = where.str() + "expected name = value";
    } else if (!substituted) {
      error = where.str() + "a \"${\" has no \"}\"";
    } else if (name == "documentRoot") {
      documentRoot = value;
    } else if (name == "port") {
      if (!parsePort(value, port)) error = where.str() + "port must be a number from 0 to 65535";
    } else if (name == "requestTimeoutSec") {
      if (!parseBounded(value, 1, 3600, requestTimeoutSec))
        error = where.str() + "requestTimeoutSec must be a number from 1 to 3600";
    } else if (name == "maxConnections") {
      if (!parseBounded(value, 1, 100000, maxConnections))
        error = where.str() + "maxConnections must be a number from 1 to 100000";
    } else if (name == "listenAddress") {
      listenAddress = value;
      // The parsed address is discarded; only the text is kept. An empty value fails here, so
      // listening on every interface means leaving the setting out.
      if (inet_pton(AF_INET, value.c_str(), &address) != 1)
        error = where.str() + "listenAddress must be an IPv4 address";
    } else {
      error = where.str() + "unknown setting " + name;
    }
    // error doubles as the failure flag, so the caller must pass it in empty.
    if (!error.empty()) return false;
  }
  struct stat status {};
  if (documentRoot.empty()) {
    error = path + ": documentRoot is missing";
  } else if (stat(documentRoot.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    // stat follows links, so a link to a folder is accepted.
    error = path + ": documentRoot " + documentRoot + " is not a folder";
  } else if (port < 0) {
    error = path + ": port is missing";
  }
  return error.empty();
}

}  // namespace Quorvel
