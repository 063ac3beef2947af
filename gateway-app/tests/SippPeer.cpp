#include "SippPeer.h"

namespace Quorvel::Testing {

SippPeer::SippPeer(const std::string& scenario, unsigned port, const std::string& target,
                   const std::vector<std::string>& options)
    // One call; a call that hangs fails sipp after 15 s, well inside the
    // run's own bound.
    : SippPeer(SippRun{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/" + scenario,
                       .port = port,
                       .target = target,
                       .timeoutSec = 15,
                       .options = options}) {}

SippPeer::SippPeer(const SippRun& run) : m_uiPort(run.port), m_run(run.start()) {}

SippPeer::~SippPeer() {
  if (m_run.valid()) m_run.wait();
}

ChildResult SippPeer::result() { return m_run.get(); }

}  // namespace Quorvel::Testing
