/*
 * Tests the typed value, the named parameter built on it and the vector of values. Text is turned
 * into a value by initFromText, with an optional requested type; Parameter first splits a
 * "name=value" line and then does the same for the right side, and the vector does it word by
 * word. Results are compared by type and by streamed text. Wrong use, such as reading a value as
 * another type, does not throw but logs an assertion and yields a zero value, so those tests
 * capture the loggers.
 */
#include <quorvel/Assertion>
#include <quorvel/InvalidParamValueTypeException>
#include <quorvel/Parameter>
#include <quorvel/ParameterValue>
#include <quorvel/ParameterValueVector>

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;
using Type = ParameterValue::Type;

namespace {

constexpr Type UNTYPED = ParameterValue::UNDEF_TYPE;
constexpr Type STRING = ParameterValue::STRING_TYPE;
constexpr Type INT = ParameterValue::INT_TYPE;
constexpr Type LONG = ParameterValue::LONG_TYPE;
constexpr Type BOOL = ParameterValue::BOOL_TYPE;
constexpr Type FLOAT = ParameterValue::FLOAT_TYPE;

// An undefined value streams as UNDEF, so the tables can check failed conversions by their text
// too.
std::string str(const ParameterValue& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

std::string dump(const ParameterValue& value) {
  std::ostringstream os;
  value.dump(os);
  return os.str();
}

}  // namespace

// Input text x requested type -> resulting type and its text form.
TEST(ParameterValueInitFromText, Table) {
  // Untyped text becomes an INT if it can, and decimal wins where it fits: "42" is 42, not
  // hexadecimal 66. Otherwise the whole text may still be a number in another base, as "12ab" is
  // 4096 + 512 + 160 + 11 = 4779. FLOAT and BOOL follow, and STRING takes what is left.
  const struct {
    const char* text;
    // A specific type is binding: text that does not fit gives an undefined value, never a
    // neighbouring type, so "3.0" is no INT and "1" no BOOL. LONG is not read from text at all.
    Type requested;
    // Without trimming, a blank at either end makes the text a STRING, because numbers must match
    // from the first character to the last.
    bool trim;
    Type type;
    const char* value;
  } cases[] = {
      {"42", UNTYPED, true, INT, "42"},
      {"-7", UNTYPED, true, INT, "-7"},
      {"+7", UNTYPED, true, INT, "7"},
      {"0x1F", UNTYPED, true, INT, "31"},
      {"0X1f", INT, true, INT, "31"},
      {"1e5", UNTYPED, true, INT, "485"},          // whole as hexadecimal
      {"12ab", UNTYPED, true, INT, "4779"},
      {"17777777777", UNTYPED, true, INT, "2147483647"},  // too big as decimal and hex, fits as octal
      {"2147483647", UNTYPED, true, INT, "2147483647"},
      {"2147483648", UNTYPED, true, FLOAT, "2.14748e+09"},
      {"-2147483648", UNTYPED, true, INT, "-2147483648"},
      {"2.5", UNTYPED, true, FLOAT, "2.5"},
      {"1.5e3", UNTYPED, true, FLOAT, "1500"},
      {".5", UNTYPED, true, FLOAT, "0.5"},
      {"1.0e50", UNTYPED, true, STRING, "1.0e50"},  // float overflow
      {"0x1p3", UNTYPED, true, STRING, "0x1p3"},    // no hexadecimal floats
      {"inf1", UNTYPED, true, STRING, "inf1"},
      {"3", FLOAT, true, FLOAT, "3"},
      {"3.0", INT, true, UNTYPED, "UNDEF"},
      {"0x1F", FLOAT, true, UNTYPED, "UNDEF"},
      {"TRUE", UNTYPED, true, BOOL, "true"},
      {"True", BOOL, true, BOOL, "true"},
      {"FALSE", UNTYPED, true, BOOL, "false"},
      {"true", INT, true, UNTYPED, "UNDEF"},
      {"truer", UNTYPED, true, STRING, "truer"},
      {"1", BOOL, true, UNTYPED, "UNDEF"},
      {"yes", UNTYPED, true, STRING, "yes"},
      {"yes", INT, true, UNTYPED, "UNDEF"},
      {"1 2", UNTYPED, true, STRING, "1 2"},
      {"true false", BOOL, true, UNTYPED, "UNDEF"},
      {"", UNTYPED, true, STRING, ""},
      {"   ", UNTYPED, true, STRING, ""},
      {"", INT, true, UNTYPED, "UNDEF"},
      {"   ", INT, true, UNTYPED, "UNDEF"},
      {"", STRING, false, STRING, ""},
      {" 5", UNTYPED, false, STRING, " 5"},
      {"5 ", UNTYPED, false, STRING, "5 "},
      {" 5", UNTYPED, true, INT, "5"},
      {"\t5 \r\n", UNTYPED, true, INT, "5"},
      {"  a b  ", UNTYPED, true, STRING, "a b"},
      {"42", LONG, true, UNTYPED, "UNDEF"},
      {"abc", LONG, true, UNTYPED, "UNDEF"},
      // An explicit STRING request keeps the text whatever it looks like.
      {"123", STRING, true, STRING, "123"},
      {"12ab", STRING, true, STRING, "12ab"},
      {"cafe1", STRING, true, STRING, "cafe1"},
      {"0x1F", STRING, true, STRING, "0x1F"},
      {"2.5", STRING, true, STRING, "2.5"},
      {"true", STRING, true, STRING, "true"},
  };
  for (const auto& c : cases) {
    // Starts with a value, so a failed conversion has to clear it; a leftover 99 would show.
    ParameterValue value(99);
    value.initFromText(c.text, c.requested, c.trim);
    EXPECT_EQ(value.getType(), c.type) << "'" << c.text << "' as " << c.requested;
    EXPECT_EQ(str(value), c.value) << "'" << c.text << "' as " << c.requested;
  }
}

TEST(ParameterValueInitFromText, NullTextAssertsAndKeepsTheValue) {
  LogCapture capture("quorvel.infra.Assertion");
  ParameterValue value("kept");
  // Unlike text that cannot be converted, a null pointer leaves the old value in place.
  value.initFromText(nullptr, UNTYPED, true);
  EXPECT_EQ(str(value), "kept");
  // The line number is taken from the captured event itself, so edits to the source file that move
  // the assertion do not break this test.
  EXPECT_TRUE(capture.contains(ERROR, "Assertion failed (in_szText != 0) file=ParameterValue.cpp line=" +
                                          std::to_string(capture.events().at(0).line)));
}

TEST(ParameterValue, ConstructorsAndAssignmentsTakeTheirTypes) {
  EXPECT_EQ(ParameterValue().getType(), UNTYPED);
  EXPECT_FALSE(ParameterValue().defined());
  EXPECT_EQ(ParameterValue("x").getType(), STRING);
  EXPECT_EQ(ParameterValue(std::string("x")).getType(), STRING);
  // A null pointer makes an empty STRING, not an undefined value.
  EXPECT_EQ(ParameterValue(static_cast<const char*>(nullptr)).getType(), STRING);
  EXPECT_EQ(str(ParameterValue(static_cast<const char*>(nullptr))), "");
  EXPECT_EQ(ParameterValue(5).getType(), INT);
  EXPECT_EQ(ParameterValue(5L).getType(), LONG);
  EXPECT_EQ(ParameterValue(true).getType(), BOOL);
  EXPECT_EQ(ParameterValue(1.5f).getType(), FLOAT);
  // A double is stored as FLOAT and loses precision, which is why the next line compares with
  // 0.1f.
  EXPECT_EQ(ParameterValue(0.1).getType(), FLOAT);
  EXPECT_EQ(static_cast<float>(ParameterValue(0.1)), 0.1f);

  ParameterValue value("text");
  value = 3;
  EXPECT_EQ(static_cast<int>(value), 3);
  value = "again";
  value = value;  // self-assignment keeps the text
  EXPECT_STREQ(static_cast<const char*>(value), "again");
  // The source points into the text that the assignment is about to replace, so the new text must
  // be copied before the old one is released. Skipping one character turns "again" into "gain".
  value = static_cast<const char*>(value) + 1;  // from its own text
  EXPECT_STREQ(static_cast<const char*>(value), "gain");
  ParameterValue copy(value);
  value = 2.0;
  // The copy owns its text: the original has become a FLOAT in the meantime.
  EXPECT_STREQ(static_cast<const char*>(copy), "gain");
  copy.clear();
  EXPECT_FALSE(copy.defined());
}

TEST(ParameterValue, WrongConversionLogsAssertsAndGivesZero) {
  LogCapture parameter("quorvel.infra.Parameter");
  LogCapture assertion("quorvel.infra.Assertion");
  const ParameterValue text("5");
  // Conversion operators only hand out the stored type and never parse or widen, so the text "5"
  // gives 0 and, below, the INT 1 gives false.
  EXPECT_EQ(static_cast<int>(text), 0);
  EXPECT_EQ(static_cast<float>(ParameterValue(5)), 0.0f);
  EXPECT_EQ(static_cast<long>(ParameterValue(5)), 0);
  EXPECT_FALSE(static_cast<bool>(ParameterValue(1)));
  EXPECT_EQ(static_cast<const char*>(ParameterValue(true)), nullptr);
  // The third message has a gap after "requested" because LONG has no type name.
  EXPECT_EQ(parameter.messages(ERROR),
            (std::vector<std::string>{"InvalidParamValueTypeException : requested INT actual STRING",
                                      "InvalidParamValueTypeException : requested FLOAT actual INT",
                                      "InvalidParamValueTypeException : requested  actual INT",
                                      "InvalidParamValueTypeException : requested BOOL actual INT",
                                      "InvalidParamValueTypeException : requested STRING actual BOOL"}));
  const auto asserted = assertion.messages(ERROR);
  // A lower bound, since asking for the name of LONG logs an assertion of its own.
  ASSERT_GE(asserted.size(), 5u);
  // Only the start is compared; file and line follow it.
  EXPECT_EQ(asserted[0].rfind("Assertion failed (m_type == INT_TYPE)", 0), 0u);
  EXPECT_EQ(asserted.back().rfind("Assertion failed (m_type == STRING_TYPE)", 0), 0u);
}

// Numbers are false when zero and strings only when empty. The content of a string is not
// interpreted, so "0" and "false" count as true.
TEST(ParameterValue, PerlTruth) {
  EXPECT_FALSE(ParameterValue().isPerlTrue());
  EXPECT_TRUE(ParameterValue("0").isPerlTrue());
  EXPECT_TRUE(ParameterValue("false").isPerlTrue());
  EXPECT_FALSE(ParameterValue("").isPerlTrue());
  EXPECT_FALSE(ParameterValue(0).isPerlTrue());
  EXPECT_TRUE(ParameterValue(-1).isPerlTrue());
  EXPECT_FALSE(ParameterValue(0L).isPerlTrue());
  EXPECT_FALSE(ParameterValue(false).isPerlTrue());
  // NaN does not equal zero and therefore counts as true.
  EXPECT_TRUE(ParameterValue(std::nanf("")).isPerlTrue());
  EXPECT_FALSE(ParameterValue(0.0f).isPerlTrue());
}

TEST(ParameterValue, EqualityStreamingAndDump) {
  EXPECT_TRUE(ParameterValue("a") == ParameterValue("a"));
  EXPECT_FALSE(ParameterValue("a") == ParameterValue("b"));
  // The types must match before the values are compared: INT 1 and FLOAT 1 differ.
  EXPECT_FALSE(ParameterValue(1) == ParameterValue(1.0f));
  EXPECT_TRUE(ParameterValue(true) == ParameterValue(true));
  EXPECT_FALSE(ParameterValue(std::nanf("")) == ParameterValue(std::nanf("")));
  // Streaming uses the default six significant digits, so the text of a FLOAT may not read back as
  // exactly the same number.
  EXPECT_EQ(str(ParameterValue(1.0f / 3)), "0.333333");
  EXPECT_EQ(str(ParameterValue(7L)), "7");
  EXPECT_EQ(dump(ParameterValue()), "type=UNDEF");
  EXPECT_EQ(dump(ParameterValue("x y")), "type=STRING value=x y");
  EXPECT_EQ(dump(ParameterValue(10)), "type=INT value=10");
  EXPECT_EQ(dump(ParameterValue(false)), "type=BOOL value=false");
  EXPECT_EQ(dump(ParameterValue(2.5f)), "type=FLOAT value=2.5");
}

TEST(ParameterValue, LongAndUndefHaveNoNameDumpOrEquality) {
  LogCapture assertion("quorvel.infra.Assertion");
  EXPECT_STREQ(ParameterValue::getTypeAsString(LONG), "");
  EXPECT_EQ(dump(ParameterValue(1L)), "");
  EXPECT_FALSE(ParameterValue(1L) == ParameterValue(1L));
  // Comparing two undefined values is itself an assertion, so code that may hold one has to check
  // defined() first.
  EXPECT_FALSE(ParameterValue() == ParameterValue());
  EXPECT_EQ(assertion.messages(ERROR).size(), 4u);
}

TEST(ParameterValue, TypeKeywordsAndNames) {
  // Keywords are matched without regard to case. Unknown words, empty text and null all give the
  // undefined type, and "double" is no keyword although a double can be assigned.
  const struct {
    const char* keyword;
    Type type;
  } cases[] = {{"string", STRING}, {"INT", INT}, {"Long", LONG}, {"bool", BOOL},
               {"FLOAT", FLOAT},   {"double", UNTYPED}, {"", UNTYPED}, {nullptr, UNTYPED}};
  for (const auto& c : cases) EXPECT_EQ(ParameterValue::parseTypeString(c.keyword), c.type);
  EXPECT_STREQ(ParameterValue::getTypeAsString(UNTYPED), "UNDEF");
  EXPECT_STREQ(ParameterValue::getTypeAsString(FLOAT), "FLOAT");
}

TEST(ParameterValue, StreamExtractionReadsOneWord) {
  std::istringstream is("  0x10 next");
  ParameterValue value;
  is >> value;
  // Leading blanks are skipped and the word ends at the next blank; its type is then deduced, here
  // hexadecimal 10 = 16.
  EXPECT_EQ(static_cast<int>(value), 16);
  is >> value >> value;
  // The first extraction takes "next" and the second finds nothing. The failure clears the value,
  // so the earlier word does not survive it.
  EXPECT_FALSE(value.defined());
  EXPECT_TRUE(is.fail());
}

TEST(ParameterValueVector, InitFrom) {
  ParameterValueVector values;
  // The text is split at blanks and each word gets its own type, so one list can mix INT and
  // STRING.
  values.initFrom(ParameterValue("20 30 abc"));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(static_cast<int>(values[0]), 20);
  EXPECT_EQ(static_cast<int>(values[1]), 30);
  EXPECT_STREQ(static_cast<const char*>(values[2]), "abc");
  values.initFrom(ParameterValue(""));
  EXPECT_TRUE(values.empty());
  // A value that is not text becomes a list of one; an undefined value, further down, gives an
  // empty list.
  values.initFrom(ParameterValue(7));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(static_cast<int>(values[0]), 7);
  values.initFrom(ParameterValue());
  EXPECT_TRUE(values.empty());
}

TEST(ParameterValueVector, ExtractionOfAWholeListLeavesTheStreamGood) {
  std::istringstream is("1 true 2.5 ");
  ParameterValueVector values{ParameterValue(9)};
  is >> values;
  // good() is false on eofbit too, so the end of input that finishes the list must not remain in
  // the stream's state.
  EXPECT_TRUE(is.good());
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[1].getType(), BOOL);
  EXPECT_EQ(values[2].getType(), FLOAT);
}

