/*
 * Checks the scanning of SIP text: what each step returns or throws, and exactly which bytes it
 * leaves unread for the next one. A table covers the single steps. The same steps then run over a
 * stream that shows its bytes in memory and over one that gives them singly, and both must agree
 * on result, position and mark. The byte set that finds delimiters is compared with plain tests of
 * each byte. The last tests follow the parts cut from a byte array stream and the reference counts
 * that keep its bytes alive.
 */
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "KvByteArrayInputStream.h"
#include "KvByteSet.h"
#include "KvCppInputStream.h"
#include "KvException.h"
#include "KvParameters.h"
#include "KvStreamCursor.h"
#include "KvStreamTokenizer.h"
#include "KvTestSupport.h"

namespace {

// One scan of a text: what the step gave (or the message it threw) and
// what it left unread.
struct TokenizerCase {
  const char* name;
  std::string input;
  std::function<std::string(KvInputStream&)> step;
  std::string result;
  std::string rest;
};

// Takes a token into a buffer and shows the outcome as text. The buffer is filled with '#' first,
// so the closing '|' appears only if a zero byte was written right after the token. Taking "abc,"
// with size 2 gives "false:ab|": the token did not fit, but what is there is terminated. The step
// may write size + 1 bytes.
std::string token(KvInputStream& stream, const char* delimiters, unsigned size, std::string& out) {
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  const bool whole = KvStreamTokenizer::sGetToken(stream, delimiters, buffer, size);
  // The search for the zero byte is limited to size + 1, so a missing one would bring a '#' into
  // the text and not run past the buffer.
  out.assign(buffer, strnlen(buffer, size + 1));
  return std::string(whole ? "true:" : "false:") + out + (buffer[out.size()] == '\0' ? "|" : "#");
}


}  // namespace

