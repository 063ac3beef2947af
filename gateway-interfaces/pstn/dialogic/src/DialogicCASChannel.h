// One time slot of a T1 or E1 trunk signalling with channel-associated
// signalling through a GlobalCall protocol. On top of the digital channel it
// names the slot for GlobalCall, learns the trunk's kind and board family
// when the line opens (with alarm notification, the PDK parameter files and
// the ringback tone), borrows a voice device to wait for calls and to place
// one, prepares the make-call block for call progress analysis, drops with
// a cause that follows the failure, and transfers a connected call with a
// blind hook flash.
#pragma once

#include <string>

#include "DialogicDigitalChannel.h"

namespace Quorvel::Dialogic {

class ProgrammableTransferChannelState;

class CASChannel : public DigitalChannel {
public:
  CASChannel(ChannelNetIf& netIf, const DynLibObjPtr<MediaEngine>& mediaEngine, const DeviceManagerPtr& deviceManager);
  ~CASChannel() override;

  // Once, right after construction; false drops the channel.
  bool configure(int board, unsigned channel, const char* protocol, const TSHandle<ROConfiguration>& config);

  PSTN::SignalingType getSignalingType() const override { return m_signalingType; }
  bool notifyDevManagerChannelOpen() override;
  bool waitForCall_i() override;
  bool makeCall_i(const ParameterTrie& callParameters, const ACE_Time_Value& timeout) override;
  Fallible<GC_MAKECALL_BLK*> gcMakeCallSetup(const ParameterTrie& callParameters) override;
  using ChannelImplBase::dropCall_i;
  bool dropCall_i(const ConnectionFailureType& failure) override;
  ConnectionFailureType getSITFailureType() const override;

  // A blind transfer of the current call to the request's number; true when
  // GlobalCall took it (its outcome comes as an event).
  bool hookFlashTransfer(const PSTNBoardChannelImpl::OneChannelTransferEvent& request);
  // The state a transfer program is interpreted into.
  ProgrammableTransferChannelState& getProgrammableTransferState() { return *m_pProgrammableTransferState; }

  // While a wait for calls is outstanding, a device for the next offer.
  void takeDeviceForWaitingCalls();

  // The Q.931 cause a drop for the failure sends, before any override.
  static int dropCauseOf(const ConnectionFailureType& failure);

  static const Logger& classLogger();

protected:
  // The trunk's kind and board family from the open line, with its alarms
  // reported; false when the line is no digital trunk.
  bool identifyTrunk();

private:
  // The PDK block that asks the protocol for media-type detection.
  void attachMediaDetectionBlock();

  PSTN::SignalingType m_signalingType = PSTN::T1_CAS_SIGNALING;
  // Owned by the machine, which the channel outlives.
  ProgrammableTransferChannelState* m_pProgrammableTransferState = nullptr;
};

}  // namespace Quorvel::Dialogic
