/*
 * Exercises the attribute readers, the error list that nodes share and the libxml2 error scopes.
 * Each fixture test parses its own element, and the readers receive what xmlGetProp returns for
 * it: null for an absent attribute, an empty string for an empty one. The last two tests work
 * without the fixture, on a list shared by two nodes and on two nested scopes.
 */
#include "xml/XMLNode.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>

namespace {

// One element whose attributes the readers are given, as xmlGetProp does.
class XMLNodeTest : public ::testing::Test {
protected:
  void SetUp() override {
    Quorvel::XML::initializeLibrary();
    // big is 2^32, one past the largest 32-bit unsigned value, 4294967295.
    const char text[] = "<e s='abc' u='42' neg='-1' f='0.5' big='4294967296' blank=' 7' tail='7x' empty=''/>";
    // sizeof counts the terminating zero, which is not part of the document, hence the 1 taken
    // off.
    m_doc = xmlReadMemory(text, sizeof text - 1, "test.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(nullptr, m_doc);
  }
  void TearDown() override {
    xmlFreeDoc(m_doc);
    Quorvel::XML::closeLibrary();
  }
  xmlChar* prop(const char* name) { return xmlGetProp(xmlDocGetRootElement(m_doc), BAD_CAST name); }

  xmlDocPtr m_doc = nullptr;
};

TEST_F(XMLNodeTest, StringsTakeTheTextOrTheDefaultOfAnAbsentOptionalAttribute) {
  std::string field;
  Quorvel::xml_parsestring(field, prop("s"), true, "d");
  EXPECT_EQ("abc", field);
  Quorvel::xml_parsestring(field, prop("none"), false, "d");
  EXPECT_EQ("d", field);
  Quorvel::xml_parsestring(field, prop("empty"), true, "d");
  EXPECT_EQ("", field);
  EXPECT_THROW(Quorvel::xml_parsestring(field, prop("none"), true, "d"), Quorvel::XMLAttributeException);
}

TEST_F(XMLNodeTest, NumbersMustBeWhollyOfTheirType) {
  // unsignedValue counts only where ok is true. The absent attribute none passes with the default
  // 9, while empty, which is present without a digit, is refused.
  struct Case {
    const char* attribute;
    bool ok;
    std::uint32_t unsignedValue;
  } cases[] = {
      {"u", true, 42},       {"neg", false, 0},  {"big", false, 0},   {"blank", false, 0},
      {"tail", false, 0},    {"empty", false, 0}, {"f", false, 0},     {"none", true, 9},
  };
  for (const Case& c : cases) {
    std::uint32_t field = 0;
    if (c.ok) {
      Quorvel::xml_parseunsigned(field, prop(c.attribute), false, 9);
      EXPECT_EQ(c.unsignedValue, field) << c.attribute;
    } else {
      EXPECT_THROW(Quorvel::xml_parseunsigned(field, prop(c.attribute), false, 9), Quorvel::XMLAttributeException)
          << c.attribute;
    }
  }
  std::int32_t signedField = 0;
  Quorvel::xml_parsesigned(signedField, prop("neg"), true, 0);
  EXPECT_EQ(-1, signedField);
  float floatField = 0;
  Quorvel::xml_parsefloat(floatField, prop("f"), true, 1.0f);
  EXPECT_FLOAT_EQ(0.5f, floatField);
  Quorvel::xml_parsefloat(floatField, prop("none"), false, 1.0f);
  EXPECT_FLOAT_EQ(1.0f, floatField);
  // The text abc is present but is no number, so it throws even though the attribute is optional:
  // the default replaces absence, not bad text.
  EXPECT_THROW(Quorvel::xml_parsefloat(floatField, prop("s"), false, 1.0f), Quorvel::XMLAttributeException);
  EXPECT_THROW(Quorvel::xml_parsefloat(floatField, prop("none"), true, 1.0f), Quorvel::XMLAttributeException);
}

TEST(XMLNode, ParseErrorsGoToTheSharedListInOrder) {
  std::vector<std::string> errors;
  Quorvel::XMLNode first(errors);
  Quorvel::XMLNode second(errors);
  first.parseError("one");
  second.parseError("two");
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), errors);
}

void appendMessage(void* context, const char* format, ...) {
  // Keeps the bare format and leaves its arguments unread, which is enough to tell whether a
  // message came.
  static_cast<std::string*>(context)->append(format);
}

// A malformed document's messages reach the scope's handler; after the
// scope they go where they went before, here to the outer scope's.
TEST(XMLNode, GenericErrorScopeTakesTheMessagesOfItsThreadForItsLife) {
  const char bad[] = "<a><b></a>";
  std::string outer;
  std::string inner;
  Quorvel::XML::GenericErrorScope outerScope(appendMessage, &outer);
  {
    Quorvel::XML::GenericErrorScope innerScope(appendMessage, &inner);
    EXPECT_EQ(nullptr, xmlReadMemory(bad, sizeof bad - 1, nullptr, nullptr, XML_PARSE_NONET));
  }
  EXPECT_NE("", inner);
  // Checked before the second parse, which is meant to fill outer.
  EXPECT_EQ("", outer);
  EXPECT_EQ(nullptr, xmlReadMemory(bad, sizeof bad - 1, nullptr, nullptr, XML_PARSE_NONET));
  EXPECT_NE("", outer);
}

}  // namespace
