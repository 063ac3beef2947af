// ISDN element blocks: appending, splitting with code-set shifts, sending on
// a line and reading those of a received event; and the split checked
// against an outside Q.931 decoder.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include <quorvel-testing/ChildProcess.h>
#include <quorvel-testing/TempDir.h>

#include "DialogicIEBlock.h"
#include "DialogicTestSupport.h"

namespace Quorvel {
namespace {

using Testing::DialogicTest;
using Bytes = std::vector<uint8_t>;

// Zeroes the block, then copies the bytes in. The copy has no bounds check, so the caller must
// pass no more than block.data holds.
IE_BLK blockOf(const Bytes& bytes) {
  IE_BLK block{};
  block.length = static_cast<short>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.data);
  return block;
}

// Takes length as the count of octets in use, so it only suits blocks whose length is neither
// negative nor beyond the data array.
Bytes bytesOf(const IE_BLK& block) { return Bytes(block.data, block.data + block.length); }

// Empty octets select the constructor without data, which gives a length of 0. That is how
// single-octet elements such as 0xA1 are built here.
PSTNISDNInformationElement::Ptr element(uint8_t id, const Bytes& octets, uint32_t codeSet = 0) {
  if (octets.empty()) return PSTNISDNInformationElement::Ptr(new PSTNISDNInformationElement(id, codeSet));
  return PSTNISDNInformationElement::Ptr(new PSTNISDNInformationElement(id, octets.size(), octets.data(), codeSet));
}

// What the tests compare of an element. The octets themselves are left out, so equal entries can
// still differ in content.
struct Parsed {
  uint32_t codeSet;
  uint8_t id;
  std::size_t length;
  bool operator==(const Parsed&) const = default;
};

// Starts from a list that already holds an element, so a parser that appended without clearing
// would show an extra entry. The parser must return true for every block given here, truncated
// ones included.
std::vector<Parsed> parse(const IE_BLK& block) {
  PSTNISDNInformationElementList elements{element(0x01, {0x01})};  // cleared first
  EXPECT_TRUE(parseIE_BLKintoIEs(block, elements));
  std::vector<Parsed> parsed;
  for (const auto& e : elements) parsed.push_back({e->getCodeSet(), e->getID(), e->getLength()});
  return parsed;
}

class DialogicIEBlocks : public DialogicTest {
protected:
  // Outside HMP the first trunk serves as a CAS line in RetrieveWithoutElements, so the ISDN line
  // is taken from the second.
  void openIsdnLine() { m_line = openLine(isHmp() ? ":N_dtiB1T1:P_ISDN" : ":N_dtiB2T1:P_ISDN"); }
  LINEDEV m_line = 0;
};

TEST_F(DialogicIEBlocks, Append) {
  IE_BLK block{};
  EXPECT_TRUE(appendIEtoIE_BLK(*element(0x04, {0x80, 0x90, 0xA3}), block));
  EXPECT_EQ(bytesOf(block), (Bytes{0x04, 0x03, 0x80, 0x90, 0xA3}));
  EXPECT_TRUE(appendIEtoIE_BLK(*element(0xA1, {}), block));
  // 0xA1 takes one octet with no length octet after it, so the block grows from 5 to 6.
  EXPECT_EQ(block.length, 6);
  EXPECT_EQ(block.data[5], 0xA1);
  EXPECT_TRUE(m_log->failedAssertions().empty());
}

TEST_F(DialogicIEBlocks, AppendStopsAtTheCapacity) {
  IE_BLK block{};
  // Leaves two octets free. The identifier goes to 258 and the length to 259, and 0x31 finds no
  // room. The call fails, but the two octets already written stay and length ends at 260.
  block.length = 258;
  EXPECT_FALSE(appendIEtoIE_BLK(*element(0x70, {0x31}), block));
  EXPECT_EQ(block.length, 260);
  EXPECT_EQ(block.data[258], 0x70);
  EXPECT_EQ(block.data[259], 0x01);
  EXPECT_FALSE(appendIEtoIE_BLK(*element(0xA1, {}), block));
  EXPECT_EQ(block.length, 260);
  // One entry for each of the two refused calls; both stop at the same check.
  EXPECT_EQ(m_log->failedAssertions(),
            (std::vector<std::string>(2, "Assertion failed (io_IE_BLK.length < MAXLEN_IEDATA) file=DialogicHelperMethods")));
}

TEST_F(DialogicIEBlocks, ParseFollowsTheShifts) {
  // In a shift octet the low three bits name the code set, and bit 0x08 makes it non-locking. So
  // 0x9E puts one element in set 6, and 0x95 puts all that follow in set 5. In the fourth case
  // 0x96 locks set 6, 0x9F lends set 7 to one element, and the next is back in 6.
  const struct {
    Bytes bytes;
    std::vector<Parsed> parsed;
  } cases[] = {
      {{0x9E, 0x04, 0x01, 0x80, 0x04, 0x01, 0x90}, {{6, 0x04, 1}, {0, 0x04, 1}}},
      {{0x95, 0x04, 0x01, 0x80, 0x04, 0x01, 0x90}, {{5, 0x04, 1}, {5, 0x04, 1}}},
      {{0x9D, 0xA1, 0x04, 0x01, 0x00}, {{5, 0xA1, 0}, {0, 0x04, 1}}},
      {{0x96, 0x9F, 0x01, 0x01, 0x55, 0x01, 0x01, 0x66}, {{7, 0x01, 1}, {6, 0x01, 1}}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(blockOf(c.bytes)), c.parsed);

  // The length octet 0xC8 is 200, which with the two header octets makes 202. Read as a signed
  // byte it would be -56, so this guards lengths above 127.
  Bytes big{0x7E, 0xC8};
  big.resize(202, 0x11);
  const std::vector<Parsed> parsed = parse(blockOf(big));
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].length, 200u);
  EXPECT_TRUE(m_log->messages(WARN).empty());
}

