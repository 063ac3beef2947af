// The SIP side of one incoming call: every answer to its INVITE (100,
// provisional responses with or without SDP, reliable ones, 200, the
// failure responses with their call-progress header), its hang-up, and the
// INFO and transfer NOTIFY sent on its dialog. Chooses the listen point and
// Contact that match the INVITE.
#pragma once

#include <string>
#include <vector>

#include <quorvel/ConnectionType>
#include <quorvel/StaticMemAllocator>

#include "KvSipHeader.h"
#include "KvSipIncomingCall.h"
#include "SipLeg.h"

namespace Quorvel {

class InSipLeg : public SipLeg {
public:
  InSipLeg(VoipEndpointFactory& factory, const TSHandle<ROConfiguration>& config,
           const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipInviteMessage>& invite);
  ~InSipLeg() override;

  // Reads the two per-call options.
  bool initialize() override;
  bool hangup() override;
  bool sendNotify(ConnectionFailureType failure) override;
  bool sendNotify(unsigned statusCode) override;
  bool sendInfoMsg(const std::vector<Parameter>& parameters) override;

  bool send100Trying(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipInviteMessage>& invite);
  bool send180Ringing(bool withSdp) { return sendProvisionalResponse(180, withSdp); }
  bool sendProvisionalResponse(unsigned code, bool withSdp);
  // With SDP only.
  bool sendReliableProvisionalResponse(unsigned code, bool withSdp);
  bool send200Ok(Fallible<Call::ConnectionType> connectionType);
  // A final failure: `code` is 400 or above; either header may be nil.
  bool rejectIncomingCall(unsigned code, const KvHandle<KvSipHeader>& extraHeader,
                          const KvHandle<KvSipHeader>& secondHeader = KvHandle<KvSipHeader>());
  // An overload failure (the gateway out of room) also tells the caller
  // when to try again.
  bool rejectIncomingCall(ConnectionFailureType failure);
  static KvHandle<KvSipHeader> newCPDResultHeader(const char* text);
  // The Retry-After of a refusal for overload
  // ("quorvel.sip.in.overloadRetryAfterSec").
  static KvHandle<KvSipHeader> newOverloadRetryAfterHeader(const ROConfiguration& config);

  // The Call-ID of the initial INVITE; empty without one, as once the call
  // is established.
  std::string getCallID() const;
  const std::string& getRequestURI() const { return m_strRequestURI; }
  const std::string& getFromURI() const { return m_strFromURI; }
  const std::string& getToURI() const { return m_strToURI; }
  const std::string& getFromDisplayName() const { return m_strFromDisplayName; }
  const std::string& getToDisplayName() const { return m_strToDisplayName; }
  const std::string& getReferToURI() const { return m_strReferToURI; }

  QUORVEL_STATIC_MEM_ACCOUNT("InSipLeg")

private:
  void chooseListenPoint(const KvSipInviteMessage& invite);
  // The SDP of a provisional response: the answer when the INVITE made an
  // offer; else the offer when `offerWithout`, else none. False on failure.
  bool provisionalSdp(unsigned code, bool offerWithout, std::string& sdp, unsigned& status);
  KvHandle<KvSipResponse> responseWith(unsigned status, const std::string& sdp) const;
  // Hands the response to the call; false, with `failure` at DEBUG, when
  // the stack refuses it.
  bool send(const KvHandle<KvSipResponse>& response, bool reliably, const std::string& failure);

  KvHandle<KvSipIncomingCall> m_hInCall;
  std::string m_strRequestURI;
  std::string m_strFromURI;
  std::string m_strToURI;
  std::string m_strFromDisplayName;
  std::string m_strToDisplayName;
  std::string m_strReferToURI;
  bool m_b183WithSdpSent = false;
  bool m_bDoNotSend180After183 = false;
  int m_iOverride1XXWithSDP = 0;
};

}  // namespace Quorvel
