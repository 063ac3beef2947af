// A client of the SoapOAM service at one endpoint, over one gSOAP context
// that it keeps from call to call: for a caller that asks the service
// again and again from one thread (the web pages).
#pragma once

#include <string>

#include <SoapOAMH.h>

namespace SoapOAM {

class ServiceProxy {
public:
  // Each time-out in milliseconds.
  ServiceProxy(int connectTimeoutMs, int recvTimeoutMs, int sendTimeoutMs);
  ~ServiceProxy();

  ServiceProxy(const ServiceProxy&) = delete;
  ServiceProxy& operator=(const ServiceProxy&) = delete;

  void setEndpoint(const std::string& url) { m_strEndpoint = url; }
  void setRecvTimeout(int recvTimeoutMs);
  const std::string& getEndpoint() const { return m_strEndpoint; }

  // Each call answers the gSOAP status, SOAP_OK (0) on success. What the
  // answer holds lives in the context until freeTemporaries().
  int getOM(const std::string& name, std::string& om);
  int executeCommand(SoapOAM__OAMCommand& command, SoapOAM__OAMCommandExecResult& result);

  // Frees what the context allocated for the last answers.
  void freeTemporaries();

private:
  soap m_context;
  std::string m_strEndpoint;
};

}  // namespace SoapOAM
