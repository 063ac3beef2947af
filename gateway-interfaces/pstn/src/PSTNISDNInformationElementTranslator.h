// Builds the information elements of an outgoing SETUP from the leg's
// parameters: "pstn.out.isdn.setup.iiDigits" (decimal) and the raw
// elements "pstn.out.isdn.setup.ie.<code set>.<identifier>" (hexadecimal
// octets separated by blanks, the form the elements export themselves in).
// Routing rules may fill these from a caller's headers: every bad entry is
// logged and skipped.
#pragma once

#include <quorvel/ParameterTrie>

#include "PSTNISDNInformationElement.h"

namespace Quorvel::PSTN::ISDN {

class InformationElementTranslator {
public:
  // Appends the elements asked for, one per code set and identifier, and
  // sorts the list by code set, then identifier. Always true.
  static bool translate(const ParameterTrie& legParameters, PSTNISDNInformationElementList& elements);
};

}  // namespace Quorvel::PSTN::ISDN
