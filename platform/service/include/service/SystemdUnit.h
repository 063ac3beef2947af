// The systemd unit of a program installed as a service: its text, the
// environment file it names, and the quoting that makes every argument
// reach the program unchanged. The QUORVEL* entries go into the
// environment file (created 0600), not onto the world-readable ExecStart=
// line.
#pragma once

#include <string>
#include <vector>

namespace Quorvel::Service {

struct SystemdUnit {
  std::string name;           // the service name; the unit is <name>.service
  std::string description;
  std::vector<std::string> command;       // the program's path, then its arguments
  std::vector<std::string> dependencies;  // unit names, for Requires= and After=
  std::vector<std::string> environment;   // NAME=VALUE entries; others are not written

  std::string unitFileName() const { return name + ".service"; }
  std::string environmentFileName() const { return name + ".env"; }

  // The unit file's text; the environment file lies in `directory`.
  std::string unitText(const std::string& directory) const;
  std::string environmentText() const;

  // Writes both files into the folder; an existing unit is not replaced.
  // False with the reason when a file cannot be written.
  bool write(const std::string& directory, std::string& reason) const;
};

// One argument of ExecStart=, double-quoted and escaped so that systemd
// hands it over as it is (its "%" specifiers and "$" references included).
std::string quoteExecArgument(const std::string& argument);
// The text with each control character written as "\xNN".
std::string escapeControls(const std::string& text);
// The value of an environment-file line, double-quoted and escaped.
std::string quoteEnvironmentValue(const std::string& value);

// Whether the text can be an environment variable's name in the
// environment file: [A-Za-z_][A-Za-z0-9_]*.
bool isEnvironmentName(const std::string& name);

// The unit a service dependency names: "<name>.service" for a bare name,
// the name itself when it has a unit type; empty when it cannot be a unit
// name.
std::string dependencyUnitName(const std::string& dependency);

}  // namespace Quorvel::Service