// Steps that return a byte or a count are written out as decimal numbers, so "120" is the 'x' that
// sDiscardWhite found and left unread, and "-1" is the end of the stream. Vertical tab and form
// feed, 11 and 12, are not white space here and stop the skipping.
TEST(KvStreamTokenizerTest, EdgeCases) {
  using T = KvStreamTokenizer;
  std::string out;
  // Numbers are tried at the edge of 32 bits: 4294967295 is accepted and one more is refused. A
  // refused unsigned number is left in the stream with only the white space before it gone,
  // whereas a refused floating-point value or quote has used up bytes. The last column pins down
  // these differences.
  const TokenizerCase cases[] = {
      {"discard white", " \t\r\nx", [](KvInputStream& s) { return std::to_string(T::sDiscardWhite(s)); }, "120", "x"},
      {"only white", " \r\n", [](KvInputStream& s) { return std::to_string(T::sDiscardWhite(s)); }, "-1", ""},
      {"VT stops", "\vx", [](KvInputStream& s) { return std::to_string(T::sDiscardWhite(s)); }, "11", "\vx"},
      {"FF stops", "\fx", [](KvInputStream& s) { return std::to_string(T::sDiscardWhite(s)); }, "12", "\fx"},
      {"look ahead", "  abc,def", [](KvInputStream& s) { return std::to_string(T::sLookAhead(s, ",")); }, "3",
       "abc,def"},
      {"look ahead, no set", "  abc,def", [](KvInputStream& s) { return std::to_string(T::sLookAhead(s, "")); },
       "7", "abc,def"},
      {"high byte never delimits", "a\xe9;", [](KvInputStream& s) { return std::to_string(T::sLookAhead(s, "\xe9;")); },
       "2", "a\xe9;"},
      {"token too long", "abc,", [&](KvInputStream& s) { return token(s, ",", 2, out); }, "false:ab|", "c,"},
      {"token of the size", "abc,", [&](KvInputStream& s) { return token(s, ",", 3, out); }, "true:abc|", ","},
      {"token shorter", "abc,", [&](KvInputStream& s) { return token(s, ",", 4, out); }, "true:abc|", ","},
      {"empty token", " ,x", [&](KvInputStream& s) { return token(s, ",", 4, out); }, "true:|", ",x"},
      {"string token", " ab cd;", [](KvInputStream& s) { return kvText(T::sGetToken(s, ";")); }, "ab cd", ";"},
      {"peek", "Via: x",
       [](KvInputStream& s) {
         // One byte more than the limit passed, for the terminating zero. The stream stays where
         // it was, so the rest is the whole input.
         char buffer[49];
         return T::sPeekToken(s, ":", buffer, 48) ? std::string(buffer) : "false";
       },
       "Via", "Via: x"},
      {"peek without delimiter", "Via",
       [](KvInputStream& s) {
         char buffer[49];
         // The end of the stream is not taken as the end of a peeked token, so a name without its
         // delimiter gives false.
         return T::sPeekToken(s, ":", buffer, 48) ? "true" : "false";
       },
       "false", "Via"},
      {"peek filling up", " Via:",
       [](KvInputStream& s) {
         // The three letters fill the limit exactly, and that already counts as too long for a
         // peek. sGetToken is different: with "abc," and a limit of 3 it succeeds.
         char buffer[4];
         return T::sPeekToken(s, ":", buffer, 3) ? "true" : "false";
       },
       "false", " Via:"},
      {"empty line", " \t\r\nx", [](KvInputStream& s) { return std::to_string(T::sIsEmptyLine(s)); }, "1",
       " \t\r\nx"},
      {"lone LF", "\n", [](KvInputStream& s) { return std::to_string(T::sIsEmptyLine(s)); }, "1", "\n"},
      {"not empty", " x\r\n", [](KvInputStream& s) { return std::to_string(T::sIsEmptyLine(s)); }, "0", " x\r\n"},
      {"nothing is no line", "", [](KvInputStream& s) { return std::to_string(T::sIsEmptyLine(s)); }, "0", ""},
      {"line", "\r\n\r\n  abc\r\nnext", [](KvInputStream& s) { return kvText(T::sGetLine(s)); }, "abc", "next"},
      {"line with LF", "abc\ndef", [](KvInputStream& s) { return kvText(T::sGetLine(s)); }, "abc", "def"},
      {"line at the end", "abc", [](KvInputStream& s) { return kvText(T::sGetLine(s)); }, "abc", ""},
      {"line into a buffer", " ab\r\nc",
       [](KvInputStream& s) {
         // Seven characters and the terminating zero. The white space before the text is dropped,
         // and the line ending is consumed but not stored.
         char buffer[8];
         return T::sGetLine(s, buffer, 7) ? std::string(buffer) : "false";
       },
       "ab", "c"},
      {"line too long", "abcdef\r\n",
       [](KvInputStream& s) {
         char buffer[4];
         // On failure the buffer still holds a terminated text, here the first 3 bytes, and the
         // remainder of the line stays in the stream for the caller to deal with.
         return T::sGetLine(s, buffer, 3) ? "true" : std::string("false:") + buffer;
       },
       "false:abc", "def\r\n"},
      {"quote", "  \"a\\\"b\"rest", [](KvInputStream& s) { return kvText(T::sGetQuote(s)); }, "\"a\\\"b\"", "rest"},
      {"no quote", "abc", [](KvInputStream& s) { return kvText(T::sGetQuote(s)); }, "quote ( \" ) expected", "bc"},
      {"open quote", "\"abc", [](KvInputStream& s) { return kvText(T::sGetQuote(s)); }, "quote ( \" ) expected", ""},
      {"backslash at the end", "\"ab\\", [](KvInputStream& s) { return kvText(T::sGetQuote(s)); },
       "quote ( \" ) expected", ""},
      {"unsigned", " 0042x", [](KvInputStream& s) { return std::to_string(T::sGetUnsigned(s)); }, "42", "x"},
      {"largest unsigned", "4294967295;", [](KvInputStream& s) { return std::to_string(T::sGetUnsigned(s)); },
       "4294967295", ";"},
      {"unsigned too large", " 4294967296;", [](KvInputStream& s) { return std::to_string(T::sGetUnsigned(s)); },
       "unsigned number expected", "4294967296;"},
      {"no sign", " -1", [](KvInputStream& s) { return std::to_string(T::sGetUnsigned(s)); },
       "unsigned number expected", "-1"},
      {"double", "2.50;", [](KvInputStream& s) { return std::to_string(T::sGetDouble(s)); }, "2.500000", ";"},
      {"fraction only", ".5", [](KvInputStream& s) { return std::to_string(T::sGetDouble(s)); }, "0.500000", ""},
      {"trailing point", "7.", [](KvInputStream& s) { return std::to_string(T::sGetDouble(s)); }, "7.000000", ""},
      {"two points", "1.2.3", [](KvInputStream& s) { return std::to_string(T::sGetDouble(s)); },
       "floating-point value expected", "3"},
      {"lone point", ".;", [](KvInputStream& s) { return std::to_string(T::sGetDouble(s)); },
       "floating-point value expected", ";"},
      {"discard line", "a\xff" "bc\ndef", [](KvInputStream& s) { return T::sDiscardLine(s), std::string("-"); }, "-",
       "def"},
  };
  for (const TokenizerCase& c : cases) {
    KvHandle<KvByteArrayInputStream> stream = kvStreamOf(c.input);
    std::string result;
    try {
      result = c.step(*stream);
    } catch (KvHandle<KvException>& exception) {
      // The message takes the place of the result, so cases that fail and cases that succeed share
      // one table.
      result = exception->getExceptionMessage();
    }
    EXPECT_EQ(result, c.result) << c.name;
    // Checked after a throw as well, since a caller that catches the exception goes on reading
    // from this position.
    EXPECT_EQ(kvRest(*stream), c.rest) << c.name;
  }
}

