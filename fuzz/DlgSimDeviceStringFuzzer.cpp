// libFuzzer target: the GlobalCall device-string parser. An accepted string
// names a network or a voice device, each field of letters, digits and "_",
// and prints back to a string that parses to the same fields.
#include <cctype>
#include <cstdint>
#include <string>

#include "dlgsim/control.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool plain(const std::string& field) {
  for (unsigned char c : field)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qsim::dlg::DeviceString parsed;
  std::string error;
  if (!qsim::dlg::parseDeviceString(text, parsed, error)) {
    check(!error.empty());
    return 0;
  }
  check(!parsed.network.empty() || !parsed.voice.empty());
  check(plain(parsed.network) && plain(parsed.protocol) && plain(parsed.voice));
  std::string printed;
  if (!parsed.network.empty()) printed += ":N_" + parsed.network;
  if (!parsed.protocol.empty()) printed += ":P_" + parsed.protocol;
  if (!parsed.voice.empty()) printed += ":V_" + parsed.voice;
  qsim::dlg::DeviceString again;
  check(qsim::dlg::parseDeviceString(printed, again, error));
  check(again.network == parsed.network && again.protocol == parsed.protocol && again.voice == parsed.voice);
  return 0;
}
