/*
 * Writes a command as text, its arguments unquoted, as the debug messages show it.
 */
#include "OAMCommand.h"

namespace Quorvel {

std::ostream& OAMCommand::write(std::ostream& os) const {
  os << getName();
  for (unsigned index = 0; index < getNumArg(); ++index) os << ' ' << getArg(index);
  return os;
}

}  // namespace Quorvel
