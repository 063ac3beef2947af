// libFuzzer target: the translation of an outgoing leg's parameters into
// the information elements of its SETUP. Routing rules may fill those
// parameters from a caller's headers. The input is lines "name=value"
// under "pstn.out.isdn.setup."; the result holds one well-formed element
// per code set and identifier, in order, and exports itself back to the
// same octets.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzerSupport.h"
#include "PSTNISDNInformationElementTranslator.h"

using namespace Quorvel;
using PSTN::ISDN::IIDigitIE;
using PSTN::ISDN::InformationElementTranslator;

namespace {

const char* const SEEDS[] = {
    "iiDigits=2\nie.0.40=31 32\n",
    "ie.0.28=91 a\nie.0.028=1\nie.6.1=7\nIIDIGITS=300\n",
    "ie.x.28=31\nie.0.y=1\nie.0.161=1\nie.0.30=zz\nie.0.31=1ff 0x12\n",
    "iiDigits=-1\nie.7.1=1 2 3 4 5 6 7 8 9 a b c d e f\n",
};

PSTNISDNInformationElementList translate(const ParameterTrie& parameters) {
  PSTNISDNInformationElementList elements;
  Fuzzing::check(InformationElementTranslator::translate(parameters, elements));
  return elements;
}

void runOne(const char* text) {
  ParameterTrie parameters;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string name = "pstn.out.isdn.setup." + line.substr(0, equals);
    if (name.size() > ParameterTrie::max_name_length) continue;
    parameters.setStringParameter(name.c_str(), line.substr(equals + 1).c_str());
  }
  const PSTNISDNInformationElementList elements = translate(parameters);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const PSTNISDNInformationElement& element = *elements[i];
    Fuzzing::check(element.getLength() >= 1 && element.getLength() <= 255);
    Fuzzing::check((element.getID() & 0x80) == 0);
    if (i > 0) {
      const PSTNISDNInformationElement& before = *elements[i - 1];
      Fuzzing::check(before.getCodeSet() < element.getCodeSet() ||
                     (before.getCodeSet() == element.getCodeSet() && before.getID() < element.getID()));
    }
  }
  // Exported as raw elements, the list reads back to itself.
  ParameterTrie exported;
  for (const auto& element : elements) Fuzzing::check(element->PSTNISDNInformationElement::fillConfig(exported, "pstn.out.isdn.setup"));
  const PSTNISDNInformationElementList again = translate(exported);
  Fuzzing::check(again.size() == elements.size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    Fuzzing::check(again[i]->getCodeSet() == elements[i]->getCodeSet() && again[i]->getID() == elements[i]->getID());
    Fuzzing::check(again[i]->getLength() == elements[i]->getLength());
    for (std::size_t octet = 0; octet < again[i]->getLength(); ++octet) {
      Fuzzing::check(again[i]->getOctet(octet) == elements[i]->getOctet(octet));
    }
  }
}

}  // namespace

QUORVEL_FUZZ_TEXTS(SEEDS, runOne)
