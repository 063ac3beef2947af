/*
 * Tests the trie that stores parameters under dotted names, one word per level, together with its
 * text format. Text goes in through read, either with types deduced from the values or with a
 * catalogue that supplies them, and comes out through write, whose output must read back as an
 * equal trie. Nodes that exist only on the way to a longer name hold undefined data, which
 * lookups, writing, redefinition warnings and property conversion all have to tell apart from real
 * entries. Stream state reports how a read ended, and a LogCapture collects the messages.
 */
#include <quorvel/ParameterInfoDB>
#include <quorvel/ParameterTrie>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>
#include <log4cplus/helpers/property.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// Pairs the trie with the stream's final state, because the stream itself is local to readText.
struct Read {
  ParameterTrie trie;
  std::ios::iostate state;
};

Read readText(const std::string& text) {
  std::istringstream in(text);
  Read result;
  // Without a catalogue each value gets the type its text looks like.
  result.trie.read(in, '\n');
  result.state = in.rdstate();
  return result;
}

std::string written(const ParameterTrie& trie, char separator = '\n') {
  std::ostringstream out;
  trie.write(out, separator);
  return out.str();
}

// Gives an undefined value both for an unknown name and for a node that only leads to longer
// names.
ParameterValue valueOf(const ParameterTrie& trie, const char* name) {
  ParameterValue value;
  trie.getParameter(name, value);
  return value;
}

}  // namespace

TEST(ParameterTrie, DottedNamesSplitIntoWords) {
  // Each dot ends a word, and the text after the last dot counts only if it is not empty. So
  // "a.b." gives the same two words as "a.b", while "a.." gives "a" and one empty word, and ""
  // gives no word, which is the root.
  const struct {
    const char* name;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a.b.c", {"a", "b", "c"}},
      {".a", {"", "a"}},
      {"a..b", {"a", "", "b"}},
      {"a.b.", {"a", "b"}},
      {"a..", {"a", ""}},
      {".", {""}},
      {"..", {"", ""}},
      {"ab c.d", {"ab c", "d"}},
      {"a.b .", {"a", "b "}},
  };
  // Longer than any expected result, so words left over from earlier use would show up.
  std::vector<std::string> words{"stale", "stale", "stale", "stale"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterTrie::keyStringToKeyVector(c.name, words);
    EXPECT_EQ(words, c.words);
    // Joining gives a name that splits back into the same words.
    std::string joined;
    // Simply putting dots between the words is not enough: {"a", ""} would become "a.", which
    // splits into {"a"}. An empty last word needs a dot of its own, giving "a..".
    ParameterTrie::keyVectorToKeyString(words, joined);
    std::vector<std::string> again;
    ParameterTrie::keyStringToKeyVector(joined.c_str(), again);
    EXPECT_EQ(again, c.words) << joined;
  }
  std::string joined;
  ParameterTrie::keyVectorToKeyString({"a", "b"}, joined);
  EXPECT_EQ(joined, "a.b");
}

