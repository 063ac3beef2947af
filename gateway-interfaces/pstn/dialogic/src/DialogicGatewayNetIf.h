// The PSTN network interface of the plug-in on the boards: the
// board-independent task of the PSTN library with its one board decision,
// a DialogicBoardRunnable as the body of its board thread. It also serves
// its channels as their Dialogic::ChannelNetIf, with a time-slot recorder of
// its own.
#pragma once

#include "DialogicChannelNetIf.h"
#include "PSTNGatewayNetIfImpl.h"
#include "TSRecorderClient.h"

namespace Quorvel {

class DialogicGatewayNetIf : public virtual PSTNGatewayNetIf,
                             protected PSTNGatewayNetIfImpl,
                             public Dialogic::ChannelNetIf {
public:
  // The configuration must not be null.
  explicit DialogicGatewayNetIf(const TSHandle<ROConfiguration>& config);
  ~DialogicGatewayNetIf() override = default;

  // What the channels ask of their network interface.
  bool processBoardEvent(const PSTNEvent& event) override { return PSTNGatewayNetIfImpl::processBoardEvent(event); }
  LimitedObjPtr<TimerScheduler> getTimerScheduler() override { return PSTNGatewayNetIfImpl::getTimerScheduler(); }
  const ROConfiguration* getChannelConfiguration() const override {
    return PSTNGatewayNetIfImpl::getChannelConfiguration();
  }
  TSRecorderClient& getTSRecorderClient() override { return m_recorder; }

private:
  JRunnable* newBoardRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config) override;

  TSRecorderClient m_recorder;
};

}  // namespace Quorvel
