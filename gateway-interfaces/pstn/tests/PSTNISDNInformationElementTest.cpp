// ISDN information elements: text form, export into leg parameters and the
// translation back, the element factory, and the cause rules row by row.
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/IsdnConnectionFailureType>
#include <quorvel/ParameterTrie>
#include <quorvel/SipConnectionFailureType>
#include <quorvel-testing/CapturingAppender.h>

#include "PSTNISDNInformationElementTranslator.h"

namespace Quorvel::Testing {
namespace {

using PSTN::ISDN::CauseIE;
using PSTN::ISDN::IIDigitIE;
using PSTN::ISDN::InformationElementFactory;
using PSTN::ISDN::InformationElementTranslator;
using PSTN::ISDN::IsdnConnectionFailureType;

// Writes the element and then the number 10. If the element's output left the stream in
// hexadecimal, the text would end in "a" instead of "10".
std::string text(const PSTNISDNInformationElement& element) {
  std::ostringstream os;
  os << element << " " << 10;   // the stream is left in decimal
  return os.str();
}

// One text per element in list order, so a comparison checks the order and the number of the
// elements as well as their content.
std::vector<std::string> texts(const PSTNISDNInformationElementList& elements) {
  std::vector<std::string> out;
  for (const auto& element : elements) {
    std::ostringstream os;
    os << *element;
    out.push_back(os.str());
  }
  return out;
}

// Copies the content alone, without code set or identifier, so the callers have to match those
// separately.
std::vector<std::uint8_t> octets(const PSTNISDNInformationElement& element) {
  return std::vector<std::uint8_t>(element.getOctetData(), element.getOctetData() + element.getLength());
}

TEST(ISDNElement, TextForm) {
  EXPECT_EQ(text(CauseIE(0x80, 0x91)), "Codeset=0 id=0x8 length=2 0x80 0x91 10");
  // With no content the text goes straight from the length to the trailing number.
  EXPECT_EQ(text(PSTNISDNInformationElement(0xA1, 0)), "Codeset=0 id=0xa1 length=0 10");
  const std::uint8_t digits[] = {0x02};
  // Code set 6 and identifier 1 are not passed in: the class supplies them itself.
  EXPECT_EQ(text(IIDigitIE(1, digits)), "Codeset=6 id=0x1 length=1 0x2 10");
}

TEST(ISDNElement, ExportIntoLegParameters) {
  LogCapture logs("quorvel.pstn", DEBUG);
  ParameterTrie parameters;
  const std::uint8_t facility[] = {0x91, 0x0A};
  ASSERT_TRUE(PSTNISDNInformationElement(28, 2, facility, 0).fillConfig(parameters, "pstn.in.isdn.setup"));
  std::string value;
  // The name is the given prefix, then "ie", the code set and the identifier, both in decimal:
  // 0x1C was passed as 28 and 0xA1 becomes 161 further down.
  ASSERT_TRUE(parameters.getStringParameter("pstn.in.isdn.setup.ie.0.28", value));
  // Each octet is written in hexadecimal after a space and without a leading zero, so 0x91 0x0A
  // gives " 91 a", with a space at the front.
  EXPECT_EQ(value, " 91 a");
  EXPECT_TRUE(logs.contains(DEBUG, "IE parameter name = pstn.in.isdn.setup.ie.0.28"));
  EXPECT_TRUE(logs.contains(DEBUG, "IE parameter value =  91 a"));

  ASSERT_TRUE(PSTNISDNInformationElement(0xA1, 0).fillConfig(parameters, "p"));
  ASSERT_TRUE(parameters.getStringParameter("p.ie.0.161", value));
  // An element without content still sets its parameter, to an empty text. The variable held " 91
  // a" before, so the check also shows that it was overwritten.
  EXPECT_EQ(value, "");

  // II-digits go out twice: as the number and as the raw element.
  const std::uint8_t digits[] = {0x17, 0x01};
  ASSERT_TRUE(IIDigitIE(2, digits).fillConfig(parameters, "pstn.in.isdn.setup"));
  ASSERT_TRUE(parameters.getStringParameter("pstn.in.isdn.setup.iiDigits", value));
  // The number is the first octet in decimal, 0x17 = 23. The second octet appears in the raw form
  // only.
  EXPECT_EQ(value, "23");
  ASSERT_TRUE(parameters.getStringParameter("pstn.in.isdn.setup.ie.6.1", value));
  EXPECT_EQ(value, " 17 1");
  EXPECT_TRUE(logs.failedAssertions().empty());
}

TEST(ISDNElement, ConstructionChecksAndOctetAccess) {
  LogCapture logs("quorvel.pstn", DEBUG);
  const std::uint8_t one[] = {0x11};
  const PSTNISDNInformationElement element(0x1C, 1, one, 0);
  EXPECT_EQ(element.getOctet(0), 0x11);
  // Offset 1 is one past the end of a one-octet element. The answer is 0 together with an
  // assertion, so a caller cannot tell it from a real zero octet by the value alone.
  EXPECT_EQ(element.getOctet(1), 0);
  // Bit 8 of the identifier must agree with the constructor used: set for an element without
  // content, clear for one with a length. Both objects are built only to set off the check, and
  // the list below expects the assertions in the order of these statements.
  PSTNISDNInformationElement(0x1C, 0);      // single-octet without bit 8
  PSTNISDNInformationElement(0x9C, 1, one, 0);   // variable length with bit 8
  EXPECT_EQ(logs.failedAssertions(),
            (std::vector<std::string>{"Assertion failed (in_uiOffset < getLength()) file=PSTNISDNInformationElement.cpp",
                                      "Assertion failed (in_ucIdentifier & 0x80) file=PSTNISDNInformationElement.cpp",
                                      "Assertion failed (!(in_ucIdentifier & 0x80)) file=PSTNISDNInformationElement.cpp"}));
}

// Code set and identifier must both match, 6 and 1, before the II-digits class is chosen. Each of
// the two near misses changes one of them and must give the plain class, with its code set,
// identifier and length unchanged.
TEST(ISDNElement, TheFactoryPicksTheClass) {
  const std::uint8_t content[] = {0x05};
  struct Case {
    std::uint32_t codeSet;
    std::uint8_t id;
    std::size_t length;
    bool iiDigits;
  };
  for (const Case& c : {Case{6, 1, 1, true}, Case{6, 2, 1, false}, Case{0, 1, 1, false}, Case{0, 0xA1, 0, false}}) {
    const std::unique_ptr<PSTNISDNInformationElement> element(
        InformationElementFactory::getNewInformationElement(c.codeSet, c.id, c.length, content));
    ASSERT_NE(element, nullptr);
    // The identifier is cast to int for the message, since an 8-bit value would be printed as a
    // character.
    EXPECT_EQ(dynamic_cast<IIDigitIE*>(element.get()) != nullptr, c.iiDigits) << c.codeSet << "." << int(c.id);
    EXPECT_EQ(element->getCodeSet(), c.codeSet);
    EXPECT_EQ(element->getID(), c.id);
    EXPECT_EQ(element->getLength(), c.length);
  }
}

// A match needs code set 0, identifier 0x1C and at least three octets: 0x11, 0xBE and the one for
// the wanted kind, 0xA1 for invoke and 0xA3 for return error. Octets after the third do not
// matter, and two octets are too few. Each failing case breaks one of these conditions.
TEST(ISDNElement, ReleaseLinkTrunkFacilityPredicate) {
  using Predicate = PSTNISDNInformationElement::RLTFacilityIEPredicate;
  const auto facility = [](std::vector<std::uint8_t> content, std::uint32_t codeSet = 0, std::uint8_t id = 0x1C) {
    return PSTNISDNInformationElement::Ptr(new PSTNISDNInformationElement(id, content.size(), content.data(), codeSet));
  };
  const Predicate invoke(PSTNISDNInformationElement::RLT_INVOKE);
  EXPECT_TRUE(invoke(facility({0x11, 0xBE, 0xA1, 0x00})));
  EXPECT_TRUE(invoke(facility({0x11, 0xBE, 0xA1})));
  EXPECT_FALSE(invoke(facility({0x11, 0xBE, 0xA2})));
  EXPECT_FALSE(invoke(facility({0x11, 0xBE})));
  EXPECT_FALSE(invoke(facility({0x11, 0xBE, 0xA1}, 6)));
  EXPECT_FALSE(invoke(facility({0x11, 0xBE, 0xA1}, 0, 0x1D)));
  EXPECT_TRUE(Predicate(PSTNISDNInformationElement::RLT_RETURN_ERROR)(facility({0x11, 0xBE, 0xA3})));
}

TEST(ISDNCause, CauseValueOnlyWithTwoOctets) {
  const CauseIE cause(0x80, 0x91);
  // The cause value is the second octet without its top bit: 0x91 is 145, and 145 - 128 = 17. The
  // cause octet keeps the bit.
  EXPECT_EQ(cause.getCauseValue().getValue(), 17);
  EXPECT_EQ(cause.getCauseOctet().getValue(), 0x91);
  EXPECT_TRUE(cause.isFailure());
  // The conversion is implicit, so a cause element can be passed wherever a failure type is
  // expected. Cause 17 arrives as busy.
  const ConnectionFailureType failure = cause;
  EXPECT_EQ(failure.getValue(), BUSY_CONN_FAILURE);
  EXPECT_EQ(CauseIE::getClassID(), 8);

  const std::uint8_t withDiagnostic[] = {0x80, 0x91, 0x01};
  const CauseIE longer(3, withDiagnostic);
  // With three octets neither the value nor the octet is given, although the first two are the
  // same as before. Callers must ask valid() first. The same array cut to two octets gives 17
  // again.
  EXPECT_FALSE(longer.getCauseValue().valid());
  EXPECT_FALSE(longer.getCauseOctet().valid());
  EXPECT_EQ(CauseIE(2, withDiagnostic).getCauseValue().getValue(), 17);
}

// Causes 16, 31 and 127 are no failures, with or without the top bit: 0x90 and 0x10 are both 16,
// 0x9F and 0x1F both 31, 0xFF and 0x7F both 127. The other octets tried count as failures, and so
// does cause 0.
TEST(ISDNCause, FailureTest) {
  for (const unsigned octet : {0x90u, 0x9Fu, 0xFFu, 0x10u, 0x1Fu, 0x7Fu}) EXPECT_FALSE(CauseIE::isFailure(octet)) << octet;
  for (const unsigned octet : {0x91u, 0x00u, 0x80u, 0x11u, 0xA2u}) EXPECT_TRUE(CauseIE::isFailure(octet)) << octet;
}

TEST(ISDNCause, CauseToFailureKindRowByRow) {
  // Holds just the causes with a kind of their own. The loop expects the unknown kind for the
  // others, so a new row in the code needs one here too. Causes 31 and 127 are no failures for
  // isFailure, yet they are converted here and come out as unknown.
  const std::map<unsigned, ConnectionFailureEnum> kinds = {
      {1, INVALID_NUMBER_CONN_FAILURE}, {2, INVALID_NUMBER_CONN_FAILURE}, {3, INVALID_NUMBER_CONN_FAILURE},
      {22, INVALID_NUMBER_CONN_FAILURE}, {28, INVALID_NUMBER_CONN_FAILURE}, {4, PSTN_PROTOCOL_CONN_FAILURE},
      {5, PSTN_PROTOCOL_CONN_FAILURE},   {17, BUSY_CONN_FAILURE},          {18, NO_ANSWER_CONN_FAILURE},
      {19, NO_ANSWER_CONN_FAILURE},      {21, REJECT_CONN_FAILURE},        {29, REJECT_CONN_FAILURE},
      {34, NO_RESOURCE_CONN_FAILURE},    {42, NO_RESOURCE_CONN_FAILURE},   {44, NO_RESOURCE_CONN_FAILURE},
      {47, NO_RESOURCE_CONN_FAILURE}};
  for (unsigned cause = 0; cause < 128; ++cause) {
    if (cause == 16) continue;   // normal clearing is no failure
    // Each cause is tried without and with the top bit, which must make no difference: 0x11 and
    // 0x91 both give busy, and the detail holds 17 for both.
    for (const unsigned extension : {0x00u, 0x80u}) {
      const ConnectionFailureType failure = CauseIE::getConnFailureType(static_cast<unsigned char>(cause | extension));
      const auto known = kinds.find(cause);
      EXPECT_EQ(failure.getValue(), known != kinds.end() ? known->second : UNKNOWN_CONN_FAILURE) << cause;
      // The kind is coarser than the cause: 1, 2, 3, 22 and 28 all become an invalid number. The
      // detail keeps the exact cause, so it has to be there even when the kind is unknown.
      const auto* detail = dynamic_cast<const IsdnConnectionFailureType*>(failure.getImpl());
      ASSERT_NE(detail, nullptr) << cause;
      EXPECT_EQ(static_cast<unsigned>(detail->getValue()), cause);
    }
  }
}

// This is not the reverse of the table above, because several causes share one kind. Cause 18
// becomes no answer and comes back as 19, and 34 becomes no resource and comes back as 42. Kinds
// without a row give 21.
TEST(ISDNCause, FailureKindToCause) {
  const std::map<ConnectionFailureEnum, unsigned> causes = {{BUSY_CONN_FAILURE, 17},
                                                            {NO_RESOURCE_CONN_FAILURE, 42},
                                                            {NO_ANSWER_CONN_FAILURE, 19},
                                                            {INVALID_NUMBER_CONN_FAILURE, 1}};
  // Walks the enumeration by number from its first to its last name, so a kind added in between is
  // tested as well and must give 21 unless it gets a row.
  for (int kind = UNDEF_CONN_FAILURE; kind <= UNKNOWN_CONN_FAILURE; ++kind) {
    const auto known = causes.find(static_cast<ConnectionFailureEnum>(kind));
    EXPECT_EQ(CauseIE::getCauseIE(static_cast<ConnectionFailureEnum>(kind)), known != causes.end() ? known->second : 21u)
        << kind;
  }
}

TEST(ISDNCause, SipStatusToCause) {
  const std::map<unsigned, unsigned> causes = {
      {400, 41}, {409, 41}, {481, 41}, {500, 41}, {503, 41}, {404, 1},   {485, 1},   {604, 1},   {405, 63},
      {406, 79}, {415, 79}, {501, 79}, {408, 102}, {504, 102}, {410, 22}, {411, 127}, {413, 127}, {414, 127},
      {416, 127}, {420, 127}, {421, 127}, {423, 127}, {482, 127}, {483, 127}, {487, 127}, {488, 127}, {505, 127},
      {513, 127}, {480, 18}, {484, 28}, {486, 17}, {600, 17}, {502, 38}, {580, 47}};
  // Goes through the whole range from 100 to 699 and not just the error codes, so 200 or 603 must
  // also give an answer, the default 21.
  for (unsigned status = 100; status < 700; ++status) {
    const auto known = causes.find(status);
    EXPECT_EQ(CauseIE::getCauseIE(status), known != causes.end() ? known->second : 21u) << status;
  }
}

TEST(ISDNCause, AnyFailureToCauseTakesTheDetailFirst) {
  LogCapture logs("quorvel.pstn", DEBUG);
  using PSTN::ISDN::Q931CauseValue;
  // The detail decides when there is one: a busy failure that carries cause 34 gives 34, not the
  // 17 that busy alone would give.
  EXPECT_EQ(CauseIE::getCauseIE(ConnectionFailureType(BUSY_CONN_FAILURE, new IsdnConnectionFailureType(
                                                                              static_cast<Q931CauseValue>(34)))),
            34);
  // A SIP detail goes through the status table: 486 gives 17 although the kind is reject, and 580
  // below gives 47 although the kind is busy. 603 has no row and gives 21.
  EXPECT_EQ(CauseIE::getCauseIE(ConnectionFailureType(REJECT_CONN_FAILURE, new Sip::SipConnectionFailureType(486))), 17);
  EXPECT_EQ(CauseIE::getCauseIE(ConnectionFailureType(REJECT_CONN_FAILURE, new Sip::SipConnectionFailureType(603))), 21);
  EXPECT_EQ(CauseIE::getCauseIE(ConnectionFailureType(BUSY_CONN_FAILURE, new Sip::SipConnectionFailureType(580))), 47);
  // Without a detail the kind is all there is, so reject gives 21 and no answer gives 19.
  EXPECT_EQ(CauseIE::getCauseIE(ConnectionFailureType(REJECT_CONN_FAILURE)), 21);
  EXPECT_EQ(CauseIE::getCauseIE(ConnectionFailureType(NO_ANSWER_CONN_FAILURE)), 19);
  // Checked before the last call, so that the assertion expected further down can only come from
  // that call.
  EXPECT_TRUE(logs.failedAssertions().empty());
  // A value beyond the causes is reported and answered cut to 8 bits.
  EXPECT_EQ(CauseIE::getCauseIE(ConnectionFailureType(
                BUSY_CONN_FAILURE, new IsdnConnectionFailureType(static_cast<Q931CauseValue>(0x181)))),
            0x81);
  EXPECT_EQ(logs.failedAssertions(),
            std::vector<std::string>{"Assertion failed (pIsdnFailure->getValue() <= Q931_CAUSE_INTER_UNSPEC) "
                                     "file=PSTNISDNInformationElement.cpp"});
}

// Holds one parameter tree and one log capture for each test. translate() reads whatever is in the
// tree, so a test that tries several inputs has to replace the tree and clear the log in between.
class ISDNTranslation : public ::testing::Test {
protected:
  void set(const char* name, const char* value) { parameters.setStringParameter(name, value); }
  // Expects success each time, also for bad input: a rejected entry shows in the log and in the
  // missing element, not in the return value.
  PSTNISDNInformationElementList translate() {
    PSTNISDNInformationElementList elements;
    EXPECT_TRUE(InformationElementTranslator::translate(parameters, elements));
    return elements;
  }

