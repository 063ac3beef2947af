// The records of the routing-rules document: one class per element kind,
// built from the element node and reading its whole subtree. The rule branch
// (rule, condition, out_leg, param) is what the routing engines use; the
// resource branch is the PSTN side's and is only read here.
//
// Building a record checks the element's name (a wrong one throws the text
// "xml_rules_<element>::parse() called on wrong xml node" as a std::string)
// and its attributes (a missing required one or a malformed number throws).
// A child that fails is dropped, "<element> failed to parse <child>" goes
// to the error list and the reading goes on, so the list holds one text per
// failed element, in document order. Fields are named after the child
// elements (vectors in document order) and the attributes.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xml/XMLNode.h>

namespace Quorvel {

using XmlErrorList = std::vector<std::string>;

struct XmlDocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
// A parsed libxml2 document, freed with its holder.
using OwnedXmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

template <class T>
using XmlRecords = std::vector<std::unique_ptr<T>>;

class xml_rules_param : public XMLNode {
public:
  xml_rules_param(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  std::string name;
  std::string expr;
};

class xml_rules_condition : public XMLNode {
public:
  xml_rules_condition(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  std::string param;
  std::string expr;
  std::string except;
};

class xml_rules_out_leg : public XMLNode {
public:
  enum MediaType : int { SENDRECV = 0, SENDONLY = 1, RECORDING = 2 };

  xml_rules_out_leg(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  XmlRecords<xml_rules_param> param;
  std::string name;
  int media_type = SENDRECV;
  std::string outbound_interface;
};

class xml_rules_rule : public XMLNode {
public:
  xml_rules_rule(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  XmlRecords<xml_rules_condition> condition;
  XmlRecords<xml_rules_out_leg> out_leg;
  std::string name;
  std::string outbound_interface;
  float qvalue = 1.0f;
};

class xml_rules_static_voice_devices : public XMLNode {
public:
  xml_rules_static_voice_devices(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  std::uint32_t firstBoard = 0;
  std::uint32_t firstDevice = 1;
};

class xml_rules_reserved_voice_devices : public XMLNode {
public:
  xml_rules_reserved_voice_devices(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  std::uint32_t firstBoard = 1;
  std::uint32_t lastBoard = 1;
};

class xml_rules_range : public XMLNode {
public:
  xml_rules_range(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  // The last one the range names; none when that one failed.
  std::unique_ptr<xml_rules_static_voice_devices> static_voice_devices;
  std::uint32_t board = 1;
  std::uint32_t span = 0;
  std::uint32_t start = 1;
  std::uint32_t end = 1;
};

class xml_rules_device_group : public XMLNode {
public:
  enum Rlt : int { RLT_TRUE = 0, RLT_FALSE = 1 };
  enum SsctUserBEmulationMode : int { SSCT_OFF = 0, SSCT_SUCCESS = 1, SSCT_IMMEDIATE_FAILURE = 2, SSCT_DELAYED_FAILURE = 3 };
  enum BoardFamily : int { SPRINGWARE = 0, DM3 = 1 };

  xml_rules_device_group(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  XmlRecords<xml_rules_range> range;
  std::string name;
  std::string direction;
  std::string outbound_hunting_scheme;
  std::string protocol;
  std::string type;
  int rlt = RLT_FALSE;
  int ssct_user_B_emulation_mode = SSCT_OFF;
  int board_family = DM3;
};

class xml_rules_call_control : public XMLNode {
public:
  xml_rules_call_control(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  XmlRecords<xml_rules_reserved_voice_devices> reserved_voice_devices;
  XmlRecords<xml_rules_device_group> device_group;
  XmlRecords<xml_rules_param> param;
  std::string provider;
};

class xml_rules_media : public XMLNode {
public:
  xml_rules_media(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  XmlRecords<xml_rules_device_group> device_group;
  XmlRecords<xml_rules_param> param;
  std::string provider;
  std::string path;
  std::string encoding;
};

class xml_rules_resource_group : public XMLNode {
public:
  xml_rules_resource_group(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  XmlRecords<xml_rules_call_control> call_control;
  XmlRecords<xml_rules_media> media;
  std::string name;
};

// The document's root.
class xml_rules_routing_rules : public XMLNode {
public:
  xml_rules_routing_rules(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors);

  XmlRecords<xml_rules_resource_group> resource_group;
  XmlRecords<xml_rules_rule> rule;
};

}  // namespace Quorvel
