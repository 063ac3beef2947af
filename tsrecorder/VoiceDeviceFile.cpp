/*
 * Turns the XML text into plain ranges in two layers: the loader opens the document and hands its
 * root element to the element binding, which makes one range binding per child. A wrong root
 * element ends the load through an exception. A range that cannot be read becomes an entry of the
 * error list instead, so the ranges after it are still tried before the load fails as a whole.
 */
#include "VoiceDeviceFile.h"

#include <stdexcept>

#include "GWRulesDocumentReader.h"

namespace Quorvel {
namespace {

bool named(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

xmlChar* attribute(xmlNodePtr node, const char* name) { return xmlGetProp(node, BAD_CAST name); }

}  // namespace

void xml_voicedevices_range::parse(xmlNodePtr node) {
  if (!named(node, "range")) throw std::runtime_error("xml_voicedevices_range::parse() called on wrong xml node");
  // An element with only firstBoard="2" and lastBoard="2" reads as board 2, channels 1 to 4. The
  // order of the boards is not checked here.
  xml_parsesigned(range.firstBoard, attribute(node, "firstBoard"), true, 1);
  xml_parsesigned(range.firstDevice, attribute(node, "firstDevice"), false, 1);
  xml_parsesigned(range.lastBoard, attribute(node, "lastBoard"), true, 1);
  xml_parsesigned(range.lastDevice, attribute(node, "lastDevice"), false, 4);
}

void xml_voicedevices_voice_devices::parse(xmlNodePtr node) {
  if (!named(node, "voice_devices"))
    throw std::runtime_error("xml_voicedevices_voice_devices::parse() called on wrong xml node");
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (!named(child, "range")) continue;
    std::vector<std::string> ignored;
    xml_voicedevices_range binding(ignored);
    try {
      binding.parse(child);
      ranges.push_back(binding.range);
    } catch (const std::exception&) {
      parseError("voice_devices failed to parse range");
    }
  }
}

bool loadVoiceDeviceFile(const std::string& path, const Logger& logger, std::vector<VoiceDeviceRange>& ranges) {
  // Declared before the document, so it is destroyed after it.
  const XmlLibraryUse library;
  bool refused = false;
  const OwnedXmlDoc doc = GWRulesDocumentReader::readFile(path.c_str(), refused);
  if (!doc) {
    QUORVEL_ERROR(logger, "Could not parse file \"" << path << "\""
                                                    << (refused ? std::string(": ") + GWRulesDocumentReader::DTD_REFUSED
                                                                : std::string()));
    return false;
  }
  std::vector<std::string> errors;
  xml_voicedevices_voice_devices devices(errors);
  try {
    devices.parse(xmlDocGetRootElement(doc.get()));
  } catch (const std::exception& e) {
    QUORVEL_ERROR(logger, "Parsing error (file \"" << path << "\"): " << e.what());
    return false;
  }
  if (!errors.empty()) {
    QUORVEL_ERROR(logger, errors.size() << " parsing error(s)");
    return false;
  }
  if (devices.ranges.empty()) {
    QUORVEL_ERROR(logger, "Must specify some voice devices in config file " << path);
    return false;
  }
  // The caller's vector is replaced only at this point; each failure above leaves it as it was.
  ranges = devices.ranges;
  return true;
}

}  // namespace Quorvel
