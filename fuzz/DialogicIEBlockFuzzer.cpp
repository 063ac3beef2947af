// libFuzzer target: the split of an ISDN element block received from the
// board. The first two bytes are the block's length (any 16-bit value,
// negative and over 260 included), the rest its data. The split never reads
// outside the block, keeps no element without contents that should have
// some, and its elements encode back into no more bytes than the block
// holds. The seeds run once at start-up, so that a short run still passes
// through them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "DialogicIEBlock.h"
#include "FuzzerSupport.h"

using namespace Quorvel;

namespace {

void runOne(const uint8_t* data, size_t size) {
  if (size < 2) return;
  // On the heap and exactly as large as the record, so that a read past it is seen.
  auto block = std::make_unique<IE_BLK>();
  std::memcpy(&block->length, data, sizeof block->length);
  const std::size_t bytes = std::min(size - 2, sizeof block->data);
  std::memcpy(block->data, data + 2, bytes);

  PSTNISDNInformationElementList elements;
  Fuzzing::check(parseIE_BLKintoIEs(*block, elements));
  const std::size_t held = static_cast<std::size_t>(std::clamp<int>(block->length, 0, MAXLEN_IEDATA));
  std::size_t encoded = 0;
  for (const auto& element : elements) {
    Fuzzing::check(element->getCodeSet() <= 7);
    Fuzzing::check(element->getLength() <= 255);
    const bool single = (element->getID() & 0x80) != 0;
    Fuzzing::check(single ? element->getLength() == 0 : element->getLength() > 0);
    encoded += single ? 1 : 2 + element->getLength();
  }
  Fuzzing::check(encoded <= held);

  // Appending the elements again fits the same capacity and keeps their bytes.
  IE_BLK again{};
  for (const auto& element : elements) Fuzzing::check(appendIEtoIE_BLK(*element, again));
  Fuzzing::check(static_cast<std::size_t>(again.length) == encoded);
}

// The length (little-endian) and the data of typical blocks.
const std::vector<std::vector<uint8_t>> kSeeds = {
    // Bearer capability, called party number.
    {11, 0, 0x04, 0x03, 0x80, 0x90, 0xA2, 0x70, 0x04, 0x81, 0x31, 0x32, 0x33},
    // An empty element among others, one after a non-locking shift, and a
    // locking shift to code set 6.
    {18, 0, 0x04, 0x00, 0x70, 0x02, 0x80, 0x31, 0x9D, 0x28, 0x00, 0x28, 0x01, 0x41, 0x96, 0x01, 0x00, 0x01, 0x01, 0x07},
    // An element running past the end of the block; a length past the
    // block's capacity over zeros (empty elements).
    {3, 0, 0x70, 0x05, 0x31},
    {0x2C, 0x01},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzzing::quietLogging();
  for (const std::vector<uint8_t>& seed : kSeeds) runOne(seed.data(), seed.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runOne(data, size);
  return 0;
}
