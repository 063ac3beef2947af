// The make-call block against the simulated board software: what the block
// holds is what gc_MakeCall journals having read.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dlgsim/control.h>
#include <dlgsim/farend.h>
#include <dlgsim/gc.h>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel/ParameterTrie>

#include "DialogicGCMakeCallBlk.h"
#include "DialogicLineTest.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;
using MakeCallParameters = std::vector<std::pair<std::string, std::string>>;
using JournalledFields = std::map<std::string, std::string>;

// While set, the board software refuses every extended parameter.
std::atomic<bool> g_refuseParameters{false};

// Puts each name below pstn.out.dialogic, so "destination.address_plan" becomes
// "pstn.out.dialogic.destination.address_plan". The values go in as text even when they look like
// numbers. That matters because initFrom passes over values stored as numbers, as a later test
// shows.
ParameterTrie dialogicParameters(const MakeCallParameters& parameters) {
  ParameterTrie trie;
  for (const auto& [name, value] : parameters) trie.setParameter(("pstn.out.dialogic." + name).c_str(), value);
  return trie;
}

// The tests look at a block from two sides: the fields gc_MakeCall journals for it, through
// placeCall, and the lines the block logs, through m_log.
class MakeCallBlockTest : public Testing::DialogicLineTest {
protected:
  void SetUp() override {
    DialogicLineTest::SetUp();
    // The capture starts at TRACE because several tests look for trace lines, the constructor's
    // and destructor's among them. It is in place before a test body builds its first block.
    m_log = std::make_unique<LogCapture>("quorvel.pstn.dialogic.GCMakeCallBlk", TRACE);
  }

  void TearDown() override {
    // Undoes SetUp in reverse: the capture goes first, while what the base class set up still
    // stands.
    m_log.reset();
    DialogicLineTest::TearDown();
  }

  // Places a call with the block, ends it, and answers the fields the
  // board software journalled having read.
  JournalledFields placeCall(GC_MAKECALL_BLK* block) {
    CRN crn = 0;
    EXPECT_EQ(gc_MakeCall(m_line, &crn, "5551234", block, 0, EV_ASYNC), 0);
    // Taken before endCall, while this call is the latest gc_MakeCall in the journal.
    const std::vector<qsim::JournalEntry> placed = qsim::dlg::journal().latest(1, "gc_MakeCall");
    endCall(crn);
    JournalledFields fields;
    // With nothing journalled the map stays empty. Callers read it with operator[], so a missing
    // field compares as an empty string and fails against any non-empty expectation instead of
    // crashing.
    if (placed.empty()) return fields;
    for (const auto& [key, value] : placed.back().fields) fields[key] = value;
    // Ties the entry to this call: an entry left by an earlier call would carry another crn, and
    // its fields would say nothing about this block.
    EXPECT_EQ(fields["crn"], std::to_string(crn));
    return fields;
  }

  bool logged(LogLevel level, const std::string& message) const { return m_log->contains(level, message); }

  // A pointer, so that SetUp can create the capture after the base class is ready and TearDown can
  // drop it before the base class goes.
  std::unique_ptr<LogCapture> m_log;
};

// A block as construction or reset leaves it.
void expectMakeCallDefaults(JournalledFields& fields) {
  // The map comes in by non-const reference because operator[] may insert. gclib reads "1" even
  // for a default block, while cclib turns "1" once a protocol block is attached.
  EXPECT_EQ(fields["gclib"], "1");
  EXPECT_EQ(fields["cclib"], "0");
  for (const char* side : {"destination", "origination"}) {
    const std::string prefix = side;
    // An address nobody set is not an empty string: the journal reports that it found no
    // terminator. A set address reads back as its text, so the two can't be confused.
    EXPECT_EQ(fields[prefix + ".address"], "<unterminated>") << side;
    EXPECT_EQ(fields[prefix + ".sub_address"], "<unterminated>") << side;
    for (const char* byte : {".address_type", ".address_plan", ".sub_address_type", ".sub_address_plan"})
      EXPECT_EQ(fields[prefix + byte], "255") << side << byte;
  }
  // 255 is the value of GCMKCALLBLK_DEFAULT, as the out-of-bound case for call_info.address_info
  // shows. It marks a byte field as not set.
  for (const char* byte :
       {"chan_info.medium_id", "chan_info.medium_sel", "call_info.category", "call_info.address_info"})
    EXPECT_EQ(fields[byte], "255") << byte;
  // No extended parameters attached. When there are some, this field lists them as
  // set/parameter=value, separated by commas.
  EXPECT_EQ(fields["ext"], "");
}

