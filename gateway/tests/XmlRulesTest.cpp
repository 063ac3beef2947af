/*
 * Feeds small routing-rules documents through libxml2 and checks the records, defaults and error
 * texts that come out. A test hands readDocument its XML and an error list; building the root
 * record walks the tree, nests the child records in vectors and puts a text in the list for an
 * element that cannot be read. Such an element costs its own subtree while its siblings are still
 * read. Malformed XML and a wrong root element end in exceptions instead, so the list stays empty
 * for those.
 */
#include "xml_rules.h"

#include <libxml/parser.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace Quorvel;

namespace {

// Reads a document's root into its record, as the routing engines do.
std::unique_ptr<xml_rules_routing_rules> readDocument(const std::string& text, XmlErrorList& errors) {
  // The length is passed along, so libxml2 needs no terminator, and XML_PARSE_NONET keeps it off
  // the network. The document lives as long as this local owner, which means the tests look at the
  // record after the tree has gone out of scope.
  OwnedXmlDoc doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET));
  // xmlReadMemory gives null for malformed text. Throwing here, with a type other than the
  // std::string used for a wrong root, keeps a typo in a test's XML from passing as a refusal by
  // the reader.
  if (!doc) throw std::runtime_error("not well-formed: " + text);
  return std::make_unique<xml_rules_routing_rules>(doc.get(), xmlDocGetRootElement(doc.get()), errors);
}

// Several spots are there to be ignored or overridden: the second static_voice_devices in one
// range, the param elements directly under rule and root, the unknown element, and values such as
// "yes" and "SendRecv" that match no enumeration text.
const char* const EVERY_ELEMENT = R"(<?xml version="1.0"?>
<routing_rules>
  <!-- a comment, and elements nobody lists, are skipped -->
  <resource_group name="rg">
    <call_control provider="dialogic">
      <reserved_voice_devices firstBoard="2" lastBoard="3"/>
      <device_group name="dg1" type="isdn" direction="in" outbound_hunting_scheme="rr" protocol="q931"
                    rlt="true" ssct_user_B_emulation_mode="delayed_failure" board_family="Springware">
        <range board="1" span="2" start="3" end="4">
          <static_voice_devices firstBoard="5" firstDevice="6"/>
          <static_voice_devices firstBoard="7"/>
        </range>
      </device_group>
      <param name="cc" expr="x"/>
    </call_control>
    <media provider="hmp" path="/m" encoding="ulaw">
      <device_group name="dg2" type="voice" rlt="yes"/>
      <param name="mp"/>
    </media>
  </resource_group>
  <rule name="r1" outbound_interface="sip">
    <condition param="pstn.in.dnis" expr="^555"/>
    <out_leg name="o1" media_type="recording">
      <param name="sip.out.requestURI" expr="sip:%1@host"/>
    </out_leg>
    <out_leg name="o2" media_type="SendRecv" outbound_interface="pstn"/>
    <param name="underRule" expr="x"/>
    <unknown/>
  </rule>
  <param name="underRoot" expr="x"/>
</routing_rules>)";

}  // namespace

