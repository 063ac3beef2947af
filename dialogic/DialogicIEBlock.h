// ISDN information elements to and from the board software's element
// blocks: append one element, split a block (following the code-set
// shifts), send a list on a line device, read those of a received event.
#pragma once

#include <dlgsim/gc.h>

#include "PSTNISDNInformationElement.h"

namespace Quorvel {

// False, after the capacity assertion, when the block fills up; what was
// stored stays.
bool appendIEtoIE_BLK(const PSTNISDNInformationElement& element, IE_BLK& block);
// Never reads outside the block: a length outside 0..260 is clamped and an
// element that runs past the end is dropped with a WARN. Always true.
bool parseIE_BLKintoIEs(const IE_BLK& block, PSTNISDNInformationElementList& elements);
bool setISDNInformationElements(long lineDevice, PSTNISDNInformationElementList& elements);
// Always true; the list is empty when the event carried nothing readable.
bool retrieveISDNInformationElements(const METAEVENT& event, PSTNISDNInformationElementList& elements);

}  // namespace Quorvel
