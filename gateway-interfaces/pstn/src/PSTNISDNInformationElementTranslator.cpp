/*
 * Turns text parameters of an outgoing leg into ISDN information elements. translate() looks up
 * two subtrees of the parameter trie, runs the decimal iiDigits entries first and the raw
 * hexadecimal ones second, then sorts what it gathered. Both passes append to the caller's list,
 * and the raw pass also searches that list for duplicates, so the order of the passes decides
 * which element wins. An entry that fails a check is logged and left out while the loops go on
 * with the next one.
 */
#include "PSTNISDNInformationElementTranslator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(translatorLogger, "quorvel.pstn.PSTNISDNInformationElement")

namespace Quorvel::PSTN::ISDN {
namespace {

using Node = ParameterTrie::TrieType;

constexpr std::size_t kMaxOctets = 255;   // the length octet of the element

// The sizes are compared first because the three-iterator std::equal reads as many characters from
// word as text has.
bool equalsIgnoringCase(const std::string& text, const char* other) {
  const std::string word(other);
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
           // The casts are needed because std::tolower is undefined for negative values, which a
           // plain char above 127 can give.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool allDigits(const std::string& text) {
  // Empty text has to be refused separately, since all_of is true for an empty range.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// An unsigned decimal that is the whole text.
bool readUnsigned(const std::string& text, unsigned long& out) {
  // strtoul by itself would take leading blanks and a sign, and would turn "-1" into a huge
  // number. The digit check rules these out.
  if (!allDigits(text)) return false;
  // strtoul sets errno on overflow but does not reset it on success, so an old value would look
  // like a failure.
  errno = 0;
  out = std::strtoul(text.c_str(), nullptr, 10);
  return errno == 0;
}

// A decimal integer that is the whole text.
bool readInteger(const char* text, long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text, &end, 10);
  // Three failures are told apart from a number: no digits at all (end has not moved), trailing
  // text as in "12a", and overflow. Unlike readUnsigned, this accepts a sign and leading blanks.
  return end != text && *end == '\0' && errno == 0;
}

// Hexadecimal numbers separated by white space, up to the first word that
// is not one; the low 8 bits of each.
std::vector<std::uint8_t> readHexOctets(const char* text) {
  std::vector<std::uint8_t> octets;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    // "04 03 zz 05" gives 04 and 03 only. A "0x" prefix also ends the reading, as x is not a hex
    // digit. A first word that is not hex leaves the result empty, which the caller refuses.
    if (word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) break;
    // The low 8 bits are the last two digits.
    const std::string low = word.size() > 2 ? word.substr(word.size() - 2) : word;
    // With two digits at most the number always fits an octet, however long the word was: "1A2"
    // gives 0xA2.
    octets.push_back(static_cast<std::uint8_t>(std::strtoul(low.c_str(), nullptr, 16)));
  }
  return octets;
}

bool isString(const ParameterValue& value) { return value.getType() == ParameterValue::STRING_TYPE; }

// Walks the edges instead of looking the key up, so that the name matches in any letter case.
// Other keys under setup, such as "ie", are passed over here.
void translateIIDigits(const Node& setup, PSTNISDNInformationElementList& elements) {
  for (auto edge = setup.edge_begin(); edge != setup.edge_end(); ++edge) {
    QUORVEL_DEBUG(translatorLogger(), "Key : " << edge.key());
    if (!equalsIgnoringCase(edge.key(), "iiDigits")) continue;
    const ParameterValue& value = edge.child()->data();
    // The type is tested before the value is converted to a C string below.
    if (!isString(value)) {
      QUORVEL_WARN(translatorLogger(), "Error parsing pstn.out.iiDitigs:"
                                           << " no valid value assigned (" << ParameterValue::getTypeAsString(value.getType())
                                           << ")");
      continue;
    }
    const char* text = value;
    QUORVEL_DEBUG(translatorLogger(), "Attempting to createg IIDigits IE with value " << text);
    long digits = 0;
    if (!readInteger(text, digits)) {
      QUORVEL_WARN(translatorLogger(),
                   "Error parsing IIDigit value, must be a valid integer, current value = " << text);
      continue;
    }
    // The low 8 bits become the element's single octet: 61 gives 0x3D.
    const auto octet = static_cast<std::uint8_t>(digits & 0xFF);
    elements.emplace_back(new IIDigitIE(1, &octet));
  }
}

// A linear search by code set and identifier together; the same identifier in another code set is
// a different element.
bool alreadyHeld(const PSTNISDNInformationElementList& elements, std::uint32_t codeSet, std::uint8_t identifier) {
  return std::any_of(elements.begin(), elements.end(), [&](const PSTNISDNInformationElement::Ptr& element) {
    return element->getCodeSet() == codeSet && element->getID() == identifier;
  });
}

// Checks one entry in turn for its identifier, value type, octets and uniqueness, and appends it
// only when all of them hold. codeSetName is the key as written and serves the messages; codeSet
// is its number.
void translateRawElement(const std::string& codeSetName, std::uint32_t codeSet, const std::string& idName,
                         const ParameterValue& value, PSTNISDNInformationElementList& elements) {
  const std::string name = codeSetName + "." + idName;
  unsigned long idNumber = 0;
  if (!readUnsigned(idName, idNumber)) {
    QUORVEL_WARN(translatorLogger(), "Error parsing pstn.out.isdn.setup.ie." << codeSetName << "." << idName
                                                                             << ", last term must be an integer (IE Id).");
    return;
  }
  // The test below sees the masked value: 126 is 0x7E and passes, while 200 is 0xC8, has the top
  // bit set and is refused.
  const auto identifier = static_cast<std::uint8_t>(idNumber & 0xFF);
  // A single-octet identifier cannot carry octets.
  if ((identifier & 0x80) != 0) {
    QUORVEL_WARN(translatorLogger(), "Error parsing pstn.out.isdn.setup.ie." << name
                                                                             << ", IE Id must be below 128.");
    return;
  }
  if (!isString(value)) {
    QUORVEL_WARN(translatorLogger(), "Error parsing pstn.out.isdn.setup.ie."
                                         << name << " must be assigned a value ("
                                         << ParameterValue::getTypeAsString(value.getType()) << ")");
    return;
  }
  const char* text = value;
  QUORVEL_DEBUG(translatorLogger(), "Attempting to create raw IE with codeset = " << codeSet << ", Id = "
                                                                                  << static_cast<unsigned>(identifier)
                                                                                  << ", and value = " << text);
  // Only an empty result counts as not being hex. Text that starts with good octets is used up to
  // the word that stopped the reading.
  const std::vector<std::uint8_t> octets = readHexOctets(text);
  if (octets.empty()) {
    QUORVEL_WARN(translatorLogger(),
                 "Error parsing pstn.out.isdn.setup.ie." << name << ", assigned value (" << text << ") must be in hex.");
    return;
  }
  // A longer value could not be described by the one length octet, so the whole entry is refused
  // and not cut short.
  if (octets.size() > kMaxOctets) {
    QUORVEL_WARN(translatorLogger(), "Error parsing pstn.out.isdn.setup.ie." << name << ", assigned value (" << text
                                                                             << ") must hold at most 255 octets.");
    return;
  }
  PSTNISDNInformationElement::Ptr element(
      new PSTNISDNInformationElement(identifier, octets.size(), octets.data(), codeSet));
  QUORVEL_DEBUG(translatorLogger(), "Creating raw IE with codeset = " << codeSet << ", Id = "
                                                                      << static_cast<unsigned>(identifier)
                                                                      << ", and value = " << text);
  // The search covers the whole list, including the iiDigits elements and whatever the caller had
  // put there. The element found first stays and the new one is not added.
  if (alreadyHeld(elements, codeSet, identifier)) {
    QUORVEL_ERROR(translatorLogger(), "Error trying to insert the same ISDN information element more than once: "
                                          << "pstn.out.isdn.setup.ie." << name << ". Review your routing"
                                          << " rules.");
    return;
  }
  elements.push_back(element);
}

// Two levels of the trie are walked: the edge under "ie" names the code set, and the edges below
// it name identifiers. A bad code set name skips all the identifiers under it.
void translateRawElements(const Node& raw, PSTNISDNInformationElementList& elements) {
  for (auto codeSetEdge = raw.edge_begin(); codeSetEdge != raw.edge_end(); ++codeSetEdge) {
    const std::string& codeSetName = codeSetEdge.key();
    QUORVEL_DEBUG(translatorLogger(), "Key : " << codeSetName);
    unsigned long codeSet = 0;
    // Where unsigned long has 64 bits, the second test keeps the later cast to 32 bits from
    // changing the number. Where it has 32, readUnsigned has already refused the overflow.
    if (!readUnsigned(codeSetName, codeSet) || codeSet > 0xFFFFFFFFUL) {
      QUORVEL_WARN(translatorLogger(), "Error parsing pstn.out.isdn.setup.ie"
                                           << codeSetName << ", last term must be an integer (IE codeset).");
      continue;
    }
    const Node& ids = *codeSetEdge.child();
    for (auto idEdge = ids.edge_begin(); idEdge != ids.edge_end(); ++idEdge) {
      QUORVEL_DEBUG(translatorLogger(), "Sub Key : " << idEdge.key());
      translateRawElement(codeSetName, static_cast<std::uint32_t>(codeSet), idEdge.key(), idEdge.child()->data(),
                          elements);
    }
  }
}

}  // namespace

