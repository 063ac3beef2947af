/*
 * Covers the headers that identify and order SIP messages, and the generators behind them: tags,
 * first sequence numbers and Call-IDs. Table rows feed a header line through the parser and
 * compare both the fields read and the line written back, while the scanner that finds the end of
 * a Call-ID is tried directly at many offsets. The generators are judged by form, spread and
 * uniqueness, also from several threads at once. The host name look-up is state of the whole
 * process, so the test for it must allow for earlier tests having triggered it.
 */
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <net/HostInfo.h>

#include "KvSipCSeq.h"
#include "KvSipCSeqHeader.h"
#include "KvSipCallIdHeader.h"
#include "KvSipCallid.h"
#include "KvSipHeaderTestSupport.h"
#include "KvSipMaxForwardsHeader.h"
#include "KvSipRAckHeader.h"
#include "KvSipRSeqHeader.h"
#include "KvSipTag.h"
#include "KvSipToken.h"

namespace {

// Turns a parsed header into one comparable text by trying the concrete classes in turn. The
// number that leads the expected fields in the table, such as the 4 in "4 7 BYE", is not added
// here but by kvSipParseLine.
std::string describeSequencing(const KvSipHeader& header) {
  if (const auto* callId = dynamic_cast<const KvSipCallIdHeader*>(&header)) return kvSipOrNull(callId->getCallId());
  if (const auto* cseq = dynamic_cast<const KvSipCSeqHeader*>(&header)) {
    return std::to_string(cseq->getSeqNumber()) + " " + kvSipOrNull(cseq->getMethod());
  }
  if (const auto* rack = dynamic_cast<const KvSipRAckHeader*>(&header)) {
    return std::to_string(rack->getResponseNumber()) + " " + std::to_string(rack->getSeqNumber()) + " " +
           kvSipOrNull(rack->getMethod());
  }
  if (const auto* rseq = dynamic_cast<const KvSipRSeqHeader*>(&header))
    return std::to_string(rseq->getResponseNumber());
  if (const auto* hops = dynamic_cast<const KvSipMaxForwardsHeader*>(&header)) {
    return std::to_string(hops->getMaxForwards());
  }
  // A class not listed above gives a text that matches no table row, so the test fails instead of
  // passing unnoticed.
  return "?";
}

// The groups and their four hyphens make 8+4+4+4+12+4 = 36 characters, which is why the tests
// below split a Call-ID at index 36.
const std::regex kUuidText("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// This host's name as a test sets it, counting the look-ups.
class CountingHostQuery : public Net::HostQuery {
public:
  bool hostname(std::string& name) const override {
    ++m_Calls;
    name = "counted.example";
    return true;
  }
  // Mutable because hostname() is const in the interface and still has to count.
  mutable int m_Calls = 0;
};

}  // namespace

TEST(KvSipSequencingHeaderTest, ValuesGiveTheirFieldsAndWrittenForms) {
  struct Case {
    std::string line;
    std::string fields;
    std::string written;
  };
  // A comma inside the Call-ID run is kept ("a,b@h"), but one after the run is refused. Sequence
  // numbers are bounded by 32 bits: 4294967295 passes and 4294967296 does not. A method needs no
  // space before it and ends at a slash, so "5BYE" and "5 BYE/x" both give 5 and BYE. Literals are
  // split after \x01 because the following "def" would otherwise be read as more hex digits of the
  // escape.
  const std::vector<Case> cases = {
      {"Call-ID: f81d4fae@host.example\r\n", "5 f81d4fae@host.example", "Call-ID: f81d4fae@host.example\r\n"},
      {"i: a,b@h trailing\r\n", "5 a,b@h", "i: a,b@h\r\n"},
      // Around the usual value read straight from the line's bytes.
      {"Call-ID:a84b4c76e66710@192.0.2.10\r\n", "5 a84b4c76e66710@192.0.2.10", "Call-ID: a84b4c76e66710@192.0.2.10\r\n"},
      {"Call-ID: \t0123456789abcdef@h \t\r\n", "5 0123456789abcdef@h", "Call-ID: 0123456789abcdef@h\r\n"},
      {"Call-ID: 0123456\r\n", "5 0123456", "Call-ID: 0123456\r\n"},
      {"Call-ID: 01234567\r\n", "5 01234567", "Call-ID: 01234567\r\n"},
      {"Call-ID: abc\x01" "def@h\r\n", "5 abc\x01" "def@h", "Call-ID: abc\x01" "def@h\r\n"},
      {"Call-ID: 0123456789\x7f\xc3\xa9@h,\r\n", "5 0123456789\x7f\xc3\xa9@h,", "Call-ID: 0123456789\x7f\xc3\xa9@h,\r\n"},
      {"Call-ID: abc@h", "5 abc@h", "Call-ID: abc@h\r\n"},
      {"Call-ID: a b, c\r\n", "error: Comma in a header that is not a list", ""},
      {"Call-ID:   \r\n", "error: Invalid Call-ID header", ""},
      {"CSeq: 4711 invite\r\n", "4 4711 invite", "CSeq: 4711 invite\r\n"},
      {"CSeq:  7   BYE \r\n", "4 7 BYE", "CSeq: 7 BYE\r\n"},
      {"CSeq: 12\r\n", "error: Invalid CSeq header", ""},
      {"CSeq: INVITE\r\n", "error: unsigned number expected", ""},
      {"CSeq: 123456789 ACK\r\n", "4 123456789 ACK", "CSeq: 123456789 ACK\r\n"},
      {"CSeq: 4294967295 ACK\r\n", "4 4294967295 ACK", "CSeq: 4294967295 ACK\r\n"},
      {"CSeq: 4294967296 ACK\r\n", "error: unsigned number expected", ""},
      {"CSeq: 5BYE\r\n", "4 5 BYE", "CSeq: 5 BYE\r\n"},
      {"CSeq: 5 /BYE\r\n", "error: Invalid CSeq header", ""},
      {"CSeq: 5 BYE/x\r\n", "4 5 BYE", "CSeq: 5 BYE\r\n"},
      {"CSeq: 5 B\xc3\xa9Y\r\n", "4 5 B\xc3\xa9Y", "CSeq: 5 B\xc3\xa9Y\r\n"},
      {"RAck: 776656 1 INVITE\r\n", "38 776656 1 INVITE", "RAck: 776656 1 INVITE\r\n"},
      {"RAck: 1 2\r\n", "error: Invalid RAck header", ""},
      {"RAck: 1 INVITE\r\n", "error: unsigned number expected", ""},
      {"RSeq: 988789\r\n", "39 988789", "RSeq: 988789\r\n"},
      {"Max-Forwards: 300\r\n", "29 300", "Max-Forwards: 300\r\n"},
      // Not a list: a comma is refused rather than read as a second value.
      {"Max-Forwards: 70, 69\r\n", "error: Comma in a header that is not a list", ""},
      {"Max-Forwards: many\r\n", "error: unsigned number expected", ""},
  };
  for (const Case& c : cases) {
    // A refused line comes back as "error: ..." in the fields with an empty written form, so both
    // comparisons hold for failures too.
    const KvSipParsedLine parsed = kvSipParseLine(c.line, describeSequencing);
    EXPECT_EQ(parsed.fields, c.fields) << c.line;
    EXPECT_EQ(parsed.written, c.written) << c.line;
  }
}

// The run a Call-ID is read as, eight bytes at a time: each byte that ends
// it, at each place of a text of three words, after visible bytes of every
// kind (those above 127 and DEL too).
TEST(KvSipSequencingHeaderTest, VisibleRunsEndAtTheFirstByteNotAboveTheSpace) {
  // These 22 bytes reach into a third word of eight. The literal is split after \xff so that the
  // "a" is not taken as part of the escape.
  const std::string visible = "!\x7f\x80\xff" "az~09@.-:;<>\"\\{}[]";
  // The length 7 has to be given: the list starts with a NUL byte, at which the string would
  // otherwise end.
  for (const char stop : std::string("\0\x01\t\n\r\x1f ", 7)) {
    // The last round, with at equal to the size, places no stop byte and checks that the run ends
    // with the text.
    for (unsigned at = 0; at <= visible.size(); ++at) {
      std::string text = visible;
      if (at < text.size()) text[at] = stop;
      const auto* data = reinterpret_cast<const unsigned char*>(text.data());
      // Starting at offsets 0 to 3 shifts the words against the stop byte. A stop at 10 with a
      // start at 3 must give 7. Keeping from at or below at stops the unsigned difference from
      // wrapping.
      for (unsigned from = 0; from <= at && from < 4; ++from) {
        EXPECT_EQ(kvSipBytes::visibleLength(data, from, static_cast<unsigned>(text.size())), at - from)
            << "stop " << static_cast<int>(stop) << " at " << at << " from " << from;
      }
    }
  }
}

TEST(KvSipSequencingHeaderTest, BuiltHeadersAndTheirCopies) {
  EXPECT_EQ(kvSipWritten(KvSipCSeqHeader(3, "REGISTER")), "CSeq: 3 REGISTER\r\n");
  EXPECT_EQ(kvSipWritten(KvSipRAckHeader(5, 3, "INVITE")), "RAck: 5 3 INVITE\r\n");
  EXPECT_EQ(kvSipWritten(KvSipMaxForwardsHeader()), "Max-Forwards: 0\r\n");
  EXPECT_EQ(KvSipCallIdHeader(nullptr).getCallId(), nullptr);

  KvSipCSeqHeader cseq(1, "INVITE");
  KvHandle<KvSipCSeqHeader> copy(static_cast<KvSipCSeqHeader*>(cseq.clone()));
  // Changing the copy to 2 must leave the original at 1, which shows that the number is not shared
  // between clones.
  copy->setSeqNumber(2);
  EXPECT_EQ(cseq.getSeqNumber(), 1U);
  EXPECT_EQ(std::string(copy->getMethod()), "INVITE");
}

TEST(KvSipSequencingHeaderTest, TagsCarryThePrefixAndAtLeast32RandomBits) {
  // A null prefix is treated as empty, so the tag begins with the hyphen that normally follows the
  // prefix.
  EXPECT_EQ(std::string(KvSipTag(nullptr)).rfind('-', 0), 0U);
  const std::regex form("ab-([0-9a-f]{1,8})-[0-9a-f]{1,8}");
  std::set<std::string> tags;
  unsigned long widest = 0;
  for (int i = 0; i < 64; ++i) {
    const std::string tag = KvSipTag("ab").getValue();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(tag, match, form)) << tag;
    // Takes the first hex group of each tag. With 32 random bits a value fits into 24 bits once in
    // 256 draws, so 64 draws that all stay at or below 0xFFFFFF are practically impossible.
    widest = std::max(widest, std::stoul(match[1].str(), nullptr, 16));
    tags.insert(tag);
  }
  EXPECT_EQ(tags.size(), 64U);
  // rand() of 15 or 31 bits, or the clock, would hardly ever pass this.
  EXPECT_GT(widest, 0xFFFFFFUL);
}

