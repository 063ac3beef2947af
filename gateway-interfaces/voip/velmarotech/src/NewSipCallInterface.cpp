#include "NewSipCallInterface.h"

#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>
#include <quorvel/UUID>

#include "InSipLegInterfaceProxy.h"
#include "KvVoipGatewayNetIf.h"

QUORVEL_FILE_LOGGER(newSipCallLogger, "quorvel.voip.NewSipCallInterface")

namespace Quorvel {

NewSipCallInterface::NewSipCallInterface(KvVoipGatewayNetIf& netIf) : m_netIf(netIf) {
  TraceScope trace(newSipCallLogger(), "NewSipCallInterface::NewSipCallInterface");
}

NewSipCallInterface::~NewSipCallInterface() {
  TraceScope trace(newSipCallLogger(), "NewSipCallInterface::~NewSipCallInterface");
}

KvHandle<KvSipIncomingCall> NewSipCallInterface::newCall(KvHandle<KvSipInviteMessage> invite) {
  QUORVEL_TRACE(newSipCallLogger(), "NewSipCallInterface::newCall");
  if (invite.isNil()) Assertion::report("hInviteMessage.isNil() == false", newSipCallLogger(), QUORVEL_FILE, __LINE__);
  std::string callId;
  UUID().convertTo(callId);
  auto* adapter = new InSipLegInterfaceProxy(m_netIf, m_netIf.getKvThreadSafeIDGenerator(), m_netIf.getActivationQueue(),
                                             m_netIf.getKvObjectContainer(), callId);
  KvHandle<KvSipIncomingCall> call = new KvSipIncomingCall(invite, adapter);
  if (call.isNil()) Assertion::report("!hIncomingCall.isNil()", newSipCallLogger(), QUORVEL_FILE, __LINE__);
  return call;
}

}  // namespace Quorvel
