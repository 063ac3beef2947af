/*
 * Writes commands as XML, reads them back and compares the name, the arguments and the printed
 * text. The other tests feed the reader empty, broken, already failed and entity-bearing input,
 * and check both the command and the state the stream is left in. The write tests search for exact
 * element names, because two equal mistakes in writer and reader would still pass a round trip.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SoapOAMCommand.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

std::string written(const OAMCommand& cmd) {
  std::ostringstream os;
  os << cmd;
  return os.str();
}

TEST(SoapOAMCommand, XMLRoundTripKeepsNameAndArguments) {
  // No argument, one, and several; the last list needs escaping of XML's special characters and
  // carries a two-byte UTF-8 letter.
  const std::vector<std::vector<std::string>> argumentLists = {
      {},
      {"one"},
      {"first", "&<\"", "caf\xC3\xA9"},
  };
  for (const auto& arguments : argumentLists) {
    SoapOAMCommand sent("set-log-level");
    for (const std::string& argument : arguments) sent.pushBackArg(argument.c_str());
    std::stringstream stream;
    sent.writeXML(stream);
    SCOPED_TRACE(stream.str());

    SoapOAMCommand received;
    // Reading must replace the old arguments: if this one survived, the vector would hold one
    // element too many.
    received.pushBackArg("left over");
    EXPECT_TRUE(received.readXML(stream).good());
    EXPECT_STREQ("set-log-level", received.getName());
    EXPECT_EQ(arguments, received.m_argVector);
    EXPECT_EQ(written(sent), written(received));
  }
}

TEST(SoapOAMCommand, WrittenElementIsNamedOAMCommandWithHyphenatedParts) {
  SoapOAMCommand sent("dump-core");
  sent.pushBackArg("/tmp/core");
  std::ostringstream os;
  sent.writeXML(os);
  // The opening tag is matched without its closing bracket, so attributes may follow the name.
  EXPECT_NE(std::string::npos, os.str().find("<OAMCommand"));
  EXPECT_NE(std::string::npos, os.str().find("<m-strName>dump-core</m-strName>"));
  EXPECT_NE(std::string::npos, os.str().find("<m-argVector>/tmp/core</m-argVector>"));
}

TEST(SoapOAMCommand, EndOfInputClearsTheStreamAndBrokenInputIsLogged) {
  struct Case {
    const char* input;
    bool logged;
  };
  // Empty or blank input is a plain end of input and logs nothing. Text cut off inside an element,
  // a missing end tag and a wrong root element are errors.
  const Case cases[] = {
      {"", false},
      {"  \n ", false},
      {"<OAMCommand><m-strName>set-log", true},
      {"<OAMCommand><m-strName>x</m-strName>", true},
      {"<Other/>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    LogCapture capture("quorvel.oam.command");
    std::istringstream stream(c.input);
    SoapOAMCommand received;
    received.readXML(stream);
    EXPECT_EQ(c.logged, capture.contains(ERROR, "soap_get failure"));
    if (!c.logged) {
      // Reaching the end must not leave the stream's end or fail bit set.
      EXPECT_TRUE(stream.good());
    }
    // The thread's reader is whole again for the next command.
    std::stringstream next;
    SoapOAMCommand("reset-alarm-state").writeXML(next);
    // A failed read yields an empty string here, so the comparison fails instead of looking at a
    // half-read name.
    EXPECT_STREQ("reset-alarm-state", received.readXML(next).good() ? received.getName() : "");
  }
}

TEST(SoapOAMCommand, FailedStreamIsLeftAlone) {
  std::istringstream stream("<OAMCommand><m-strName>x</m-strName></OAMCommand>");
  // The XML itself is valid, so a name that stays "kept" shows that nothing was read.
  stream.setstate(std::ios::failbit);
  SoapOAMCommand received("kept");
  received.readXML(stream);
  EXPECT_STREQ("kept", received.getName());
  EXPECT_TRUE(stream.fail());
}

TEST(SoapOAMCommand, CloneAndClear) {
  SoapOAMCommand original("get-om");
  original.pushBackArg("quorvel.om.x");
  // The clone belongs to the caller, and clearing the original must not reach into it.
  const std::unique_ptr<OAMCommand> copy(original.clone());
  original.clear();
  EXPECT_EQ("get-om quorvel.om.x", written(*copy));
  EXPECT_EQ("", written(original));
}

// What gSOAP 2.8.124 itself does with a document type declaration: it
// skips it, internal subset and all, and reads an entity reference it does
// not know as the character 127, so nothing is expanded or fetched. The web service refuses such
// requests before this point.
TEST(SoapOAMCommand, EngineSkipsDeclarationsAndExpandsNoEntity) {
  for (const char* declaration : {"<!DOCTYPE x [<!ENTITY e \"expanded\">]>",
                                  "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>"}) {
    SCOPED_TRACE(declaration);
    std::istringstream stream(std::string(declaration) + "<OAMCommand><m-strName>a&e;b</m-strName></OAMCommand>");
    SoapOAMCommand received;
    received.readXML(stream);
    EXPECT_TRUE(stream.good());
    // The literal is split because a hex escape takes all hex digits that follow: "\x7fb" would be
    // read as one character.
    EXPECT_EQ("a\x7f" "b", received.m_strName);
  }
}

}  // namespace