TEST_F(DialogicIEBlocks, ParseStaysInsideTheBlock) {
  // An element that runs past the end is dropped, and the parse stops.
  EXPECT_EQ(parse(blockOf({0x04, 0x01, 0x80, 0x70, 0x05, 0x31})), (std::vector<Parsed>{{0, 0x04, 1}}));
  // 0xA1 is complete by itself, while 0x70 lacks its length octet and is dropped.
  EXPECT_EQ(parse(blockOf({0xA1, 0x70})), (std::vector<Parsed>{{0, 0xA1, 0}}));
  // One warning for each of the two truncated blocks above.
  EXPECT_EQ(m_log->messages(WARN).size(), 2u);
  IE_BLK negative = blockOf({0x04, 0x01, 0x80});
  // A negative length must count as an empty block, even though data holds a whole element.
  negative.length = -5;
  EXPECT_TRUE(parse(negative).empty());
  IE_BLK over{};
  over.length = 300;  // read as the 260 bytes the block holds: 130 empty elements
  EXPECT_TRUE(parse(over).empty());
  EXPECT_TRUE(m_log->failedAssertions().empty());
}

// Traced: 04 00 is skipped and 70 is read in set 0. 9D lends set 5 to the empty 28, so the second
// 28 is back in set 0. 96 then locks set 6, where 01 00 is skipped and 01 01 07 is read.
TEST_F(DialogicIEBlocks, ParseSkipsAnEmptyElement) {
  // A zero-length element counts as absent; what follows it is still read,
  // and a non-locking shift before it is spent on it.
  EXPECT_EQ(parse(blockOf({0x04, 0x00, 0x70, 0x02, 0x80, 0x31, 0x9D, 0x28, 0x00, 0x28, 0x01, 0x41, 0x96, 0x01, 0x00,
                           0x01, 0x01, 0x07})),
            (std::vector<Parsed>{{0, 0x70, 2}, {0, 0x28, 1}, {6, 0x01, 1}}));
  EXPECT_TRUE(m_log->failedAssertions().empty());
  EXPECT_TRUE(m_log->messages(WARN).empty());
  // The message names set 5, the one the shift gave the skipped element, not the set in force
  // after it.
  EXPECT_TRUE(m_log->contains(DEBUG, "Empty IE 0x28 in codeset 5 skipped"));
}

