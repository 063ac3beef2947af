// The SIP side of one call leg, owned by its machine and called on the
// leg's call thread only: the leg's media, the listen point and Contact
// its messages carry, its initial INVITE, and the answers to what arrives
// within a call (BYE, re-INVITE, Replaces, REFER) with the INFO and
// transfer NOTIFY it sends. The inbound and outbound legs derive from it.
#pragma once

#include <string>
#include <vector>

#include <quorvel/CallLegInfo>
#include <quorvel/CallLogger>
#include <quorvel/ConnectionFailureType>
#include <quorvel/Fallible>
#include <quorvel/ObjectWithLogger>
#include <quorvel/Parameter>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>
#include <sip/AddressPortTransport.h>

#include "KvHandle.h"
#include "KvInetAddress.h"
#include "KvSipContactHeader.h"
#include "KvSipDateHeader.h"
#include "KvSipInviteMessage.h"
#include "KvSipRequest.h"
#include "KvSipResponse.h"
#include "VoipMedia.h"

class KvSipCall;
class KvSipDialog;
class KvSipIncomingCall;
class KvSipOutgoingCall;
class KvSipServerTransaction;

namespace Quorvel {

class SipLeg : public ObjectWithLogger<CallLogger> {
public:
  // The look-up time-out comes from the configuration.
  SipLeg(VoipEndpointFactory& factory, const TSHandle<ROConfiguration>& config);
  virtual ~SipLeg();
  SipLeg(const SipLeg&) = delete;
  SipLeg& operator=(const SipLeg&) = delete;

  virtual bool initialize() = 0;
  virtual bool hangup() = 0;
  virtual bool respondToReinvite(const KvHandle<KvSipCall>& call, const KvHandle<KvSipDialog>& dialog,
                                 const KvHandle<KvSipInviteMessage>& invite, unsigned code);
  // Sends `code` on the new dialog; a 2xx also hangs up the replaced one.
  virtual bool respondToInviteReplaces(const KvHandle<KvSipCall>& call, const KvHandle<KvSipDialog>& replaced,
                                       const KvHandle<KvSipDialog>& replacing,
                                       const KvHandle<KvSipInviteMessage>& invite, unsigned code);
  // Acknowledges the final answer to a re-INVITE the leg sent; nothing for a 1xx.
  virtual bool ackReinviteResponse(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipDialog>& dialog,
                                   const KvHandle<KvSipResponse>& response);
  virtual bool ackReinviteResponse(const KvHandle<KvSipOutgoingCall>& call, const KvHandle<KvSipDialog>& dialog,
                                   const KvHandle<KvSipResponse>& response);
  // True for a re-INVITE without SDP, else the media's verdict on its offer.
  virtual bool validateReInvite(const KvHandle<KvSipInviteMessage>& invite);
  virtual bool sendNotify(ConnectionFailureType failure) = 0;
  virtual bool sendNotify(unsigned statusCode) = 0;
  virtual bool sendInfoMsg(const std::vector<Parameter>& parameters) = 0;

  static const char* getCPDResultHeaderName() { return "CPD-Result"; }
  // An RFC 3261 token: what a header name must be.
  static bool isSipToken(const std::string& text);

  VoipMedia& getMedia() { return m_media; }
  int getNameResolutionTimeoutMs() const { return m_iNameResolutionTimeoutMs; }
  const Sip::AddressPortTransport& getListenAddrPort() const { return m_listenPort; }
  // The Contact the leg's messages carry; nil until the listen point is chosen.
  const KvHandle<KvSipContactHeader>& getContact() const { return m_hContact; }
  void setInitialInviteMsg(const KvHandle<KvSipInviteMessage>& invite) { m_hInitialInvite = invite; }
  // Nil once the call is established.
  const KvHandle<KvSipInviteMessage>& getInitialInviteMsg() const { return m_hInitialInvite; }
  // The established call answers, redirects and rejects nothing of its
  // first INVITE any more, and the leg is often its last holder: the parsed
  // message and its SDP would stay for the whole call.
  void releaseInitialInviteMsg() { m_hInitialInvite = nullptr; }