TEST(ParameterTrie, ReadsEveryDefinitionForm) {
  // The first "=" separates name and value, so later ones belong to the value. Blanks around both
  // are dropped, including the "\r" of a DOS line end, but blanks inside a name stay. A "#" starts
  // a comment only as the first visible character of a line, a backslash at the end does not
  // continue the line, and the last line needs no separator.
  const auto [trie, state] = readText(
      "# a comment\n"
      "   \t# an indented comment\n"
      "\n"
      "  \t \n"
      "num = 42\r\n"
      "hash = 1 #two\n"
      "eq = a=b=c\n"
      "ab c = 7 \n"
      "= root\n"
      "empty =\n"
      "flag=TRUE\n"
      "ratio=2.5\n"
      "trailing\\ = x\\\n"
      "!bang = 1\n"
      "last=end");
  // Success is eofbit alone: having read everything is not a failure, so callers can test fail().
  EXPECT_EQ(state, std::ios::eofbit);
  EXPECT_EQ(valueOf(trie, "num"), ParameterValue(42));
  EXPECT_EQ(valueOf(trie, "hash"), ParameterValue("1 #two"));
  EXPECT_EQ(valueOf(trie, "eq"), ParameterValue("a=b=c"));
  EXPECT_EQ(valueOf(trie, "ab c"), ParameterValue(7));
  EXPECT_EQ(valueOf(trie, ""), ParameterValue("root"));
  EXPECT_EQ(valueOf(trie, "empty"), ParameterValue(""));
  EXPECT_EQ(valueOf(trie, "flag"), ParameterValue(true));
  EXPECT_EQ(valueOf(trie, "ratio"), ParameterValue(2.5f));
  EXPECT_EQ(valueOf(trie, "trailing\\"), ParameterValue("x\\"));
  EXPECT_EQ(valueOf(trie, "!bang"), ParameterValue(1));
  EXPECT_EQ(valueOf(trie, "last"), ParameterValue("end"));
}

TEST(ParameterTrie, EmptyOrCommentOnlyInputSucceedsAndChangesNothing) {
  for (const char* text : {"", "\n\n", "# only\n  # comments\n"}) {
    const auto [trie, state] = readText(text);
    EXPECT_EQ(state, std::ios::eofbit) << text;
    EXPECT_EQ(written(trie), "") << text;
  }
}

TEST(ParameterTrie, ParseErrorStopsAtItsLine) {
  LogCapture capture("quorvel.infra.ParameterTrie");
  // The bad line is number 4 because blank and comment lines are counted too.
  const auto [trie, state] = readText("a=1\n\n# comment\n  no equals here\nb=2\n");
  // No eofbit here: reading stops at the bad line with input still left, so b is never seen, while
  // a, read earlier, stays in the trie.
  EXPECT_EQ(state, std::ios::failbit);
  EXPECT_EQ(valueOf(trie, "a"), ParameterValue(1));
  EXPECT_FALSE(valueOf(trie, "b").defined());
  EXPECT_EQ(capture.messages(ERROR),
            std::vector<std::string>{"parse error at line 4. failed to parse :   no equals here"});
}

TEST(ParameterTrie, NameLongerThanTheBoundIsAParseError) {
  // A name made of dots has one empty word per dot, which makes it the deepest trie that a given
  // length allows. Bounding the length therefore bounds the depth too.
  const std::string longest(ParameterTrie::max_name_length, '.');
  const struct {
    std::string name;
    bool withCatalogue;
    bool accepted;
  } cases[] = {
      {longest, false, true},
      {longest + "a", false, false},
      {std::string(200000, '.'), false, false},
      {std::string(200000, '.'), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name.size() << (c.withCatalogue ? " with the catalogue" : ""));
    LogCapture capture("quorvel.infra.ParameterTrie");
    // The two leading blanks do not count towards the length, or the longest accepted name would
    // be refused as well.
    std::istringstream in("a=1\n  " + c.name + " = 2\nb=3\n");
    ParameterTrie trie;
    if (c.withCatalogue) {
      // The bound has to hold for this overload too, where names are also looked up in the
      // catalogue.
      trie.read(in, ParameterInfoDB::getInstance(), '\n');
    } else {
      trie.read(in, '\n');
    }
    EXPECT_EQ(valueOf(trie, "a"), ParameterValue(1));
    EXPECT_EQ(valueOf(trie, "b").defined(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(in.rdstate(), std::ios::eofbit);
      EXPECT_EQ(valueOf(trie, c.name.c_str()), ParameterValue(2));
    } else {
      EXPECT_EQ(in.rdstate(), std::ios::failbit);
      // The message quotes only the first 64 characters of the name, which keeps the log line
      // short even for 200000.
      EXPECT_EQ(capture.messages(ERROR),
                std::vector<std::string>{"parse error at line 2. name longer than 4096 characters : " +
                                         c.name.substr(0, 64) + "..."});
    }
  }
}

TEST(ParameterTrie, StreamThatGoesBadIsReported) {
  LogCapture capture("quorvel.infra.ParameterTrie");
  // A stream without a buffer has badbit set from its construction.
  std::istream unusable(nullptr);
  ParameterTrie trie;
  EXPECT_TRUE(trie.read(unusable, '\n').bad());
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{"failed to load ParameterTrie"});
}

