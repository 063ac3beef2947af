/*
 * Translates between RTP payload type numbers, their names and media formats. Every lookup is a
 * linear scan of one constant table, so a new type needs only a new row there; the list parser
 * cuts a string into names and looks each one up in the same way.
 */
#include "RFC1890.h"

#include <strings.h>

#include <cctype>
#include <string>

#include <quorvel/Assertion>

namespace Quorvel::RFC1890 {

namespace {

struct PayloadTypeEntry {
  unsigned payloadType;
  const char* name;
  const char* alias;   // another accepted name, or null
  Media::Format::Type format;
};

// Numbers, names and formats each occur once, so the first match of a scan is the only one.
constexpr PayloadTypeEntry payloadTypeTable[] = {
    {0, "pcmu", "ulaw", Media::Format::pcmu}, {2, "G721", nullptr, Media::Format::G721},
    {3, "gsm", nullptr, Media::Format::gsm},   {4, "G723", nullptr, Media::Format::G723},
    {8, "pcma", "alaw", Media::Format::pcma}, {9, "G722", nullptr, Media::Format::G722},
    {18, "G729", nullptr, Media::Format::G729},
};

// The returned pointer refers to the constant table and stays valid for the whole run; null means
// that the number has no row, as for 5.
const PayloadTypeEntry* findPayloadType(unsigned payloadType) {
  for (const auto& entry : payloadTypeTable) {
    if (entry.payloadType == payloadType) return &entry;
  }
  return nullptr;
}

// The cast matters because isspace is undefined for negative values, which a plain char above 127
// can have.
bool isListSeparator(char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)); }

}  // namespace

const char* getPayloadTypeString(unsigned payloadType) {
  const PayloadTypeEntry* entry = findPayloadType(payloadType);
  return entry != nullptr ? entry->name : "RFC1890_payload_???";
}

Fallible<unsigned> parsePayloadTypeString(const char* name) {
  if (name == nullptr) return {};
  for (const auto& entry : payloadTypeTable) {
    if (strcasecmp(name, entry.name) == 0 || (entry.alias != nullptr && strcasecmp(name, entry.alias) == 0)) {
      return entry.payloadType;
    }
  }
  return {};
}

bool parsePayloadTypeListString(const char* in_szTypeList, PayloadTypeVector& out) {
  QUORVEL_ASSERT(in_szTypeList != 0);
  if (in_szTypeList == nullptr) return false;
  bool parsedOne = false;
  std::string name;
  // The terminator is handled like a separator, so the last name is looked up before the loop
  // ends: "G729, ulaw" appends 18 at the comma and 0 at the terminator. Repeated separators find
  // an empty name and add nothing.
  for (const char* p = in_szTypeList;; ++p) {
    if (*p != '\0' && !isListSeparator(*p)) {
      name += *p;
      continue;
    }
    if (!name.empty()) {
      const Fallible<unsigned> payloadType = parsePayloadTypeString(name.c_str());
      if (payloadType.failed()) return false;
      out.push_back(payloadType.getValue());
      parsedOne = true;
      name.clear();
    }
    if (*p == '\0') return parsedOne;
  }
}

Fallible<unsigned> getPayloadType(Media::Format::Type format) {
  for (const auto& entry : payloadTypeTable) {
    if (entry.format == format) return entry.payloadType;
  }
  return {};
}

Fallible<Media::Format::Type> getMediaFormat(unsigned payloadType) {
  const PayloadTypeEntry* entry = findPayloadType(payloadType);
  if (entry == nullptr) return {};
  return entry->format;
}

}  // namespace Quorvel::RFC1890
