// sipp as a peer of the gateway on the loopback address: one call of a
// scenario of gateway-app/tests/sipp, or a run of its own, bounded by sipp's
// own time-out.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "quorvel-testing/Sipp.h"

namespace Quorvel::Testing {

class SippPeer {
public:
  // Runs sipp on 127.0.0.1 and the port; a caller names its target
  // ("127.0.0.1:port"), a callee none. The options go before the target.
  // Nothing waits for a callee to bind its port: an INVITE sent before it
  // has is repeated by the gateway's INVITE transaction, so the call starts
  // when the callee is there.
  SippPeer(const std::string& scenario, unsigned port, const std::string& target = "",
           const std::vector<std::string>& options = {});
  // Runs sipp as the run says: a built-in scenario, many calls.
  explicit SippPeer(const SippRun& run);
  // Waits for the end unless result() did.
  ~SippPeer();
  SippPeer(const SippPeer&) = delete;
  SippPeer& operator=(const SippPeer&) = delete;

  // Waits for sipp's end; once.
  ChildResult result();
  unsigned port() const { return m_uiPort; }
  // A callee's address for a Contact or a routing rule.
  std::string address() const { return "127.0.0.1:" + std::to_string(m_uiPort); }

private:
  const unsigned m_uiPort;
  std::future<ChildResult> m_run;
};

}  // namespace Quorvel::Testing
