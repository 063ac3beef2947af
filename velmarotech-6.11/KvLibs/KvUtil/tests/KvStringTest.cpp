/*
 * Pins down exact results of the string classes: return values, null against zero-length text,
 * buffer sharing and growth. Many checks go through textOf, which turns a missing buffer into a
 * visible word. The buffer tests reach under KvString to the KvStringBuffer it shares with its
 * copies, while the KvConstString tests show that each object keeps text of its own. The last test
 * holds kvShortCopy against the library's memmove.
 */
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "KvConstString.h"
#include "KvShortCopy.h"
#include "KvString.h"
#include "KvStringBuffer.h"
#include "KvTestSupport.h"

namespace {

// Building a std::string from a null pointer is undefined, so null gets its own word, which also
// tells a missing buffer from a zero-length text.
std::string textOf(const KvString& s) { return s.c_str() != nullptr ? s.c_str() : "<null>"; }

struct CompareCase {
  const char* mine;  // null: the empty string
  const char* other;
  bool noCase;
  // The exact return value, not just its sign.
  int expected;
};

}  // namespace

TEST(KvStringTest, EmptyStringsHaveNoBuffer) {
  for (const KvString& empty : {KvString(), KvString("")}) {
    EXPECT_EQ(empty.buffer(), nullptr);
    EXPECT_EQ(empty.c_str(), nullptr);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_TRUE(empty.empty());
    std::ostringstream os;
    os << empty;
    EXPECT_EQ(os.str(), "");
    EXPECT_EQ(kvWritten([&](KvOutputStream& out) { out << empty; }), "");
  }
}

TEST(KvStringTest, Comparisons) {
  // "abc" gives 1 against "ab" but 97 against null, the code of 'a' minus zero. "\x80" ranks above
  // "a", so bytes compare as unsigned here. Without case, "a[" against "A{" gives 91 - 123 = -32:
  // only letters are folded, although '[' and '{' lie as far apart as the two cases of a letter.
  const CompareCase cases[] = {
      {nullptr, "", false, 0},      {nullptr, nullptr, false, 0}, {nullptr, "a", false, -1},
      {"abc", nullptr, false, 97},  {"abc", "ab", false, 1},      {"ab", "abc", false, -1},
      {"abc", "abc", false, 0},     {"\x80", "a", false, 1},      {"abd", "ABC", true, 1},
      {"a[", "A{", true, -32},      {"Via", "vIA", true, 0},      {"abc", nullptr, true, 97},
      {nullptr, "x", true, -1},
  };
  for (const CompareCase& c : cases) {
    const KvString mine(c.mine);
    const int result = c.noCase ? mine.compareNoCase(c.other) : mine.compareWith(c.other);
    EXPECT_EQ(result, c.expected) << (c.mine ? c.mine : "<empty>") << " vs " << (c.other ? c.other : "<null>");
  }
}

TEST(KvStringTest, HashFollowsSignedBytes) {
  // Each step multiplies the hash so far by 5 and adds the next byte: 97 * 5 + 98 = 583.
  EXPECT_EQ(KvString("ab").hashCode(), 583u);
  // 0x80 counts as -128: 97 * 5 - 128.
  EXPECT_EQ(KvString("a\x80").hashCode(), 357u);
  EXPECT_EQ(KvString("\xff").hashCode(), 0xFFFFFFFFu);
  EXPECT_EQ(KvString().hashCode(), 0u);
}

TEST(KvStringTest, SubstrIndexOfTrimAndAppend) {
  const KvString hello("hello");
  // A start at or past the end gives a string without a buffer; a count that runs too far is cut
  // at the end of the text.
  EXPECT_EQ(textOf(hello.substr(5, 0)), "<null>");
  EXPECT_EQ(textOf(hello.substr(6, 1)), "<null>");
  EXPECT_EQ(textOf(hello.substr(1, 99)), "ello");
  EXPECT_EQ(textOf(hello.substr(1, 2)), "el");
  EXPECT_EQ(hello.indexOf("l", 0), 2);
  EXPECT_EQ(hello.indexOf("l", 5), -1);
  EXPECT_EQ(hello.indexOf("l", -1), -1);
  EXPECT_EQ(hello.indexOf("lo", 3), 3);
  EXPECT_EQ(KvString().indexOf("l", 0), -1);

  EXPECT_EQ(textOf(KvString(" \t a b \r\n").trim()), "a b");
  KvString blanks("  ");
  blanks.trim();
  EXPECT_EQ(blanks.length(), 0u);

  KvString text("x");
  EXPECT_EQ(textOf(text.append("abcdef", 3)), "xabc");
  // The count is an upper limit: the append stops at the end of "ab".
  EXPECT_EQ(textOf(text.append("ab", 10)), "xabcab");
  EXPECT_EQ(textOf(KvString().append("", 0)), "<null>");
  EXPECT_EQ(textOf(KvString("A-z").toLower()), "a-z");
  EXPECT_EQ(textOf(KvString("a-Z").toUpper()), "A-Z");
}