TEST(ParameterInitFromText, Table) {
  // The line is split at its first "=" and both sides are trimmed. If the value does not fit the
  // requested type, the type is deduced from the text instead and the result is INIT_WRONG_TYPE:
  // "n=0x1F" requested as FLOAT is kept as INT 31. The caller thus still gets a usable name and
  // value, and only a line without "=" leaves both unset.
  const struct {
    const char* text;
    Type requested;
    Parameter::InitResult result;
    const char* name;
    Type type;
    const char* value;
  } cases[] = {
      {"x=", UNTYPED, Parameter::INIT_OK, "x", STRING, ""},
      {"=5", UNTYPED, Parameter::INIT_OK, "", INT, "5"},
      {"  ab c  =  7 ", UNTYPED, Parameter::INIT_OK, "ab c", INT, "7"},
      {"a=b=c", UNTYPED, Parameter::INIT_OK, "a", STRING, "b=c"},
      {"noequals", UNTYPED, Parameter::INIT_FAILED, "", UNTYPED, "UNDEF"},
      {"n=3", FLOAT, Parameter::INIT_OK, "n", FLOAT, "3"},
      {"n=3.0", INT, Parameter::INIT_WRONG_TYPE, "n", FLOAT, "3"},
      {"n=1", BOOL, Parameter::INIT_WRONG_TYPE, "n", INT, "1"},
      {"n=0x1F", FLOAT, Parameter::INIT_WRONG_TYPE, "n", INT, "31"},
      {"n=12ab", STRING, Parameter::INIT_OK, "n", STRING, "12ab"},
      {"n=", INT, Parameter::INIT_WRONG_TYPE, "n", STRING, ""},
  };
  for (const auto& c : cases) {
    // A new object for each row, so the row that fails shows the untouched initial state.
    Parameter parameter;
    EXPECT_EQ(parameter.initFromText(c.text, c.requested), c.result) << c.text;
    EXPECT_STREQ(parameter.getName(), c.name) << c.text;
    EXPECT_EQ(parameter.getValue().getType(), c.type) << c.text;
    EXPECT_EQ(str(parameter.getValue()), c.value) << c.text;
  }
  Parameter parameter;
  EXPECT_EQ(parameter.initFromText(nullptr, UNTYPED), Parameter::INIT_FAILED);
}

