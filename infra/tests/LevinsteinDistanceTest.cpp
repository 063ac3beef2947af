#include <quorvel/LevinsteinDistanceComputer>
#include <quorvel/Support>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

constexpr unsigned int NO_LIMIT = UINT32_MAX;

// The textbook dynamic-programming distance.
unsigned int plainDistance(const std::string& a, const std::string& b) {
  std::vector<unsigned int> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<unsigned int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    unsigned int diagonal = row[0];
    row[0] = static_cast<unsigned int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const unsigned int above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Replays a script: it must turn the reference into the text.
std::string apply(const std::string& script, const std::string& text, const std::string& ref) {
  std::string out;
  std::size_t i = 0, j = 0;
  for (char op : script) {
    switch (op) {
      case '-': out += ref[j++]; ++i; break;
      case 's': out += text[i++]; ++j; break;
      case 'd': ++j; break;
      case 'i': out += text[i++]; break;
    }
  }
  return out;
}

}  // namespace

TEST(LevinsteinDistance, Table) {
  const struct {
    const char* text;
    const char* ref;
    unsigned int distance;
    const char* script;
  } cases[] = {
      {"abc", "abd", 1, "--s"},          {"ab", "ba", 2, "ss"},
      {"ab", "b", 1, "i-"},              {"b", "ab", 1, "d-"},
      {"flaw", "lawn", 2, "i---d"},      {"sunday", "saturday", 3, "-dd-s---"},
      {"", "abc", 3, "ddd"},             {"abc", "", 3, "iii"},
      {"", "", 0, ""},                   {"quorvel.sip.po", "quorvel.sip.port", 2, "--------------dd"},
      {"A", "a", 1, "s"},
  };
  LevinsteinDistanceComputer compute;
  for (const auto& c : cases) {
    std::string script = "stale";
    const auto distance = compute(c.text, c.ref, script, NO_LIMIT);
    ASSERT_TRUE(distance.valid()) << c.text << " / " << c.ref;
    EXPECT_EQ(distance.getValue(), c.distance) << c.text << " / " << c.ref;
    EXPECT_EQ(script, c.script) << c.text << " / " << c.ref;
  }
}

TEST(LevinsteinDistance, CutOffGivesInvalidAndAnEmptyScript) {
  LevinsteinDistanceComputer compute;
  std::string script = "stale";
  EXPECT_FALSE(compute("abcdef", "uvwxyz", script, 2).valid());
  EXPECT_EQ(script, "");
  // A cut-off, not a filter: rows within it keep going to the true distance.
  const auto distance = compute("abc", "abcdef", script, 1);
  ASSERT_TRUE(distance.valid());
  EXPECT_EQ(distance.getValue(), 3u);
}

TEST(LevinsteinDistance, NullTextsAssert) {
  LogCapture capture("quorvel.infra.LevinsteinDistance");
  LevinsteinDistanceComputer compute;
  std::string script;
  EXPECT_FALSE(compute(nullptr, "a", script, NO_LIMIT).valid());
  EXPECT_FALSE(compute("a", nullptr, script, NO_LIMIT).valid());
  const auto errors = capture.messages(ERROR);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("Assertion failed (in_szStr != 0)", 0), 0u);
  EXPECT_EQ(errors[1].rfind("Assertion failed (in_szRef != 0)", 0), 0u);
}

TEST(LevinsteinDistance, DifferentialWithAReusedTrellis) {
  std::mt19937 random(11);
  auto randomText = [&] {
    std::string text(random() % 14, ' ');
    for (char& c : text) c = static_cast<char>('a' + random() % 4);
    return text;
  };
  LevinsteinDistanceComputer reused;
  for (int n = 0; n < 2000; ++n) {
    const std::string text = randomText(), ref = randomText();
    std::string script, freshScript;
    const auto distance = reused(text.c_str(), ref.c_str(), script, NO_LIMIT);
    ASSERT_TRUE(distance.valid());
    ASSERT_EQ(distance.getValue(), plainDistance(text, ref)) << text << " / " << ref;
    ASSERT_EQ(apply(script, text, ref), text) << script;
    ASSERT_EQ(static_cast<unsigned int>(std::count_if(script.begin(), script.end(), [](char c) { return c != '-'; })),
              distance.getValue());
    LevinsteinDistanceComputer fresh;
    fresh(text.c_str(), ref.c_str(), freshScript, NO_LIMIT);
    ASSERT_EQ(script, freshScript);
  }
}

TEST(LevinsteinDistance, DebugModeLogsTheTrellis) {
  LogCapture capture("quorvel.infra.LevinsteinDistance", DEBUG);
  LevinsteinDistanceComputer compute;  // caches DEBUG
  compute.setDebugMode(true);
  std::string script;
  compute("a", "ab", script, NO_LIMIT);
  EXPECT_EQ(capture.messages(DEBUG),
            (std::vector<std::string>{"LevinsteinDistanceComputer::operator() : trellis\n"
                                      "(0, ) (1,i) \n"
                                      "(1,d) (0,-) \n"
                                      "(2,d) (1,d) \n"}));
}

TEST(Support, LoggerIsQuorvelSupport) {
  EXPECT_EQ(Support::getLogger().getName(), "quorvel.support");
  EXPECT_EQ(&Support::getLogger(), &Support::getLogger());
}