TEST(KvStringTest, ChangingASharedBufferLeavesTheOtherString) {
  KvString first("abc");
  KvString second = first;
  // The checks below prove something only while both strings really share one buffer, so a failure
  // here ends the test.
  ASSERT_EQ(first.buffer(), second.buffer());
  first.append("def");
  EXPECT_EQ(textOf(second), "abc");
  EXPECT_EQ(textOf(first), "abcdef");
  KvString third = first;
  third.toUpper();
  third.trim();
  EXPECT_EQ(textOf(first), "abcdef");
  EXPECT_EQ(textOf(third), "ABCDEF");
}

TEST(KvStringTest, AppendGrowsToExactlyWhatIsNeeded) {
  KvString text = KvString::sWithCapacity(10);
  // A plain pointer adds no reference; a second holder would make the buffer shared and force the
  // append to copy.
  KvStringBuffer* reserved = text.buffer();
  text.append("abc");
  EXPECT_EQ(text.buffer(), reserved);  // in place: room enough, not shared
  text.append("defghijk");
  EXPECT_NE(text.buffer(), reserved);
  // 3 + 8 = 11 characters and the terminating zero make 12; the old capacity is not doubled.
  EXPECT_EQ(text.buffer()->getCapacity(), 12u);
  EXPECT_EQ(textOf(text), "abcdefghijk");
}

TEST(KvStringTest, ParsePeekAndReadFromAStream) {
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf("  word;rest");
  KvString peeked;
  // Peeking skips the leading blanks and stops before the delimiter, yet leaves the stream where
  // it was, so the parse below finds the same word.
  peeked.peek(*stream, ";");
  EXPECT_EQ(textOf(peeked), "word");
  KvString parsed;
  parsed.parse(*stream, ";");
  EXPECT_EQ(textOf(parsed), "word");
  KvString nothing;
  nothing.parse(*stream, ";");
  // The first parse left ';' unread, so this one stops at once. The result has length 0 but does
  // own a buffer, unlike a default string. The single read() below then steps over the ';'.
  ASSERT_NE(nothing.buffer(), nullptr);
  EXPECT_EQ(nothing.length(), 0u);
  stream->read();
  KvString read;
  read.read(*stream, 3);
  EXPECT_EQ(textOf(read), "res");
  KvString word;
  *kvStreamOf(" one two") >> word;
  EXPECT_EQ(textOf(word), "one");
}

TEST(KvStringBufferTest, DirectWritingOnlyOnAnUnheldBuffer) {
  KvStringBuffer* buffer = KvStringBuffer::sCreate(nullptr, 0, 8);
  char* text = buffer->lockBuffer(8);
  std::snprintf(text, 8, "%d", 1234);
  // The largest unsigned value stands for "length not given": the length is then taken from the
  // zero that snprintf wrote, here 4.
  buffer->releaseBuffer(static_cast<unsigned>(-1));
  const KvString held(buffer);
  EXPECT_EQ(textOf(held), "1234");
  // Once a KvString holds the buffer, writing into it directly would change text that others may
  // share, so both calls throw.
  EXPECT_EQ(kvThrown([&] { held.buffer()->lockBuffer(4); }), "KvStringBuffer::lockBuffer");
  EXPECT_EQ(kvThrown([&] { held.buffer()->releaseBuffer(8); }), "KvStringBuffer::releaseBuffer");
}

TEST(KvStringBufferTest, CompareWithOtherObjects) {
  const KvString a("a");
  const KvString b("b");
  // The cast picks the comparison with any KvObject, which must find out for itself whether the
  // other object is a string buffer; a probe is not, and gives 1.
  EXPECT_EQ(a.buffer()->compareWith(static_cast<const KvObject*>(b.buffer())), -1);
  EXPECT_EQ(a.buffer()->compareWith(static_cast<const KvObject*>(a.buffer())), 0);
  KvHandle<KvTestProbe> probe(new KvTestProbe);
  EXPECT_EQ(a.buffer()->compareWith(probe.get()), 1);
  KvHandle<KvObject> copy(a.buffer()->clone());
  EXPECT_EQ(copy->compareWith(a.buffer()), 0);
}

