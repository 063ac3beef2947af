/*
 * Checks the text, date, identifier, hash map and regular expression helpers of the infrastructure
 * library, mostly by comparing results with literal values. The tests share no state, so they can
 * run in any order. Within a test the order often matters, because one output string is reused to
 * show whether a helper replaces, extends or leaves alone what it already holds. The thread test
 * is the one place where work runs in parallel.
 */
#include <quorvel/ACE_Date_Time_Helpers>
#include <quorvel/BoostRegex>
#include <quorvel/InternalHashMap>
#include <quorvel/StringStringHashMap>
#include <quorvel/StringUtils>
#include <quorvel/StringVector>
#include <quorvel/URL>
#include <quorvel/UUID>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <unordered_set>

#include <ace/Date_Time.h>
#include <gtest/gtest.h>

using namespace Quorvel;

TEST(Trim, Table) {
  EXPECT_EQ(ltrim("  a b ", " "), "a b ");
  EXPECT_EQ(rtrim(ltrim("  a b ", " "), " "), "a b");
  EXPECT_EQ(ltrim("   ", " "), "");
  EXPECT_EQ(ltrim("", " "), "");
  // The two trims differ on text made up only of trimmed characters: ltrim empties it, while rtrim
  // hands it back unchanged.
  EXPECT_EQ(rtrim("   ", " "), "   ");
  EXPECT_EQ(rtrim("x\t\n", "\t\n"), "x");
  EXPECT_EQ(ltrim("--x--", "-"), "x--");
}

TEST(URLDecode, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"a%20b+c", "a b c"}, {"100%", "100%"}, {"%2", "%2"},     {"%zz", "%zz"},
               {"%4a", "J"},         {"%4A%4a", "JJ"}, {"%%41", "%A"}, {"", ""},
               {"+%2B+", " + "},     {"%0", "%0"}};
  // An escape counts only with two hex digits after the percent sign; otherwise the sign stays as
  // text. In "%%41" the first sign is followed by "%4", so it is kept, and "%41" then gives "A".
  for (const auto& c : cases) {
    // The old content proves that decode replaces its output, even for the empty input.
    std::string out = "previous";
    URL::decode(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(StrFindAndReplace, Table) {
  const struct {
    const char* find;
    const char* replace;
    const char* target;
    const char* result;
  } cases[] = {{"aa", "a", "aaaa", "aa"},      {"x", "xx", "x-x", "xx-xx"}, {"ab", "", "abcab", "c"},
               {"q", "z", "none", "none"},     {"a", "b", "", ""},          {"${X}", "1", "${X}${X}", "11"}};
  // Replaced text is not searched again. "aaaa" becomes "aa" and not "a", and replacing "x" by
  // "xx" comes to an end.
  for (const auto& c : cases) {
    std::string target = c.target;
    EXPECT_EQ(strFindAndReplace(c.find, c.replace, target), c.result) << c.target;
  }
}

TEST(Format, FitsUpTo4095CharactersThroughDoubling) {
  std::string out;
  EXPECT_TRUE(format(out, "%s-%d", "id", 42));
  EXPECT_EQ(out, "id-42");
  const std::string longest(4095, 'x');
  EXPECT_TRUE(format(out, "%s", longest.c_str()));
  EXPECT_EQ(out, longest);
  // Each retry formats the same arguments again.
  EXPECT_TRUE(format(out, "%s|%d|%s", std::string(3000, 'a').c_str(), 7, "end"));
  EXPECT_EQ(out, std::string(3000, 'a') + "|7|end");
  EXPECT_FALSE(format(out, "%s", std::string(4096, 'x').c_str()));
  EXPECT_EQ(out, "???");
  std::string fresh;
  // The limit counts the NUL as well: 200 characters need 201 bytes, which 200 refuses and 256
  // allows.
  EXPECT_FALSE(format(fresh, 200, "%s", std::string(200, 'y').c_str()));
  // A new string drops the capacity gained so far, which would otherwise set the size of the first
  // buffer.
  fresh = std::string();
  EXPECT_TRUE(format(fresh, 256, "%s", std::string(200, 'y').c_str()));
  // The first buffer is as large as the string's capacity, even above the maximum.
  out.reserve(1000);
  EXPECT_TRUE(format(out, 200, "%s", std::string(500, 'y').c_str()));
  EXPECT_TRUE(format(out, "%s", ""));
  EXPECT_EQ(out, "");
}

TEST(CaseAndHex, Table) {
  std::string s = "Call-ID: x9";
  EXPECT_EQ(strToUpper(s), "CALL-ID: X9");
  EXPECT_EQ(strToLower(s), "call-id: x9");
  EXPECT_EQ(bin2Hex(0u), '0');
  EXPECT_EQ(bin2Hex(9u), '9');
  EXPECT_EQ(bin2Hex(10u), 'A');
  EXPECT_EQ(bin2Hex(15u), 'F');
  // A value above 15 has no hex digit and gives a question mark.
  EXPECT_EQ(bin2Hex(16u), '?');
  const unsigned char bytes[] = {0x0F, 0xA0};
  // The leading character shows that the byte version appends to its output instead of replacing
  // it.
  std::string out = ">";
  bin2Hex(bytes, 2, out);
  EXPECT_EQ(out, ">0FA0");
  // Null data is ignored even with a length of 5, and so is a length of zero.
  bin2Hex(nullptr, 5, out);
  bin2Hex(bytes, 0, out);
  EXPECT_EQ(out, ">0FA0");
}

TEST(DateComparison, CalendarDaysOnly) {
  // The arguments run day, month, year, hour, minute.
  ACE_Date_Time morning(14, 3, 2007, 9, 5), evening(14, 3, 2007, 23, 0), nextDay(15, 3, 2007, 0, 0),
      earlierYear(31, 12, 2006, 23, 59), laterMonthEarlierDay(1, 4, 2007, 0, 0);
  // Two times on the same day are not greater in either direction, so the hour plays no part.
  EXPECT_FALSE(evening > morning);
  EXPECT_FALSE(morning > evening);
  EXPECT_TRUE(nextDay > evening);
  EXPECT_TRUE(morning > earlierYear);
  // 1 April comes after 15 March although its day number is smaller: the month is compared before
  // the day.
  EXPECT_TRUE(laterMonthEarlierDay > nextDay);
  EXPECT_FALSE(earlierYear > laterMonthEarlierDay);
}

TEST(UUID, TextHasFourFieldsAndTheCounterMoves) {
  const UUID first, second;
  const std::string a = first, b = second;
  EXPECT_NE(a, b);
  EXPECT_EQ(std::count(a.begin(), a.end(), '-'), 3);
  // Reads the field after the last hyphen as a decimal number.
  const auto counter = [](const std::string& text) { return std::stoul(text.substr(text.rfind('-') + 1)); };
  // Holds only while no other UUID is made between the two, so nothing may be constructed there.
  EXPECT_EQ(counter(b), counter(a) + 1);
  std::ostringstream os;
  os << first;
  EXPECT_EQ(os.str(), a);
  std::string converted = "old";
  first.convertTo(converted);
  EXPECT_EQ(converted, a);
  const UUID copy = first;
  EXPECT_EQ(static_cast<std::string>(copy), a);
}

TEST(UUID, DistinctAcrossThreads) {
  constexpr int threads = 8;
  constexpr int perThread = 100000;
  // The outer vector gets its full size before the threads start. Each thread then fills only its
  // own element, so no lock is needed.
  std::vector<std::vector<std::string>> made(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&made, t] {
      made[t].reserve(perThread);
      for (int n = 0; n < perThread; ++n) made[t].push_back(UUID());
    });
  }
  for (auto& worker : workers) worker.join();
  std::unordered_set<std::string> all;
  all.reserve(threads * perThread);
  for (const auto& texts : made) all.insert(texts.begin(), texts.end());
  // The set drops duplicates, so a single repeated text among the 800000 would make it smaller.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
}

