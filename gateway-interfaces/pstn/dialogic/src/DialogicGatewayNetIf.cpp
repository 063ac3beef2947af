#include "DialogicGatewayNetIf.h"


#include "DialogicBoardRunnable.h"

namespace Quorvel {

DialogicGatewayNetIf::DialogicGatewayNetIf(const TSHandle<ROConfiguration>& config)
    : PSTNGatewayNetIfImpl(config, "Dialogic PSTN Gateway Network Interface"), m_recorder(*config) {}

JRunnable* DialogicGatewayNetIf::newBoardRunnable(PSTNGatewayNetIfImpl& netIf,
                                                  const TSHandle<ROConfiguration>& config) {
  return new DialogicBoardRunnable(netIf, config, this);
}

}  // namespace Quorvel
