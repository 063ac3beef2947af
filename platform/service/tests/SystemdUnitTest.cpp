/*
 * Checks what SystemdUnit produces by reading it back: the ExecStart= line through splitExecStart,
 * other settings through valueOf, and the environment file from a temporary folder. The name rules
 * for dependencies and environment entries are checked with lists of accepted and refused texts.
 */
#include <service/SystemdUnit.h>

#include <cstdlib>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "SystemdQuoting.h"
#include "quorvel-testing/TempDir.h"

namespace Quorvel::Service {
namespace {

using Testing::TempDir;
using Testing::splitExecStart;

// The value of the first "key=" line, or an empty string when there is none, so a missing key
// looks like an empty value. The search starts with a line end, which keeps "Type" from matching
// inside a longer key but also means the very first line is not found.
std::string valueOf(const std::string& text, const std::string& key) {
  const auto start = text.find("\n" + key + "=");
  if (start == std::string::npos) return "";
  // Skips the line end, the key and the "=": for "Type" that is 4 + 2 = 6 characters.
  const auto from = start + key.size() + 2;
  return text.substr(from, text.find('\n', from) - from);
}

TEST(SystemdUnit, ExecStartGivesEveryArgumentBackUnchanged) {
  SystemdUnit unit;
  unit.name = "Gateway";
  unit.command = {"/opt/quorvel gw/bin/quorvel-gateway",
                  "--global-config",
                  "a file with blanks.properties",
                  "say \"hi\"",
                  "back\\slash\\",
                  "%h",
                  "$HOME",
                  "${HOME}",
                  "",
                  "two\nlines\tand a tab",
                  std::string("bell\a")};
  const std::string text = unit.unitText("/etc/systemd/system");
  // The empty argument has to come back as a word of its own, and "%h" and "$HOME" as plain text.
  EXPECT_EQ(unit.command, splitExecStart(valueOf(text, "ExecStart")));
}

TEST(SystemdUnit, UnitIsOfTypeNotifyWithTheDependenciesAndTimeouts) {
  SystemdUnit unit;
  unit.name = "Gateway";
  unit.description = "Performs VoIP <--> PSTN protocol conversion";
  unit.command = {"/bin/gw"};
  unit.dependencies = {"db.service", "net.target"};
  // The folder's "%" has to be doubled in EnvironmentFile=, or systemd would read "%d" as a
  // specifier.
  const std::string text = unit.unitText("/u%d");
  EXPECT_EQ("Performs VoIP <--> PSTN protocol conversion", valueOf(text, "Description"));
  EXPECT_EQ("notify", valueOf(text, "Type"));
  // Requires= alone does not order the start, so each dependency has to appear under After= too.
  EXPECT_NE(std::string::npos, text.find("\nRequires=db.service\nRequires=net.target\nAfter=db.service\nAfter=net.target\n"));
  EXPECT_EQ("/u%%d/Gateway.env", valueOf(text, "EnvironmentFile"));
  EXPECT_EQ("60", valueOf(text, "TimeoutStartSec"));
  EXPECT_EQ("60", valueOf(text, "TimeoutStopSec"));
}

TEST(SystemdUnit, DependencyNames) {
  const struct {
    const char* dependency;
    const char* unit;
  } cases[] = {
      {"postgresql", "postgresql.service"}, {"network-online.target", "network-online.target"},
      {"getty@tty1.service", "getty@tty1.service"}, {"", ""}, {"two words", ""}, {"semi;colon", ""},
      {"-dash", ""}, {"a/b", ""},
  };
  for (const auto& entry : cases) EXPECT_EQ(entry.unit, dependencyUnitName(entry.dependency)) << entry.dependency;
  // The letters are all allowed, so the length alone gets this name refused.
  EXPECT_EQ("", dependencyUnitName(std::string(300, 'a')));
}

TEST(SystemdUnit, EnvironmentFileIsPrivateAndQuoted) {
  TempDir directory;
  SystemdUnit unit;
  unit.name = "Gateway";
  unit.command = {"/bin/gw"};
  unit.environment = {"QUORVEL_HOME=/opt/q \"x\" $y `z` \\", "QUORVEL_PRODUCT_NAME=Gateway"};
  std::string reason;
  ASSERT_TRUE(unit.write(directory.path(), reason)) << reason;
  // The value's last backslash is doubled; a single one would escape the closing quote.
  EXPECT_EQ("QUORVEL_HOME=\"/opt/q \\\"x\\\" \\$y \\`z\\` \\\\\"\nQUORVEL_PRODUCT_NAME=\"Gateway\"\n",
            Testing::readFile(directory.file("Gateway.env")));
  struct stat status {};
  ASSERT_EQ(0, ::stat(directory.file("Gateway.env").c_str(), &status));
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(0600u, status.st_mode & 0777u);

  // An installed unit stays as it is.
  EXPECT_FALSE(unit.write(directory.path(), reason));
  EXPECT_NE(std::string::npos, reason.find("exists already")) << reason;
}

// A name holding a line end would add a line of its own, such as
// LD_PRELOAD, to the service's environment.
TEST(SystemdUnit, OnlyEnvironmentNamesAreWritten) {
  SystemdUnit unit;
  // The name is what stands before the first "=", so the first entry's name contains the line end
  // and "=1" has an empty one.
  unit.environment = {"QUORVEL_X\nLD_PRELOAD=/tmp/evil.so", "QUORVEL X=1", "QUORVEL-X=1", "9QUORVEL=1", "=1",
                      "_QUORVEL_9=ok"};
  EXPECT_EQ("_QUORVEL_9=\"ok\"\n", unit.environmentText());
  for (const char* name : {"A", "_", "QUORVEL_HOME", "q9_"}) EXPECT_TRUE(isEnvironmentName(name)) << name;
  for (const char* name : {"", "9A", "A-B", "A B", "A\nB", "A=B", "A\xc3\xa9"}) EXPECT_FALSE(isEnvironmentName(name)) << name;
}

}  // namespace
}  // namespace Quorvel::Service
