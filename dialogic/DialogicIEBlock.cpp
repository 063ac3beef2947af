/*
 * Packs ISDN information elements into the octet layout of an IE_BLK and unpacks them again. On
 * the way out, setISDNInformationElements gives the line device one block per element, preceded by
 * a code-set shift where the element is outside code set 0. On the way in,
 * retrieveISDNInformationElements fetches an event's block and parseIE_BLKintoIEs splits it,
 * tracking the code set across shifts. Both directions tell the two element forms apart by bit
 * 0x80 of the identifier: set means a single octet, clear means that a length octet and contents
 * follow.
 */
#include "DialogicIEBlock.h"

#include <algorithm>

#include <quorvel/Assertion>
#include <quorvel/HexValue>
#include <quorvel/TraceScope>

#include "DialogicHelperMethods.h"
#include "DialogicObjects.h"
#include "DialogicUnitLogger.h"

namespace Quorvel {

namespace {

constexpr int kCapacity = MAXLEN_IEDATA;

// The line comes from the caller, so the report points at the check that failed and not at this
// function.
void reportFull(int line) {
  Assertion::report("io_IE_BLK.length < MAXLEN_IEDATA", Dialogic::helpersLogger(), "DialogicHelperMethods", line);
}

// gc_SetInfoElem on the call-control block; true on success.
bool sendBlock(long lineDevice, IE_BLK& block) {
  GC_IE_BLK wrapper{nullptr, &block};
  return gc_SetInfoElem(lineDevice, &wrapper) == 0;
}

// A result that means the message carried nothing to read.
bool isSilentSigInfoFailure(const Dialogic::GcErrorInfo& error) {
  const GC_INFO& info = error.getInfo();
  // These two results count whatever library is underneath. The library-specific ones below need
  // library and value together, since each call-control library numbers its own values.
  if (info.gcValue == EGC_UNSUPPORTED || info.gcValue == EGC_INVCRN) return true;
  if (info.gcValue != EGC_CCLIBSPECIFIC) return false;
  return (info.ccLibId == GC_DM3CC_LIB && info.ccValue == 0x8010) ||
         (info.ccLibId == GC_ISDN_LIB && info.ccValue == 0x303);
}

}  // namespace

bool appendIEtoIE_BLK(const PSTNISDNInformationElement& element, IE_BLK& block) {
  const Logger& logger = Dialogic::helpersLogger();
  TraceScope scope(logger, "DialogicHelperMethods::appendIEtoIE_BLK");
  QUORVEL_TRACE(logger, "Initial io_IE_BLK.length: " << block.length);
  if (block.length < 0 || block.length >= kCapacity) {
    reportFull(__LINE__);
    return false;
  }
  block.data[block.length++] = element.getID();
  if ((element.getID() & 0x80) != 0) return true;
  const std::size_t length = element.getLength();
  // One pass more than there are octets, because pass 0 writes the length. Identifier 0x6C with
  // three octets takes five places; starting at length 258 of 260, it stores the identifier and
  // the length octet, then stops with the element cut off.
  for (std::size_t i = 0; i <= length; ++i) {
    if (block.length >= kCapacity) {
      reportFull(__LINE__);
      return false;
    }
    block.data[block.length++] = i == 0 ? static_cast<unsigned char>(length) : element.getOctet(i - 1);
  }
  QUORVEL_TRACE(logger, "Final io_IE_BLK.length: " << block.length);
  return true;
}

bool parseIE_BLKintoIEs(const IE_BLK& block, PSTNISDNInformationElementList& elements) {
  const Logger& logger = Dialogic::helpersLogger();
  TraceScope scope(logger, "DialogicHelperMethods::parseIE_BLKintoIEs");
  elements.clear();
  const int end = std::clamp<int>(block.length, 0, kCapacity);
  // The code set for the next element, the one a non-locking shift returns to, and whether there
  // is nothing to return from.
  std::uint32_t current = 0;
  std::uint32_t previous = 0;
  bool locked = true;
  auto add = [&](std::uint8_t id, std::size_t length, const std::uint8_t* octets) {
    PSTNISDNInformationElement* element =
        PSTN::ISDN::InformationElementFactory::getNewInformationElement(current, id, length, octets);
    QUORVEL_ASSERT_LOG(element != nullptr, logger);
    if (element != nullptr) elements.emplace_back(element);
  };
  // A non-locking shift covers one element, so this runs once an element has been consumed. From
  // code set 0, octet 0x9E moves to 6 for the next element and then back to 0, while 0x96 has bit
  // 0x08 clear and stays at 6.
  auto restore = [&] {
    if (locked) return;
    QUORVEL_DEBUG(logger, "Restoring to codeset " << previous);
    current = previous;
    locked = true;
  };
  int position = 0;
  while (position < end) {
    const std::uint8_t c = block.data[position];
    if ((c & 0x80) != 0) {
      QUORVEL_DEBUG(logger, "Decoded IE: ID = " << HexValue(c));
      if ((c & 0xF0) == 0x90) {
        QUORVEL_DEBUG(logger, "Codeset shift");
        previous = current;
        current = c & 7;
        locked = (c & 0x08) == 0;
        if (locked)
          QUORVEL_DEBUG(logger, "Locking shift from codeset " << previous << " to codeset " << current);
        else
          QUORVEL_DEBUG(logger, "Non locking shift from codeset " << previous << " to codeset " << current);
      } else {
        add(c, 0, nullptr);
        restore();
      }
      ++position;
      continue;
    }
    if (position + 1 >= end) {
      QUORVEL_WARN(logger, "IE " << HexValue(c) << " at offset " << position << " has no length octet: dropped");
      break;
    }
    const std::size_t length = block.data[position + 1];
    QUORVEL_DEBUG(logger, "Decoded IE: ID = " << HexValue(c) << " length = " << length);
    // An element may finish exactly at the end: with end 5 and position 2, length 1 gives 5 and
    // fits, length 2 gives 6 and is dropped. Where the next element would start is then unknown,
    // so parsing stops and keeps what it has.
    if (position + 2 + static_cast<int>(length) > end) {
      QUORVEL_WARN(logger, "IE " << HexValue(c) << " at offset " << position << " announces " << length
                                 << " octets past the end of the block (length " << end << "): dropped");
      break;
    }
    if (length == 0) {
      // A network may send a variable-length element without contents:
      // it means the element is absent.
      QUORVEL_DEBUG(logger, "Empty IE " << HexValue(c) << " in codeset " << current << " skipped");
    } else {
      add(c, length, &block.data[position + 2]);
    }
    // Steps over identifier, length octet and contents. A skipped empty element gets here too, so
    // it also uses up a non-locking shift.
    position += static_cast<int>(length) + 2;
    restore();
  }
  return true;
}

// Stops at the first gc_SetInfoElem failure; elements already handed to the line device are not
// taken back.
bool setISDNInformationElements(long lineDevice, PSTNISDNInformationElementList& elements) {
  const Logger& logger = Dialogic::helpersLogger();
  TraceScope scope(logger, "ISDNChannel::setISDNInformationElements");
  for (const PSTNISDNInformationElement::Ptr& element : elements) {
    QUORVEL_DEBUG(logger, "Setting ISDN Information element " << *element);
    if (element->getCodeSet() != 0) {
      QUORVEL_DEBUG(logger, "Setting code set to " << element->getCodeSet());
      IE_BLK shift{};
      shift.length = 1;
      // Code set 6 gives 0x96; bit 0x08 stays clear, which parseIE_BLKintoIEs reads as a locking
      // shift.
      shift.data[0] = static_cast<unsigned char>(0x90 | (element->getCodeSet() & 7));
      QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(), "gc_SetInfoElem(" << lineDevice << ", (GC_IE_BLK *)&ieBlk)");
      if (!sendBlock(lineDevice, shift)) {
        QUORVEL_ERROR(logger, "Error invoking gc_SetInfoElem to set codeset to " << element->getCodeSet());
        return false;
      }
    }
    if (element->getLength() == 0) {
      Assertion::report("Not implemented : Encoding of single octet information element", logger,
                        "DialogicHelperMethods", __LINE__);
      return false;
    }
    IE_BLK block{};
    if (!appendIEtoIE_BLK(*element, block)) continue;
    QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(),
                  "gc_SetInfoElem(" << lineDevice << ", (GC_IE_BLK *)&ieBlk) with IE = " << *element);
    if (!sendBlock(lineDevice, block)) {
      QUORVEL_ERROR(logger, "Error invoking gc_SetInfoElem to set IE " << *element);
      return false;
    }
  }
  return true;
}

