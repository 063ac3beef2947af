#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "KvCppInputStream.h"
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

std::string token(KvInputStream& stream, const char* delimiters, unsigned size, std::string& out) {
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  const bool whole = KvStreamTokenizer::sGetToken(stream, delimiters, buffer, size);
  out.assign(buffer, strnlen(buffer, size + 1));
  return std::string(whole ? "true:" : "false:") + out + (buffer[out.size()] == '\0' ? "|" : "#");
}


}  // namespace

TEST(KvStreamTokenizerTest, EdgeCases) {
  using T = KvStreamTokenizer;
  std::string out;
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
         char buffer[49];
         return T::sPeekToken(s, ":", buffer, 48) ? std::string(buffer) : "false";
       },
       "Via", "Via: x"},
      {"peek without delimiter", "Via",
       [](KvInputStream& s) {
         char buffer[49];
         return T::sPeekToken(s, ":", buffer, 48) ? "true" : "false";
       },
       "false", "Via"},
      {"peek filling up", " Via:",
       [](KvInputStream& s) {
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
         char buffer[8];
         return T::sGetLine(s, buffer, 7) ? std::string(buffer) : "false";
       },
       "ab", "c"},
      {"line too long", "abcdef\r\n",
       [](KvInputStream& s) {
         char buffer[4];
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
      result = exception->getExceptionMessage();
    }
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(kvRest(*stream), c.rest) << c.name;
  }
}

TEST(KvStreamTokenizerTest, AMissingLineFeedIsLoggedAndItsByteConsumed) {
  Quorvel::Testing::LogCapture capture("quorvel.kv.KvStreamTokenizer", Quorvel::DEBUG);
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf("abc\rdef");
  EXPECT_EQ(kvText(KvStreamTokenizer::sGetLine(*stream)), "abc");
  EXPECT_EQ(kvRest(*stream), "ef");
  EXPECT_TRUE(capture.contains(Quorvel::DEBUG, "KvStreamTokenizer::sGetLine: Missing newline character at the end of "
                                               "a line in SIP message, ignoring"));
}

TEST(KvStreamTokenizerTest, StreamsWithoutMarkAreRefused) {
  std::istringstream text(" x");
  KvHandle<KvCppInputStream> stream(new KvCppInputStream(text));
  EXPECT_EQ(kvThrown([&] { KvStreamTokenizer::sDiscardWhite(*stream); }),
            "Can only tokenize streams where mark supported");
  EXPECT_EQ(kvThrown([&] { KvStreamTokenizer::sIsEmptyLine(*stream); }),
            "Can only tokenize streams where mark supported");
}

TEST(KvStreamTokenizerTest, TheObjectFormWorksOnItsStream) {
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf(" SIP/2.0 200 1.5 \"q\"\r\nrest");
  KvStreamTokenizer tokenizer(*stream);
  EXPECT_EQ(tokenizer.lookAhead(" "), 7u);
  EXPECT_EQ(kvText(tokenizer.getToken(" ")), "SIP/2.0");
  EXPECT_EQ(tokenizer.getUnsigned(), 200u);
  EXPECT_DOUBLE_EQ(tokenizer.getDouble(), 1.5);
  EXPECT_EQ(tokenizer.discardWhite(), '"');
  EXPECT_EQ(kvText(tokenizer.getQuote()), "\"q\"");
  tokenizer.discardLine();
  char buffer[8];
  EXPECT_FALSE(tokenizer.peekToken("", buffer, 7));  // no delimiter: runs to the end
  EXPECT_TRUE(tokenizer.getToken("", buffer, 7));
  EXPECT_STREQ(buffer, "rest");
}
