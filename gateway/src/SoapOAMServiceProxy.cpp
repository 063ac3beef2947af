/*
 * Passes each SoapOAM request to its gSOAP stub with the one context and the endpoint set
 * beforehand, and hands back the stub's status.
 */
#include "SoapOAMServiceProxy.h"

#include "SoapTimeout.h"

namespace SoapOAM {

// In this mode gSOAP takes and gives char strings as UTF-8.
ServiceProxy::ServiceProxy(int connectTimeoutMs, int recvTimeoutMs, int sendTimeoutMs) : m_context(SOAP_C_UTFSTRING) {
  m_context.connect_timeout = Quorvel::soapTimeoutFromMs(connectTimeoutMs);
  m_context.recv_timeout = Quorvel::soapTimeoutFromMs(recvTimeoutMs);
  m_context.send_timeout = Quorvel::soapTimeoutFromMs(sendTimeoutMs);
}

ServiceProxy::~ServiceProxy() { freeTemporaries(); }

void ServiceProxy::setRecvTimeout(int recvTimeoutMs) { m_context.recv_timeout = Quorvel::soapTimeoutFromMs(recvTimeoutMs); }

int ServiceProxy::getOM(const std::string& name, std::string& om) {
  return soap_call_SoapOAM__getOM(&m_context, m_strEndpoint.c_str(), nullptr, name, om);
}

int ServiceProxy::executeCommand(SoapOAM__OAMCommand& command, SoapOAM__OAMCommandExecResult& result) {
  return soap_call_SoapOAM__executeCommand(&m_context, m_strEndpoint.c_str(), nullptr, &command, result);
}

void ServiceProxy::freeTemporaries() {
  // The order matters: soap_destroy runs the destructors of the context's C++ objects, and
  // soap_end then frees the remaining memory they may still use.
  soap_destroy(&m_context);
  soap_end(&m_context);
}

}  // namespace SoapOAM
