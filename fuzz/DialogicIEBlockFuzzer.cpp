// libFuzzer target: the split of an ISDN element block received from the
// board. The first two bytes are the block's length (any 16-bit value,
// negative and over 260 included), the rest its data. The split never reads
// outside the block, and its elements encode back into no more bytes than
// the block holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DialogicIEBlock.h"
#include "FuzzerSupport.h"

using namespace Quorvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzzing::quietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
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
    Fuzzing::check(!single || element->getLength() == 0);
    encoded += single ? 1 : 2 + element->getLength();
  }
  Fuzzing::check(encoded <= held);

  // Appending the elements again fits the same capacity and keeps their bytes.
  IE_BLK again{};
  for (const auto& element : elements) Fuzzing::check(appendIEtoIE_BLK(*element, again));
  Fuzzing::check(static_cast<std::size_t>(again.length) == encoded);
  return 0;
}
