/*
 * Builds the record tree of a routing-rules document by recursive descent. A constructor checks
 * the element's name, reads its attributes and, where it expects children, hands readChildren one
 * slot for each child kind. A slot pairs an element name with the parent's field it fills; making
 * the child's record runs the same steps one level down. An exception ends the record being built
 * and is caught by its parent in readIfNamed, which goes on with the next sibling. The root has no
 * such parent, so its own exceptions reach whoever constructs it.
 */
#include "xml_rules.h"

#include <initializer_list>

namespace Quorvel {

namespace {

// Changes the type and copies nothing, so the result is valid as long as the argument is.
const xmlChar* text(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Children that come through readChildren have had their name matched already, so this guards a
// record constructed directly, as the root is. A handler for std::exception does not catch the
// std::string thrown here.
void checkName(xmlNodePtr node, const char* element) {
  if (xmlStrcmp(node->name, text(element)) != 0)
    throw std::string("xml_rules_") + element + "::parse() called on wrong xml node";
}

// What xmlGetProp returns: null when absent; the readers free it.
xmlChar* attribute(xmlNodePtr node, const char* name) { return xmlGetProp(node, text(name)); }

struct EnumText {
  const char* text;
  int code;
};

// The code of the first text equal to the value (case counts); the default
// for an absent attribute or any other text.
int readEnum(xmlNodePtr node, const char* name, std::initializer_list<EnumText> table, int defaultCode) {
  // Null for an absent attribute is no special case: xmlStrcmp finds it unequal to any table text,
  // and the default stands. With the table for rlt, "TRUE" matches neither "true" nor "false" and
  // also ends as the default.
  xmlChar* value = attribute(node, name);
  int code = defaultCode;
  for (const EnumText& entry : table) {
    if (xmlStrcmp(value, text(entry.text)) == 0) {
      code = entry.code;
      break;
    }
  }
  // The loop breaks instead of returning so that a match reaches this line too.
  xmlFree(value);
  return code;
}

// A child element kind kept in a vector, in document order.
template <class T>
struct Many {
  const char* name;
  // Slots are passed by value, but through this reference a copy still fills the parent's own
  // vector.
  XmlRecords<T>& records;

  void read(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors) {
    // The record is complete before it is appended, so a constructor that throws leaves the vector
    // unchanged: of three ranges with a bad second one, the first and third are kept.
    records.push_back(std::make_unique<T>(doc, node, errors));
  }
};

// A child element kind of which the record keeps the last one; a failed
// one leaves none.
template <class T>
struct Last {
  const char* name;
  std::unique_ptr<T>& record;

  void read(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors) {
    // Emptied first, because a throw on the next line would otherwise leave an earlier sibling's
    // record in place.
    record.reset();
    record = std::make_unique<T>(doc, node, errors);
  }
};

// Answers whether the child is of the slot's kind, not whether it was read: a failed child also
// gives true, which ends the search for a slot in readChildren.
template <class Slot>
bool readIfNamed(Slot& slot, xmlDocPtr doc, xmlNodePtr child, XmlErrorList& errors, XMLNode& parent,
                 const char* element) {
  if (xmlStrcmp(child->name, text(slot.name)) != 0) return false;
  // Catches everything, since the exceptions are not all of one type. Texts already listed for
  // failures deeper in the child stay in the list, ahead of the child's own.
  try {
    slot.read(doc, child, errors);
  } catch (...) {
    // The child and its subtree are dropped; its parent records it.
    parent.parseError(std::string(element) + " failed to parse " + slot.name);
  }
  return true;
}

// Reads the children of the kinds listed, in document order; other
// elements, text and comments are skipped.
template <class... Slots>
void readChildren(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors, XMLNode& parent, const char* element,
                  Slots... slots) {
  // For each child the slots are tried from left to right until one takes it, so kinds may be
  // mixed: out_leg, condition, out_leg in a rule gives two out_leg records and one condition.
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    (readIfNamed(slots, doc, child, errors, parent, element) || ...);
  }
}

}  // namespace

xml_rules_param::xml_rules_param(xmlDocPtr, xmlNodePtr node, XmlErrorList& errors) : XMLNode(errors) {
  checkName(node, "param");
  xml_parsestring(name, attribute(node, "name"), true, "");
  xml_parsestring(expr, attribute(node, "expr"), false, "");
}

xml_rules_condition::xml_rules_condition(xmlDocPtr, xmlNodePtr node, XmlErrorList& errors) : XMLNode(errors) {
  checkName(node, "condition");
  xml_parsestring(param, attribute(node, "param"), true, "");
  xml_parsestring(expr, attribute(node, "expr"), true, "");
  xml_parsestring(except, attribute(node, "except"), false, "");
}

xml_rules_out_leg::xml_rules_out_leg(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors) : XMLNode(errors) {
  checkName(node, "out_leg");
  xml_parsestring(name, attribute(node, "name"), true, "");
  // An unlisted text gives SENDRECV and no error, so a misspelt media type does not cost the
  // parent its out_leg.
  media_type = readEnum(node, "media_type", {{"sendrecv", SENDRECV}, {"sendonly", SENDONLY}, {"recording", RECORDING}},
                        SENDRECV);
  xml_parsestring(outbound_interface, attribute(node, "outbound_interface"), false, "");
  readChildren(doc, node, errors, *this, "out_leg", Many<xml_rules_param>{"param", param});
}

xml_rules_rule::xml_rules_rule(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors) : XMLNode(errors) {
  checkName(node, "rule");
  xml_parsestring(name, attribute(node, "name"), true, "unnamed");
  xml_parsestring(outbound_interface, attribute(node, "outbound_interface"), true, "");
  // Attributes are read before children, so a malformed qvalue rejects the whole rule before any
  // child is looked at, while a bad condition or out_leg costs the rule that child alone.
  xml_parsefloat(qvalue, attribute(node, "qvalue"), false, 1.0f);
  readChildren(doc, node, errors, *this, "rule", Many<xml_rules_condition>{"condition", condition},
               Many<xml_rules_out_leg>{"out_leg", out_leg});
}

xml_rules_static_voice_devices::xml_rules_static_voice_devices(xmlDocPtr, xmlNodePtr node, XmlErrorList& errors)
    : XMLNode(errors) {
  checkName(node, "static_voice_devices");
  // These fallbacks equal the field initialisers in the header, so an element without attributes
  // gives board 0 and device 1.
  xml_parseunsigned(firstBoard, attribute(node, "firstBoard"), false, 0);
  xml_parseunsigned(firstDevice, attribute(node, "firstDevice"), false, 1);
}

xml_rules_reserved_voice_devices::xml_rules_reserved_voice_devices(xmlDocPtr, xmlNodePtr node, XmlErrorList& errors)
    : XMLNode(errors) {
  checkName(node, "reserved_voice_devices");
  xml_parseunsigned(firstBoard, attribute(node, "firstBoard"), true, 1);
  xml_parseunsigned(lastBoard, attribute(node, "lastBoard"), true, 1);
}

xml_rules_range::xml_rules_range(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors) : XMLNode(errors) {
  checkName(node, "range");
  xml_parseunsigned(board, attribute(node, "board"), true, 1);
  xml_parseunsigned(span, attribute(node, "span"), false, 0);
  // Both bounds are stored as read and not compared with each other, so a user of the record
  // cannot take start <= end for granted.
  xml_parseunsigned(start, attribute(node, "start"), true, 1);
  xml_parseunsigned(end, attribute(node, "end"), true, 1);
  readChildren(doc, node, errors, *this, "range",
               Last<xml_rules_static_voice_devices>{"static_voice_devices", static_voice_devices});
}

xml_rules_device_group::xml_rules_device_group(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors)
    : XMLNode(errors) {
  checkName(node, "device_group");
  xml_parsestring(name, attribute(node, "name"), true, "");
  xml_parsestring(direction, attribute(node, "direction"), false, "");
  xml_parsestring(outbound_hunting_scheme, attribute(node, "outbound_hunting_scheme"), false, "");
  xml_parsestring(protocol, attribute(node, "protocol"), false, "");
  xml_parsestring(type, attribute(node, "type"), true, "");
  // RLT_TRUE is 0 and RLT_FALSE is 1: compare the field with the enumerators, as testing it like a
  // bool gives the opposite answer.
  rlt = readEnum(node, "rlt", {{"true", RLT_TRUE}, {"false", RLT_FALSE}}, RLT_FALSE);
  ssct_user_B_emulation_mode = readEnum(node, "ssct_user_B_emulation_mode",
                                        {{"off", SSCT_OFF},
                                         {"success", SSCT_SUCCESS},
                                         {"immediate_failure", SSCT_IMMEDIATE_FAILURE},
                                         {"delayed_failure", SSCT_DELAYED_FAILURE}},
                                        SSCT_OFF);
  // Case matters here as well: "springware" is not in the table and gives DM3.
  board_family = readEnum(node, "board_family", {{"Springware", SPRINGWARE}, {"DM3", DM3}}, DM3);
  readChildren(doc, node, errors, *this, "device_group", Many<xml_rules_range>{"range", range});
}

xml_rules_call_control::xml_rules_call_control(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors)
    : XMLNode(errors) {
  checkName(node, "call_control");
  xml_parsestring(provider, attribute(node, "provider"), true, "");
  // Each kind goes to a vector of its own, so the order between elements of different kinds is not
  // kept.
  readChildren(doc, node, errors, *this, "call_control",
               Many<xml_rules_reserved_voice_devices>{"reserved_voice_devices", reserved_voice_devices},
               Many<xml_rules_device_group>{"device_group", device_group}, Many<xml_rules_param>{"param", param});
}

xml_rules_media::xml_rules_media(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors) : XMLNode(errors) {
  checkName(node, "media");
  xml_parsestring(provider, attribute(node, "provider"), true, "");
  xml_parsestring(path, attribute(node, "path"), true, "");
  xml_parsestring(encoding, attribute(node, "encoding"), false, "");
  // The groups are the same record type as under call_control, so a device_group without a name or
  // type is dropped here too.
  readChildren(doc, node, errors, *this, "media", Many<xml_rules_device_group>{"device_group", device_group},
               Many<xml_rules_param>{"param", param});
}

xml_rules_resource_group::xml_rules_resource_group(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors)
    : XMLNode(errors) {
  checkName(node, "resource_group");
  xml_parsestring(name, attribute(node, "name"), false, "");
  readChildren(doc, node, errors, *this, "resource_group", Many<xml_rules_call_control>{"call_control", call_control},
               Many<xml_rules_media>{"media", media});
}

xml_rules_routing_rules::xml_rules_routing_rules(xmlDocPtr doc, xmlNodePtr node, XmlErrorList& errors)
    : XMLNode(errors) {
  checkName(node, "routing_rules");
  // A root without children is accepted and leaves both vectors empty.
  readChildren(doc, node, errors, *this, "routing_rules",
               Many<xml_rules_resource_group>{"resource_group", resource_group}, Many<xml_rules_rule>{"rule", rule});
}

}  // namespace Quorvel
