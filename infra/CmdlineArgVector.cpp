/*
 * Prints the arguments in order, separated by single spaces and without quoting.
 */
#include <quorvel/CmdlineArgVector>

namespace Quorvel {

std::ostream& operator<<(std::ostream& os, const CmdlineArgVector& args) {
  const char* separator = "";
  for (const char* arg : args) {
    os << separator << arg;
    separator = " ";
  }
  return os;
}

}  // namespace Quorvel