// After a CR the next byte is taken without being put back, whether or not it is an LF. With
// "abc\rdef" the 'd' is lost and "ef" remains, and the log is the only trace of it. The capture
// has to exist before the scan to see the message.
TEST(KvStreamTokenizerTest, AMissingLineFeedIsLoggedAndItsByteConsumed) {
  Quorvel::Testing::LogCapture capture("quorvel.kv.KvStreamTokenizer", Quorvel::DEBUG);
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf("abc\rdef");
  EXPECT_EQ(kvText(KvStreamTokenizer::sGetLine(*stream)), "abc");
  EXPECT_EQ(kvRest(*stream), "ef");
  EXPECT_TRUE(capture.contains(Quorvel::DEBUG, "KvStreamTokenizer::sGetLine: Missing newline character at the end of "
                                               "a line in SIP message, ignoring"));
}

// The steps look at bytes and then go back to them, which needs a mark. A stream without one is
// refused by an exception up front, where otherwise a byte could be read and not be returned.
TEST(KvStreamTokenizerTest, StreamsWithoutMarkAreRefused) {
  std::istringstream text(" x");
  KvHandle<KvCppInputStream> stream(new KvCppInputStream(text));
  EXPECT_EQ(kvThrown([&] { KvStreamTokenizer::sDiscardWhite(*stream); }),
            "Can only tokenize streams where mark supported");
  EXPECT_EQ(kvThrown([&] { KvStreamTokenizer::sIsEmptyLine(*stream); }),
            "Can only tokenize streams where mark supported");
}

// Each call starts where the one before stopped, so the order of the calls is the order of the
// text. A token leaves its delimiter unread, and the next step skips it as white space. Looking
// ahead gives 7 for "SIP/2.0" and consumes none of those seven bytes.
TEST(KvStreamTokenizerTest, TheObjectFormWorksOnItsStream) {
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf(" SIP/2.0 200 1.5 \"q\"\r\nrest");
  KvStreamTokenizer tokenizer(*stream);
  EXPECT_EQ(tokenizer.lookAhead(" "), 7u);
  EXPECT_EQ(kvText(tokenizer.getToken(" ")), "SIP/2.0");
  EXPECT_EQ(tokenizer.getUnsigned(), 200u);
  EXPECT_DOUBLE_EQ(tokenizer.getDouble(), 1.5);
  EXPECT_EQ(tokenizer.discardWhite(), '"');
  EXPECT_EQ(kvText(tokenizer.getQuote()), "\"q\"");
  // After the closing quote only the line ending is left on this line, so this moves to the start
  // of "rest".
  tokenizer.discardLine();
  char buffer[8];
  EXPECT_FALSE(tokenizer.peekToken("", buffer, 7));  // no delimiter: runs to the end
  // Taking a token accepts the end of the stream as its end, where the peek above did not. The
  // failed peek gave its bytes back, so the whole word is still there.
  EXPECT_TRUE(tokenizer.getToken("", buffer, 7));
  EXPECT_STREQ(buffer, "rest");
}

