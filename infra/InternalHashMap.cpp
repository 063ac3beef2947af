/*
 * Sizes hash tables: rounds up to powers of two and derives bucket counts from entry counts.
 */
#include <quorvel/InternalHashMap>

namespace Quorvel {

Fallible<unsigned int> InternalHashMapNoT::nextPowerOf2(unsigned int n) {
  // Past this limit the doubling below would wrap to 0 and never end.
  if (n > 0x80000000u) return Fallible<unsigned int>();
  if (n <= 1) return n;
  unsigned int power = 1;
  while (power < n) power <<= 1;
  return power;
}

unsigned int InternalHashMapNoT::neededSize(unsigned int entries) {
  if (entries <= linear_search_max_num_bucket) return entries;
  return static_cast<unsigned int>(static_cast<double>(entries) / load_factor + 0.5);
}

}  // namespace Quorvel
