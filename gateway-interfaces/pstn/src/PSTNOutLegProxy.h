// The call engine's handle on an outbound PSTN leg. It holds the engine's
// call-out interface until invited; the invite hunts a channel on the
// network-interface task, which binds it to this proxy's identifier. Every
// request runs on that task; deleting the proxy releases the channel.
#pragma once

#include <memory>
#include <string>

#include <ace/Method_Request.h>

#include <quorvel/CallInterface>
#include <quorvel/CloneableObjPtr>
#include <quorvel/StaticMemAllocator>

#include "PSTNTaskChannelProxy.h"

namespace Quorvel {

class PSTNGatewayNetIfImpl;

class PSTNOutLegProxy : public virtual OutCallLeg, public PSTNTaskChannelProxy {
public:
  class Invite_MO;
  class ReleaseOutChannel_MO;

  // On the caller's thread: takes an identifier of the out-leg container
  // of the net-if's channel pool, and the call-out interface.
  PSTNOutLegProxy(PSTNGatewayNetIfImpl& netIf, CallOutInterface* callOut, const char* callId);
  ~PSTNOutLegProxy() override;

  bool hangup() override;
  bool mediaAvailable() override;
  // Nothing is sent: logged.
  bool sendInfoMsg(const std::vector<Parameter>& parameters) override;
  const char* getEngineName() const override { return "PSTN OUT"; }
  // Once: the request takes the call-out interface.
  bool invite(const CallInfo& callInfo) override;

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNOutLegProxy")

private:
  PSTNGatewayNetIfImpl& m_netIf;
  std::unique_ptr<CallOutInterface> m_pCallOut;
  std::string m_strCallId;
};

// Owns the call-out interface until it runs.
class PSTNOutLegProxy::Invite_MO : public ACE_Method_Request {
public:
  Invite_MO(unsigned proxyId, TaskObjectContainer<PSTNTaskChannel>& container, PSTNGatewayNetIfImpl& netIf,
            std::unique_ptr<CallOutInterface> callOut, std::string callId, const CallLegInfo& legInfo)
      : m_uiProxyId(proxyId),
        m_container(container),
        m_netIf(netIf),
        m_pCallOut(std::move(callOut)),
        m_strCallId(std::move(callId)),
        m_pLegInfo(legInfo) {}
  int call() override;

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNOutLegProxy::Invite_MO")

private:
  unsigned m_uiProxyId;
  TaskObjectContainer<PSTNTaskChannel>& m_container;
  PSTNGatewayNetIfImpl& m_netIf;
  std::unique_ptr<CallOutInterface> m_pCallOut;
  std::string m_strCallId;
  CloneableObjPtr<CallLegInfo> m_pLegInfo;
};

class PSTNOutLegProxy::ReleaseOutChannel_MO : public ACE_Method_Request {
public:
  ReleaseOutChannel_MO(unsigned proxyId, TaskObjectContainer<PSTNTaskChannel>& container, PSTNGatewayNetIfImpl& netIf)
      : m_uiProxyId(proxyId), m_container(container), m_netIf(netIf) {}
  int call() override;

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNOutLegProxy::ReleaseOutChannel_MO")

private:
  unsigned m_uiProxyId;
  TaskObjectContainer<PSTNTaskChannel>& m_container;
  PSTNGatewayNetIfImpl& m_netIf;
};

}  // namespace Quorvel