namespace {

// The same bytes without the in-memory view, so that every step reads them
// one at a time.
class KvByteByByteStream : public KvByteArrayInputStream {
public:
  using KvByteArrayInputStream::KvByteArrayInputStream;
  // Going past the direct base to KvInputStream's own version is what hides the memory; reading,
  // marking and resetting still work as in the byte array stream.
  bool peekBuffer(const unsigned char*& data, unsigned& length) override {
    return KvInputStream::peekBuffer(data, length);
  }
};

// A token can come back with a null text pointer, from which a std::string must not be built.
std::string tokenText(const KvString& text) { return text.c_str() != nullptr ? text.c_str() : ""; }

// What a step gave (or threw), then where it left the stream and its mark.
std::string scanned(KvInputStream& stream, const std::function<std::string(KvInputStream&)>& step) {
  std::string result;
  try {
    result = step(stream);
  } catch (KvHandle<KvException>& exception) {
    result = std::string("thrown: ") + exception->getExceptionMessage();
  }
  result += " @" + std::to_string(stream.available());
  stream.reset();
  return result + " mark@" + std::to_string(stream.available());
}

}  // namespace

// Each step runs on each input twice, over two streams that share the same array and differ only
// in whether they show their bytes. No expected values are written down: the two runs are each
// other's reference.
TEST(KvStreamTokenizerTest, BytesHeldInMemoryScanAsReadingThemOneByOne) {
  const std::vector<std::function<std::string(KvInputStream&)>> steps = {
      [](KvInputStream& s) { return tokenText(KvStreamTokenizer::sGetToken(s, " ;,=")); },
      [](KvInputStream& s) { return std::to_string(KvStreamTokenizer::sGetUnsigned(s)); },
      [](KvInputStream& s) { return std::to_string(KvStreamTokenizer::sDiscardWhite(s)); },
      [](KvInputStream& s) {
        KvStreamTokenizer::sDiscardLine(s);
        // Discarding a line returns nothing, so the byte that follows it is read to show where it
        // stopped.
        return std::to_string(s.read());
      },
      [](KvInputStream& s) {
        // Marks, resets and a fault thrown out of the cursor's scope.
        std::string taken;
        KvStreamCursor cursor(s);
        // On an input shorter than this, the end comes back as -1 and is stored as a byte like the
        // others, which still compares equal between the two streams.
        for (int i = 0; i < 3; ++i) taken.push_back(static_cast<char>(cursor.read()));
        cursor.mark();
        taken.push_back(static_cast<char>(cursor.read()));
        cursor.reset();
        if (cursor.read() == '=') KvException::sThrow("equals");
        // The next byte is read from the stream directly and not through the cursor, so the stream
        // must first be brought to the cursor's position.
        cursor.sync();
        taken.push_back(static_cast<char>(s.read()));
        return taken;
      },
      [](KvInputStream& s) {
        KvHandle<KvParameters> parameters(new KvParameters());
        parameters->parse(s);
        return tokenText(parameters->getString());
      },
      [](KvInputStream& s) {
        // In place where the bytes show, as a copied token where they do not.
        const char* token = nullptr;
        unsigned length = 0;
        // The token points into the stream's own bytes and has no terminating zero, so it is
        // copied with its length.
        if (KvStreamTokenizer::sGetTokenInPlace(s, " ;,=", token, length)) return std::string(token, length);
        const KvString copy = KvStreamTokenizer::sGetToken(s, " ;,=");
        // The length is passed on so that a zero byte inside a token does not cut it short.
        return std::string(copy.c_str() != nullptr ? copy.c_str() : "", copy.length());
      },
      [](KvInputStream& s) {
        // Runs of bytes at once where the bytes show, in a bounded area
        // that fills up before the next mark: the same bytes, position and
        // mark as one by one.
        constexpr std::size_t kArea = 5;
        const KvByteSet stops(";=");
        std::string taken;
        KvStreamCursor cursor(s);
        for (;;) {
          // Checked before the mark is moved, so a full area leaves the mark where the last pass
          // put it. With "123456 rest", '1' and a run of up to 4 more bytes fill the 5, and the
          // next pass throws.
          if (taken.size() == kArea) KvException::sThrow("full");
          cursor.mark();
          const int c = cursor.read();
          if (c == -1 || stops.contains(c)) return taken;
          taken.push_back(static_cast<char>(c));
          char run[kArea];
          // The limit is the room left after the byte just stored, so the text can never exceed
          // the area. It may be 0, and then the run adds nothing.
          taken.append(run, cursor.readRun(stops, run, static_cast<unsigned>(kArea - taken.size())));
        }
      },
  };
  using namespace std::string_literals;
  // The inputs include white space only before text, no text at all, numbers beyond 32 bits,
  // delimiters within quotes, doubled delimiters and a folded line. The suffix on the last one
  // keeps the bytes after its embedded zero, which a plain literal would lose.
  const std::string inputs[] = {"  abc;def=1, x", "123456 rest", "99999999999", "\r\n\t x\r\n y", "",
                                "a=\"q;,\" ;b\r\n c, d", "4294967296", "ab=c=d;;e", "x=\r\n\tfolded;y",
                                "ab\0cd;e=f"s};
  for (const std::string& text : inputs) {
    // Created with an explicit size for the same reason: a zero byte must not end the array.
    KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(text.size()), text.data());
    for (std::size_t i = 0; i < steps.size(); ++i) {
      KvHandle<KvByteArrayInputStream> inMemory(new KvByteArrayInputStream(bytes.get(), 0, 0));
      KvHandle<KvByteByByteStream> byteByByte(new KvByteByByteStream(bytes.get(), 0, 0));
      // Both streams get a mark at the start, so the reset in scanned() has a defined place to go
      // back to when a step sets no mark itself.
      inMemory->mark(0);
      byteByByte->mark(0);
      EXPECT_EQ(scanned(*inMemory, steps[i]), scanned(*byteByByte, steps[i])) << "step " << i << " on " << text;
    }
  }
}