TEST(ParameterTrie, RedefinitionKeepsTheLaterValueAndWarnsOnlyOverADefinedOtherOne) {
  LogCapture capture("quorvel.infra.ParameterTrie");
  // Three redefinitions, one warning. a changes from 1 to x and is reported. b.c already exists as
  // a node on the way to b.c.d, but it has no value to lose. e is set to the value it already has.
  const ParameterTrie trie = readText("a=1\na=x\nb.c.d=1\nb.c=2\ne=3\ne=3\n").trie;
  EXPECT_EQ(valueOf(trie, "a"), ParameterValue("x"));
  EXPECT_EQ(valueOf(trie, "b.c"), ParameterValue(2));
  EXPECT_EQ(valueOf(trie, "e"), ParameterValue(3));
  EXPECT_EQ(capture.messages(WARN), std::vector<std::string>{"Parameter a redefined from 1 to x"});
}

TEST(ParameterTrie, CatalogueGivesTypesAndWarnsAboutUnknownNamesAndWrongTypes) {
  LogCapture capture("quorvel.infra.ParameterTrie");
  // With the catalogue the declared type decides: "3" becomes a FLOAT and "7777" stays a STRING.
  // An empty TimerT1 is no INT, yet it is stored as a STRING after a warning, and the unknown
  // TimerT3 is stored too.
  std::istringstream in(
      "quorvel.gw.routing.cacheCallRateThreshold = 3\n"
      "quorvel.sip.userAgentName = 7777\n"
      "quorvel.sip.TimerT1 =\n"
      "quorvel.sip.TimerT3 = 5\n"
      "log4cplus.rootLogger = INFO, A\n"
      "log4cplusExtra = 1\n");
  ParameterTrie trie;
  trie.read(in, ParameterInfoDB::getInstance(), '\n');
  // Warnings do not fail the read; compare the parse errors above.
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(valueOf(trie, "quorvel.gw.routing.cacheCallRateThreshold"), ParameterValue(3.0f));
  EXPECT_EQ(valueOf(trie, "quorvel.sip.userAgentName"), ParameterValue("7777"));
  EXPECT_EQ(valueOf(trie, "quorvel.sip.TimerT1"), ParameterValue(""));
  EXPECT_EQ(valueOf(trie, "quorvel.sip.TimerT3"), ParameterValue(5));
  EXPECT_EQ(valueOf(trie, "log4cplus.rootLogger"), ParameterValue("INFO, A"));
  const std::vector<std::string> warnings = capture.messages(WARN);
  // Two warnings for six lines: names that begin with log4cplus are not reported as unknown, even
  // log4cplusExtra, where no dot follows the prefix.
  ASSERT_EQ(warnings.size(), 2u) << ::testing::PrintToString(warnings);
  EXPECT_EQ(warnings[0], "Parameter quorvel.sip.TimerT1 with type STRING has wrong type. Should be INT");
  // TimerT1 and TimerT2 are both one edit away from TimerT3, so either proposal is accepted.
  EXPECT_TRUE(warnings[1] == "Unknown parameter : quorvel.sip.TimerT3. Closest known parameter : quorvel.sip.TimerT1" ||
              warnings[1] == "Unknown parameter : quorvel.sip.TimerT3. Closest known parameter : quorvel.sip.TimerT2")
      << warnings[1];
}

