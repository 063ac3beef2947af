// QSIG single-step call transfer on an ISDN channel: the transfer request
// that goes to the far PINX in a FACILITY message, the reading of its Return
// Error, and the emulation of the transferred-to user (a test mode) towards
// a PINX that transfers a call to the gateway. The channel supplies the ways
// to the wire and to the PSTN layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <quorvel/CallLogger>
#include <quorvel/ConnectionFailureType>
#include <quorvel/ObjectWithLogger>

#include "GCChannel.h"
#include "PSTNBoardChannelImpl.h"

namespace Quorvel {

class DialogicEvent;
class PSTNEvent;
class PSTNISDNInformationElement;

namespace Dialogic {

class SSCTChannelImpl : public virtual GCChannel, public virtual ObjectWithLogger<CallLogger> {
public:
  // The device group's "ssct_user_B_emulation_mode".
  enum UserBEmulationMode : std::int32_t { OFF = 0, SUCCESS = 1, IMMEDIATE_FAILURE = 2, DELAYED_FAILURE = 3 };

  // Any mode but off is a test mode, and said so.
  void configureSSCT(UserBEmulationMode mode);
  UserBEmulationMode getUserBEmulationMode() const { return m_eSSCTUserBEmulationMode; }

  bool addECMA165HeaderToIEContent(std::vector<unsigned char>& contents);
  // Sends the ssctInitiate of the request; false, nothing sent, when the
  // supervision is blind or the request cannot be encoded or sent.
  bool ssctTransfer(const PSTNBoardChannelImpl::OneChannelTransferEvent& request);
  // The far PINX refused: `out` receives the failure of its error code,
  // UNDEF_CONN_FAILURE when the answer cannot be read (false).
  bool ssctActOnSSCTReturnErrorFacilityMsg(const DialogicEvent& event, ConnectionFailureType& out);
  // A FACILITY in CONNECTED: answered as the emulation mode says when it
  // carries an ssctInitiate; `nextState` may become "DISCONNECTED".
  bool ssctActOnSSCTInvokeFacilityMsg(const DialogicEvent& event, std::string& nextState);

  // A FACILITY message of the call with one Facility element of the content.
  virtual bool sendFacilityISDNMessage(const std::vector<unsigned char>& content) = 0;
  // The element rides on the next message of the line.
  virtual bool setIEInNextISDNMessage(const PSTNISDNInformationElement& element) = 0;
  // Hands the event to the PSTN layer.
  virtual void forwardToPSTNLayer(const PSTNEvent& event) = 0;

private:
  UserBEmulationMode m_eSSCTUserBEmulationMode = OFF;
};

}  // namespace Dialogic
}  // namespace Quorvel