// Membership itself, against the texts: bytes from 128 up never, the zero
// byte only when asked for, values outside a byte never.
TEST(KvStreamTokenizerTest, AByteSetHoldsTheBytesOfItsTextsBelow128) {
  struct Case {
    const char* bytes;
    const char* more;
    // The texts end at their zero byte and so can never name it as a member; it has to be asked
    // for separately.
    bool withZero;
  };
  const Case cases[] = {{";", nullptr, false},       {" \t\r\n", "=,", false}, {"\xe9;\x7f", nullptr, false},
                        {";", "\r\"=,\n", true}, {nullptr, nullptr, false}, {"", "", true}};
  for (const Case& c : cases) {
    const KvByteSet set = c.withZero ? KvByteSet(c.bytes, c.more, KvByteSet::WithZero{}) : KvByteSet(c.bytes, c.more);
    // The range starts at -1, which a read returns at the end of a stream, and goes one past the
    // largest byte.
    for (int value = -1; value <= 256; ++value) {
      const auto in = [value](const char* text) {
        // strchr also finds the terminating zero of the text, so without the test for values above
        // 0 the zero byte would count as a member of any set.
        return text != nullptr && value > 0 && value < 128 && std::strchr(text, value) != nullptr;
      };
      const bool expected = in(c.bytes) || in(c.more) || (value == 0 && c.withZero);
      EXPECT_EQ(set.contains(value), expected) << "set \"" << (c.bytes ? c.bytes : "(null)") << "\" value " << value;
    }
  }
}

// The scan of long runs (a block at a time) must stop where a test of each
// byte does: members at every offset, the last block overlapping the one
// before, zero bytes, bytes from 128 up, and every other byte that shares a
// nibble with a member.
TEST(KvStreamTokenizerTest, AByteSetFindsItsFirstMemberAsTestingEachByte) {
  const char* const sets[] = {";", ",\r\n", " \t\r\n\\\"()<>@,;:/[]?={}", "\xe9;", ""};
  for (const char* members : sets) {
    const KvByteSet set(members);
    // Collects the bytes that are not members, judged by contains(), which the test before this
    // one checks on its own.
    std::string others;
    for (int c = 0; c < 256; ++c) {
      if (!set.contains(c)) others.push_back(static_cast<char>(c));
    }
    for (unsigned length = 0; length <= 70; ++length) {
      // The last round, with at equal to length, places no member. The search must then run
      // through to the end and return the length itself.
      for (unsigned at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        // Positions 0, 14, 28 and so on get a byte above 127, and the odd multiples of 7 a zero
        // byte.
        for (unsigned i = 0; i < length; i += 7) text[i] = static_cast<char>(i % 2 == 0 ? '\xe9' : '\0');
        // A different run of the other bytes for each place of the member.
        for (unsigned i = 1; i < length; i += 3) text[i] = others[(i * 5 + at * 11) % others.size()];
        // The empty set has nothing to place, and the check also keeps the remainder from dividing
        // by zero. For the set that names a byte above 127, some rounds place that byte, and the
        // search must pass over it.
        if (at < length && *members != '\0') text[at] = members[at % std::strlen(members)];
        const auto* data = reinterpret_cast<const unsigned char*>(text.data());
        unsigned expected = 0;
        while (expected < length && !set.contains(data[expected])) ++expected;
        ASSERT_EQ(set.find(data, length), expected) << "set \"" << members << "\" length " << length << " at " << at;
      }
    }
  }
}

