#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvParameters.h"
#include "KvTestSupport.h"

namespace {


// A parse of a text: the list written back (or the message thrown), and
// what the parse left unread.
struct ParseCase {
  const char* name;
  std::string input;
  std::string written;
  std::string rest;
};

}  // namespace

TEST(KvParametersTest, ParsedListsAreWrittenBackNewestFirst) {
  KvHandle<KvParameters> list(new KvParameters("transport=tcp;lr;maddr=10.0.0.1", ";"));
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ(kvText(list->getString()), "maddr=10.0.0.1;lr;transport=tcp");
  EXPECT_EQ(kvText(list->getValue("TRANSPORT")), "tcp");
  EXPECT_TRUE(list->isPresent("lr"));
  EXPECT_EQ(kvText(list->getValue("lr")), "");
  EXPECT_FALSE(list->isPresent("ttl"));
  EXPECT_FALSE(list->isPresent(""));
  EXPECT_EQ(kvText(list->getValue(nullptr)), "");
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { list->serialize(out); }), "maddr=10.0.0.1;lr;transport=tcp");
  std::vector<std::string> keys;
  for (ParIterator it(list.get()); it; it.next()) keys.push_back(std::string(it.key()) + "=" + it.value());
  EXPECT_EQ(keys, (std::vector<std::string>{"maddr=10.0.0.1", "lr=", "transport=tcp"}));
}

// The writer puts parts together before it writes them: parts longer than
// its room, and lists that fill it several times, come out whole and in order.
TEST(KvParametersTest, LongListsAreWrittenWhole) {
  const std::string longValue(300, 'v');
  const std::string mid(200, 'm');
  std::string text = "a=" + longValue + ";b=" + mid + ";c";
  for (int i = 0; i < 40; ++i) text += ";p" + std::to_string(i) + "=" + std::to_string(i * 7);
  KvHandle<KvParameters> list(new KvParameters(text.c_str(), ";"));
  const std::string written = kvText(list->getString());
  EXPECT_EQ(written.size(), text.size());
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { list->serialize(out); }), written);
  EXPECT_NE(written.find("c;b=" + mid + ";a=" + longValue), std::string::npos);
}

TEST(KvParametersTest, ParseCases) {
  using namespace std::string_literals;
  const ParseCase cases[] = {
      {"comma ends the list", "a=1;b,c=3", "b;a=1", ",c=3"},
      {"leading comma adds nothing", ",a=1", "", ",a=1"},
      {"quoted separators and commas", "a=\"x;y,z\";b", "b;a=\"x;y,z\"", ""},
      {"escaped quote", "a=\"x\\\";y\"", "a=\"x\\\";y\"", ""},
      {"folded line", "a=1;\r\n b=2", "b=2;a=1", ""},
      {"line end", "a=1\r\nVia: x", "a=1", "Via: x"},
      {"line feed alone", "a=1;b\nVia: x", "b;a=1", "Via: x"},
      {"line end at the end", "a=1\r\n", "a=1", ""},
      {"fold with a tab inside a value", "a=1\r\n\tb=2", "a=1b=2", ""},
      {"stray CR in a value", "a=1\r2;b", "b;a=12", ""},
      {"quoted part between plain ones", "a=1;\"q\";b=2,c", "b=2;\"q\";a=1", ",c"},
      {"comma after a separator", "a=1;,c", "a=1", ",c"},
      {"blanks are trimmed", " a = 1 ; b ", "b;a=1", ""},
      {"trailing separator", "a=1;", "a=1", ""},
      {"empty text", "", "", ""},
      {"two separators", "a;;b", "Invalid Parameter\n", "b"},
      {"name without value at the end", "a=1;b=", "Parameter doesn't have Key/Value pair\n", ""},
      {"value without name at the end", "=1", "Parameter doesn't have Key/Value pair\n", ""},
      {"input ends inside quotes", "a=\"open", "a=\"open", ""},
      {"equals in a value", "a=b=c", "a=b=c", ""},
      // A part reads up to a zero byte in it; the parts after it whole.
      {"zero byte in a name", "ab\0c=1;dd=22"s, "dd=22;ab=1", ""},
      {"zero byte in a value", "a=1\0 2;b"s, "b;a=1", ""},
      {"zero byte in quotes", "a=\"x\0y\";b"s, "b;a=\"x", ""},
  };
  for (const ParseCase& c : cases) {
    KvHandle<KvParameters> list(new KvParameters);
    KvHandle<KvByteArrayInputStream> stream = kvStreamOf(c.input);
    std::string written;
    try {
      list->parse(*stream);
      written = kvText(list->getString());
      // Written to a stream piece by piece, the same text.
      EXPECT_EQ(kvWritten([&](KvOutputStream& out) { list->serialize(out); }), written) << c.name;
    } catch (KvHandle<KvException>& exception) {
      written = exception->getExceptionMessage();
    }
    EXPECT_EQ(written, c.written) << c.name;
    EXPECT_EQ(kvRest(*stream), c.rest) << c.name;
  }
}

TEST(KvParametersTest, EmptyTextAddsOneNamelessItem) {
  KvHandle<KvParameters> list(new KvParameters);
  list->parse(static_cast<const char*>(nullptr));
  EXPECT_EQ(list->size(), 1u);
  EXPECT_STREQ(ParIterator(list.get()).key(), "");
}

