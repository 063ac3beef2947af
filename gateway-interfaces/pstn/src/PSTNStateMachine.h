// The part of a PSTN channel's call machine that is not about states: the
// channel it answers for is its board channel, and it holds the current
// call's id and the two proxy registrations (call engine, media engine)
// through which other tasks reach the channel during a call. Network-
// interface task only.
#pragma once

#include <cstdint>
#include <string>

#include <ace/Time_Value.h>

#include <quorvel/CountedObjPtr>
#include <quorvel/MediaEndpoint>
#include <quorvel/TaskObjectContainer>
#include <quorvel/TaskObjectProxyData>

#include "PSTNBoardChannel.h"
#include "PSTNStateMachineNetIf.h"

namespace Quorvel {

class PSTNTaskChannel;

class PSTNStateMachine : public virtual PSTNChannel {
public:
  using BoardChannelPtr = CountedObjPtr<PSTNBoardChannel, ReferenceCount>;
  using ProxyData = TaskObjectProxyData<PSTNTaskChannel>;

  PSTNStateMachine(PSTNStateMachineNetIf& netIf, BoardChannelPtr boardChannel);

  // The board channel's.
  bool availableForOutCall() const override;
  const char* getName() const override;
  const char* getDisplayName() const override;
  Direction getDirection() const override;
  void setName(const char* name) override;
  void setDirection(Direction direction) override;

  // A call id still held is reported done first.
  void setCallId(const char* callId);
  // The registration of that container and id is released and cleared; a
  // pair that matches neither registration is reported and changes nothing.
  void releaseProxy(TaskObjectContainer<PSTNTaskChannel>* container, std::uint32_t proxyId);
  // Forgets the call: endpoint, call id (reported done) and registrations.
  void resetCallData();

  // How long the machines' waiting states wait for an answer.
  static ACE_Time_Value getLargeTimeout() { return ACE_Time_Value(300, 0); }

  const std::string& getCallId() const { return m_strCallId; }
  ProxyData& getCallEngProxyData() { return m_callEngProxyData; }
  ProxyData& getMediaProxyData() { return m_mediaProxyData; }

protected:
  const BoardChannelPtr& getBoardChannel() const { return m_pBoardChannel; }

  CountedObjPtr<MediaEndpoint, ReferenceCount> m_pMediaEndpoint;

private:
  void callIdDone();

  PSTNStateMachineNetIf& m_netIf;
  BoardChannelPtr m_pBoardChannel;
  ProxyData m_callEngProxyData;
  ProxyData m_mediaProxyData;
  std::string m_strCallId;
};

}  // namespace Quorvel