bool InformationElementTranslator::translate(const ParameterTrie& legParameters,
                                             PSTNISDNInformationElementList& elements) {
  TraceScope trace(translatorLogger(), "InformationElementTranslator::translate");
  QUORVEL_TRACE(translatorLogger(), "Checking for specific IE");
  // A missing subtree is a normal case, as a leg need not ask for any element.
  if (const Node* setup = legParameters.fastFind("pstn.out.isdn.setup")) {
    translateIIDigits(*setup, elements);
  } else {
    QUORVEL_DEBUG(translatorLogger(), "No isdn specific IE with alias");
  }
  QUORVEL_TRACE(translatorLogger(), "Checking for raw IE");
  if (const Node* raw = legParameters.fastFind("pstn.out.isdn.setup.ie")) {
    translateRawElements(*raw, elements);
  } else {
    QUORVEL_DEBUG(translatorLogger(), "No isdn specific IE in raw format");
  }
  if (!elements.empty()) {
    QUORVEL_DEBUG(translatorLogger(), "Sorting the vector");
    // The comparison goes through the pointers to the elements; comparing the pointers themselves
    // would order by address.
    std::sort(elements.begin(), elements.end(),
              [](const PSTNISDNInformationElement::Ptr& a, const PSTNISDNInformationElement::Ptr& b) { return *a < *b; });
  }
  return true;
}

}  // namespace Quorvel::PSTN::ISDN