bool retrieveISDNInformationElements(const METAEVENT& event, PSTNISDNInformationElementList& elements) {
  const Logger& logger = Dialogic::helpersLogger();
  TraceScope scope(logger, "DialogicHelperMethods::retrieveISDNInformationElements");
  elements.clear();
  if (event.crn == 0) return true;
  IE_BLK block{};
  QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(),
                "gc_GetSigInfo(" << event.linedev << ", (char *)&ieBlk, U_IES, pMetaEvent)");
  if (gc_GetSigInfo(event.linedev, reinterpret_cast<char*>(&block), U_IES, const_cast<METAEVENT*>(&event)) == 0) {
    QUORVEL_DEBUG(logger, "gc_GetSigInfo on line device " << event.linedev << " returned IE_BLK of length "
                                                          << block.length);
    return parseIE_BLKintoIEs(block, elements);
  }
  // Taken straight after the failure, because gc_ErrorInfo describes the last GlobalCall error.
  const Dialogic::GcErrorInfo error;
  if (!isSilentSigInfoFailure(error))
    QUORVEL_WARN(logger, "Failure to call gc_GetSigInfo()" << " on line device " << event.linedev << " "
                                                           << getLastGlobalCallError(event.crn));
  return true;
}

}  // namespace Quorvel
