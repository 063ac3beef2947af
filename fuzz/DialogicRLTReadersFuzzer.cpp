// libFuzzer targets: the release link trunk readers of the ISDN channel over
// any received element block. Built twice: with RLT_FUZZ_CALL_ID the reader
// of the switch's answer (a call identifier of three octets only from a
// Return Result of the exact form, else the refusal or nothing), otherwise
// the reader of an offered call's Operation Indication.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DialogicIEBlock.h"
#include "DialogicRLTChannelImpl.h"
#include "FuzzerSupport.h"

using namespace Quorvel;
using Dialogic::RLTChannelImpl;

namespace {

// The first Facility element of code set 0 whose contents start 11 BE and
// the component tag, found apart from the reader.
const PSTNISDNInformationElement* firstComponent(const PSTNISDNInformationElementList& elements, uint8_t tag) {
  for (const auto& element : elements) {
    const uint8_t* octets = element->getOctetData();
    if (element->getCodeSet() == 0 && element->getID() == 0x1C && element->getLength() >= 3 && octets[0] == 0x11 &&
        octets[1] == 0xBE && octets[2] == tag)
      return element.get();
  }
  return nullptr;
}

#ifdef RLT_FUZZ_CALL_ID
void read(const PSTNISDNInformationElementList& elements) {
  unsigned callId = 0xFFFFFFFF;
  const RLTChannelImpl::CallIdAnswer answer = RLTChannelImpl::readCallId(elements, callId);
  const PSTNISDNInformationElement* result = firstComponent(elements, 0xA2);
  const PSTNISDNInformationElement* error = firstComponent(elements, 0xA3);
  const uint8_t* octets = result == nullptr ? nullptr : result->getOctetData();
  const bool exact = result != nullptr && result->getLength() == 17 && octets[11] == 0x01 && octets[12] == 0x80 &&
                     octets[13] == 0x03;
  switch (answer) {
    case RLTChannelImpl::CallIdAnswer::CALL_ID:
      Fuzzing::check(exact && callId == ((unsigned{octets[14]} << 16) | (unsigned{octets[15]} << 8) | octets[16]));
      break;
    case RLTChannelImpl::CallIdAnswer::BAD_FORM:
      Fuzzing::check(result != nullptr && !exact && callId == 0xFFFFFFFF);
      break;
    case RLTChannelImpl::CallIdAnswer::RETURN_ERROR:
      Fuzzing::check(result == nullptr && error != nullptr && callId == 0xFFFFFFFF);
      break;
    case RLTChannelImpl::CallIdAnswer::NONE:
      Fuzzing::check(result == nullptr && error == nullptr && callId == 0xFFFFFFFF);
      break;
  }
}
#else
void read(const PSTNISDNInformationElementList& elements) {
  bool invokeSeen = false;
  const bool indication = RLTChannelImpl::readOperationIndication(elements, invokeSeen);
  const PSTNISDNInformationElement* invoke = firstComponent(elements, 0xA1);
  Fuzzing::check(invokeSeen == (invoke != nullptr));
  Fuzzing::check(indication == (invoke != nullptr && invoke->getLength() == 10 &&
                                invoke->getOctetData()[7] == 0x02 && invoke->getOctetData()[9] == 0x01));
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzzing::quietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IE_BLK block{};
  block.length = static_cast<short>(std::min(size, sizeof block.data));
  std::memcpy(block.data, data, static_cast<std::size_t>(block.length));
  PSTNISDNInformationElementList elements;
  // What a block that ends inside an element still gave is read too.
  parseIE_BLKintoIEs(block, elements);
  read(elements);
  return 0;
}
