/*
 * Checks how KvSipHeader::sConstructFrom turns one header line into a chain of header objects, how
 * serialize writes that chain back, and where the stream stands afterwards. All tests but the last
 * go through parseFirstLine, which registers KvTestListHeader, parses the line and gathers the
 * chain, the written text, the error and the unread rest in a HeaderOutcome for comparison.
 * Registration has to come before the parse, because the registered names decide which class a
 * line gives. The last test works on header objects directly, for cloning and for the comparison
 * of names.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KvSipParseError.h"
#include "KvSipUnknownHeader.h"
#include "KvStreamTokenizer.h"
#include "KvTestSupport.h"

namespace {

// A header whose value is one token, so a line splits at its commas;
// registered late, as a header class of another library would be.
class KvTestListHeader : public KvSipHeader {
public:
  // The header starts with the long name, whichever of its two names created it. The ID is
  // borrowed from the existing set and shows up as the 18 in the expected entries.
  KvTestListHeader() : KvSipHeader(sToken) { setHeaderID(CONTACT_HEADER); }
  KvObject* clone() const override { return new KvTestListHeader(*this); }
  const KvString& getExpandedToken() const override { return sToken; }
  const KvString& getCompactToken() const override { return sCompactToken; }
  static KvSipHeader* sCreate() { return new KvTestListHeader; }

  static const KvString sToken;
  static const KvString sCompactToken;

protected:
  bool isList() const override { return true; }
  // Reading stops at a delimiter, so each header of the chain takes one value: for "a, b ,c" three
  // objects hold a, b and c, without the blanks around them.
  void doParse(KvInputStream& stream) override { m_Value = KvStreamTokenizer::sGetToken(stream, sDelimeters); }
  void doSerialize(KvOutputStream& stream) const override { stream << m_Value.c_str(); }

private:
  KvString m_Value;
};

const KvString KvTestListHeader::sToken("X-Test-List");
const KvString KvTestListHeader::sCompactToken("y");

// Registers on the first call and does nothing on later ones, because a function-local static is
// initialised once. Waiting for a running test also means that the two token constants are already
// constructed when their text is passed on.
void registerTestHeader() {
  static const bool registered = [] {
    KvSipHeader::sAddConstructor(KvTestListHeader::sToken.c_str(), &KvTestListHeader::sCreate);
    // The compact name needs an entry of its own; without it "y: a" would not reach this class.
    KvSipHeader::sAddConstructor(KvTestListHeader::sCompactToken.c_str(), &KvTestListHeader::sCreate);
    return true;
  }();
  (void)registered;
}

// Building a std::string from a null pointer is undefined, so null gets a visible text that a
// failed comparison can print.
std::string nullable(const char* text) { return text != nullptr ? text : "<null>"; }

// Each header of the first line's chain as "id name [value]", then what the
// chain writes, then what is left of the stream.
struct HeaderOutcome {
  // Stays empty when the parse throws, as does the written text; the rest is filled in either way.
  std::vector<std::string> headers;
  std::string written;
  std::string error;
  std::string rest;
};

HeaderOutcome parseFirstLine(const std::string& text) {
  registerTestHeader();
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf(text);
  HeaderOutcome outcome;
  // Everything that may throw runs inside this call, so a refused line becomes a text in the
  // outcome instead of ending the test.
  outcome.error = kvThrown([&] {
    KvHandle<KvSipHeader> first = KvSipHeader::sConstructFrom(*stream);
    // The handle to the first header keeps the chain alive while the loop walks it with a plain
    // pointer.
    for (const KvSipHeader* header = first.get(); header != nullptr; header = header->getNext()) {
      std::string entry = std::to_string(header->getHeaderID()) + " " + nullable(header->getToken());
      // Only unknown headers show their value here. For a class such as the list header, the value
      // is checked through the written text.
      if (const auto* unknown = dynamic_cast<const KvSipUnknownHeader*>(header)) {
        entry += " [" + nullable(unknown->getValue()) + "]";
      }
      outcome.headers.push_back(entry);
    }
    outcome.written = kvWritten([&](KvOutputStream& out) { first->serialize(out); });
  });
  // Read after the parse whether it threw or not, so the tests can see that a refused line was
  // consumed too.
  outcome.rest = kvRest(*stream);
  return outcome;
}

}  // namespace

TEST(KvSipHeaderTest, HeaderLinesGiveTheirChainsAndWrittenForms) {
  const std::string name47(47, 'n');
  struct Case {
    std::string text;
    std::vector<std::string> headers;
    std::string written;
    std::string rest;
  };
  // In the "y" row the first header keeps the name as received, while the two values split off
  // after it carry the long name. Folding drops the line end and turns a tab into a space: "one",
  // CR LF, tab, blank, "two" gives "one", two blanks, "two". A last line without a line feed is
  // still accepted, and it is written with CR LF.
  const std::vector<Case> cases = {
      {"X-TEST-LIST: a\r\n", {"18 X-TEST-LIST"}, "X-TEST-LIST: a\r\n", ""},
      {"y: a, b ,c\r\nNext: 1\r\n",
       {"18 y", "18 X-Test-List", "18 X-Test-List"},
       "y: a\r\nX-Test-List: b\r\nX-Test-List: c\r\n",
       "Next: 1\r\n"},
      {"X-Other: a, b;c=d\r\n", {"55 X-Other [a, b;c=d]"}, "X-Other: a, b;c=d\r\n", ""},
      {"Call-Info: <http://h/p.png>;purpose=icon\r\n",
       {"55 Call-Info [<http://h/p.png>;purpose=icon]"},
       "Call-Info: <http://h/p.png>;purpose=icon\r\n",
       ""},
      {"  X-Other \t: v\r\n", {"55 X-Other [v]"}, "X-Other: v\r\n", ""},
      {"X-Other: v", {"55 X-Other [v]"}, "X-Other: v\r\n", ""},
      {"X-Other: one\r\n two\r\n", {"55 X-Other [one two]"}, "X-Other: one two\r\n", ""},
      {"X-Other: one\r\n\t two\r\nA: 1\r\n", {"55 X-Other [one  two]"}, "X-Other: one  two\r\n", "A: 1\r\n"},
      {name47 + ": v\r\n", {"55 " + name47 + " [v]"}, name47 + ": v\r\n", ""},
      {std::string(90, 'n') + ": v\r\n", {"55 " + std::string(90, 'n') + " [v]"}, std::string(90, 'n') + ": v\r\n", ""},
      // The class is the one of the name that the header keeps.
      {"X-Test\r-List: a\r\n", {"18 X-Test-List"}, "X-Test-List: a\r\n", ""},
  };
  for (const Case& c : cases) {
    const HeaderOutcome outcome = parseFirstLine(c.text);
    EXPECT_EQ(outcome.error, "<nothing thrown>") << c.text;
    EXPECT_EQ(outcome.headers, c.headers) << c.text;
    EXPECT_EQ(outcome.written, c.written) << c.text;
    EXPECT_EQ(outcome.rest, c.rest) << c.text;
  }
}

TEST(KvSipHeaderTest, OnlyListHeadersAreSplitAtCommas) {
  struct Case {
    std::string text;
    std::size_t values;
    std::string written;
  };
  // A comma splits the line only for headers that are lists: "Supported: a, b" gives two headers
  // and two written lines, while "Subject: a, b" stays one value with its comma.
  const std::vector<Case> cases = {
      {"User-Agent: Phone/1.0 (Linux, ARM)\r\n", 1, "User-Agent: Phone/1.0 (Linux, ARM)\r\n"},
      {"Server: Phone/1.0 (Linux, ARM)\r\n", 1, "Server: Phone/1.0 (Linux, ARM)\r\n"},
      {"Subject: a, b\r\n", 1, "Subject: a, b\r\n"},
      {"X-Foo: a, b\r\n", 1, "X-Foo: a, b\r\n"},
      {"Organization: A, B and C\r\n", 1, "Organization: A, B and C\r\n"},
      {"Supported: a, b\r\n", 2, "Supported: a\r\nSupported: b\r\n"},
      {"Via: SIP/2.0/UDP h1;branch=z9hG4bK1, SIP/2.0/TCP h2;branch=z9hG4bK2\r\n", 2,
       "Via: SIP/2.0/UDP h1;branch=z9hG4bK1\r\nVia: SIP/2.0/TCP h2;branch=z9hG4bK2\r\n"},
      {"Allow: INVITE, BYE\r\n", 2, "Allow: INVITE\r\nAllow: BYE\r\n"},
      {"Route: <sip:p1;lr>, <sip:p2;lr>\r\n", 2, "Route: <sip:p1;lr>\r\nRoute: <sip:p2;lr>\r\n"},
  };
  for (const Case& c : cases) {
    const HeaderOutcome outcome = parseFirstLine(c.text);
    EXPECT_EQ(outcome.error, "<nothing thrown>") << c.text;
    EXPECT_EQ(outcome.headers.size(), c.values) << c.text;
    EXPECT_EQ(outcome.written, c.written) << c.text;
  }
}

TEST(KvSipHeaderTest, UnreadableLinesAreRefusedAndDropped) {
  // The row with the zero byte passes its length, 23, because a plain literal would end at that
  // byte and lose the rest.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NoColon\r\nNext 1\r\n", "Header token expected"},
      // The colon must be on the name's own line.
      {"Bogus\r\nX-A: v\r\n", "Header token expected"},
      {"X-Test-List\r\nX-A: v\r\n", "Header token expected"},
      {std::string("X-Other: a\0b\r\nNext: 1\r\n", 23), "Zero byte in header line"},
  };
  for (const auto& [text, error] : cases) {
    const HeaderOutcome outcome = parseFirstLine(text);
    EXPECT_EQ(outcome.error, error) << text;
    // The error has to come before any header is handed out, so no partial chain is seen.
    EXPECT_TRUE(outcome.headers.empty()) << text;
    // A refused line is consumed up to and including its LF, so "Bogus" leaves "X-A: v" as the
    // next line to parse.
    EXPECT_EQ(outcome.rest, text.substr(text.find('\n') + 1)) << text;
  }
}

// The fold joins two values of 5000 characters with one blank, so the header holds 10001
// characters and none may be cut.
TEST(KvSipHeaderTest, ALineLongerThanAnyBufferIsReadWhole) {
  const std::string value(5000, 'v');
  const HeaderOutcome outcome = parseFirstLine("X-Long: " + value + "\r\n " + value + "\r\n");
  ASSERT_EQ(outcome.headers.size(), 1U);
  EXPECT_EQ(outcome.written, "X-Long: " + value + " " + value + "\r\n");
}

TEST(KvSipHeaderTest, ACopyLeavesTheChainAndSharesNothingChangeable) {
  registerTestHeader();
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf("X-Test-List: a, b\r\n");
  KvHandle<KvSipHeader> first = KvSipHeader::sConstructFrom(*stream);
  // The original must really have a successor, or the check that the copy has none would prove
  // nothing.
  ASSERT_FALSE(first->getNext().isNil());
  KvHandle<KvSipHeader> copy(static_cast<KvSipHeader*>(first->clone()));
  EXPECT_TRUE(copy->getNext().isNil());
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { copy->serialize(out); }), "X-Test-List: a\r\n");

  KvHandle<KvSipUnknownHeader> unknown(new KvSipUnknownHeader("Accept", "application/sdp"));
  KvHandle<KvSipUnknownHeader> unknownCopy(static_cast<KvSipUnknownHeader*>(unknown->clone()));
  // This compares the two addresses, not the characters: the copy must have its own buffer for the
  // name.
  EXPECT_NE(unknownCopy->getExpandedToken().c_str(), unknown->getExpandedToken().c_str());
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { unknownCopy->serialize(out); }), "Accept: application/sdp\r\n");
  EXPECT_EQ(KvSipHeader::compare("call-id", "CALL-ID"), 0);
  // Letter case is ignored for the order as well; by character code "a" (97) would come after "B"
  // (66).
  EXPECT_LT(KvSipHeader::compare("a", "B"), 0);
}
