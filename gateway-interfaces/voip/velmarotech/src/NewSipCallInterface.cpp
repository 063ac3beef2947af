/*
 * Takes new INVITEs and OPTIONS outside any call from the SIP stack and decides whether the
 * plug-in has room for them. An accepted call gets a fresh identifier, whose hash picks the call
 * thread, and a proxy bound to that thread's queue. When the queue is full, the call is answered
 * with 503 at once, and m_bRefusing keeps the log to one line per change of state.
 */
#include "NewSipCallInterface.h"

#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>
#include <quorvel/UUID>

#include "InSipLeg.h"
#include "InSipLegInterfaceProxy.h"
#include "KvException.h"
#include "KvSipServerTransaction.h"
#include "KvSipTag.h"
#include "KvSipToHeader.h"
#include "KvVoipGatewayNetIf.h"
#include "UnknownRequest.h"

QUORVEL_FILE_LOGGER(newSipCallLogger, "quorvel.voip.NewSipCallInterface")

namespace Quorvel {
namespace {

constexpr unsigned kServiceUnavailable = 503;

// The user of a call refused at its creation: the stack ends the call once
// the 503 is acknowledged, and there is nothing to tell the plug-in.
class RefusedCall : public KvSipIncomingCallinterface {
public:
  void called(Call, KvHandle<KvSipInviteMessage>) override {}
};

}  // namespace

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
  // The identifier must exist before the thread is chosen, and the proxy gets the same one, so a
  // later callTaskFor with it finds the thread where the leg lives.
  SipCallTask& task = m_netIf.callTaskFor(callId);
  // Only the chosen thread's queue counts, so a call can be refused while other threads still have
  // room.
  if (task.getActivationQueue().queue()->is_full()) return refuse(invite, task);
  if (m_bRefusing.exchange(false)) QUORVEL_WARN(newSipCallLogger(), "SIP plug-in takes new calls again");
  auto* adapter = new InSipLegInterfaceProxy(task, task.getKvThreadSafeIDGenerator(), task.getActivationQueue(),
                                             task.getKvObjectContainer(), callId);
  KvHandle<KvSipIncomingCall> call = new KvSipIncomingCall(invite, adapter);
  if (call.isNil()) Assertion::report("!hIncomingCall.isNil()", newSipCallLogger(), QUORVEL_FILE, __LINE__);
  return call;
}

KvHandle<KvSipIncomingCall> NewSipCallInterface::refuse(KvHandle<KvSipInviteMessage> invite, SipCallTask& task) {
  // exchange returns the previous value, so of several refusals in a row only the first one logs.
  if (!m_bRefusing.exchange(true)) {
    QUORVEL_WARN(newSipCallLogger(), "SIP plug-in overloaded: new calls are refused with 503 until its queue drains");
  }
  KvHandle<KvSipIncomingCall> call = new KvSipIncomingCall(invite, new RefusedCall);
  const KvHandle<KvSipResponse> response =
      new KvSipResponse(kServiceUnavailable, KvHandle<KvSipRequest>(invite), nullptr, nullptr, 0);
  // The header has to be on the response before answer sends it.
  response->addHeader(InSipLeg::newOverloadRetryAfterHeader(*task.getConfiguration()), false);
  call->answer(response);
  return call;
}

void OutOfDialogOptions::request(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request) {
  QUORVEL_TRACE(newSipCallLogger(), "OutOfDialogOptions::request");
  try {
    // An answer outside a dialog carries a To tag of its own (RFC 3261
    // 8.2.6.2); the transaction repeats that answer to retransmissions.
    const KvHandle<KvSipToHeader> to = request->getToHeader();
    if (!to.isNil() && to->getTag().empty()) to->setTag(KvSipTag("qvrl-options"));
    // Stricter than newCall: one call thread past its mark is enough for a 503 here, as nobody
    // knows yet which thread a later call would hash to.
    if (m_netIf.takesNewCalls()) {
      UnknownRequestNoT(transaction, request).optionsRequest();
    } else {
      transaction->sendResponse(503, nullptr, nullptr);
    }
  } catch (const KvHandle<KvException>& failure) {
    // The failure ends here with a warning instead of travelling up into the calling stack.
    QUORVEL_WARN(newSipCallLogger(), "Failed to answer an OPTIONS outside any call: " << failure->getMessageText());
  }
}

}  // namespace Quorvel