  LogCapture logs{"quorvel.pstn", DEBUG};
  ParameterTrie parameters;
};

TEST_F(ISDNTranslation, TheExampleGivesTwoElementsInOrder) {
  set("pstn.out.isdn.setup.iiDigits", "2");
  set("pstn.out.isdn.setup.ie.0.40", "31 32");
  // The raw element comes first although iiDigits was set first, so the result does not follow the
  // order of setting. The identifier in the name is decimal, 40 = 0x28, while the value "31 32" is
  // read as hexadecimal.
  EXPECT_EQ(texts(translate()),
            (std::vector<std::string>{"Codeset=0 id=0x28 length=2 0x31 0x32", "Codeset=6 id=0x1 length=1 0x2"}));
  EXPECT_TRUE(logs.messages(WARN).empty());
  EXPECT_TRUE(logs.messages(ERROR).empty());
}

TEST_F(ISDNTranslation, NothingToTranslateLeavesTheListAsItWas) {
  set("pstn.out.phoneNumber", "5551234");
  // The list starts with one element, to show that translate() does not clear what the caller put
  // in. Finding nothing is a success and is logged for both forms, the alias and the raw one.
  PSTNISDNInformationElementList elements{PSTNISDNInformationElement::Ptr(new CauseIE(0x80, 0x91))};
  EXPECT_TRUE(InformationElementTranslator::translate(parameters, elements));
  EXPECT_EQ(texts(elements), std::vector<std::string>{"Codeset=0 id=0x8 length=2 0x80 0x91"});
  EXPECT_TRUE(logs.contains(DEBUG, "No isdn specific IE with alias"));
  EXPECT_TRUE(logs.contains(DEBUG, "No isdn specific IE in raw format"));
}

TEST_F(ISDNTranslation, EachBadEntryIsWarnedAndSkipped) {
  // One octet more than the 255 that an element may hold. The entry has to be refused as a whole,
  // not cut to fit.
  std::string big;
  for (int i = 0; i < 256; ++i) big += " 1";
  struct Case {
    const char* name;
    std::string value;
    std::string warning;
  };
  // One broken part per row: the value, the code set, the identifier, the II-digits number, the
  // identifier's range and the length. Identifier 161 is refused here although fillConfig writes
  // such names, so an element without content does not survive the way out and back.
  const Case cases[] = {
      {"pstn.out.isdn.setup.ie.0.28", "zz", "Error parsing pstn.out.isdn.setup.ie.0.28, assigned value (zz) must be in hex."},
      {"pstn.out.isdn.setup.ie.x.28", "31",
       "Error parsing pstn.out.isdn.setup.iex, last term must be an integer (IE codeset)."},
      {"pstn.out.isdn.setup.ie.0.y", "31",
       "Error parsing pstn.out.isdn.setup.ie.0.y, last term must be an integer (IE Id)."},
      {"pstn.out.isdn.setup.iiDigits", "2a",
       "Error parsing IIDigit value, must be a valid integer, current value = 2a"},
      {"pstn.out.isdn.setup.ie.0.161", "31", "Error parsing pstn.out.isdn.setup.ie.0.161, IE Id must be below 128."},
      {"pstn.out.isdn.setup.ie.0.40", big,
       "Error parsing pstn.out.isdn.setup.ie.0.40, assigned value (" + big + ") must hold at most 255 octets."}};
  for (const Case& c : cases) {
    // Without a new tree the bad entries of earlier rows would be translated and warned about
    // again.
    parameters = ParameterTrie();
    logs.clear();
    set(c.name, c.value.c_str());
    EXPECT_TRUE(translate().empty()) << c.name;
    EXPECT_EQ(logs.messages(WARN), std::vector<std::string>{c.warning}) << c.name;
  }
  parameters = ParameterTrie();
  logs.clear();
  // Set as integers, not as text, which both forms refuse. The good entry beside them must still
  // come through, so a bad entry does not end the translation.
  parameters.setIntParameter("pstn.out.isdn.setup.iiDigits", 5);
  parameters.setIntParameter("pstn.out.isdn.setup.ie.0.28", 5);
  set("pstn.out.isdn.setup.ie.0.30", "1 83");
  EXPECT_EQ(texts(translate()), std::vector<std::string>{"Codeset=0 id=0x1e length=2 0x1 0x83"});
  const auto warnings = logs.messages(WARN);
  // The warnings are counted one by one and not compared as a list, so their order is left open.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "Error parsing pstn.out.iiDitigs: no valid value assigned (INT)"),
            1);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "Error parsing pstn.out.isdn.setup.ie.0.28 must be assigned a value (INT)"),
            1);
  EXPECT_TRUE(logs.failedAssertions().empty());
}

