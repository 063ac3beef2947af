#include "SippPeer.h"

namespace Quorvel::Testing {

SippPeer::SippPeer(const std::string& scenario, unsigned port, const std::string& target,
                   const std::vector<std::string>& options)
    : m_uiPort(port) {
  // One call; a call that hangs fails sipp after 15 s, well inside the
  // run's own bound.
  m_run = SippRun{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/" + scenario,
                  .port = port,
                  .target = target,
                  .timeoutSec = 15,
                  .options = options}
              .start();
}

SippPeer::~SippPeer() {
  if (m_run.valid()) m_run.wait();
}

ChildResult SippPeer::result() { return m_run.get(); }

}  // namespace Quorvel::Testing