TEST(KvSipSequencingHeaderTest, FirstSequenceNumbersStayBelow16777215) {
  unsigned highest = 0;
  for (int i = 0; i < 1000; ++i) {
    const unsigned first = KvSipCSeq();
    ASSERT_LT(first, 16777215U);
    highest = std::max(highest, first);
  }
  // Not limited to the 15 bits of a small rand().
  EXPECT_GT(highest, 32767U);
  KvSipCSeq counter(41);
  counter = counter + 1;
  EXPECT_EQ(static_cast<unsigned>(counter), 42U);
}

TEST(KvSipSequencingHeaderTest, CallIdsAreAUuidAtTheWholeHostText) {
  const std::string longHost(300, 'h');
  // The empty host still leaves the "@", giving exactly 37 characters, and the 300-character one
  // shows that nothing is cut off. The size assertion comes first because substr(36) throws on a
  // shorter text.
  for (const std::string& host : {std::string("host.example"), std::string(), longHost}) {
    const std::string callId = KvSipCallid(host.c_str()).getValue();
    ASSERT_GE(callId.size(), 37U);
    EXPECT_TRUE(std::regex_match(callId.substr(0, 36), kUuidText)) << callId;
    EXPECT_EQ(callId.substr(36), "@" + host);
  }
  EXPECT_NE(std::string(KvSipCallid("h")), std::string(KvSipCallid("h")));

  const KvSipCallid written("h");
  // Reading must replace the old value and stop at the space, so " rest" stays out of the Call-ID.
  KvHandle<KvByteArrayInputStream> stream =
      kvStreamOf(kvWritten([&](KvOutputStream& out) { out << written << " rest"; }));
  KvSipCallid read("other");
  *stream >> read;
  EXPECT_EQ(std::string(read), std::string(written));
}