TEST_F(DialogicIEBlocks, SetSendsAShiftBeforeAnotherCodeSet) {
  openIsdnLine();
  PSTNISDNInformationElementList elements{element(0x70, {0x80, 0x31}), element(0x28, {0x41, 0x42}, 5)};
  EXPECT_TRUE(setISDNInformationElements(m_line, elements));
  // 0x95 is the locking shift to code set 5, placed between the two elements. The first needs
  // none, as the list starts in set 0.
  EXPECT_EQ(qsim::dlg::pendingIes(m_line), (Bytes{0x70, 0x02, 0x80, 0x31, 0x95, 0x28, 0x02, 0x41, 0x42}));
  std::vector<std::string> lengths;
  for (const qsim::JournalEntry& entry : journal("gc_SetInfoElem")) lengths.push_back(entry.field("length"));
  // Each element and each shift goes out in its own call: 2 + 2 octets, 1 for the shift, then 2 +
  // 2.
  EXPECT_EQ(lengths, (std::vector<std::string>{"4", "1", "4"}));

  PSTNISDNInformationElementList empty;
  EXPECT_TRUE(setISDNInformationElements(m_line, empty));
}

TEST_F(DialogicIEBlocks, SingleOctetElementsCannotBeSent) {
  openIsdnLine();
  // The refused element comes first, so the empty pending list below also shows that 0x70 is not
  // sent after it.
  PSTNISDNInformationElementList elements{element(0xA1, {}), element(0x70, {0x80})};
  EXPECT_FALSE(setISDNInformationElements(m_line, elements));
  EXPECT_TRUE(qsim::dlg::pendingIes(m_line).empty());
  EXPECT_EQ(m_log->failedAssertions(),
            (std::vector<std::string>{
                "Assertion failed (Not implemented : Encoding of single octet information element) file=DialogicHelperMethods"}));
}

TEST_F(DialogicIEBlocks, AFailedSendStopsTheList) {
  openIsdnLine();
  PSTNISDNInformationElementList elements{element(0x70, {0x80})};
  // 4242 is not the line opened above, so the call fails. An element in set 0 needs no shift,
  // hence the error is about the element itself.
  EXPECT_FALSE(setISDNInformationElements(4242, elements));
  EXPECT_EQ(m_log->messages(ERROR).size(), 1u);
  // rfind with position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(m_log->messages(ERROR)[0].rfind("Error invoking gc_SetInfoElem to set IE ", 0), 0u);
  // In code set 5 the shift goes first, so the failure is reported for the code set and the
  // element is not reached.
  elements = {element(0x28, {0x41}, 5)};
  EXPECT_FALSE(setISDNInformationElements(4242, elements));
  EXPECT_TRUE(m_log->contains(ERROR, "Error invoking gc_SetInfoElem to set codeset to 5"));
}

TEST_F(DialogicIEBlocks, RetrieveReadsTheEventsElements) {
  openIsdnLine();
  ASSERT_TRUE(qsim::dlg::injectGcEvent(m_line, GCEV_OFFERED, 0x2A, {0x04, 0x01, 0x80, 0x96, 0x01, 0x01, 0x33}));
  const METAEVENT event = nextEvent();
  PSTNISDNInformationElementList elements{element(0x01, {0x01})};
  EXPECT_TRUE(retrieveISDNInformationElements(event, elements));
  // The element put in the list beforehand must be gone, leaving only the two from the event.
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[1]->getCodeSet(), 6u);
  EXPECT_EQ(elements[1]->getOctet(0), 0x33);
  // 7 is the number of octets injected, the shift included.
  EXPECT_TRUE(m_log->contains(DEBUG, "gc_GetSigInfo on line device " + std::to_string(m_line) +
                                         " returned IE_BLK of length 7"));
}