TEST(KvParametersTest, OtherSeparators) {
  KvHandle<KvParameters> list(new KvParameters("a=1&b=2", "&"));
  EXPECT_EQ(kvText(list->getString()), "b=2&a=1");
  list->setSeparator(", ");
  EXPECT_EQ(kvText(list->getString()), "b=2, a=1");
  KvHandle<KvParameters> none(new KvParameters("a=1;b", nullptr));
  EXPECT_EQ(kvText(none->getString()), "a=1;b");
  // A separator that the parser reads as a comma or an equals sign keeps
  // that meaning.
  KvHandle<KvParameters> commas(new KvParameters("a=1,b=2", ","));
  EXPECT_EQ(kvText(commas->getString()), "a=1");
  KvHandle<KvParameters> equals(new KvParameters("a=1=b", "="));
  EXPECT_EQ(kvText(equals->getString()), "b=a=1");
}

TEST(KvParametersTest, OverflowOfTheWorkArea) {
  // 1024 bytes with their terminators fit; one more does not, however the
  // bytes are divided, also inside quotes.
  std::string shortOnes;
  for (int i = 0; i < 255; ++i) shortOnes += "a=1;";
  const std::vector<std::string> fit = {
      "n=" + std::string(1021, 'v'),  // the name, the value and two terminators
      shortOnes + "a=1",
  };
  for (const std::string& input : fit) {
    KvHandle<KvParameters> list(new KvParameters);
    EXPECT_EQ(kvThrown([&] { list->parse(input.c_str()); }), "<nothing thrown>") << input.size();
  }
  const std::vector<std::string> tooLong = {
      "n=" + std::string(1022, 'v'),
      std::string(1100, 'x'),
      "a=\"" + std::string(2000, 'q') + "\"",
      "a=1;" + std::string(1020, 'b'),
      shortOnes + "a=12",
      shortOnes + "a=1;",
  };
  for (const std::string& input : tooLong) {
    KvHandle<KvParameters> other(new KvParameters);
    EXPECT_EQ(kvThrown([&] { other->parse(input.c_str()); }), "KvParameters - Buffer overflow") << input.size();
  }
}

TEST(KvParametersTest, SetRemoveAndCopy) {
  KvHandle<KvParameters> list(new KvParameters("tag=y;a=1", ";"));
  list->setValue("Tag", " x ");
  EXPECT_EQ(kvText(list->getString()), "a=1;tag=x");
  list->setValue(" new ", "v");
  list->setValue("ignored", nullptr);
  list->setValue("", "v");
  EXPECT_EQ(kvText(list->getString()), "new=v;a=1;tag=x");
  list->removeValue("A");
  list->removeValue(nullptr);
  EXPECT_EQ(kvText(list->getString()), "new=v;tag=x");
  // Names are looked up trimmed and whole, in any letter case.
  EXPECT_TRUE(list->isPresent(" NEW\t"));
  EXPECT_FALSE(list->isPresent("ne"));
  EXPECT_FALSE(list->isPresent("news"));
  EXPECT_EQ(kvText(list->getValue(" Tag ")), "x");
  list->removeValue("ta");
  list->removeValue("\tnew ");
  EXPECT_EQ(kvText(list->getString()), "tag=x");
  list->setValue("new", "v");
  KvHandle<KvParameters> copy(static_cast<KvParameters*>(list->clone()));
  EXPECT_EQ(kvText(copy->getString()), "tag=x;new=v");  // copies come reversed
  list->clear();
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { list->serialize(out); }), "");
  EXPECT_EQ(copy->size(), 2u);
  // Several names at once: the first item of each, as removeValue would.
  KvHandle<KvParameters> several(new KvParameters("ttl=1;a=1;TTL=2;maddr=x;b", ";"));
  several->removeValues({"transport", " Maddr", "ttl", nullptr, "", "b"});
  EXPECT_EQ(kvText(several->getString()), "a=1;ttl=1");  // newest first
}

// Lists longer than the few items a list holds in itself: every item kept in
// its place through growth, removal in the middle (the newer ones move down
// in order), copying, clearing and filling again. Long texts included, so
// that a moved item must own its own copy (ASan sees any stale one).
TEST(KvParametersTest, LongListsKeepTheirOrderThroughGrowthRemovalAndCopy) {
  const std::string longValue(40, 'v');
  std::string text;
  std::vector<std::string> newestFirst;
  for (int i = 0; i < 9; ++i) {
    const std::string item = "p" + std::to_string(i) + "=" + (i % 3 == 0 ? longValue : std::to_string(i));
    text += (i == 0 ? "" : ";") + item;
    newestFirst.insert(newestFirst.begin(), item);
  }
  auto joined = [](const std::vector<std::string>& items) {
    std::string all;
    for (const std::string& item : items) all += (all.empty() ? "" : ";") + item;
    return all;
  };
  KvHandle<KvParameters> list(new KvParameters(text.c_str(), ";"));
  EXPECT_EQ(list->size(), 9u);
  EXPECT_EQ(kvText(list->getString()), joined(newestFirst));
  EXPECT_EQ(kvText(list->getValue("P3")), longValue);

  list->removeValues({"p3", "p7", "p0"});
  std::erase_if(newestFirst, [](const std::string& item) {
    return item.starts_with("p3=") || item.starts_with("p7=") || item.starts_with("p0=");
  });
  EXPECT_EQ(kvText(list->getString()), joined(newestFirst));
  std::vector<std::string> iterated;
  for (ParIterator it(list.get()); it; it.next()) iterated.push_back(std::string(it.key()) + "=" + it.value());
  EXPECT_EQ(iterated, newestFirst);

  KvHandle<KvParameters> copy(static_cast<KvParameters*>(list->clone()));
  list->clear();
  const std::vector<std::string> reversed(newestFirst.rbegin(), newestFirst.rend());
  EXPECT_EQ(kvText(copy->getString()), joined(reversed));  // copies come reversed
  list->parse("a=1;b;c=3;d=4");
  EXPECT_EQ(kvText(list->getString()), "d=4;c=3;b;a=1");
}
