// An OAM command over its SOAP message, so that it travels as it is. It
// also reads and writes itself as one SOAP-encoded "OAMCommand" element.
#pragma once

#include <istream>
#include <ostream>

#include <SoapOAMH.h>

#include "OAMCommand.h"

namespace Quorvel {

class SoapOAMCommand : public SoapOAM::SoapOAM__OAMCommand, public OAMCommand {
public:
  SoapOAMCommand() = default;
  explicit SoapOAMCommand(const char* name) : SoapOAM__OAMCommand(name) {}
  explicit SoapOAMCommand(const SoapOAM::SoapOAM__OAMCommand& message) : SoapOAM__OAMCommand(message) {}
  SoapOAMCommand(const SoapOAMCommand&) = default;
  SoapOAMCommand& operator=(const SoapOAMCommand&) = default;

  const char* getName() const override { return m_strName.c_str(); }
  void setName(const char* name) override { m_strName = name; }
  unsigned getNumArg() const override { return static_cast<unsigned>(m_argVector.size()); }
  const char* getArg(unsigned index) const override { return m_argVector[index].c_str(); }
  void pushBackArg(const char* arg) override { m_argVector.emplace_back(arg); }
  OAMCommand* clone() const override { return new SoapOAMCommand(*this); }
  void clear();

  std::ostream& writeXML(std::ostream& os) const;
  // A stream already failed is left alone. At the end of the input the
  // stream's state is cleared; any other failure is logged.
  std::istream& readXML(std::istream& is);
};

}  // namespace Quorvel
