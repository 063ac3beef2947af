/*
 * Checks the typed access to parameters, first as a contract that runs against both the hash map
 * and the trie, then for what is particular to each. The contract tests mostly work through the
 * Configuration base class, so they cover the interface that components use. Shared rules are that
 * a getter never converts between types, that the last value set wins and that an undefined value
 * counts as absent. The separate tests cover output format, deep copies and the trie's handling of
 * names.
 */
#include <quorvel/ParameterHashMap>
#include <quorvel/TSHandle>
#include <quorvel/TrieConfiguration>

#include <sstream>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;

// The typed operations behave alike on every implementation.
template <class C>
class ConfigurationContract : public ::testing::Test {
protected:
  C config;
};
using Implementations = ::testing::Types<ParameterHashMap, TrieConfiguration>;
// Every TYPED_TEST below runs once for each listed type, so a new implementation only has to be
// added to the list.
TYPED_TEST_SUITE(ConfigurationContract, Implementations);

TYPED_TEST(ConfigurationContract, TypedGettersNeverConvert) {
  // The fixture is a template, so its member has to be reached through this->. The reference then
  // sends the calls through the virtual interface.
  Configuration& config = this->config;
  EXPECT_FALSE(config.parameterDefined("x"));
  ASSERT_TRUE(config.setIntParameter("x", 5));
  float f = 1.5f;
  EXPECT_FALSE(config.getFloatParameter("x", f));
  // A getter that fails returns false and leaves its output alone; 1.5 is neither overwritten nor
  // reset.
  EXPECT_EQ(f, 1.5f);
  int i = 0;
  EXPECT_TRUE(config.getIntParameter("x", i));
  EXPECT_EQ(i, 5);

  config.setStringParameter("s", "5");
  i = 7;
  EXPECT_FALSE(config.getIntParameter("s", i));
  EXPECT_EQ(i, 7);
  std::string s = "old";
  EXPECT_TRUE(config.getStringParameter("s", s));
  EXPECT_EQ(s, "5");
  EXPECT_FALSE(config.getStringParameter("x", s));
  EXPECT_EQ(s, "5");

  // A long is a type of its own: the int getter refuses it even though 5 would fit.
  config.setParameter("l", ParameterValue(5L));
  EXPECT_FALSE(config.getIntParameter("l", i));
  EXPECT_TRUE(config.parameterDefined("l"));

  config.setFloatParameter("f", 0.25f);
  EXPECT_TRUE(config.getFloatParameter("f", f));
  EXPECT_EQ(f, 0.25f);
  // A null string is stored as an empty one, so the parameter is defined.
  config.setStringParameter("null", nullptr);
  EXPECT_TRUE(config.getStringParameter("null", s));
  EXPECT_EQ(s, "");
}

TYPED_TEST(ConfigurationContract, BoolGetterResetsItsOutput) {
  Configuration& config = this->config;
  // Unlike the int, float and string getters, the bool getter sets its output to false when it
  // fails, both for a missing name and for a value of another type. Callers can't preload a
  // default of true.
  bool b = true;
  EXPECT_FALSE(config.getBoolParameter("missing", b));
  EXPECT_FALSE(b);
  config.setIntParameter("n", 1);
  b = true;
  EXPECT_FALSE(config.getBoolParameter("n", b));
  EXPECT_FALSE(b);
  config.setBoolParameter("b", true);
  EXPECT_TRUE(config.getBoolParameter("b", b));
  EXPECT_TRUE(b);
}

TYPED_TEST(ConfigurationContract, LastSetWinsAndCaseMatters) {
  Configuration& config = this->config;
  EXPECT_TRUE(config.setIntParameter("Name", 1));
  EXPECT_TRUE(config.setIntParameter("Name", 2));
  EXPECT_TRUE(config.setIntParameter("name", 3));
  int i = 0;
  config.getIntParameter("Name", i);
  EXPECT_EQ(i, 2);
  config.getIntParameter("name", i);
  EXPECT_EQ(i, 3);

  // Looking up a missing name clears the value passed in, so no stale content survives.
  ParameterValue value("stale");
  config.getParameter("absent", value);
  EXPECT_FALSE(value.defined());
}