// A leg may carry other pstn.out parameters and none for this block. That is a success, not an
// error: initFrom answers true and reports through usingDefaults that it applied nothing.
TEST_F(MakeCallBlockTest, ANewBlockHoldsTheDefaultsAndLegsWithoutDialogicParametersLeaveThem) {
  DialogicGCMakeCallBlk block;
  EXPECT_TRUE(logged(TRACE, "entering DialogicGCMakeCallBlk ctor"));
  // The block converts to the GC_MAKECALL_BLK pointer that placeCall and gc_MakeCall take.
  JournalledFields fresh = placeCall(block);
  expectMakeCallDefaults(fresh);

  ParameterTrie leg;
  leg.setParameter("pstn.out.phoneNumber", "5551234");
  leg.setParameter("pstn.out.isdn.setup.iiDigits", "12");
  // Starts as the opposite of the expected answer, so the check below passes only if initFrom
  // writes it.
  bool usingDefaults = false;
  EXPECT_TRUE(block.initFrom(leg, usingDefaults));
  EXPECT_TRUE(usingDefaults);
  EXPECT_FALSE(logged(TRACE, "PSTN subtrie found"));
  JournalledFields after = placeCall(block);
  expectMakeCallDefaults(after);
}

// One parameter on its own and what becomes of it. For a refused one, field and expected are null,
// and the loop moves on before it reads them. An empty lines list leaves just the general check on
// ERROR lines.
struct MakeCallBasicCase {
  const char* parameter;  // below pstn.out.dialogic
  const char* value;
  bool applied;
  const char* field;  // the journalled field, when applied
  const char* expected;
  std::vector<std::pair<LogLevel, std::string>> lines;
};