TEST_F(DialogicIEBlocks, RetrieveWithoutElements) {
  openIsdnLine();
  // Call reference 0: nothing is asked.
  METAEVENT none{};
  // The line is a real one, so only the zero call reference can explain why no query is made.
  none.linedev = m_line;
  PSTNISDNInformationElementList elements{element(0x01, {0x01})};
  // Counted before the call and compared after it, so that earlier journal entries do not matter.
  const std::size_t asked = journal("gc_GetSigInfo").size();
  EXPECT_TRUE(retrieveISDNInformationElements(none, elements));
  EXPECT_TRUE(elements.empty());
  EXPECT_FALSE(m_log->contains(DEBUG, "gc_GetSigInfo(" + std::to_string(m_line) + ", (char *)&ieBlk, U_IES, pMetaEvent)"));
  EXPECT_EQ(journal("gc_GetSigInfo").size(), asked);

  // A message without elements: the line's library says so, silently.
  ASSERT_TRUE(qsim::dlg::injectGcEvent(m_line, GCEV_OFFERED, 0x2A));
  const METAEVENT event = nextEvent();
  EXPECT_TRUE(retrieveISDNInformationElements(event, elements));
  EXPECT_TRUE(elements.empty());
  EXPECT_TRUE(m_log->messages(WARN).empty());

  // A CAS line of the DNI build answers EGC_UNSUPPORTED: silent too.
  if (!isHmp()) {
    const LINEDEV cas = openLine(":N_dtiB1T1");
    ASSERT_TRUE(qsim::dlg::injectGcEvent(cas, GCEV_OFFERED, 0x2B));
    const METAEVENT casEvent = nextEvent();
    EXPECT_TRUE(retrieveISDNInformationElements(casEvent, elements));
    EXPECT_TRUE(elements.empty());
    // Makes sure the query did fail with this error, so that the missing warning is down to its
    // being tolerated.
    EXPECT_EQ(Dialogic::GcErrorInfo().getValue(), EGC_UNSUPPORTED);
    EXPECT_TRUE(m_log->messages(WARN).empty());
  }

  // Any other failure is reported.
  METAEVENT bad = event;
  // A copy of an event with a real call reference, so the query is made and fails on the line
  // device. The result is still true: a failed query shows in the log, not in the return value.
  bad.linedev = 4242;
  EXPECT_TRUE(retrieveISDNInformationElements(bad, elements));
  const std::vector<std::string> warnings = m_log->messages(WARN);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Failure to call gc_GetSigInfo() on line device 4242 GlobalCall Error Info\n", 0), 0u);
  EXPECT_NE(warnings[0].find("\n Current GC state: "), std::string::npos);
}