TYPED_TEST(ConfigurationContract, UndefValueIsNotDefined) {
  Configuration& config = this->config;
  // Storing an undefined value succeeds, but the name then reads as if it had never been set.
  EXPECT_TRUE(config.setParameter("u", ParameterValue()));
  EXPECT_FALSE(config.parameterDefined("u"));
}

TEST(ParameterHashMap, WritesOneLinePerEntry) {
  ParameterHashMap map;
  std::ostringstream empty;
  map.write(empty);
  EXPECT_EQ(empty.str(), "");

  map.setIntParameter("a", 1);
  map.setBoolParameter("b", true);
  map.setParameter("u", ParameterValue());
  std::ostringstream os;
  os << static_cast<const OutputStreamable&>(map);
  const std::string text = os.str();
  // Line breaks separate the entries, so the last one isn't followed by any.
  EXPECT_NE(text.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A hash map gives no order to rely on, so the lines are sorted before comparing.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"a 1", "b true", "u UNDEF"}));
}

TEST(ParameterHashMap, CopyAndAssignmentAreDeep) {
  ParameterHashMap map;
  map.setStringParameter("s", "one");
  ParameterHashMap copy(map);
  map.setStringParameter("s", "two");
  std::string s;
  copy.getStringParameter("s", s);
  EXPECT_EQ(s, "one");
  copy = map;
  copy.getStringParameter("s", s);
  EXPECT_EQ(s, "two");
  // Assignment replaces the old content; it doesn't add to it.
  EXPECT_EQ(copy.size(), 1u);
}

TEST(TrieConfiguration, StoresNamesCharacterByCharacter) {
  TrieConfiguration config;
  config.setIntParameter("ab", 2);
  ParameterValue value(1);
  config.getParameter("a", value);  // only on the way to "ab"
  EXPECT_FALSE(value.defined());
  config.setIntParameter("a", 1);
  int i = 0;
  EXPECT_TRUE(config.getIntParameter("a", i));
  EXPECT_EQ(i, 1);
  EXPECT_TRUE(config.getIntParameter("ab", i));
  EXPECT_EQ(i, 2);
  EXPECT_FALSE(config.getIntParameter("abc", i));

  // One node per character: the root, 'a', 'b'.
  EXPECT_EQ(config.numChild(), 1u);
  std::ostringstream os;
  config.write(os);
  // The root comes first with an empty name, and each character is followed by a dot, so "ab" is
  // printed as "a.b.". The root has no value yet and shows UNDEF.
  EXPECT_EQ(os.str(), "=UNDEF\na.=1\na.b.=2\n");

  // The empty name is the root.
  config.setStringParameter("", "root");
  std::string s;
  EXPECT_TRUE(config.getStringParameter("", s));
  EXPECT_EQ(s, "root");

  TrieConfiguration copy(config);
  // Changing the source after the copy must not reach the copy, which still reads 1 until it is
  // assigned.
  config.setIntParameter("a", 10);
  copy.getIntParameter("a", i);
  EXPECT_EQ(i, 1);
  copy = config;
  copy.getIntParameter("a", i);
  EXPECT_EQ(i, 10);
}

TEST(TrieConfiguration, NullNameAsserts) {
  Quorvel::Testing::LogCapture capture("quorvel.infra.TrieConfiguration");
  TrieConfiguration config;
  // A null name is refused with an assertion in both directions. The getter then leaves the value
  // as it was, whereas a missing name would clear it.
  EXPECT_FALSE(config.setParameter(nullptr, ParameterValue(1)));
  ParameterValue value("kept");
  config.getParameter(nullptr, value);
  EXPECT_STREQ(static_cast<const char*>(value), "kept");
  const auto errors = capture.messages(ERROR);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("Assertion failed (in_szParamName != 0)", 0), 0u);
}

// Components receive their configuration as a read-only counted handle.
TYPED_TEST(ConfigurationContract, SharedAsReadOnlyHandle) {
  auto* config = new TypeParam;
  config->setStringParameter("quorvel.x", "v");
  const TSHandle<Configuration> writable(config);
  // Both handles refer to the same object, so what was set before sharing is readable here, but
  // only through the read-only interface.
  const TSHandle<ROConfiguration> readOnly(writable);
  std::string value;
  ASSERT_TRUE(readOnly->getStringParameter("quorvel.x", value));
  EXPECT_EQ(value, "v");
}