// Walks the tree from the top down. The ASSERT_EQ on a vector's size comes before its first
// element is taken, because a failed EXPECT would go on and index an empty vector.
TEST(XmlRules, EveryElementKindReadsIntoItsRecordWithTheDefaults) {
  XmlErrorList errors;
  const auto root = readDocument(EVERY_ELEMENT, errors);
  // Elements in places where they are not expected, such as a param under the root, are passed
  // over without a text. An entry here would mean that skipping had turned into failing.
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(1u, root->resource_group.size());
  const xml_rules_resource_group& group = *root->resource_group[0];
  EXPECT_EQ("rg", group.name);

  ASSERT_EQ(1u, group.call_control.size());
  const xml_rules_call_control& callControl = *group.call_control[0];
  EXPECT_EQ("dialogic", callControl.provider);
  ASSERT_EQ(1u, callControl.reserved_voice_devices.size());
  EXPECT_EQ(2u, callControl.reserved_voice_devices[0]->firstBoard);
  EXPECT_EQ(3u, callControl.reserved_voice_devices[0]->lastBoard);
  ASSERT_EQ(1u, callControl.device_group.size());
  const xml_rules_device_group& dg1 = *callControl.device_group[0];
  EXPECT_EQ("dg1", dg1.name);
  EXPECT_EQ("isdn", dg1.type);
  EXPECT_EQ("in", dg1.direction);
  EXPECT_EQ("rr", dg1.outbound_hunting_scheme);
  EXPECT_EQ("q931", dg1.protocol);
  // The number is the position of the matched text and not a truth value: "true" gives 0, while
  // "yes" on dg2 below matches nothing and gives the default 1.
  EXPECT_EQ(0, dg1.rlt);
  EXPECT_EQ(3, dg1.ssct_user_B_emulation_mode);
  EXPECT_EQ(0, dg1.board_family);
  ASSERT_EQ(1u, dg1.range.size());
  const xml_rules_range& range = *dg1.range[0];
  EXPECT_EQ(1u, range.board);
  EXPECT_EQ(2u, range.span);
  EXPECT_EQ(3u, range.start);
  EXPECT_EQ(4u, range.end);
  // A range holds one static_voice_devices, not a vector, and the later element wins: firstBoard
  // is 7, not 5. firstDevice is back at its default 1 rather than the 6 of the first element, so
  // nothing is merged between the two.
  ASSERT_TRUE(range.static_voice_devices);
  EXPECT_EQ(7u, range.static_voice_devices->firstBoard);
  EXPECT_EQ(1u, range.static_voice_devices->firstDevice);
  ASSERT_EQ(1u, callControl.param.size());
  EXPECT_EQ("cc", callControl.param[0]->name);
  EXPECT_EQ("x", callControl.param[0]->expr);

  ASSERT_EQ(1u, group.media.size());
  const xml_rules_media& media = *group.media[0];
  EXPECT_EQ("hmp", media.provider);
  EXPECT_EQ("/m", media.path);
  EXPECT_EQ("ulaw", media.encoding);
  ASSERT_EQ(1u, media.device_group.size());
  const xml_rules_device_group& dg2 = *media.device_group[0];
  EXPECT_EQ(1, dg2.rlt);
  EXPECT_EQ(0, dg2.ssct_user_B_emulation_mode);
  EXPECT_EQ(1, dg2.board_family);
  EXPECT_EQ("", dg2.direction);
  EXPECT_TRUE(dg2.range.empty());
  ASSERT_EQ(1u, media.param.size());
  // A param without expr is accepted with an empty text, whereas a condition without expr fails,
  // as the failure cases further down show.
  EXPECT_EQ("", media.param[0]->expr);

  ASSERT_EQ(1u, root->rule.size());
  const xml_rules_rule& rule = *root->rule[0];
  EXPECT_EQ("r1", rule.name);
  EXPECT_EQ("sip", rule.outbound_interface);
  // The rule carries no qvalue attribute, so this is the default. A value that is present but not
  // a number fails the whole rule instead.
  EXPECT_FLOAT_EQ(1.0f, rule.qvalue);
  ASSERT_EQ(1u, rule.condition.size());
  EXPECT_EQ("pstn.in.dnis", rule.condition[0]->param);
  EXPECT_EQ("^555", rule.condition[0]->expr);
  EXPECT_EQ("", rule.condition[0]->except);
  ASSERT_EQ(2u, rule.out_leg.size());
  EXPECT_EQ("o1", rule.out_leg[0]->name);
  EXPECT_EQ(2, rule.out_leg[0]->media_type);
  EXPECT_EQ("", rule.out_leg[0]->outbound_interface);
  ASSERT_EQ(1u, rule.out_leg[0]->param.size());
  EXPECT_EQ("sip.out.requestURI", rule.out_leg[0]->param[0]->name);
  EXPECT_EQ("sip:%1@host", rule.out_leg[0]->param[0]->expr);
  // "SendRecv" differs from "sendrecv" in case and falls back on 0, which is also the number of
  // the exact text.
  EXPECT_EQ(0, rule.out_leg[1]->media_type);
  EXPECT_EQ("pstn", rule.out_leg[1]->outbound_interface);
  EXPECT_TRUE(rule.out_leg[1]->param.empty());
}

// A value that matches no text is not an error: it reads as if the attribute were absent.
// "recording" gives 2, but "Recording" and the empty value give 0.
TEST(XmlRules, EnumerationsCompareExactlyAndFallBackOnTheirDefault) {
  const struct {
    const char* attributes;
    int mediaType;
  } outLegs[] = {{"", 0}, {"media_type='sendrecv'", 0}, {"media_type='sendonly'", 1}, {"media_type='recording'", 2},
                 {"media_type='Recording'", 0}, {"media_type=''", 0}};
  for (const auto& c : outLegs) {
    XmlErrorList errors;
    const auto root = readDocument(std::string("<routing_rules><rule name='r' outbound_interface='sip'><out_leg name='o' ") +
                                       c.attributes + "/></rule></routing_rules>",
                                   errors);
    ASSERT_EQ(1u, root->rule.size());
    EXPECT_EQ(c.mediaType, root->rule[0]->out_leg.at(0)->media_type) << c.attributes;
  }
  // Absent attributes give 1, 0 and 1. Both "false" and "TRUE" leave rlt at 1, and "dm3" gives the
  // same 1 as "DM3" because that is the default, so "Springware" is the value that shows
  // board_family being read at all.
  const struct {
    const char* attributes;
    int rlt, ssct, boardFamily;
  } groups[] = {{"", 1, 0, 1},
                {"rlt='false' ssct_user_B_emulation_mode='success' board_family='DM3'", 1, 1, 1},
                {"rlt='TRUE' ssct_user_B_emulation_mode='immediate_failure' board_family='dm3'", 1, 2, 1},
                {"ssct_user_B_emulation_mode='off' board_family='Springware'", 1, 0, 0}};
  for (const auto& c : groups) {
    XmlErrorList errors;
    const auto root = readDocument(std::string("<routing_rules><resource_group><media provider='p' path='q'>"
                                               "<device_group name='d' type='t' ") +
                                       c.attributes + "/></media></resource_group></routing_rules>",
                                   errors);
    // at() throws when an element was dropped, which fails the test cleanly where operator[] would
    // read past the end.
    const xml_rules_device_group& group = *root->resource_group.at(0)->media.at(0)->device_group.at(0);
    EXPECT_EQ(c.rlt, group.rlt) << c.attributes;
    EXPECT_EQ(c.ssct, group.ssct_user_B_emulation_mode) << c.attributes;
    EXPECT_EQ(c.boardFamily, group.board_family) << c.attributes;
  }
}