TEST(ParameterTrie, WritesParentsFirstAndNothingAfterTheLastEntry) {
  ParameterTrie trie;
  // The child is set before its parent and the root comes last, so the order of the output cannot
  // come from the order of these calls.
  trie.setParameter("a.b", ParameterValue(2));
  trie.setParameter("a", ParameterValue("x y"));
  trie.setParameter("c.d.e", ParameterValue(true));
  trie.setParameter("", ParameterValue(0.5f));
  // The root has an empty name and so starts with "=". The nodes c and c.d only lead to c.d.e and
  // are left out.
  EXPECT_EQ(written(trie), "=0.5\na=x y\na.b=2\nc.d.e=true");
  EXPECT_EQ(written(trie, ';'), "=0.5;a=x y;a.b=2;c.d.e=true");
  std::ostringstream out;
  out << trie;
  EXPECT_EQ(out.str(), written(trie));
  EXPECT_EQ(written(ParameterTrie()), "");
}

TEST(ParameterTrie, WrittenFormReadsBackAsTheSameTrie) {
  ParameterTrie trie;
  // These names are chosen to strain the format: empty words at either end, blanks inside words, a
  // "#" that is not at the start of a line, and a word that ends in a tab. Since read drops blanks
  // around a name, the written form must keep the dot after that last word, or the tab would be
  // lost.
  const char* names[] = {"", "a", "a.b", "a..b", "a..", ".", "..", ".x", "k0", "k1", "k2", "k3", "k4",
                         "k5", "k6", "k7", "k8", "k9", "k10", "sp ace.in name", "h.#not a comment", "tab\t."};
  int n = 0;
  // Each name gets its own number, so two entries that changed places would be noticed.
  for (const char* name : names) trie.setParameter(name, ParameterValue(n++));
  trie.setParameter("s", ParameterValue("text with = and # inside"));
  trie.setParameter("f", ParameterValue(0.25f));
  trie.setParameter("t", ParameterValue(false));
  trie.setParameter("e", ParameterValue(""));

  const std::string text = written(trie);
  const auto [back, state] = readText(text);
  EXPECT_EQ(state, std::ios::eofbit);
  EXPECT_EQ(written(back), text);
  for (auto it = trie.begin(); it != trie.end(); ++it) {
    std::string name;
    ParameterTrie::keyVectorToKeyString(it.key(), name);
    // The iterator also visits nodes without a value. They are skipped because undefined values
    // never compare equal.
    if (it->data().defined()) EXPECT_EQ(valueOf(back, name.c_str()), it->data()) << name;
  }
}

TEST(ParameterTrie, LookupsAndSets) {
  ParameterTrie trie;
  EXPECT_TRUE(trie.insert("a.b", ParameterValue(1)).second);
  // insert leaves an existing value alone and reports false; setParameter below overwrites it.
  EXPECT_FALSE(trie.insert("a.b", ParameterValue(2)).second);
  EXPECT_EQ(valueOf(trie, "a.b"), ParameterValue(1));
  EXPECT_TRUE(trie.setParameter("a.b", ParameterValue(3)));
  // The final dot adds no word, so this is the same entry.
  EXPECT_EQ(valueOf(trie, "a.b."), ParameterValue(3));

  EXPECT_FALSE(valueOf(trie, "a").defined());  // on the way only
  // Starts with a value so that the failed lookup must clear it, not merely leave it untouched.
  ParameterValue value("held text");
  trie.getParameter("missing.name", value);
  EXPECT_FALSE(value.defined());

  EXPECT_TRUE(trie.find("a.b") != trie.end());
  EXPECT_TRUE(trie.find("a.c") == trie.end());
  // A word buffer that callers can reuse between lookups. It starts longer than the name to show
  // that old content does not become part of the key.
  std::vector<std::string> scratch{"x", "y", "z"};
  ASSERT_NE(trie.fastFind("a.b", scratch), nullptr);
  EXPECT_EQ(trie.fastFind("a.b", scratch)->data(), ParameterValue(3));
  EXPECT_EQ(trie.fastFind("a.b.c", scratch), nullptr);
  ASSERT_NE(trie.fastFind("a"), nullptr);
  // A node without data is found as well, so a non-null result does not yet mean that the
  // parameter is set; callers must check defined().
  EXPECT_FALSE(trie.fastFind("a")->data().defined());

  const ParameterTrie copy(trie);
  trie.setParameter("a.b", ParameterValue(9));
  // The copy has nodes of its own, so later changes to the original do not reach it.
  EXPECT_EQ(valueOf(copy, "a.b"), ParameterValue(3));
}

