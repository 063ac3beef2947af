// libFuzzer target: a leg's "pstn.out.dialogic" parameters applied to a
// channel's make-call block. Routing rules set them, and rules may come over
// HTTP. The input is one parameter a line, "<name>=<value>" below
// "pstn.out.dialogic." (any depth, any bytes); a line that begins with '#'
// gives an integer value instead of a text. Whatever the parameters, every
// address field stays NUL-terminated within its size, and a field of the
// block changes only when a parameter names it, so nothing is written past
// a field. The seeds run once at start-up, so that a short run still passes
// through them.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <quorvel/ParameterTrie>

#include "DialogicGCMakeCallBlk.h"
#include "FuzzerSupport.h"

using namespace Quorvel;

namespace {

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A field of the block: its place, its size, and the parameter that may
// write it ("" for none: no parameter may).
struct Field {
  std::size_t offset;
  std::size_t size;
  std::string name;
  bool text;
};

std::vector<Field> fieldsOf() {
  std::vector<Field> fields;
  for (const auto& [section, base] : {std::pair<const char*, std::size_t>{"destination", offsetof(GCLIB_MAKECALL_BLK, destination)},
                                      {"origination", offsetof(GCLIB_MAKECALL_BLK, origination)}}) {
    const std::string prefix = std::string(section) + ".";
    fields.push_back({base + offsetof(GCLIB_ADDRESS_BLK, address), sizeof(GCLIB_ADDRESS_BLK::address), prefix + "address", true});
    fields.push_back({base + offsetof(GCLIB_ADDRESS_BLK, address_type), 1, prefix + "address_type", false});
    fields.push_back({base + offsetof(GCLIB_ADDRESS_BLK, address_plan), 1, prefix + "address_plan", false});
    fields.push_back({base + offsetof(GCLIB_ADDRESS_BLK, sub_address), sizeof(GCLIB_ADDRESS_BLK::sub_address),
                      prefix + "sub_address", true});
    fields.push_back({base + offsetof(GCLIB_ADDRESS_BLK, sub_address_type), 1, prefix + "sub_address_type", false});
    fields.push_back({base + offsetof(GCLIB_ADDRESS_BLK, sub_address_plan), 1, prefix + "sub_address_plan", false});
  }
  fields.push_back({offsetof(GCLIB_MAKECALL_BLK, chan_info), sizeof(GCLIB_CHAN_BLK), "", false});
  fields.push_back({offsetof(GCLIB_MAKECALL_BLK, call_info) + offsetof(GCLIB_CALL_BLK, category), 1, "", false});
  fields.push_back({offsetof(GCLIB_MAKECALL_BLK, call_info) + offsetof(GCLIB_CALL_BLK, address_info), 1,
                    "call_info.address_info", false});
  return fields;
}

void runOne(const char* input) {
  static const std::vector<Field> kFields = fieldsOf();
  ParameterTrie leg;
  // The "<section>.<field>" pairs that the input names, in lower case.
  std::set<std::string> named;
  const char* line = input;
  while (*line != '\0') {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end != nullptr ? end : line + std::strlen(line));
    line = end != nullptr ? end + 1 : line + text.size();
    const bool integer = !text.empty() && text[0] == '#';
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = text.substr(integer ? 1 : 0, equals - (integer ? 1 : 0));
    const std::string value = text.substr(equals + 1);
    if (integer)
      leg.setParameter(("pstn.out.dialogic." + name).c_str(), std::atoi(value.c_str()));
    else
      leg.setParameter(("pstn.out.dialogic." + name).c_str(), value);
    named.insert(lowered(name));
  }

  DialogicGCMakeCallBlk block;
  GCLIB_MAKECALL_BLK* gclib = static_cast<GC_MAKECALL_BLK*>(block)->gclib;
  // As a channel holds it after an earlier call: empty texts.
  for (const Field& field : kFields)
    if (field.text) reinterpret_cast<char*>(gclib)[field.offset] = '\0';
  GCLIB_MAKECALL_BLK before;
  std::memcpy(&before, gclib, sizeof before);

  bool usingDefaults = false;
  const bool applied = block.initFrom(leg, usingDefaults);
  Fuzzing::check(!applied || !usingDefaults || std::memcmp(&before, gclib, sizeof before) == 0);

  const auto* now = reinterpret_cast<const unsigned char*>(gclib);
  const auto* then = reinterpret_cast<const unsigned char*>(&before);
  for (const Field& field : kFields) {
    if (field.text) Fuzzing::check(std::memchr(now + field.offset, '\0', field.size) != nullptr);
    if (std::memcmp(now + field.offset, then + field.offset, field.size) != 0)
      Fuzzing::check(!field.name.empty() && named.count(field.name) != 0);
  }
}

const char* const kSeeds[] = {
    "destination.address=5551234\norigination.address=5550000\ndestination.address_plan=GCADDRPLAN_ISDN\n",
    "Destination.Address_Type=GCADDRTYPE_NAT\ncall_info.address_info=GCADDRINFO_OVERLAP\n",
    "origination.sub_address_plan=300\ndestination.sub_address_plan=00\n",
    "destination.address_type=GCADDRTYPE_NET_SPECIFIC\n",
    "GCIS_SET_BEARERCHNL.GCIS_PARM_TRANSFERRATE=BEAR_RATE_64KBPS\nGCSET_CHAN_CAPABILITY.GCPARM_TYPE= 3\n",
    "GCSET_CHAN_CAPABILITY.GCPARM_RATE=0x10\n",
    "#destination.address=12\ndestination=x\ndestination.address.more=y\n",
    "origination.address=012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
    "0123456789012345678901234567890123456789012345678901234567890123456789\n",
    "nothing.here=1\n",
};

}  // namespace

QUORVEL_FUZZ_TEXTS(kSeeds, runOne)