TEST(KvSipSequencingHeaderTest, ThisHostsNameIsLookedUpOncePerProcess) {
  CountingHostQuery query;
  // The query lives on this test's stack, so it has to be taken out again before the function
  // returns; hence the reset to null right after the two Call-IDs are made.
  Net::setHostQuery(&query);
  const std::string first = KvSipCallid().getValue();
  const std::string second = KvSipCallid(nullptr).getValue();
  Net::setHostQuery(nullptr);
  // An earlier test of this process may have looked the name up already.
  EXPECT_LE(query.m_Calls, 1);
  EXPECT_EQ(first.substr(36), second.substr(36));
  // The substituted name can be expected only when this test caused the look-up. With a count of 0
  // the name had been kept from before.
  if (query.m_Calls == 1) EXPECT_EQ(first.substr(36), "@counted.example");
}

TEST(KvSipSequencingHeaderTest, GeneratorsRunOnManyThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  // Sized before the threads start, so the outer vector does not move, and each thread appends to
  // its own inner vector. That makes a lock unnecessary.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) {
        made[t].push_back(KvSipCallid().getValue());
        made[t].push_back(KvSipTag("t").getValue());
        made[t].push_back(std::to_string(static_cast<unsigned>(KvSipCSeq())) + "@cseq");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> callIds;
  std::set<std::string> tags;
  std::set<std::string> hosts;
  for (const auto& texts : made) {
    for (const std::string& text : texts) {
      // Sorts the texts by shape. A UUID starts with a hex digit and so cannot be mistaken for
      // "t-". The "@cseq" texts are too short to have an index 36 and fall through: random
      // sequence numbers may repeat, so they are not tested for uniqueness.
      if (text.rfind("t-", 0) == 0) {
        tags.insert(text);
      } else if (text.size() > 36 && text[36] == '@') {
        callIds.insert(text);
        hosts.insert(text.substr(36));
      }
    }
  }
  // 4 threads with 50 rounds make 200 texts of each kind; a smaller set would mean that two
  // threads, or two rounds, produced the same value.
  EXPECT_EQ(callIds.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(tags.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(hosts.size(), 1U);
}