// Each failing element drops its subtree and leaves one text, said by its
// parent; reading goes on, so the texts stand in document order.
TEST(XmlRules, FailedElementsAreDroppedAndListedByTheirParentInDocumentOrder) {
  // The bodies break one requirement at a time: an absent attribute, a qvalue or start that is not
  // a number, or a negative board. A failure stops at the parent that reports it: in the case with
  // two ranges the second range loses its static_voice_devices but is not itself listed as failed.
  // Where the parent fails, as with the first rule, its children add no texts.
  const struct {
    const char* body;
    XmlErrorList errors;
  } cases[] = {
      {"<rule name='bad' outbound_interface='sip' qvalue='high'><out_leg name='o'/></rule>"
       "<rule name='good' outbound_interface='sip'><condition param='p'/><condition param='p' expr='x'/>"
       "<out_leg name='o'/></rule>",
       {"routing_rules failed to parse rule", "rule failed to parse condition"}},
      {"<rule name='r'><out_leg name='o'/></rule>", {"routing_rules failed to parse rule"}},
      {"<resource_group><call_control/></resource_group>", {"resource_group failed to parse call_control"}},
      {"<resource_group><media provider='p'/></resource_group>", {"resource_group failed to parse media"}},
      {"<resource_group><call_control provider='p'><reserved_voice_devices firstBoard='1'/>"
       "<device_group name='d'/><param expr='x'/></call_control></resource_group>",
       {"call_control failed to parse reserved_voice_devices", "call_control failed to parse device_group",
        "call_control failed to parse param"}},
      {"<resource_group><media provider='p' path='q'><device_group type='t'/><param/></media></resource_group>",
       {"media failed to parse device_group", "media failed to parse param"}},
      {"<resource_group><media provider='p' path='q'><device_group name='d' type='t'>"
       "<range board='1' start='x' end='2'/><range board='1' start='1' end='2'>"
       "<static_voice_devices firstBoard='-1'/></range></device_group></media></resource_group>",
       {"device_group failed to parse range", "range failed to parse static_voice_devices"}},
      {"<rule name='r' outbound_interface='sip'><out_leg/><out_leg name='o'><param name='n'/><param/></out_leg></rule>",
       {"rule failed to parse out_leg", "out_leg failed to parse param"}},
  };
  for (const auto& c : cases) {
    XmlErrorList errors;
    readDocument(std::string("<routing_rules>") + c.body + "</routing_rules>", errors);
    EXPECT_EQ(c.errors, errors) << c.body;
  }
  // Reads the first case again to see what survives: the rule named good, with the one condition
  // out of two that has an expr. This depends on that case staying first in the table.
  XmlErrorList errors;
  const auto root = readDocument(std::string("<routing_rules>") + cases[0].body + "</routing_rules>", errors);
  ASSERT_EQ(1u, root->rule.size());
  EXPECT_EQ("good", root->rule[0]->name);
  EXPECT_EQ(1u, root->rule[0]->condition.size());
}

// The second element fails on firstDevice='x', and the valid first one with firstBoard 3 does not
// come back. The last element decides, even when it decides for nothing.
TEST(XmlRules, AFailedStaticVoiceDevicesLeavesTheRangeWithNone) {
  XmlErrorList errors;
  const auto root = readDocument(
      "<routing_rules><resource_group><media provider='p' path='q'><device_group name='d' type='t'>"
      "<range board='1' start='1' end='2'><static_voice_devices firstBoard='3'/>"
      "<static_voice_devices firstDevice='x'/></range></device_group></media></resource_group></routing_rules>",
      errors);
  EXPECT_EQ(XmlErrorList{"range failed to parse static_voice_devices"}, errors);
  const auto& range = *root->resource_group.at(0)->media.at(0)->device_group.at(0)->range.at(0);
  EXPECT_FALSE(range.static_voice_devices);
}

TEST(XmlRules, EmptyDocumentAndWrongRoot) {
  XmlErrorList errors;
  const auto root = readDocument("<routing_rules/>", errors);
  EXPECT_TRUE(root->rule.empty());
  EXPECT_TRUE(root->resource_group.empty());
  EXPECT_TRUE(errors.empty());
  // The wrong root is thrown as a std::string, so a handler for std::exception would miss it. FAIL
  // covers the path on which nothing is thrown.
  try {
    readDocument("<rule name='r' outbound_interface='sip'/>", errors);
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ("xml_rules_routing_rules::parse() called on wrong xml node", text);
  }
  // The exception is the whole report; the caller's list gets no entry for a wrong root.
  EXPECT_TRUE(errors.empty());
}
