// The PSTN resources document the repository ships for this build's default
// inventory: every line and voice channel it names opens as channel creation
// would open it, and it names exactly what the inventory holds.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "DlgSimTestSupport.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

// Both start and end belong to the range, so start 1 and end 30 means thirty channels.
struct Range {
  unsigned board = 0, start = 0, end = 0;
  unsigned firstVoiceBoard = 0, firstVoiceDevice = 1;  // static_voice_devices; board 0: none
};

struct Group {
  std::string type, protocol;
  bool callControl = false;   // in call_control, else in media
  std::vector<Range> ranges;
};

// A missing attribute and an empty one both come back as an empty string. xmlGetProp hands over an
// allocated copy, so the text is copied into a std::string before xmlFree releases it.
std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  const std::string text = value == nullptr ? "" : reinterpret_cast<const char*>(value);
  xmlFree(value);
  return text;
}

// The node type is tested first because the children of an element also include text and comment
// nodes.
bool named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Every device_group below the node, with its ranges.
void collectGroups(xmlNode* node, bool callControl, std::vector<Group>& out) {
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (!named(child, "device_group")) {
      // The flag sticks on the way down: once a call_control element has been entered, every group
      // found below it counts as call control, however deeply it is nested. A device_group itself
      // is not searched for further groups.
      if (child->type == XML_ELEMENT_NODE) collectGroups(child, callControl || named(child, "call_control"), out);
      continue;
    }
    Group group{attribute(child, "type"), attribute(child, "protocol"), callControl, {}};
    for (xmlNode* range = child->children; range != nullptr; range = range->next) {
      if (!named(range, "range")) continue;
      // std::stoul throws on empty text, so a range without board, start or end fails the test
      // instead of passing as zero.
      Range r{static_cast<unsigned>(std::stoul(attribute(range, "board"))),
              static_cast<unsigned>(std::stoul(attribute(range, "start"))),
              static_cast<unsigned>(std::stoul(attribute(range, "end")))};
      for (xmlNode* fixed = range->children; fixed != nullptr; fixed = fixed->next) {
        if (!named(fixed, "static_voice_devices")) continue;
        r.firstVoiceBoard = static_cast<unsigned>(std::stoul(attribute(fixed, "firstBoard")));
        r.firstVoiceDevice = static_cast<unsigned>(std::stoul(attribute(fixed, "firstDevice")));
      }
      group.ranges.push_back(r);
    }
    out.push_back(std::move(group));
  }
}

// A document that can't be read records a failure and gives an empty list, on which the calling
// test stops. The groups own their strings, so the tree can be freed before they are returned.
std::vector<Group> readDocument(const std::string& path) {
  std::vector<Group> groups;
  xmlDoc* document = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
  EXPECT_NE(document, nullptr) << path;
  if (document == nullptr) return groups;
  collectGroups(xmlDocGetRootElement(document), false, groups);
  xmlFreeDoc(document);
  return groups;
}

// Every time slot and voice channel of the inventory, by the enumeration.
std::set<std::string> inventoryChannels() {
  std::set<std::string> out;
  int boards = 0;
  // Called with a count of zero and no array, the function is expected to fail but still store the
  // number of boards. The two inner queries follow the same pattern: one call for the count, then
  // one with an array of that size.
  EXPECT_NE(SRLGetAllPhysicalBoards(&boards, nullptr), 0);
  for (AUID board = 1; board <= boards; ++board) {
    int count = 0;
    SRLGetVirtualBoardsOnPhysicalBoard(board, &count, nullptr);
    std::vector<SRLDEVICEINFO> virtualBoards(count);
    EXPECT_EQ(SRLGetVirtualBoardsOnPhysicalBoard(board, &count, virtualBoards.data()), 0);
    for (const SRLDEVICEINFO& virtualBoard : virtualBoards) {
      int channels = 0;
      SRLGetSubDevicesOnVirtualBoard(virtualBoard.szDevName, &channels, nullptr);
      std::vector<SRLDEVICEINFO> devices(channels);
      EXPECT_EQ(SRLGetSubDevicesOnVirtualBoard(virtualBoard.szDevName, &channels, devices.data()), 0);
      // Other device types are left out because the document names just time slots and voice
      // channels.
      for (const SRLDEVICEINFO& device : devices)
        if (device.iDevType == TYPE_R4_DTI_TIMESLOT || device.iDevType == TYPE_R4_VOX_CHANNEL)
          out.insert(device.szDevName);
    }
  }
  return out;
}