TEST(ParameterTrie, EnvironmentReferencesAreReplacedInStringValues) {
  ::setenv("QUORVEL_TEST_DIR", "/var/log/gw", 1);
  ::unsetenv("QUORVEL_TEST_UNSET");
  ParameterTrie trie = readText(
      "path = before ${QUORVEL_TEST_DIR} after\n"
      "twice = ${QUORVEL_TEST_DIR}/${QUORVEL_TEST_DIR}\n"
      "unset = x${QUORVEL_TEST_UNSET}y\n"
      "plain = no references\n"
      "number = 5\n").trie;
  // An unset variable is no failure: its reference stays in the text as written and the result is
  // still true.
  EXPECT_TRUE(trie.substituteEnvVarsInValues());
  EXPECT_EQ(valueOf(trie, "path"), ParameterValue("before /var/log/gw after"));
  EXPECT_EQ(valueOf(trie, "twice"), ParameterValue("/var/log/gw//var/log/gw"));
  EXPECT_EQ(valueOf(trie, "unset"), ParameterValue("x${QUORVEL_TEST_UNSET}y"));
  EXPECT_EQ(valueOf(trie, "plain"), ParameterValue("no references"));
  // Only STRING values are searched for references; the INT passes through unchanged.
  EXPECT_EQ(valueOf(trie, "number"), ParameterValue(5));
}

TEST(ParameterTrie, UnclosedReferenceFailsAndKeepsWhatWasDone) {
  ::setenv("QUORVEL_TEST_DIR", "/d", 1);
  LogCapture capture("quorvel.infra.ParameterTrie");
  // The second reference lacks its closing brace.
  ParameterTrie trie =
      readText("first = ${QUORVEL_TEST_DIR}\nbad = ${QUORVEL_TEST_DIR\nlast = ${QUORVEL_TEST_DIR}\n").trie;
  EXPECT_FALSE(trie.substituteEnvVarsInValues());
  // Substitution works in place and stops at the bad value, with no rollback: first is already
  // replaced, last is not yet reached. This expects the entries to be visited in the order they
  // were defined, not alphabetically, where bad would come before first.
  EXPECT_EQ(valueOf(trie, "first"), ParameterValue("/d"));
  EXPECT_EQ(valueOf(trie, "bad"), ParameterValue("${QUORVEL_TEST_DIR"));
  EXPECT_EQ(valueOf(trie, "last"), ParameterValue("${QUORVEL_TEST_DIR}"));
  EXPECT_EQ(capture.messages(ERROR),
            std::vector<std::string>{"failed to substitute environment variables in ${QUORVEL_TEST_DIR"});
}

TEST(ParameterTrie, ConvertsDefinedValuesToLog4cplusProperties) {
  const ParameterTrie trie =
      readText("log4cplus.rootLogger=INFO, A\nlog4cplus.appender.A.layout.x=1\nflag=true\n").trie;
  log4cplus::helpers::Properties properties;
  trie.convertTo(properties);
  // Three lines, three properties: nodes such as log4cplus.appender, which have no value, must not
  // turn into empty properties.
  EXPECT_EQ(properties.size(), 3u);
  EXPECT_EQ(properties.getProperty("log4cplus.rootLogger"), "INFO, A");
  EXPECT_EQ(properties.getProperty("log4cplus.appender.A.layout.x"), "1");
  // Properties hold only text, so the BOOL arrives in its streamed form.
  EXPECT_EQ(properties.getProperty("flag"), "true");
}
