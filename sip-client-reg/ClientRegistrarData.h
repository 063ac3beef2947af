// The registrar of a client registration: where the REGISTER goes and how
// long to wait before a failed one is tried again.
#pragma once

#include <ostream>
#include <string>

namespace Quorvel {

class ClientRegistrarData {
public:
  static constexpr unsigned DEFAULT_RETRY_INTERVAL_SEC = 120;

  void setLocationURI(const char* uri) { m_strLocationURI = uri; }
  const std::string& getLocationURI() const { return m_strLocationURI; }
  bool setRetryInterval(unsigned seconds) {
    m_uiRetryIntervalSec = seconds;
    return true;
  }
  unsigned getRetryInterval() const { return m_uiRetryIntervalSec; }

private:
  std::string m_strLocationURI;
  unsigned m_uiRetryIntervalSec = DEFAULT_RETRY_INTERVAL_SEC;
};

// "registrar URI = <uri>, retry interval = <seconds>"
std::ostream& operator<<(std::ostream& os, const ClientRegistrarData& registrar);

}  // namespace Quorvel
