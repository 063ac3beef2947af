// libFuzzer target: the reader of the far PINX's answer to a single-step
// transfer. With the first byte even, the rest is a received element block;
// with it odd, the rest is the contents of one Facility element, so that
// the mutations reach the BER decoding. A Return Error read has a local
// code that reads back the same once encoded again; an element list that
// carries an ssctInitiate invoke never reads as a Return Error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "DialogicIEBlock.h"
#include "DialogicSSCTFacility.h"
#include "FuzzerSupport.h"

using namespace Quorvel;
using Dialogic::SSCTFacility;
using namespace std::string_view_literals;

namespace {

PSTNISDNInformationElementList ssctElementsOf(const uint8_t* data, size_t size) {
  PSTNISDNInformationElementList elements;
  if ((data[0] & 1) == 0) {
    IE_BLK block{};
    block.length = static_cast<short>(std::min(size - 1, sizeof block.data));
    std::memcpy(block.data, data + 1, static_cast<std::size_t>(block.length));
    parseIE_BLKintoIEs(block, elements);
  } else if (size > 1 && size - 1 < 256) {
    elements.push_back(PSTNISDNInformationElement::Ptr(
        new PSTNISDNInformationElement(SSCTFacility::kFacilityIE, size - 1, data + 1, 0)));
  }
  return elements;
}

void ssctRead(const uint8_t* data, size_t size) {
  static const Logger logger("quorvel.fuzz.ssct");
  const PSTNISDNInformationElementList elements = ssctElementsOf(data, size);
  long code = 0;
  const bool read = SSCTFacility::readReturnError(elements, code, logger);
  const bool initiate = SSCTFacility::carriesInitiate(elements, logger);
  Fuzzing::check(!(read && initiate));
  if (!read) return;
  SSCTFacility::Contents contents;
  Fuzzing::check(SSCTFacility::appendHeader(contents, logger) && SSCTFacility::appendReturnError(contents, code, logger));
  const PSTNISDNInformationElementList again{PSTNISDNInformationElement::Ptr(
      new PSTNISDNInformationElement(SSCTFacility::kFacilityIE, contents.size(), contents.data(), 0))};
  long reread = 0;
  Fuzzing::check(SSCTFacility::readReturnError(again, reread, logger) && reread == code);
}

// Typical answers: a Return Error of code 9 as a block, the same contents
// alone, an ssctInitiate, and one cut short.
const std::vector<std::string_view> kSSCTSeeds = {
    "\x00\x1c\x14\x9f\xaa\x06\x80\x01\x00\x82\x01\x00\x8b\x01\x02\xa3\x06\x02\x01\x49\x02\x01\x09"sv,
    "\x01\x9f\xaa\x06\x80\x01\x00\x82\x01\x00\x8b\x01\x02\xa3\x07\x02\x01\x49\x02\x02\x03\xec"sv,
    "\x01\x9f\xaa\x06\x80\x01\x00\x82\x01\x00\x8b\x01\x02\xa1\x1c\x02\x01\x49\x02\x01\x63\x30\x14\x80\x04\x31\x32"
    "\x33\x34\xa0\x09\x80\x04\x35\x36\x37\x38\x0a\x01\x00\x01\x01\x00"sv,
    "\x01\x9f\xaa\x06\x80\x01\x00\x82\x01\x00\x8b\x01\x02\xa3\x06\x02\x01\x49\x02"sv,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzzing::quietLogging();
  for (const std::string_view seed : kSSCTSeeds)
    ssctRead(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ssctRead(data, size);
  return 0;
}