// The Q.931 dissector of an outside decoder lists the same elements.
TEST_F(DialogicIEBlocks, SameElementsAsAQ931Decoder) {
  const char* tshark = "/usr/bin/tshark";
  const char* text2pcap = "/usr/bin/text2pcap";
  ASSERT_EQ(access(tshark, X_OK), 0) << "tshark is missing: run scripts/install-deps.sh";
  ASSERT_EQ(access(text2pcap, X_OK), 0) << "text2pcap is missing: run scripts/install-deps.sh";

  // Bearer capability, channel id, sending complete, a non-locking shift to
  // code set 6 with one element, called number, a locking shift to 5 and two
  // elements, the second empty: the decoder lists it, the split skips it.
  const Bytes ies{0x04, 0x03, 0x80, 0x90, 0xA3, 0x18, 0x03, 0xA9, 0x83, 0x81, 0xA1, 0x9E, 0x01, 0x02, 0x00,
                  0x01, 0x70, 0x03, 0x80, 0x31, 0x32, 0x95, 0x28, 0x02, 0x41, 0x42, 0x2A, 0x00};
  Bytes message{0x08, 0x01, 0x01, 0x05};  // Q.931, call reference 1, SETUP
  message.insert(message.end(), ies.begin(), ies.end());

  Testing::TempDir dir;
  {
    // The inner scope closes the file, so its content is on disk before text2pcap reads it.
    std::ofstream hex(dir.file("setup.txt"));
    hex << "0000";
    // Room for a space, two hex digits and the terminating zero.
    char octet[4];
    for (uint8_t b : message) {
      std::snprintf(octet, sizeof octet, " %02x", b);
      hex << octet;
    }
    hex << "\n";
  }
  const Testing::ChildResult written =
      Testing::runProgram(text2pcap, {"-q", "-l", "147", dir.file("setup.txt"), dir.file("setup.pcap")});
  ASSERT_TRUE(written.exited && written.exitCode == 0) << written.output;
  // Link type 147 is the first user-defined one, and the uat option maps it to the q931 dissector.
  // HOME points to the temporary directory, so no personal tshark settings affect the result.
  const Testing::ChildResult decoded = Testing::runProgram(
      tshark, {"-o", "uat:user_dlts:\"User 0 (DLT=147)\",\"q931\",\"0\",\"\",\"0\",\"\"", "-r", dir.file("setup.pcap"),
               "-T", "pdml"},
      {{"HOME", dir.path()}});
  ASSERT_TRUE(decoded.exited && decoded.exitCode == 0) << decoded.output;

  // The decoder's elements in order, with the code set its shifts give.
  std::vector<Parsed> theirs;
  // codeSet holds the locked set. once holds the set of a non-locking shift, wins while it is
  // present, and is reset by the next element.
  uint32_t codeSet = 0;
  std::optional<uint32_t> once;
  // Group 1 is the field name, group 2 the shown text and group 3 the raw value in hex.
  const std::regex field(R"re(<field name="q931\.([a-z_]+)"[^>]* show="([^"]*)" value="([0-9a-f]*)")re");
  std::istringstream lines(decoded.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, field)) continue;
    const std::string name = m[1];
    const uint32_t current = once.value_or(codeSet);
    if (name == "locking_codeset") {
      const unsigned shift = std::stoul(m[3].str(), nullptr, 16);
      // A value of 0x9E sets once to 6 and leaves codeSet alone; 0x95 sets codeSet to 5.
      if ((shift & 0x08) != 0)
        once = shift & 7;
      else
        codeSet = shift & 7;
    } else if (name == "sending_complete") {
      theirs.push_back({current, 0xA1, 0});
      once.reset();
    } else if (name == "information_element") {
      theirs.push_back({current, static_cast<uint8_t>(std::stoul(m[3].str(), nullptr, 16)), 0});
      once.reset();
    } else if (name == "information_element_len" && !theirs.empty()) {
      // The length follows its identifier in the output, so it belongs to the last element pushed,
      // which had 0 until now.
      theirs.back().length = std::stoul(m[2].str());
    }
  }
  // Drops what the split skips, here 0x2A in set 5. Identifiers with the high bit set have no
  // length octet, so 0xA1 stays.
  std::erase_if(theirs, [](const Parsed& p) { return (p.id & 0x80) == 0 && p.length == 0; });
  const std::vector<Parsed> ours = parse(blockOf(ies));
  // Six are 04, 18, A1, 01, 70 and 28. The fixed count keeps two equally empty lists from passing.
  EXPECT_EQ(ours.size(), 6u);
  EXPECT_EQ(ours, theirs) << decoded.output;
}

}  // namespace
}  // namespace Quorvel
