// One B channel of an ISDN primary-rate span. On top of the digital channel
// it names the line for GlobalCall, checks the configured board family
// against the real board, puts the Progress Indicator on ALERTING, drops
// with the Q.931 cause of the failure, prepares an outbound SETUP (elements,
// network-specific facilities, calling number, call analysis, make-call
// block), reads the Cause and Progress Indicator of received messages, and
// sends the CALL PROCEEDING, PROGRESS and FACILITY messages GlobalCall does
// not send by itself.
#pragma once

#include <string>
#include <vector>

#include <dlgsim/dt.h>

#include "DialogicDigitalChannel.h"
#include "DialogicRLTChannelImpl.h"
#include "DialogicSSCTChannelImpl.h"
#include "PSTNEarlyConnectChannelImpl.h"
#include "PSTNISDNInformationElement.h"
#include "PSTNInBandTonesGenerationISDNProgressIndicator.h"
#include "PSTNProgrToneGenChannelImpl.h"

namespace Quorvel::Dialogic {

class ISDNChannel : public DigitalChannel,
                    public RLTChannelImpl,
                    public SSCTChannelImpl,
                    public PSTNProgrToneGenChannelImpl,
                    public PSTNEarlyConnectChannelImpl,
                    public PSTNInBandTonesGenerationISDNProgressIndicator {
public:
  // Where a PROGRESS or ALERTING says in-band information is available.
  static constexpr unsigned char kLocationPublicLocal = 0x02;
  static constexpr unsigned char kInBandInformation = 0x08;

  ISDNChannel(ChannelNetIf& netIf, const DynLibObjPtr<MediaEngine>& mediaEngine,
              const DeviceManagerPtr& deviceManager);
  ~ISDNChannel() override;

  // Once, right after construction; false drops the channel.
  bool configure(int board, int timeSlot, bool rlt, UserBEmulationMode ssctMode,
                 const TSHandle<ROConfiguration>& config, BoardFamily family);

  PSTN::SignalingType getSignalingType() const override { return PSTN::ISDN_SIGNALING; }
  bool notifyDevManagerChannelOpen() override;
  bool setEventMask() override;
  bool acceptCall_i(RingType ringType) override;
  using ChannelImplBase::dropCall_i;
  bool dropCall_i(const ConnectionFailureType& failure) override;
  Fallible<GC_MAKECALL_BLK*> gcMakeCallSetup(const ParameterTrie& callParameters) override;
  ConnectionFailureType getSITFailureType() const override;
  void callStart(const char* callId) override;
  bool signalMedia() override;
  bool processEvent(const PSTNEvent& event) override;
  void forwardToPSTNLayer(const PSTNEvent& event) override { getNetIf().processBoardEvent(event); }

  // The first element of the kind in the event, with its extension bit;
  // invalid when the event carries none that can be read.
  Fallible<unsigned char> getISDNCauseOctet(const DialogicEvent& event) const;
  Fallible<unsigned char> getISDNProgressOctet(const DialogicEvent& event) const;
  // The same over an element list, for any logger.
  static Fallible<unsigned char> causeOctetOf(const PSTNISDNInformationElementList& elements, const Logger& logger);
  static Fallible<unsigned char> progressOctetOf(const PSTNISDNInformationElementList& elements,
                                                 const Logger& logger);
  // A PROGRESSING: a failure cause fails the call; without one, the early
  // connect mode decides whether the call counts as connected.
  bool onUnhandledCauseCodeInProgressMsg(const DialogicEvent& event);

  // The messages and elements the channel sends.
  bool addProgressIndicatorToNextISDNMessage(unsigned char location, unsigned char description);
  bool setNetworkFacility(const ParameterTrie& parameters);
  bool sendProceedingISDNMessage(unsigned long mode);
  bool sendProgressISDNMessage(unsigned char location, unsigned char description, Fallible<unsigned char> cause);
  bool sendFacilityISDNMessage(const std::vector<unsigned char>& content) override;
  bool setIEInNextISDNMessage(const PSTNISDNInformationElement& element) override;

  // Two B-channel transfer: a FACILITY on this call asks the network to join
  // it to the primary channel's call by that call's reference value.
  bool tbctTransfer(const PSTNBoardChannel& primaryChannel);

  // A whole decimal number, leading blanks allowed.
  static bool parseLong(const std::string& text, long& out);

  // Decided per inbound call by the call-offered state.
  void setInBandProgressToneGenerationNeeded(const Fallible<bool>& needed) {
    m_bInBandProgressToneGenerationNeeded = needed;
  }
  const std::string& getInBandToneProvider() const { return m_strInBandToneProvider; }
  bool isSuspectedGlare() const { return m_bSuspectedGlare; }
  void setSuspectedGlare(bool suspected) { m_bSuspectedGlare = suspected; }
  const ct_devinfo& getCTDevInfo() const { return m_ctDevInfo; }

  // For the calling state: call progress analysis runs on the line.
  bool isMediaDetectionEnabled() const { return m_bMediaDetectionEnabled; }

  static const Logger& classLogger();

  // For the inbound call states and TONE_GENERATION: whether the call needs
  // the gateway's own in-band tones, and the failure tone a refused call
  // plays before its drop (invalid when none).
  const Fallible<bool>& getInBandProgressToneGenerationNeeded() const { return m_bInBandProgressToneGenerationNeeded; }
  // The decided need; an undecided one is asserted and counts as not needed.
  bool isInBandProgressToneGenerationNeeded() const;
  const Fallible<int>& getConnectionFailureTone() const { return m_connectionFailureTone; }
  void setConnectionFailureTone(const Fallible<int>& tone) { m_connectionFailureTone = tone; }
  // Ringback for an accept, the failure's tone for a drop.
  int getToneGenerationIdToPlay(const PSTNBoardChannelImpl::ImplEvent& request) const;
  // Starts the tone, on a tone player acquired first when asked.
  bool startInbandPlayback(int toneId, bool acquire);
  DialogicTonePlayerHandle& getInBandToneSignalingDevice() { return m_hInBandToneSignalingDevice; }

protected:
  Fallible<long> getCallReference() const override { return getCRN(); }

private:
  // The elements, in one block, for the next message of the line.
  bool setInfoElem(const IE_BLK& block, const char* what);

  Fallible<bool> m_bInBandProgressToneGenerationNeeded;
  Fallible<int> m_connectionFailureTone;
  std::string m_strInBandToneProvider;
  bool m_bSuspectedGlare = false;
  ct_devinfo m_ctDevInfo{};
  DialogicTonePlayerHandle m_hInBandToneSignalingDevice;
};

}  // namespace Quorvel::Dialogic