// Address types and plans and address_info want a constant's name: "GCADDRPLAN_ISDN" gives 2,
// while the text "2" is refused. Addresses and sub-addresses want plain text and refuse a
// constant's name. sub_address_plan takes either a constant's name or a number from 0 to 255.
TEST_F(MakeCallBlockTest, AddressAndCallInformationFieldsTakeConstantNamesOrTextsAsEachFieldAllows) {
  // The longest address that is accepted; the 140-character case lies beyond the limit. The table
  // keeps pointers into this string, so it must be declared before the table and outlive the loop.
  const std::string longest(127, '7');
  // Section and field names match in any case, and the log repeats them as spelled:
  // DESTINATION.Address_Type works. Constant names must match exactly, so gcaddrplan_isdn is
  // refused. A known constant is still checked against its field: GCADDRTYPE_EMAIL (8) fits an
  // address type, GCADDRTYPE_NET_SPECIFIC (9) does not.
  const MakeCallBasicCase cases[] = {
      {"destination.address_plan",
       "GCADDRPLAN_ISDN",
       true,
       "destination.address_plan",
       "2",
       {{DEBUG, "Setting gclib_makecallp.destination.address_plan=2"}}},
      {"DESTINATION.Address_Type",
       "GCADDRTYPE_INTL",
       true,
       "destination.address_type",
       "3",
       {{DEBUG, "Setting gclib_makecallp.DESTINATION.Address_Type=3"}}},
      {"origination.address_type", "GCADDRTYPE_EMAIL", true, "origination.address_type", "8", {}},
      {"origination.sub_address_type", "GCSUBADDR_IA5", true, "origination.sub_address_type", "4", {}},
      {"call_info.address_info",
       "GCADDRINFO_OVERLAP",
       true,
       "call_info.address_info",
       "2",
       {{DEBUG, "Setting gclib_makecallp.call_info.address_info=2"}}},
      {"origination.address",
       "5551000",
       true,
       "origination.address",
       "5551000",
       {{DEBUG, "Setting gclib_makecallp.origination.address=5551000"}}},
      {"destination.sub_address", "4321", true, "destination.sub_address", "4321", {}},
      {"destination.address", longest.c_str(), true, "destination.address", longest.c_str(), {}},
      {"destination.sub_address_plan",
       "0",
       true,
       "destination.sub_address_plan",
       "0",
       {{DEBUG, "Setting gclib_makecallp.destination.sub_address_plan=0"}}},
      {"origination.sub_address_plan",
       "255",
       true,
       "origination.sub_address_plan",
       "255",
       {{DEBUG, "Setting gclib_makecallp.origination.sub_address_plan=255"}}},
      {"origination.sub_address_plan", "GCADDRPLAN_TELEPHONY", true, "origination.sub_address_plan", "3", {}},
      // A number where a constant name is due, and the reverse.
      {"destination.address_plan",
       "2",
       false,
       nullptr,
       nullptr,
       {{ERROR, "Error translating dialogic makecall extended parameter 1"},
        {ERROR, "Invalid dialogic makecall parameters:destination, address_plan,2"}}},
      {"call_info.address_info", "1", false, nullptr, nullptr, {}},
      {"destination.address",
       "GCADDRPLAN_ISDN",
       false,
       nullptr,
       nullptr,
       {{ERROR, "Invalid dialogic makecall parameters:destination, address,GCADDRPLAN_ISDN"}}},
      {"destination.address_plan", "gcaddrplan_isdn", false, nullptr, nullptr, {}},
      // Constants outside what the field allows.
      {"destination.address_type",
       "GCADDRTYPE_NET_SPECIFIC",
       false,
       nullptr,
       nullptr,
       {{ERROR, "Dialogic makecall parameter out-of-bound (9)"}}},
      {"origination.address_plan",
       "GCADDRPLAN_DATA_X121",
       false,
       nullptr,
       nullptr,
       {{ERROR, "Dialogic makecall parameter out-of-bound (5)"}}},
      {"call_info.address_info",
       "GCMKCALLBLK_DEFAULT",
       false,
       nullptr,
       nullptr,
       {{ERROR, "Dialogic makecall parameter out-of-bound (255)"}}},
      {"destination.sub_address_plan",
       "GC_ERROR",
       false,
       nullptr,
       nullptr,
       {{ERROR, "Dialogic makecall parameter out-of-bound (-1)"}}},
      // A plan that is no number of one byte is refused, not cut to one.
      {"destination.sub_address_plan",
       "300",
       false,
       nullptr,
       nullptr,
       {{ERROR, "Dialogic makecall parameter destination.sub_address_plan invalid (300)"}}},
      {"origination.sub_address_plan",
       "12abc",
       false,
       nullptr,
       nullptr,
       {{ERROR, "Dialogic makecall parameter origination.sub_address_plan invalid (12abc)"}}},
      {"destination.sub_address_plan", "-1", false, nullptr, nullptr, {}},
      {"destination.sub_address_plan", "", false, nullptr, nullptr, {}},
      // A number cut short would ring someone else.
      {"destination.address",
       "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
       "123456789012345678901234567890123456789012345678901234567890",
       false,
       nullptr,
       nullptr,
       {{ERROR, "Dialogic makecall parameter destination.address too long (140 characters, at most 127)"}}},
      // JournalledFields the block never writes, and sections it does not know.
      {"call_info.category",
       "GCCAT_SUBSCRIBER",
       false,
       nullptr,
       nullptr,
       {{ERROR, "Error translating dialogic makecall extended parameter 1"}}},
      {"destination.medium_id", "GCADDRPLAN_ISDN", false, nullptr, nullptr, {}},
      {"callee.address",
       "5551000",
       false,
       nullptr,
       nullptr,
       {{ERROR, "Invalid dialogic makecall parameters:callee, address,5551000"}}},
  };
  // One block serves the whole table, so each round has to reset it, or a field set by one case
  // would still be there for the next.
  DialogicGCMakeCallBlk block;
  for (const MakeCallBasicCase& c : cases) {
    SCOPED_TRACE(std::string(c.parameter) + "=" + c.value);
    // Without this, a line logged by an earlier case could satisfy a later one, and an old error
    // would fail an accepted case.
    m_log->clear();
    block.reset();
    bool usingDefaults = false;
    EXPECT_EQ(block.initFrom(dialogicParameters({{c.parameter, c.value}}), usingDefaults), c.applied);
    // Each case holds a single parameter, so a refusal means nothing was applied and the block
    // still stands at its defaults.
    EXPECT_EQ(usingDefaults, !c.applied);
    for (const auto& [level, line] : c.lines) EXPECT_TRUE(logged(level, line)) << line;
    // Refused cases place no call. Those that list no lines must still have logged at least one
    // error.
    if (!c.applied) {
      EXPECT_TRUE(m_log->messages(ERROR).size() >= 1u) << "a refusal says why";
      continue;
    }
    EXPECT_TRUE(m_log->messages(ERROR).empty());
    JournalledFields fields = placeCall(block);
    EXPECT_EQ(fields[c.field], c.expected);
  }
}