  bool resolveIPAddress(const char* host, int timeoutMs, KvInetAddress& address) const;
  bool resolveIPAddress(const char* host, int timeoutMs) const;

  // "sip.in.header.<name>" parameters of the message's headers.
  bool fillInLegInfoFromKnownHeaders(const KvHandle<KvSipMessage>& message, CallLegInfo& legInfo) const;
  static bool fillInLegInfoFromUnknownHeaders(const KvHandle<KvSipMessage>& message, CallLegInfo& legInfo);

  // What a REFER yields; written only when it is accepted (202).
  struct ReferTarget {
    std::string referToURL;
    std::string referredByURI;
    std::string referredByDisplayName;
    std::string toURI;
    std::string fromURI;
    std::string toDisplayName;
    std::string fromDisplayName;
  };
  // The status that answers the REFER: 202, 400, 484 or 500.
  unsigned validateRefer(const KvHandle<KvSipRequest>& refer, ReferTarget& target) const;
  virtual bool respondToReferRequest(unsigned code, const KvHandle<KvSipServerTransaction>& transaction,
                                     const KvHandle<KvSipRequest>& refer) const;
  // Answers the BYE with 200.
  static bool respondToBye(const KvHandle<KvSipOutgoingCall>& call, const KvHandle<KvSipDialog>& dialog,
                           const KvHandle<KvSipMessage>& bye);
  bool respondToBye(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipDialog>& dialog,
                    const KvHandle<KvSipMessage>& bye) const;

  // "Date: <now, UTC>"; nil when it cannot be made.
  static KvHandle<KvSipDateHeader> createDateHeader();
  // The gateway's name and version for the requests it sends (responses
  // carry the stack's Server header).
  static KvHandle<KvSipHeader> newUserAgentHeader();
  // A 488's Warning (RFC 3261 20.43): 305, the offer's media cannot be used
  // here; the gateway's Contact host names the agent.
  void addMediaWarning(KvSipResponse& response) const;

  void callStart(const char* callId);
  void callEnd() { getLogger().callEnd(); }

protected:
  // The leg's own logger, on the class's name: a logger made once, so that
  // a leg costs no look-up by name.
  void useLogger(const Logger& logger);
  bool sendInfoMsg(const KvHandle<KvSipDialog>& dialog, const std::vector<Parameter>& parameters);
  // Exactly one of the two is valid.
  bool sendNotify(const KvHandle<KvSipDialog>& dialog, Fallible<unsigned> statusCode,
                  Fallible<ConnectionFailureType> failure);
  // The offer when the message carries no SDP, else the answer to the
  // media's offer; false (logged) when the media cannot make it.
  bool sdpFor(const KvHandle<KvSipMessage>& message, std::string& sdp);
  const ROConfiguration& getConfig() const { return *m_config; }
  // Keeps the first listen point of the transport whose address is `local`,
  // or a wildcard one made to speak for `local` with a Contact of its own,
  // else the last one of the transport; false, no Contact kept, when the
  // transport has none.
  bool takeListenPoint(Sip::Transport transport, const std::string& local);

  Sip::AddressPortTransport m_listenPort;
  KvHandle<KvSipContactHeader> m_hContact;

private:
  TSHandle<ROConfiguration> m_config;
  VoipMedia m_media;
  int m_iNameResolutionTimeoutMs = 250;
  KvHandle<KvSipInviteMessage> m_hInitialInvite;
};

// A received INFO as the parameters the call engine gets.
class SipInfoMsgContent {
public:
  // The caller owns the vector; null on failure.
  static std::vector<Parameter>* getNewInfoMsgContent(const KvHandle<KvSipRequest>& request);
};

}  // namespace Quorvel
