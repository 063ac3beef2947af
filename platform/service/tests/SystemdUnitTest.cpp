#include <service/SystemdUnit.h>

#include <cstdlib>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "quorvel-testing/TempDir.h"

namespace Quorvel::Service {
namespace {

using Testing::TempDir;

// Reads an ExecStart= value back into its words, as systemd does: words
// apart at blanks, double quotes with C escapes, "%%" for "%" and "$$" for
// "$". Anything else that systemd would expand fails the test.
std::vector<std::string> splitExecStart(const std::string& line) {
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

std::string valueOf(const std::string& text, const std::string& key) {
  const auto start = text.find("\n" + key + "=");
  if (start == std::string::npos) return "";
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
  EXPECT_EQ(unit.command, splitExecStart(valueOf(text, "ExecStart")));
}

TEST(SystemdUnit, UnitIsOfTypeNotifyWithTheDependenciesAndTimeouts) {
  SystemdUnit unit;
  unit.name = "Gateway";
  unit.description = "Performs VoIP <--> PSTN protocol conversion";
  unit.command = {"/bin/gw"};
  unit.dependencies = {"db.service", "net.target"};
  const std::string text = unit.unitText("/u%d");
  EXPECT_EQ("Performs VoIP <--> PSTN protocol conversion", valueOf(text, "Description"));
  EXPECT_EQ("notify", valueOf(text, "Type"));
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
  EXPECT_EQ("QUORVEL_HOME=\"/opt/q \\\"x\\\" \\$y \\`z\\` \\\\\"\nQUORVEL_PRODUCT_NAME=\"Gateway\"\n",
            Testing::readFile(directory.file("Gateway.env")));
  struct stat status {};
  ASSERT_EQ(0, ::stat(directory.file("Gateway.env").c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 0777u);

  // An installed unit stays as it is.
  EXPECT_FALSE(unit.write(directory.path(), reason));
  EXPECT_NE(std::string::npos, reason.find("exists already")) << reason;
}

}  // namespace
}  // namespace Quorvel::Service