// ext is written as the journal shows it: "4100/3=34" is set 4100, parameter 3, value 34. A null
// line means that no particular log line is checked.
struct MakeCallExtendedCase {
  const char* parameter;
  const char* value;
  const char* ext;   // what the board software read; null: refused
  const char* line;  // the DEBUG line when set, the ERROR line when refused
};

// The number that ends a translation error tells which part failed: 1 the set, 2 the parameter, 3
// the value. "NO_SUCH_PARM" in a known set gives 2, and "0x22" as a rate gives 3.
TEST_F(MakeCallBlockTest, ExtendedParametersNameASetAndAParameterOfTheBoardSoftware) {
  // A value is a constant's name or a decimal number. Leading blanks and a minus sign pass; a
  // trailing blank, hexadecimal, an empty text and 4294967296, which needs more than 32 bits, do
  // not. Unlike the sections of the basic fields, set names must match in case.
  const MakeCallExtendedCase common[] = {
      {"GCSET_CHAN_CAPABILITY.GCPARM_CAPABILITY", "GCCAP_AUDIO_g711Alaw64k", "4100/2=101",
       "Setting makecall extended parameters: 4100, 2, 101"},
      {"GCSET_CHAN_CAPABILITY.GCPARM_RATE", "  34", "4100/3=34", "Setting makecall extended parameters: 4100, 3, 34"},
      {"GCSET_CHAN_CAPABILITY.GCPARM_TYPE", "-5", "4100/1=-5", nullptr},
      {"GCSET_CHAN_CAPABILITY.GCPARM_RATE", "0x22", nullptr,
       "Error translating dialogic makecall extended parameter 3"},
      {"GCSET_CHAN_CAPABILITY.GCPARM_RATE", "34 ", nullptr, "Error translating dialogic makecall extended parameter 3"},
      {"GCSET_CHAN_CAPABILITY.GCPARM_RATE", "4294967296", nullptr,
       "Error translating dialogic makecall extended parameter 3"},
      {"GCSET_CHAN_CAPABILITY.GCPARM_RATE", "", nullptr, "Error translating dialogic makecall extended parameter 3"},
      {"GCSET_CHAN_CAPABILITY.NO_SUCH_PARM", "1", nullptr, "Error translating dialogic makecall extended parameter 2"},
      {"gcset_chan_capability.GCPARM_RATE", "1", nullptr, "Error translating dialogic makecall extended parameter 1"},
  };
  // Copied into a vector so that the case whose outcome depends on the build can be added at the
  // end.
  std::vector<MakeCallExtendedCase> cases(std::begin(common), std::end(common));
  // Only the HMP board software's headers name the ISDN sets.
  if (Testing::DialogicLineTest::isHmpBuild())
    cases.push_back({"GCIS_SET_BEARERCHNL.GCIS_PARM_TRANSFERRATE", "BEAR_RATE_64KBPS", "16913/2=16",
                     "Setting makecall extended parameters: 16913, 2, 16"});
  else
    cases.push_back({"GCIS_SET_BEARERCHNL.GCIS_PARM_TRANSFERRATE", "BEAR_RATE_64KBPS", nullptr,
                     "Error translating dialogic makecall extended parameter 1"});
  DialogicGCMakeCallBlk block;
  for (const MakeCallExtendedCase& c : cases) {
    SCOPED_TRACE(std::string(c.parameter) + "=" + c.value);
    m_log->clear();
    block.reset();
    // Starts true here, so an accepted parameter has to turn it off.
    bool usingDefaults = true;
    const bool applied = block.initFrom(dialogicParameters({{c.parameter, c.value}}), usingDefaults);
    EXPECT_EQ(applied, c.ext != nullptr);
    EXPECT_EQ(usingDefaults, !applied);
    if (c.line != nullptr) EXPECT_TRUE(logged(applied ? DEBUG : ERROR, c.line)) << c.line;
    if (!applied) {
      // The message separates set and parameter with a comma and a blank where the name has a dot.
      // GCSET_CHAN_CAPABILITY.GCPARM_RATE with "0x22" is expected as "GCSET_CHAN_CAPABILITY,
      // GCPARM_RATE,0x22" after the colon.
      EXPECT_TRUE(m_log->contains(ERROR, std::string("Invalid dialogic makecall parameters:") +
                                             std::string(c.parameter).replace(std::strcspn(c.parameter, "."), 1, ", ") +
                                             "," + c.value));
      continue;
    }
    JournalledFields fields = placeCall(block);
    EXPECT_EQ(fields["ext"], c.ext);
  }
}

