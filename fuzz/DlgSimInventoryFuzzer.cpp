// libFuzzer target: the simulated boards' inventory file parser. Whatever the
// text, the parser answers; a refusal names its line and leaves the output
// untouched, and an accepted inventory has boards and installs.
#include <cstdint>
#include <string>

#include "dlgsim/control.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qsim::dlg::Inventory inventory;
  inventory.boards.resize(3);
  std::string error;
  if (!qsim::dlg::parseInventory(text, inventory, error)) {
    check(!error.empty());
    check(error == "no board" || error.rfind("line ", 0) == 0);
    check(inventory.boards.size() == 3);
    return 0;
  }
  check(!inventory.boards.empty());
  check(qsim::dlg::configure(inventory));
  return 0;
}
