/*
 * Fills the DTMF table once, on first use, with the letters in both cases so that a lookup needs
 * no case folding: 'D' and 'd' both give 12 + 3 = 15.
 */
#include "ASCIItoRFC2833eventMap.h"

namespace Quorvel {

ASCIItoRFC2833eventMap::ASCIItoRFC2833eventMap() : unordered_map(100) {
  for (int digit = 0; digit <= 9; ++digit) (*this)[static_cast<char>('0' + digit)] = digit;
  (*this)['*'] = 10;
  (*this)['#'] = 11;
  for (int letter = 0; letter < 4; ++letter) {
    (*this)[static_cast<char>('A' + letter)] = 12 + letter;
    (*this)[static_cast<char>('a' + letter)] = 12 + letter;
  }
}

const ASCIItoRFC2833eventMap& ASCIItoRFC2833eventMap::getInstance() {
  static const ASCIItoRFC2833eventMap instance;
  return instance;
}

}  // namespace Quorvel