TEST_F(MakeCallBlockTest, ABoardRefusalOfAnExtendedParameterFailsTheParameter) {
  DialogicGCMakeCallBlk block;
  // Goes in while the board software still accepts parameters, so there is something in the block
  // that the later refusal could damage.
  ASSERT_EQ(block.setIntParm(GCSET_CHAN_CAPABILITY, GCPARM_RATE, GCCAPRATE_DEFAULT), 0);
  // The flag is global and would spoil later tests if it stayed on. Between setting and clearing
  // it there is just an EXPECT, which carries on after a failure, where an ASSERT would leave the
  // test early.
  g_refuseParameters = true;
  bool usingDefaults = true;
  EXPECT_FALSE(block.initFrom(dialogicParameters({{"GCSET_CHAN_CAPABILITY.GCPARM_TYPE", "3"}}), usingDefaults));
  g_refuseParameters = false;
  EXPECT_TRUE(logged(ERROR, "Error trying to set dialogic makecall extended parameters 4100, 1, 3"));
  // The refusal is handled as an ordinary error and must not trip an assertion.
  EXPECT_TRUE(m_log->failedAssertions().empty());
  JournalledFields fields = placeCall(block);
  EXPECT_EQ(fields["ext"], "4100/3=34") << "the parameters before stay";
}

TEST_F(MakeCallBlockTest, ParametersApplyTogetherAndOnlyTextsTwoWordsBelowTheSubtreeCount) {
  ParameterTrie leg = dialogicParameters({{"destination.address_plan", "GCADDRPLAN_PRIVATE"},
                                          {"origination.address", "5551000"},
                                          {"GCSET_CHAN_CAPABILITY.GCPARM_RATE", "GCCAPRATE_DEFAULT"},
                                          {"GCSET_CHAN_CAPABILITY.GCPARM_TYPE", "GCCAPTYPE_3KHZ_AUDIO"}});
  // Ignored: a number value, a value on a section, a name three words down.
  leg.setParameter("pstn.out.dialogic.origination.address_type", 3);
  // This value sits on the section itself, one word below the subtree, so it is traced at depth 1
  // but sets no field.
  leg.setParameter("pstn.out.dialogic.destination", "GCADDRPLAN_ISDN");
  // Too deep to count, so destination.address must still read as unset after the call.
  leg.setParameter("pstn.out.dialogic.destination.address.extra", "999");
  DialogicGCMakeCallBlk block;
  bool usingDefaults = true;
  // Entries that are passed over don't make the set-up fail, and the four valid ones still switch
  // usingDefaults off.
  EXPECT_TRUE(block.initFrom(leg, usingDefaults));
  EXPECT_FALSE(usingDefaults);
  EXPECT_TRUE(logged(TRACE, "PSTN subtrie found"));
  EXPECT_TRUE(logged(TRACE, "Depth 1, dialogic Key : destination Value: GCADDRPLAN_ISDN"));
  EXPECT_TRUE(logged(TRACE, "Depth 2, Dialogic Key2 : address_type Value2: 3"));
  EXPECT_TRUE(logged(DEBUG, "Trying to set dialogic makecall parameter origination, address, 5551000"));
  // The number is seen and traced at depth 2, but no attempt is made to set it.
  EXPECT_FALSE(logged(DEBUG, "Trying to set dialogic makecall parameter origination, address_type, 3"));
  EXPECT_TRUE(m_log->messages(ERROR).empty());
  JournalledFields fields = placeCall(block);
  EXPECT_EQ(fields["destination.address_plan"], "4");
  EXPECT_EQ(fields["destination.address"], "<unterminated>");
  EXPECT_EQ(fields["origination.address"], "5551000");
  EXPECT_EQ(fields["origination.address_type"], "255");
  const std::string ext = fields["ext"];
  // Either order will do: the test does not depend on the order in which initFrom comes across the
  // two parameters.
  EXPECT_TRUE(ext == "4100/3=34,4100/1=3" || ext == "4100/1=3,4100/3=34") << ext;

  // Only number values under the subtree: nothing applied.
  ParameterTrie numbers;
  // The same field given the text "2" is refused with an error. Stored as a number it is ignored,
  // so initFrom succeeds and usingDefaults goes from false back to true.
  numbers.setParameter("pstn.out.dialogic.destination.address_plan", 2);
  block.reset();
  EXPECT_TRUE(block.initFrom(numbers, usingDefaults));
  EXPECT_TRUE(usingDefaults);
}

