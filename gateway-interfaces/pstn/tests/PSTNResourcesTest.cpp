// The PSTN resources file: the whole tree of the twelve elements, and the
// one error line of each kind of bad file.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <quorvel/TrieConfiguration>
#include <quorvel-testing/CapturingAppender.h>

#include "PSTNBoardRunnable.h"

namespace Quorvel::Testing {
namespace {

// The XML declaration follows the opening parenthesis directly, because it may only stand at the
// very start of a document. Some attributes and children are left out on purpose, such as the span
// of the second range and the expr of "m.p", so that the test can check what absence gives.
const char* const kWholeResources = R"(<?xml version="1.0"?>
<routing_rules>
  <!-- the boards -->
  <resource_group name="boards">
    <call_control provider="dialogic">
      <reserved_voice_devices firstBoard="2" lastBoard="3"/>
      <device_group name="isdn" direction="in" outbound_hunting_scheme="reverse linear" protocol="isdn"
                    type="digital" rlt="true" ssct_user_B_emulation_mode="delayed_failure" board_family="Springware">
        <range board="1" span="2" start="3" end="30">
          <static_voice_devices firstBoard="4" firstDevice="5"/>
        </range>
        <range board="2" start="1" end="23"/>
      </device_group>
      <param name="cc.p" expr="1"/>
    </call_control>
    <media provider="ipm" path="/dev/ipm" encoding="pcmu">
      <device_group name="voice" type="analog"/>
      <param name="m.p"/>
    </media>
  </resource_group>
  <rule name="r1" outbound_interface="pstn" qvalue="0.5">
    <condition param="sip.in.dnis" expr="^555" except="0$"/>
    <out_leg name="leg" media_type="recording" outbound_interface="sip">
      <param name="pstn.out.deviceGroup" expr="isdn"/>
    </out_leg>
  </rule>
</routing_rules>
)";

// Gives each test its own log capture and temporary file. A test passes XML text to load() or a
// file name to loadNamed(), then compares the returned tree and the captured messages; path stays
// readable afterwards because the error texts quote it.
class ResourcesFile : public ::testing::Test {
protected:
  ~ResourcesFile() override {
    // path is empty when a test never called load(), and then there is nothing to remove. It holds
    // one name, so only the file of the last load() is deleted.
    if (!path.empty()) std::remove(path.c_str());
  }

  // The resources file holds the text; the configuration names it.
  std::unique_ptr<xml_rules_routing_rules> load(const std::string& text) {
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/pstn-resources-XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    ::close(fd);
    path = name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(path) << text;
    return loadNamed(path.c_str());
  }
  // A null file leaves the parameter unset, which is a different case from naming a file that does
  // not exist. The parameter has to be in place before loadResources looks it up.
  std::unique_ptr<xml_rules_routing_rules> loadNamed(const char* file) {
    auto* config = new TrieConfiguration;
    if (file != nullptr) config->setStringParameter("quorvel.pstn.resourcesFile", file);
    return PSTNBoardRunnable::loadResources(TSHandle<ROConfiguration>(config));
  }

