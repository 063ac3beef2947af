// Tells the service manager how the service is doing: datagrams of
// "NAME=value" lines sent to the socket named by NOTIFY_SOCKET (a path, or
// "@" and the name of an abstract socket), systemd's readiness protocol.
#pragma once

#include <string>

namespace Quorvel::Service {

class ServiceNotifier {
public:
  // Connected to the socket NOTIFY_SOCKET names; see isOpen().
  ServiceNotifier();
  ~ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  // False with the reason when NOTIFY_SOCKET is unset or unusable.
  bool isOpen() const { return m_iFd != -1; }
  const std::string& getError() const { return m_strError; }

  // Sends the lines as one datagram; false when it could not be sent.
  bool notify(const std::string& lines) const;

  static const char* getSocketVariableName() { return "NOTIFY_SOCKET"; }

private:
  int m_iFd = -1;
  std::string m_strError;
};

}  // namespace Quorvel::Service