TEST_F(MakeCallBlockTest, TheIsdnBasicCallModelCarriesTheEncodingAndNationalIsdnNumbering) {
  // The encoding decides parameter 2 of set 4100: 101 for pcma, 103 for pcmu. G729 has no value
  // there, so the parameter is left out with a warning and the rest of the list stays the same.
  const struct {
    Media::Format::Type encoding;
    const char* ext;
    bool warned;
  } cases[] = {
      {Media::Format::pcma, "16913/1=0,16913/2=16,4100/1=3,4100/2=101,4100/3=34,16962/1=3,16962/2=1", false},
      {Media::Format::pcmu, "16913/1=0,16913/2=16,4100/1=3,4100/2=103,4100/3=34,16962/1=3,16962/2=1", false},
      {Media::Format::G729, "16913/1=0,16913/2=16,4100/1=3,4100/3=34,16962/1=3,16962/2=1", true},
  };
  DialogicGCMakeCallBlk block;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    m_log->clear();
    block.reset();
    // The model is applied in two calls after the reset. The configure call takes the encoding and
    // attaches extended parameters by itself, as the destruction test shows.
    block.configureISDNALaGCBasicCallModel(c.encoding);
    block.fillGCLIB_MAKECALL_BLK_ISDNALaGCBasicCallModel();
    // Compared with warned instead of just expected, so a warning for pcma or pcmu fails the test
    // too.
    EXPECT_EQ(logged(WARN,
                     "Configuring ISDN MakeCallBlk. unexpected input media encoding : 6. Ignoring. "
                     "Outbound PSTN call may fail"),
              c.warned);
    JournalledFields fields = placeCall(block);
    EXPECT_EQ(fields["ext"], c.ext);
    // These fields are the same for each encoding. destination.address stays unset although the
    // model fills its type and plan; the number to dial reaches gc_MakeCall as an argument of its
    // own.
    const JournalledFields expected = {{"destination.address", "<unterminated>"},
                                       {"destination.address_type", "2"},
                                       {"destination.address_plan", "2"},
                                       {"destination.sub_address", "000"},
                                       {"destination.sub_address_type", "2"},
                                       {"destination.sub_address_plan", "0"},
                                       {"origination.address", "0000000"},
                                       {"origination.address_type", "2"},
                                       {"origination.address_plan", "2"},
                                       {"origination.sub_address", "000"},
                                       {"origination.sub_address_type", "2"},
                                       {"origination.sub_address_plan", "0"},
                                       {"call_info.address_info", "1"},
                                       {"call_info.category", "255"},
                                       {"chan_info.medium_id", "255"},
                                       {"chan_info.medium_sel", "255"}};
    for (const auto& [field, value] : expected) EXPECT_EQ(fields[field], value) << field;
  }
  // The leg's own parameters come after the model and win.
  block.reset();
  block.configureISDNALaGCBasicCallModel(Media::Format::pcma);
  block.fillGCLIB_MAKECALL_BLK_ISDNALaGCBasicCallModel();
  bool usingDefaults = true;
  // initFrom must run last. It replaces the model's "0000000" but touches just the field it is
  // given, so the address type 2 from the model remains.
  EXPECT_TRUE(block.initFrom(dialogicParameters({{"origination.address", "5551000"}}), usingDefaults));
  JournalledFields fields = placeCall(block);
  EXPECT_EQ(fields["origination.address"], "5551000");
  EXPECT_EQ(fields["origination.address_type"], "2");
}