TEST_F(ISDNTranslation, ValuesAreCutToTheirLowOctet) {
  set("pstn.out.isdn.setup.IIDIGITS", "300");
  set("pstn.out.isdn.setup.ie.0.28", "1ff 0x12 7 zz 31");
  // "1ff" is cut to 0xff, and reading ends at "0x12", so the 7 and 31 behind it are lost as well.
  // In the alias 300 is 0x12c and leaves 0x2c. The alias is also found in capitals.
  EXPECT_EQ(texts(translate()), (std::vector<std::string>{"Codeset=0 id=0x1c length=1 0xff",
                                                          "Codeset=6 id=0x1 length=1 0x2c"}));
  parameters = ParameterTrie();
  set("pstn.out.isdn.setup.iiDigits", "-1");
  // A negative number is accepted and cut in the same way: the low octet of -1 is 0xff.
  EXPECT_EQ(texts(translate()), std::vector<std::string>{"Codeset=6 id=0x1 length=1 0xff"});
}

TEST_F(ISDNTranslation, OneElementPerCodeSetAndIdentifier) {
  set("pstn.out.isdn.setup.ie.0.28", "31");
  set("pstn.out.isdn.setup.ie.0.028", "32");
  // "28" and "028" are two parameters but the same identifier once read as numbers, so the second
  // one met is refused.
  const auto elements = translate();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0]->getID(), 28);
  const auto errors = logs.messages(ERROR);
  ASSERT_EQ(errors.size(), 1u);
  // The match stops before the last term, because the test leaves open which of the two names is
  // met first. For the same reason only the identifier of the surviving element is checked, not
  // its content.
  EXPECT_EQ(errors[0].rfind("Error trying to insert the same ISDN information element more than once: "
                            "pstn.out.isdn.setup.ie.0.",
                            0),
            0u);
  EXPECT_NE(errors[0].find(". Review your routing rules."), std::string::npos);

  parameters = ParameterTrie();
  logs.clear();
  set("pstn.out.isdn.setup.iiDigits", "7");
  set("pstn.out.isdn.setup.ie.6.1", "9");
  // With both forms given for code set 6 and identifier 1, the alias wins: 7 stays, and the error
  // names the raw entry.
  EXPECT_EQ(texts(translate()), std::vector<std::string>{"Codeset=6 id=0x1 length=1 0x7"});
  EXPECT_EQ(logs.messages(ERROR),
            std::vector<std::string>{"Error trying to insert the same ISDN information element more than once: "
                                     "pstn.out.isdn.setup.ie.6.1. Review your routing rules."});
  EXPECT_TRUE(logs.failedAssertions().empty());
}