  LogCapture logs{"quorvel", DEBUG};
  std::string path;
};

TEST_F(ResourcesFile, AllTwelveElementsMakeTheWholeTree) {
  const auto tree = load(kWholeResources);
  // ASSERT ends the test here, where EXPECT would go on to dereference a null tree. The size
  // checks below guard the indexing in the same way.
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(logs.messages(ERROR).empty());
  ASSERT_EQ(tree->resource_group.size(), 1u);
  const auto& group = *tree->resource_group[0];
  EXPECT_EQ(group.name, "boards");
  ASSERT_EQ(group.call_control.size(), 1u);
  const auto& callControl = *group.call_control[0];
  EXPECT_EQ(callControl.provider, "dialogic");
  ASSERT_EQ(callControl.reserved_voice_devices.size(), 1u);
  EXPECT_EQ(callControl.reserved_voice_devices[0]->firstBoard, 2u);
  EXPECT_EQ(callControl.reserved_voice_devices[0]->lastBoard, 3u);
  ASSERT_EQ(callControl.device_group.size(), 1u);
  const auto& isdn = *callControl.device_group[0];
  EXPECT_EQ(isdn.name, "isdn");
  EXPECT_EQ(isdn.direction, "in");
  EXPECT_EQ(isdn.outbound_hunting_scheme, "reverse linear");
  EXPECT_EQ(isdn.protocol, "isdn");
  EXPECT_EQ(isdn.type, "digital");
  // These are enumeration numbers and not truth values: "true" is stored as 0, and a group without
  // the attribute holds 1. Testing rlt as a boolean would turn its meaning round.
  EXPECT_EQ(isdn.rlt, 0);
  EXPECT_EQ(isdn.ssct_user_B_emulation_mode, 3);
  EXPECT_EQ(isdn.board_family, 0);
  ASSERT_EQ(isdn.range.size(), 2u);
  EXPECT_EQ(isdn.range[0]->board, 1u);
  EXPECT_EQ(isdn.range[0]->span, 2u);
  EXPECT_EQ(isdn.range[0]->start, 3u);
  EXPECT_EQ(isdn.range[0]->end, 30u);
  // A range has at most one static_voice_devices, held by a pointer and not in a vector, so null
  // means that the element was absent.
  ASSERT_NE(isdn.range[0]->static_voice_devices, nullptr);
  EXPECT_EQ(isdn.range[0]->static_voice_devices->firstBoard, 4u);
  EXPECT_EQ(isdn.range[0]->static_voice_devices->firstDevice, 5u);
  // The second range has no span attribute; that is accepted and reads as 0.
  EXPECT_EQ(isdn.range[1]->span, 0u);
  EXPECT_EQ(isdn.range[1]->static_voice_devices, nullptr);
  ASSERT_EQ(callControl.param.size(), 1u);
  EXPECT_EQ(callControl.param[0]->name, "cc.p");
  EXPECT_EQ(callControl.param[0]->expr, "1");
  ASSERT_EQ(group.media.size(), 1u);
  const auto& media = *group.media[0];
  EXPECT_EQ(media.provider, "ipm");
  EXPECT_EQ(media.path, "/dev/ipm");
  EXPECT_EQ(media.encoding, "pcmu");
  ASSERT_EQ(media.device_group.size(), 1u);
  // Absent enumerations keep their values.
  EXPECT_EQ(media.device_group[0]->rlt, 1);
  // The "isdn" group above had 3 and 0 for these two attributes, so the values here show that
  // nothing carries over from one group to another.
  EXPECT_EQ(media.device_group[0]->ssct_user_B_emulation_mode, 0);
  EXPECT_EQ(media.device_group[0]->board_family, 1);
  ASSERT_EQ(media.param.size(), 1u);
  // A param without expr is valid and loads with an empty text.
  EXPECT_EQ(media.param[0]->expr, "");
  ASSERT_EQ(tree->rule.size(), 1u);
  const auto& rule = *tree->rule[0];
  EXPECT_EQ(rule.name, "r1");
  EXPECT_EQ(rule.outbound_interface, "pstn");
  EXPECT_FLOAT_EQ(rule.qvalue, 0.5f);
  ASSERT_EQ(rule.condition.size(), 1u);
  EXPECT_EQ(rule.condition[0]->param, "sip.in.dnis");
  EXPECT_EQ(rule.condition[0]->expr, "^555");
  EXPECT_EQ(rule.condition[0]->except, "0$");
  ASSERT_EQ(rule.out_leg.size(), 1u);
  EXPECT_EQ(rule.out_leg[0]->name, "leg");
  // "recording" is stored as its enumeration number, 2.
  EXPECT_EQ(rule.out_leg[0]->media_type, 2);
  EXPECT_EQ(rule.out_leg[0]->outbound_interface, "sip");
  ASSERT_EQ(rule.out_leg[0]->param.size(), 1u);
  EXPECT_EQ(rule.out_leg[0]->param[0]->name, "pstn.out.deviceGroup");
}

// An unknown enumeration word is no error: the file still loads and the field stays as if the
// attribute were absent. "TRUE" leaves rlt at 1, where "true" would give 0.
TEST_F(ResourcesFile, EnumerationWordsAndRepeatedElements) {
  const auto tree = load(R"(<routing_rules><resource_group><call_control provider="d">
      <device_group name="g" type="digital" rlt="TRUE" board_family="dm3">
        <range board="1" start="1" end="2">
          <static_voice_devices firstBoard="1" firstDevice="1"/>
          <static_voice_devices firstBoard="7" firstDevice="8"/>
        </range>
      </device_group></call_control></resource_group></routing_rules>)");
  ASSERT_NE(tree, nullptr);
  // at() throws when an element is missing, so the test fails cleanly where operator[] would be
  // undefined.
  const auto& group = *tree->resource_group.at(0)->call_control.at(0)->device_group.at(0);
  // Words are compared with their case: these keep the values kept.
  EXPECT_EQ(group.rlt, 1);
  EXPECT_EQ(group.board_family, 1);
  // There is room for one element only, so the later one replaces the earlier: 7 and 8 remain, not
  // 1 and 1.
  const auto& devices = *group.range.at(0)->static_voice_devices;
  EXPECT_EQ(devices.firstBoard, 7u);
  EXPECT_EQ(devices.firstDevice, 8u);
}

// An empty tree is a success and must stay distinct from the null pointer that stands for a failed
// load.
TEST_F(ResourcesFile, AnEmptyDocumentElementIsAnEmptyTree) {
  const auto tree = load("<routing_rules/>");
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(tree->resource_group.empty());
  EXPECT_TRUE(tree->rule.empty());
}

// Only the board "x" is bad, yet the whole load returns null in spite of the two good ranges. The
// error is reported by the parent, device_group, and the levels above must not count it again.
TEST_F(ResourcesFile, ABadRangeIsCountedOnce) {
  EXPECT_EQ(load(R"(<routing_rules><resource_group><call_control provider="d">
      <device_group name="g" type="digital">
        <range board="1" start="1" end="2"/>
        <range board="x" start="1" end="2"/>
        <range board="3" start="1" end="2"/>
      </device_group></call_control></resource_group></routing_rules>)"),
            nullptr);
  EXPECT_EQ(logs.messages(ERROR), std::vector<std::string>{"There are 1 error(s) in pstn resources file (" + path +
                                                           ")\n\ndevice_group failed to parse range\n\n"});
}

// Parsing has to go on after the first failure: the bare call_control and the rule with nothing
// but a name sit in different branches, and both appear in one message, in document order, with a
// count of 2.
TEST_F(ResourcesFile, EveryBadElementIsReportedInOneMessage) {
  EXPECT_EQ(load(R"(<routing_rules><resource_group><call_control>
      </call_control></resource_group><rule name="r"/></routing_rules>)"),
            nullptr);
  EXPECT_EQ(logs.messages(ERROR),
            std::vector<std::string>{"There are 2 error(s) in pstn resources file (" + path +
                                     ")\n\nresource_group failed to parse call_control\n\nrouting_rules failed to "
                                     "parse rule\n\n"});
}

// The file is well-formed, so it passes the reading step and fails on the name of its top element.
// This message has no error count and does not name the file.
TEST_F(ResourcesFile, AnotherDocumentElementIsAParsingError) {
  EXPECT_EQ(load("<resources><resource_group/></resources>"), nullptr);
  EXPECT_EQ(logs.messages(ERROR), std::vector<std::string>{"PSTNBoardRunnable::loadResources Parsing error: "
                                                           "xml_rules_routing_rules::parse() called on wrong xml node"});
}

TEST_F(ResourcesFile, AFileThatDoesNotReadIsNamed) {
  EXPECT_EQ(loadNamed("/nonexistent/resources.xml"), nullptr);
  EXPECT_EQ(logs.messages(ERROR), std::vector<std::string>{"Error parsing file \"/nonexistent/resources.xml\": file "
                                                           "not found or not well-formed XML."});
  // Without this the first message would still be in the list compared below.
  logs.clear();
  // The element is never closed. A malformed file gives the same wording as a missing one; only
  // the name differs.
  EXPECT_EQ(load("<routing_rules>"), nullptr);
  EXPECT_EQ(logs.messages(ERROR), std::vector<std::string>{"Error parsing file \"" + path +
                                                           "\": file not found or not well-formed XML."});
}

// The declaration alone is enough for refusal, however harmless its content: "&big;" would expand
// to just "xxxx". The message differs from the malformed case, so the cause can be told apart.
TEST_F(ResourcesFile, ADocumentTypeDeclarationIsRefused) {
  EXPECT_EQ(load(R"(<?xml version="1.0"?>
<!DOCTYPE routing_rules [<!ENTITY e "x"><!ENTITY big "&e;&e;&e;&e;">]>
<routing_rules><resource_group name="&big;"/></routing_rules>)"),
            nullptr);
  EXPECT_EQ(logs.messages(ERROR), std::vector<std::string>{"Error parsing file \"" + path +
                                                           "\": document type declarations are not accepted."});
}

// A missing parameter is logged as FATAL, whereas the bad files above give ERROR. Both end in a
// null result, so callers can tell them apart only by the log.
TEST_F(ResourcesFile, TheParameterUnsetIsFatal) {
  EXPECT_EQ(loadNamed(nullptr), nullptr);
  EXPECT_EQ(logs.messages(FATAL),
            std::vector<std::string>{
                "Parameter quorvel.pstn.resourcesFileis not defined. If you are still using parameter "
                ".registry.RoutingRulesFile from SW released prior to 2.1, please update your configuration file. For "
                "any further information, see the User Guide or the Release notes from release 2.1."});
  // A null configuration handle is caught by an assertion that is recorded here, and the call
  // still returns null. It comes after the FATAL check, so nothing it logs can disturb that
  // comparison.
  EXPECT_EQ(PSTNBoardRunnable::loadResources(TSHandle<ROConfiguration>()), nullptr);
  EXPECT_EQ(logs.failedAssertions(),
            std::vector<std::string>{"Assertion failed (! in_hConfig.isNull()) file=PSTNBoardRunnable.cpp"});
}

}  // namespace
}  // namespace Quorvel::Testing