TEST_F(MakeCallBlockTest, EachCallStartsFromTheDefaultsWhateverTheLastOneSetOrAttached) {
  DialogicGCMakeCallBlk block;
  bool usingDefaults = true;
  ASSERT_TRUE(block.initFrom(dialogicParameters({{"origination.address", "5551000"},
                                                 {"destination.address_type", "GCADDRTYPE_INTL"},
                                                 {"GCSET_CHAN_CAPABILITY.GCPARM_RATE", "34"}}),
                             usingDefaults));
  // The protocol's own block, as an analog or CAS channel attaches one.
  GC_MAKECALL_BLK* raw = block;
  // The test never frees this memory: the pointer passes to the block. The journal shows cclib as
  // "1" while it is attached, and "0" is expected again after the resets below.
  raw->cclib = std::calloc(1, 16);
  JournalledFields first = placeCall(block);
  EXPECT_EQ(first["origination.address"], "5551000");
  EXPECT_EQ(first["cclib"], "1");
  EXPECT_EQ(first["ext"], "4100/3=34");

  // A failed set-up leaves what it applied until the next reset.
  block.reset();
  // One good parameter beside an unknown section: the whole set-up answers false, even though the
  // address may already be in the block.
  EXPECT_FALSE(
      block.initFrom(dialogicParameters({{"destination.address", "5552000"}, {"nothing.here", "1"}}), usingDefaults));

  block.reset();
  // An empty trie counts as success with defaults. The call that follows must show no trace of the
  // addresses, the rate or the protocol block from before.
  ASSERT_TRUE(block.initFrom(ParameterTrie(), usingDefaults));
  EXPECT_TRUE(usingDefaults);
  JournalledFields second = placeCall(block);
  expectMakeCallDefaults(second);
}

TEST_F(MakeCallBlockTest, DestructionGivesBackTheParameterBlockAndTheProtocolBlock) {
  {
    // Built inside its own scope so that the destructor has run by the time the counter is read
    // again.
    auto block = std::make_unique<DialogicGCMakeCallBlk>();
    block->configureISDNALaGCBasicCallModel(Media::Format::pcma);
    GC_MAKECALL_BLK* raw = *block;
    raw->cclib = std::malloc(8);
    // Shows that the counter does see the attached parameter block; without this, the zero after
    // the scope would prove nothing.
    EXPECT_GT(qsim::dlg::counters().blocks, 0u);
  }
  EXPECT_EQ(qsim::dlg::counters().blocks, 0u);
  EXPECT_TRUE(logged(TRACE, "entering DialogicGCMakeCallBlk dtor"));
}

}  // namespace
}  // namespace Quorvel

// In front of the board software's: refuses on demand, else passes on.
extern "C" int gc_util_insert_parm_val(GC_PARM_BLKP* block, unsigned short set, unsigned short parm, unsigned char size,
                                       unsigned long value) {
  using Insert = int (*)(GC_PARM_BLKP*, unsigned short, unsigned short, unsigned char, unsigned long);
  // This definition takes the place of the library's function of the same name, and RTLD_NEXT
  // finds the one it hides. Being static, the pointer is looked up once, on the first call. The
  // signature must stay the same as the library's.
  static const auto next = reinterpret_cast<Insert>(dlsym(RTLD_NEXT, "gc_util_insert_parm_val"));
  // Returns before the real function is reached, so a refused parameter leaves the parameter block
  // exactly as it was.
  if (Quorvel::g_refuseParameters) return GC_ERROR;
  return next(block, set, parm, size, value);
}
