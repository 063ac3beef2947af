// The media of a PSTN channel's calls: configures, starts and stops the
// call's media endpoint on the channel machine's commands, and reports
// each outcome to the channel once (eCALLENG_MEDIA_STARTED, _STOPPED or
// _FAILED) through a proxy, so that the channel hears it after the event
// it is processing. Serves call after call from IDLE; ends in FINAL only
// with the channel machine. Network-interface task only; users include
// PSTNMediaState.h, which completes the states.
#pragma once

#include <memory>
#include <string>

#include <quorvel/CallLogger>
#include <quorvel/CountedObjPtr>
#include <quorvel/MediaEndpoint>
#include <quorvel/TaskObjectProxyData>
#include <quorvel/TimeoutStateMachine>

#include "PSTNBoardChannel.h"
#include "PSTNEvent.h"
#include "PSTNStateMachineNetIf.h"
#include "PSTNTaskChannelProxy.h"

namespace Quorvel {

class PSTNMediaState;

class PSTNMediaStateMachine : public TimeoutStateMachine<PSTNEvent, PSTNMediaState, CallLogger> {
public:
  class Idle;
  class Configuring;
  class StartStop;
  class StartedStopped;
  class SwitchingOperation;
  class Final;

  using BoardChannelPtr = CountedObjPtr<PSTNBoardChannel, ReferenceCount>;

  PSTNMediaStateMachine(PSTNStateMachineNetIf* netIf, BoardChannelPtr channel);
  ~PSTNMediaStateMachine() override;

  // Binds the timers and enters IDLE, which it does even when the binding
  // fails; true when both succeeded.
  bool initialize();
  // True in IDLE and FINAL.
  bool isMediaStopped();
  bool processTimeout(const ACE_Time_Value& timeValue, const TimeoutData* data) override;

private:
  friend class PSTNMediaState;

  std::string m_strChannelName;
  PSTNStateMachineNetIf* m_pNetIf;
  TaskObjectProxyData<PSTNTaskChannel> m_channelProxyData;
  std::unique_ptr<PSTNTaskChannelProxy> m_pChannelProxy;
  CountedObjPtr<MediaEndpoint, ReferenceCount> m_pMediaEndpoint;
  MediaEndpoint::Direction m_mediaDirection = MediaEndpoint::UNDEF_DIRECTION;
  bool m_bCloseRequested = false;
};

}  // namespace Quorvel