std::string voiceName(unsigned board, unsigned channel) {
  return "dxxxB" + std::to_string(board) + "C" + std::to_string(channel);
}

class ResourcesDocumentTest : public DlgSimTest {};

TEST_F(ResourcesDocumentTest, OpensEveryLineAndVoiceChannelOfTheDefaultInventoryOnce) {
  const std::vector<Group> groups = readDocument(DLGSIM_RESOURCES_DOCUMENT);
  ASSERT_FALSE(groups.empty());
  std::vector<std::string> lineNames;
  std::vector<std::string> voiceChannels;
  std::set<std::string> named;
  for (const Group& group : groups) {
    for (const Range& range : group.ranges) {
      // The voice cursor starts afresh for each range and moves on by one channel per line.
      unsigned voiceBoard = range.firstVoiceBoard, voiceChannel = range.firstVoiceDevice;
      for (unsigned t = range.start; t <= range.end; ++t) {
        const std::string number = "B" + std::to_string(range.board) + (group.type == "analog" ? "C" : "T") +
                                   std::to_string(t);
        // The set hides repeated names, but the two vectors keep them, so a channel listed twice
        // is also opened twice and counted twice in the slot check below.
        if (!group.callControl) {
          voiceChannels.push_back(voiceName(range.board, t));
          named.insert(voiceChannels.back());
        } else if (group.type == "analog") {
          lineNames.push_back(":V_dxxx" + number + ":P_" + group.protocol);
          named.insert("dxxx" + number);
        } else {
          std::string line = ":N_dti" + number + ":P_" + group.protocol;
          if (voiceBoard != 0) {
            // Voice boards are filled four channels at a time. Starting at board 5, channel 3,
            // three lines get dxxxB5C3, dxxxB5C4 and then dxxxB6C1.
            if (voiceChannel > 4) {
              voiceChannel = 1;
              ++voiceBoard;
            }
            // The attached voice channel isn't added to the names here, so the comparison with the
            // inventory needs a range that names it in its own right.
            line += ":V_" + voiceName(voiceBoard, voiceChannel++);
          }
          lineNames.push_back(line);
          named.insert("dti" + number);
        }
      }
    }
  }
  EXPECT_EQ(named, inventoryChannels()) << "the document names exactly the default inventory";

  // Sized before the first open, so the addresses passed to gc_OpenEx stay valid while the loop
  // runs.
  std::vector<LINEDEV> lines(lineNames.size());
  for (size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(gc_OpenEx(&lines[i], lineNames[i].c_str(), EV_ASYNC, &lineNames[i]), 0) << lineNames[i];
  std::map<LINEDEV, std::vector<long>> events;
  // Two events are due per line, and those of different lines may interleave. Grouping them by
  // device keeps the order within each line, which is what the check below compares.
  for (size_t i = 0; i < 2 * lines.size(); ++i) {
    const METAEVENT event = nextEvent();
    events[event.evtdev].push_back(event.evttype);
  }
  // A timeout here shows that no line sent a third event.
  EXPECT_EQ(sr_waitevt(0), SR_TMOUT);
  std::set<long> slots;
  size_t slotCount = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(events[lines[i]], (std::vector<long>{GCEV_OPENEX, GCEV_UNBLOCKED})) << lineNames[i];
    long slot = -1;
    SC_TSINFO info{1, &slot};
    ASSERT_EQ(gc_GetXmitSlot(lines[i], &info), 0) << lineNames[i];
    slots.insert(slot);
    ++slotCount;
  }
  std::vector<int> voices;
  for (const std::string& name : voiceChannels) {
    voices.push_back(dx_open(name.c_str(), 0));
    ASSERT_GT(voices.back(), 0) << name;
    long slot = -1;
    SC_TSINFO info{1, &slot};
    ASSERT_EQ(dx_getxmitslot(voices.back(), &info), 0) << name;
    slots.insert(slot);
    ++slotCount;
  }
  // The set drops repeated slot numbers and the counter does not, so the two differ as soon as two
  // lines or voice channels transmit on the same slot.
  EXPECT_EQ(slots.size(), slotCount) << "a time slot claimed twice";

  for (LINEDEV line : lines) EXPECT_EQ(gc_Close(line), 0);
  for (int voice : voices) EXPECT_EQ(dx_close(voice), 0);
  EXPECT_EQ(counters().handles, 0u) << "the closes leave nothing open; the fixture resets and counts the rest";
}

}  // namespace
