// The hand-written parts of the generated message classes, and the one
// namespace table of the process.
#include "SoapOAMH.h"

namespace SoapOAM {

SoapOAM__OAMCommand::SoapOAM__OAMCommand() = default;

SoapOAM__OAMCommand::SoapOAM__OAMCommand(const char* name) : m_strName(name != nullptr ? name : "") {}

}  // namespace SoapOAM

// The gSOAP run-time library gives every new context the global table
// `namespaces`: it is ours.
#define SoapOAM_namespaces namespaces
#include "SoapOAM.nsmap"