// The text is 15 bytes long: 8 for the first line and 7 for the second. Cutting off a part moves
// the stream past it, so the parts follow each other without overlap and the last one leaves
// nothing.
TEST(KvStreamTokenizerTest, AByteArrayStreamHandsOutItsUnreadBytesAndParts) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate("Via: a\r\nTo: b\r\n");
  KvHandle<KvByteArrayInputStream> stream(new KvByteArrayInputStream(bytes.get(), 0, 0));
  const unsigned char* data = nullptr;
  unsigned length = 0;
  ASSERT_TRUE(stream->peekBuffer(data, length));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "Via: a\r\nTo: b\r\n");
  // A part reads its own bytes only, and resets to its own start.
  KvHandle<KvInputStream> line = stream->split(8);
  ASSERT_FALSE(line.isNil());
  EXPECT_EQ(line->read(), 'V');
  line->reset();
  EXPECT_EQ(kvRest(*line), "Via: a\r\n");
  EXPECT_EQ(line->read(), -1);
  KvHandle<KvByteArrayInputStream> reused(new KvByteArrayInputStream(nullptr, 0, 0));
  // Asking for more than is left fails and takes nothing, which the successful request for 7 below
  // relies on. A part of length 0 is refused too, as a nil handle.
  EXPECT_FALSE(stream->splitInto(*reused, 8));  // 7 bytes left
  EXPECT_TRUE(stream->split(0).isNil());
  EXPECT_TRUE(stream->splitInto(*reused, 7));
  EXPECT_EQ(kvRest(*reused), "To: b\r\n");
  EXPECT_EQ(stream->available(), 0u);
  // What the stream keeps of the array goes when it lets go of it.
  reused->dropArray();
  EXPECT_EQ(reused->read(), -1);
  // The reused stream gave up its reference with dropArray(), so it is missing from the count
  // although the object still exists.
  EXPECT_EQ(bytes->getRefCount(), 3);  // bytes, stream, line
  KvHandle<KvByteArrayInputStream> empty(new KvByteArrayInputStream(nullptr, 0, 0));
  // An empty stream still shows its bytes, only with length 0. Success here means that the view is
  // available, not that there is something in it.
  ASSERT_TRUE(empty->peekBuffer(data, length));
  EXPECT_EQ(length, 0u);
}

// A lent part reads the array without adding a reference, so it may only be used while another
// holder keeps the bytes. A part split from it takes a reference of its own and can outlive them
// all.
TEST(KvStreamTokenizerTest, ALentPartCountsNothingButAPartSplitFromItHoldsTheBytes) {
  KvHandle<KvInputStream> kept;
  KvHandle<KvByteArrayInputStream> lent(new KvByteArrayInputStream(nullptr, 0, 0));
  {
    KvHandle<KvByteArray> bytes = KvByteArray::sCreate("Via: a\r\nTo: b\r\n");
    KvHandle<KvByteArrayInputStream> stream(new KvByteArrayInputStream(bytes.get(), 0, 0));
    // One byte more than the 15 there are, so nothing is lent and the position stays.
    EXPECT_FALSE(stream->lendInto(*lent, 16));
    ASSERT_TRUE(stream->lendInto(*lent, 8));
    EXPECT_EQ(bytes->getRefCount(), 2);  // bytes, stream
    EXPECT_EQ(stream->available(), 7u);
    // The split takes "Via: " off the front of the 8 lent bytes and leaves "a\r\n" in the lent
    // part. The count rises from 2 to 3 for the new holder.
    kept = lent->split(5);
    EXPECT_EQ(bytes->getRefCount(), 3);
    EXPECT_EQ(kvRest(*lent), "a\r\n");
    // The lent stream lives on after this scope, so it must let go of the array before the array's
    // holders end. As it never held a reference, the count stays at 3.
    lent->dropArray();
    EXPECT_EQ(lent->read(), -1);
    EXPECT_EQ(bytes->getRefCount(), 3);
  }
  // Every other holder of the bytes is gone.
  EXPECT_EQ(kvRest(*kept), "Via: ");
}
