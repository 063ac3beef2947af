// libFuzzer target: an OAM command read from XML, as a SOAP request brings
// it. Any input must leave a usable command; a command read whole writes
// back an element that reads to the same command.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzerSupport.h"
#include "SoapOAMCommand.h"

using namespace Quorvel;
using Quorvel::Fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzzing::quietLogging();
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  SoapOAMCommand command;
  command.readXML(input);
  check(!input.bad());
  if (!input.good()) return 0;
  std::stringstream again;
  command.writeXML(again);
  SoapOAMCommand reread;
  reread.readXML(again);
  check(reread.m_strName == command.m_strName && reread.m_argVector == command.m_argVector);
  return 0;
}
