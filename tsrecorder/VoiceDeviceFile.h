// The recorder's voice-device file: a "voice_devices" element whose "range"
// children list the voice channels to open, board by board:
//   <voice_devices><range firstBoard="1" lastBoard="2" firstDevice="3"/></voice_devices>
// firstBoard and lastBoard are required; firstDevice (default 1) is the first
// channel on the first board, lastDevice (default 4) the last on the last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include <quorvel/Logger>
#include <xml/XMLNode.h>

namespace Quorvel {

struct VoiceDeviceRange {
  std::int32_t firstBoard = 1;
  std::int32_t firstDevice = 1;
  std::int32_t lastBoard = 1;
  std::int32_t lastDevice = 4;
};

class xml_voicedevices_range : public XMLNode {
public:
  using XMLNode::XMLNode;
  // Throws std::runtime_error for an element of another name, and the
  // attribute readers' exceptions.
  void parse(xmlNodePtr node);
  VoiceDeviceRange range;
};

class xml_voicedevices_voice_devices : public XMLNode {
public:
  using XMLNode::XMLNode;
  // Throws std::runtime_error for an element of another name; a range that
  // cannot be read is an entry of the error list, and the next one is read.
  void parse(xmlNodePtr node);
  std::vector<VoiceDeviceRange> ranges;
};

// Reads the file, with no network access and no document type declaration;
// false after an ERROR line on the logger when it cannot serve.
bool loadVoiceDeviceFile(const std::string& path, const Logger& logger, std::vector<VoiceDeviceRange>& ranges);

}  // namespace Quorvel
