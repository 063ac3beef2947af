// One loop-start line of a Springware analog board, driven through a PDK
// protocol. On top of the channel object it names the line's devices, opens
// the line on hook with its fixed voice device routed full duplex to the
// line interface, reads the caller's number as caller ID, asks the protocol
// for media-type detection when the call wants call progress analysis, and
// transfers a connected call by dialling a hook flash on the line's voice
// device.
#pragma once

#include <string>

#include "DialogicChannelImplBase.h"

namespace Quorvel::Dialogic {

class ProgrammableTransferChannelState;

class AnalogChannel : public ChannelImplBase {
public:
  AnalogChannel(ChannelNetIf& netIf, const DynLibObjPtr<MediaEngine>& mediaEngine,
                const DeviceManagerPtr& deviceManager);
  ~AnalogChannel() override;

  // Once, right after construction; false drops the channel.
  bool configure(long board, unsigned channel, const char* protocol, const TSHandle<ROConfiguration>& config);

  PSTN::SignalingType getSignalingType() const override { return PSTN::ANALOG_SIGNALING; }
  bool notifyDevManagerChannelOpen() override;
  bool waitForCall_i() override;
  Fallible<GC_MAKECALL_BLK*> gcMakeCallSetup(const ParameterTrie& callParameters) override;
  ConnectionFailureType getSITFailureType() const override;

  // Caller ID of the offered call; "unknown" when the line has none.
  bool retrieveANI() override;
  // An analog line learns no called number.
  bool retrieveDNIS() override { return false; }
  bool getANI(std::string& out) override;
  bool getDNIS(std::string& /*out*/) override { return false; }
  // Analog lines are hunted before lines of any other kind.
  bool comesBefore(const PSTNChannel& other) const override;

  // The voice device to the line interface, both halves, whatever the
  // topology asked: a loop-start line has only one way to be wired.
  bool attachVoiceDeviceToNetwork(const VoiceDeviceH& voiceDevice, Topology topology) override;
  bool detachVoiceDeviceFromNetwork(const VoiceDeviceH& voiceDevice) override;

  // Stops tone-on notification of the tone on the line's voice device.
  bool disableToneNotification(unsigned toneId);

  // Dials a hook flash, a pause and the request's number on the line's
  // voice device, supervised or not; true when the dialling started (its end
  // comes as TDX_DIAL, or TDX_CALLP when supervised).
  bool hookFlashTransfer(const PSTNBoardChannelImpl::OneChannelTransferEvent& request);
  // The target's ringback was heard: stops the supervised dialling.
  bool onHookFlashRingback();

  // The state a transfer program is interpreted into.
  ProgrammableTransferChannelState& getProgrammableTransferState() { return *m_pProgrammableTransferState; }

  static const Logger& classLogger();

private:
  // The open's steps after the line's kind is checked.
  bool resetHook();
  bool openNetworkSide();
  bool routeLineVoiceDevice();
  bool enableToneNotification(unsigned toneId);
  bool setToneNotification(unsigned toneId, bool on);
  // A supervised transfer's time-out into the no-signal and no-answer
  // time-outs; false, logged, when it does not fit.
  bool applyTransferTimeout(const ACE_Time_Value& timeout, DX_CAP& parameters);
  // Owned by the machine, which the channel outlives.
  ProgrammableTransferChannelState* m_pProgrammableTransferState = nullptr;
};

}  // namespace Quorvel::Dialogic
