// Release link trunk (DMS-100) on an ISDN channel. User side: the SETUP of
// an outbound call asks the switch for the service, the switch's answer
// gives a call identifier, and the transfer hands that identifier back on
// the other call so the switch joins both and frees the trunks. Network
// side: the channel, playing the switch, answers a SETUP that asks for the
// service with a call identifier of its own.
#pragma once

#include <quorvel/CallLogger>
#include <quorvel/Fallible>
#include <quorvel/ObjectWithLogger>

#include "GCChannel.h"
#include "PSTNISDNInformationElement.h"

namespace Quorvel {

class DialogicEvent;
class PSTNBoardChannel;

namespace Dialogic {

class RLTChannelImpl : public virtual GCChannel, public virtual ObjectWithLogger<CallLogger> {
public:
  // What the switch answered to the Operation Indication.
  enum class CallIdAnswer { CALL_ID, BAD_FORM, RETURN_ERROR, NONE };

  // From the device group's "rlt" attribute.
  void setRLTEnabled(bool enabled) {
    m_bRLTActivated = enabled;
    m_bNetworkSideRLT = enabled;
    m_bRLTConfigured = enabled;
  }
  bool isRLTConfigured() const { return m_bRLTConfigured; }
  bool isRLTActivated() const { return m_bRLTActivated; }
  bool isNetworkSideRLT() const { return m_bNetworkSideRLT; }
  const Fallible<unsigned>& getRLTCallId() const { return m_uiRLTcallID; }
  // Each outbound call gets its own identifier.
  void invalidateRLTCallId() { m_uiRLTcallID.invalidate(); }

  // User side. The Operation Indication rides on the next message (the
  // SETUP).
  bool rltOperationIndication();
  // The switch's answer: a malformed one, a refusal or none switches the
  // user side off for good. Always true.
  bool rltRetrieveCallId(const DialogicEvent& event);
  // Sent on the primary (A-leg) call with this channel's identifier; both
  // channels must have the service on.
  bool rltTransfer(const PSTNBoardChannel& primaryChannel);

  // Network side stays on only while offered calls ask for the service.
  // Always true.
  bool rltRetrieveOperationIndication(const DialogicEvent& offered);
  // The Return Result with the identifier (below 2^24), for the next
  // message of the line.
  bool rltSendRLTCallID(const unsigned& callId);

  // The readers of received elements, apart from any channel.
  static CallIdAnswer readCallId(const PSTNISDNInformationElementList& elements, unsigned& callId);
  // Whether the first Invoke is an Operation Indication; `invokeSeen`
  // tells whether there was one at all.
  static bool readOperationIndication(const PSTNISDNInformationElementList& elements, bool& invokeSeen);

protected:
  // The reference of the channel's current call, invalid when it has none.
  virtual Fallible<long> getCallReference() const = 0;

private:
  bool m_bRLTActivated = false;
  bool m_bNetworkSideRLT = false;
  // Kept apart from the per-call state, so an offer asking for the service
  // turns the network side on again.
  bool m_bRLTConfigured = false;
  Fallible<unsigned> m_uiRLTcallID;
};

}  // namespace Dialogic
}  // namespace Quorvel
