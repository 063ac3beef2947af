#include <quorvel/OS>

#include <cstdlib>
#include <cxxabi.h>

#include <quorvel/Assertion>

namespace Quorvel {

std::string OS::typeIdName(const char* mangled) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  QUORVEL_ASSERT(status == 0 && demangled != nullptr);
  if (status != 0 || demangled == nullptr) return "???";
  std::string name(demangled);
  std::free(demangled);
  return name;
}

}  // namespace Quorvel