TEST_F(ISDNTranslation, WhatIsExportedReadsBackToTheSameOctets) {
  const std::uint8_t progress[] = {0x80, 0x83};
  const std::uint8_t called[] = {0x81, 0x35, 0x35, 0x35};
  const std::uint8_t digits[] = {0x02};
  const std::uint8_t national[] = {0x00, 0xFF, 0x0A};
  PSTNISDNInformationElementList exported{
      PSTNISDNInformationElement::Ptr(new PSTNISDNInformationElement(0x1E, 2, progress, 0)),
      PSTNISDNInformationElement::Ptr(new PSTNISDNInformationElement(0x70, 4, called, 0)),
      PSTNISDNInformationElement::Ptr(new IIDigitIE(1, digits)),
      PSTNISDNInformationElement::Ptr(new PSTNISDNInformationElement(0x28, 3, national, 6))};
  // The prefix must be the outgoing one, since that is where translate() looks. The identifiers
  // are all below 128 and each element has content, as reading back requires.
  for (const auto& element : exported) ASSERT_TRUE(element->fillConfig(parameters, "pstn.out.isdn.setup"));
  const auto read = translate();
  // The II-digits element is read once, as iiDigits.
  EXPECT_EQ(logs.messages(ERROR).size(), 1u);
  // The II-digits element was written under two names, so five parameters have to give four
  // elements again.
  ASSERT_EQ(read.size(), exported.size());
  for (const auto& element : exported) {
    // Looked up by code set and identifier, because the translated list need not have the order of
    // the exported one.
    const auto same = std::find_if(read.begin(), read.end(), [&](const PSTNISDNInformationElement::Ptr& other) {
      return other->getCodeSet() == element->getCodeSet() && other->getID() == element->getID();
    });
    ASSERT_NE(same, read.end()) << *element;
    // Compares the octets, which had to pass through text: 0x00 and 0x0A are written as "0" and
    // "a" and must come back as whole octets.
    EXPECT_EQ(octets(**same), octets(*element)) << *element;
  }
}

}  // namespace
}  // namespace Quorvel::Testing