namespace {

// The catalogue overload is a template that asks little of its record type: a default constructor
// and getType().
struct FakeInfo {
  Type type = UNTYPED;
  Type getType() const { return type; }
};
// Stands in for the real catalogue with the one function the parser calls; returning false marks
// the name as unknown.
struct FakeCatalogue {
  bool retrieve(const char* name, FakeInfo& info) const {
    if (std::string(name) != "quorvel.killTimeoutSec") return false;
    info.type = INT;
    return true;
  }
};

}  // namespace

TEST(ParameterInitFromText, WithTheCatalogue) {
  const FakeCatalogue catalogue;
  Parameter parameter;
  EXPECT_EQ(parameter.initFromText<FakeInfo>("quorvel.killTimeoutSec = 10", catalogue), Parameter::INIT_OK);
  // The declared type is INT, so the text is kept as a STRING and the mismatch is only reported.
  EXPECT_EQ(parameter.initFromText<FakeInfo>("quorvel.killTimeoutSec = ten", catalogue), Parameter::INIT_WRONG_TYPE);
  EXPECT_EQ(parameter.getValue().getType(), STRING);
  // An unknown name does not discard the line: the value is stored with the type its text
  // suggests.
  EXPECT_EQ(parameter.initFromText<FakeInfo>("other = 2.5", catalogue), Parameter::INIT_UNKNOWN_NAME);
  EXPECT_EQ(parameter.getValue().getType(), FLOAT);
  EXPECT_EQ(parameter.initFromText<FakeInfo>("broken", catalogue), Parameter::INIT_FAILED);
}

TEST(Parameter, DumpStreamAndLogging) {
  Parameter parameter;
  parameter.initFromText("quorvel.killTimeoutSec=10", UNTYPED);
  std::ostringstream dumped, streamed;
  parameter.dump(dumped);
  streamed << parameter;
  EXPECT_EQ(dumped.str(), "name=quorvel.killTimeoutSec type=INT value=10");
  EXPECT_EQ(streamed.str(), "quorvel.killTimeoutSec=10");

  // The capture takes INFO and above, so of the two usage calls below only the second leaves a
  // message.
  LogCapture capture("quorvel.infra.Parameter", INFO);
  Parameter::logParameterUsage("a.b", ParameterValue(true), DEBUG);
  Parameter::logParameterUsage("a.b", ParameterValue(true), INFO);
  Parameter::logUndefinedParameter("quorvel.x", FLOAT);
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"using quorvel parameter a.b with value true",
                                                          "Quorvel parameter quorvel.x (FLOAT) must be defined"}));
}
