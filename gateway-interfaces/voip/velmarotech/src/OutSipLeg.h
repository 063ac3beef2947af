// The SIP side of one outgoing call attempt: builds the INVITE from the
// routed leg's "sip.out.*" parameters (or, for a redirected attempt, from
// the call's first INVITE and a Contact of a 3xx), hands it to a new
// outgoing call of the stack, and offers what the outbound machine needs
// afterwards: the SDP answer of a response, the ACK of a 2xx, the hang-up,
// NOTIFY and INFO. Called on the leg's call thread only.
#pragma once

#include <string>
#include <vector>

#include <quorvel/CallInfo>
#include <quorvel/StaticMemAllocator>

#include "KvSipFromHeader.h"
#include "KvSipOutgoingCall.h"
#include "KvSipToHeader.h"
#include "KvSipURL.h"
#include "SipLeg.h"

namespace Quorvel {

class SipCallTask;
class ParameterTrie;

class OutSipLeg : public SipLeg {
public:
  // `netIf` makes the stack callback object of the call; without one every
  // invite fails.
  OutSipLeg(VoipEndpointFactory& factory, const TSHandle<ROConfiguration>& config, SipCallTask* netIf);
  ~OutSipLeg() override;

  bool initialize() override { return true; }
  // Takes the logger on every path: it goes to the stack's call, or is
  // deleted when the result is false.
  bool invite(const char* machineId, const CallInfo& callInfo, const char* callId, CallLogger* callLogger);
  bool validateSdpInResponse(const KvHandle<KvSipResponse>& response);
  bool send2XXAck(const KvHandle<KvSipDialog>& dialog, const KvHandle<KvSipResponse>& response);
  // CANCEL before the final answer, BYE after it (the stack chooses); false
  // and nothing sent without an outgoing call.
  bool hangup() override;
  bool sendNotify(ConnectionFailureType failure) override;
  bool sendNotify(unsigned statusCode) override;
  bool sendInfoMsg(const std::vector<Parameter>& parameters) override;

  const KvHandle<KvSipOutgoingCall>& getOutCall() const { return m_hOutCall; }

  // The request addressed to a redirection Contact's URL: its method
  // parameter dropped (only INVITE passes), its header part turned into
  // headers of the request, but those that steer the call's identity or
  // path. False, logged, when the URL cannot be used.
  bool formRequestFromURI(KvHandle<KvSipURL> url, const KvHandle<KvSipRequest>& request) const;
  // One header per direct child of "sip.out.header"; names that are not SIP
  // tokens and values with line ends are skipped with a WARN.
  static void addCustomHeaders(const ParameterTrie& parameters, KvSipInviteMessage& invite);

  QUORVEL_STATIC_MEM_ACCOUNT("OutSipLeg")

private:
  bool createInviteMsgFromRequestUri(const std::string& requestUri, const CallLegInfo& legInfo, const char* callId);
  bool createInviteMsgFromRedirection(const CallLegInfo& legInfo);
  // The To or From of the "<prefix>.uri" and "<prefix>.displayName"
  // parameters, the URI `fallback` when absent; nil, logged, when `valid`
  // refuses the URI. `uri` gets the URI text.
  template <class Header>
  KvHandle<Header> addressHeaderOf(const CallLegInfo& legInfo, const std::string& prefix, const char* kind,
                                   bool (*valid)(const char*), const std::string& fallback, std::string& uri) const;
  KvHandle<KvSipInviteMessage> createInviteMsg(const KvHandle<KvSipURL>& requestUri,
                                               const KvHandle<KvSipToHeader>& to,
                                               const KvHandle<KvSipFromHeader>& from);
  bool selectListenAddressPortFromRequestURL(const KvHandle<KvSipURL>& requestUri);
  bool setMessageSdpOffer(KvSipMessage& message);
  // The step's result; false, logged, when it throws.
  template <class Step>
  bool guardedStep(Step&& step);
  // Sends on the call's first dialog, under the call's lock.
  template <class Send>
  bool onFirstDialog(const char* operation, Send&& send);

  SipCallTask* m_pNetIf;
  KvHandle<KvSipOutgoingCall> m_hOutCall;
  CallLogger m_cdrLogger;
};

}  // namespace Quorvel