TEST(StringVector, BehavesAsAVectorAndLivesOnTheHeap) {
  StringVector none;
  StringVector empties(3);
  StringVector copies(2, "x");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(empties, StringVector({"", "", ""}));
  const std::string words[] = {"a", "b"};
  StringVector range(std::begin(words), std::end(words));
  range.push_back("c");
  range.resize(5, "z");
  EXPECT_EQ(range, StringVector({"a", "b", "c", "z", "z"}));
  range = range;
  EXPECT_EQ(range.size(), 5u);
  copies = range;
  EXPECT_EQ(copies, range);
  const std::unique_ptr<StringVector> heap(new StringVector(copies));
  EXPECT_EQ(heap->size(), 5u);
  EXPECT_STREQ(StringVector::getMemAccountName(), "StringVector");
}

TEST(StringStringHashMap, InsertKeepsTheFirstValue) {
  StringStringHashMap map;
  EXPECT_TRUE(map.insert("a", "1"));
  EXPECT_FALSE(map.insert("a", "2"));
  EXPECT_EQ(map["a"], "1");
  // Reading a missing key inserts it with an empty value, which is why the copy below contains
  // "new".
  EXPECT_EQ(map["new"], "");
  EXPECT_EQ(map.erase("a"), 1u);
  EXPECT_EQ(map.erase("a"), 0u);
  map.resize(500);
  EXPECT_GE(map.bucket_count(), 500u);
  StringStringHashMap copy(map);
  EXPECT_EQ(copy.count("new"), 1u);
  // The hash multiplies by 5 before it adds the next character: 97 * 5 + 98 = 583.
  EXPECT_EQ(LMHashFcn<std::string>()("ab"), static_cast<std::size_t>('a' * 5 + 'b'));
  EXPECT_EQ(LMHashFcn<std::string>()("\xff"), 0xFFFFFFFFu);  // signed characters
}

TEST(BoostRegex, SearchAndMatch) {
  const BoostRegex expression("quorvel\\.([a-z]+)\\.");
  EXPECT_TRUE(BoostRegex::regex_search("x quorvel.sip.port", expression));
  // A match must cover the whole text, while a search is content with the part "quorvel.sip.".
  EXPECT_FALSE(BoostRegex::regex_match("x quorvel.sip.port", expression));
  boost::smatch results;
  // The results point into the searched text, so it needs a name and must outlive them.
  const std::string text = "quorvel.pstn.";
  ASSERT_TRUE(BoostRegex::regex_search(text, results, expression));
  EXPECT_EQ(results[1], "pstn");
  BoostRegex copy(expression);
  // Assigning a new pattern to the copy must leave the original usable, as the last match with it
  // shows.
  copy.assign("^a+$");
  EXPECT_TRUE(BoostRegex::regex_match("aaa", copy));
  EXPECT_TRUE(BoostRegex::regex_match(text, expression));
  EXPECT_THROW(BoostRegex("(unclosed"), boost::regex_error);
}