TEST(KvConstStringTest, OwnsACopyOfItsText) {
  KvConstString text("abc");
  EXPECT_EQ(text.length(), 3u);
  EXPECT_TRUE(text == "abc");
  // Assigning null empties the string; an empty one has a null c_str() and equals both "" and
  // null.
  text = static_cast<const char*>(nullptr);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.c_str(), nullptr);
  EXPECT_TRUE(text == "");
  EXPECT_TRUE(text == nullptr);
  KvConstString part("abcdef", 2);
  EXPECT_TRUE(part == "ab");
  EXPECT_FALSE(part == nullptr);
  KvConstString copy(part);
  copy.toUpper();
  EXPECT_TRUE(copy == "AB");
  EXPECT_TRUE(part == "ab");
  EXPECT_EQ(KvConstString("hello").indexOf("l", 3), 3);
  EXPECT_EQ(KvConstString(nullptr, 0).c_str(), nullptr);
}

TEST(KvConstStringTest, TracesItsCopies) {
  // The capture must exist before the string does, because the constructor itself writes the trace
  // lines.
  Quorvel::Testing::LogCapture capture("quorvel.kv.ConstString", Quorvel::TRACE);
  KvConstString text("abcd");
  EXPECT_TRUE(capture.contains(Quorvel::TRACE, "KvConstString::assign m_Length=4"));
  EXPECT_TRUE(capture.contains(Quorvel::TRACE, "entering KvConstString::assign"));
}

// A parser's copy is the same text, short or long, and leaves no trace line.
TEST(KvConstStringTest, UntracedCopiesGiveTheSameTextSilently) {
  Quorvel::Testing::LogCapture capture("quorvel.kv.ConstString", Quorvel::TRACE);
  const std::string longText(40, 'y');
  KvConstString shortCopy("abcdef", 4, KvConstString::Untraced{});
  // This constructor is a traced one, so the final checks look for the lengths 4 and 30, which
  // only the untraced copies have.
  KvConstString longCopy("x", 1);
  longCopy.assign(longText.c_str(), 30, KvConstString::Untraced{});
  const KvConstString none(nullptr, 3, KvConstString::Untraced{});
  EXPECT_STREQ(shortCopy.c_str(), "abcd");
  EXPECT_EQ(longCopy.length(), 30U);
  EXPECT_EQ(std::string(longCopy.c_str()), longText.substr(0, 30));
  EXPECT_EQ(none.c_str(), nullptr);
  EXPECT_FALSE(capture.contains(Quorvel::TRACE, "KvConstString::assign m_Length=4"));
  EXPECT_FALSE(capture.contains(Quorvel::TRACE, "KvConstString::assign m_Length=30"));
}

TEST(KvConstStringTest, ShortAndLongTextsCopyAndTakeAPartOfThemselves) {
  const std::string longText(40, 'x');
  KvConstString text("abcdef");
  // The source points into the text being replaced, so the assignment must not give up the old
  // text before it has copied the new one.
  text = text.c_str() + 2;  // short, within its own text
  EXPECT_STREQ(text.c_str(), "cdef");
  KvConstString copy(text);
  text.toUpper();
  EXPECT_STREQ(copy.c_str(), "cdef");
  KvConstString grown(longText.c_str());
  EXPECT_EQ(grown.length(), 40u);
  grown = grown.c_str() + 1;  // long, within its own text
  EXPECT_EQ(std::string(grown.c_str()), longText.substr(1));
  // 39 characters are left after the previous step, and skipping 30 of them leaves 9.
  grown = grown.c_str() + 30;  // short again, out of its own long text
  EXPECT_STREQ(grown.c_str(), "xxxxxxxxx");
  copy = grown;
  grown = "";
  EXPECT_EQ(grown.c_str(), nullptr);
  EXPECT_STREQ(copy.c_str(), "xxxxxxxxx");
  KvConstString edge(std::string(23, 'e').c_str());
  KvConstString over(std::string(24, 'o').c_str());
  EXPECT_EQ(KvConstString(edge).length(), 23u);
  EXPECT_EQ(KvConstString(over).length(), 24u);
}

// Short copies go without the library but must still act as memmove: every
// length up to past the library's threshold, onto themselves shifted either
// way, and the bytes around left alone.
TEST(KvShortCopyTest, CopiesAsMemmoveForEveryLengthAndOverlap) {
  for (unsigned n = 0; n <= 40; ++n) {
    for (int shift = -9; shift <= 9; ++shift) {
      std::string expected(96, '.');
      // The pattern repeats only after 53 bytes, more than the longest copy, so a byte taken from
      // the wrong place shows up.
      for (unsigned i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('A' + i % 53);
      std::string actual = expected;
      const unsigned from = 30;
      // The target starts between 21 and 39, so even 40 bytes end at 79, inside the 96; comparing
      // whole strings also catches writes outside the target.
      const unsigned to = static_cast<unsigned>(static_cast<int>(from) + shift);
      std::memmove(expected.data() + to, expected.data() + from, n);
      kvShortCopy(actual.data() + to, actual.data() + from, n);
      ASSERT_EQ(actual, expected) << "length " << n << " shift " << shift;
    }
  }
}
