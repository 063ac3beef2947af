// One PSTN channel of a board: an analog line or a time slot of a digital
// trunk. The PSTN layer's requests and the board's events run through the
// channel's event-queued machine to its current state, which decides what
// happens; a state that cannot take an event yet defers it. The channel
// kinds (analog, CAS, ISDN) derive from it and register their own states.
// Used on the thread of the network-interface task that owns it, except the
// first entry into INITIAL at configuration.
#pragma once

#include <string>

#include <dlgsim/dx.h>
#include <dlgsim/gc.h>

#include <quorvel/CallLogger>
#include <quorvel/ConnectionFailureType>
#include <quorvel/ConnectionType>
#include <quorvel/CountedObjPtr>
#include <quorvel/DynLibObjPtr>
#include <quorvel/Fallible>
#include <quorvel/MediaEngine>
#include <quorvel/ROConfiguration>
#include <quorvel/StateMachineWithEventQueue>
#include <quorvel/TSHandle>
#include <quorvel/TSReferenceCount>
#include <quorvel/TimeoutStateMachine>

#include "DialogicChannelNetIf.h"
#include "DialogicChannelState.h"
#include "DialogicDeviceHandleDefs.h"
#include "DialogicGCMakeCallBlk.h"
#include "DialogicSignalingDevChannelImpl.h"
#include "PSTNBoardChannelImpl.h"
#include "PSTNEarlyMediaChannelImpl.h"

namespace Quorvel {

class DialogicDeviceManager;
class DialogicEvent;
class GcErrorInfo;

namespace Dialogic {

// The ringback of the protocol's .cdp file, as defined on a voice device.
inline constexpr int QUORVEL_TID_RINGBACK = 102;

class ChannelImplBase
    : public virtual GCChannel,
      public PSTNBoardChannelImpl,
      public StateMachineWithEventQueue<PSTNEvent, ChannelState, CallLogger,
                                        TimeoutStateMachine<PSTNEvent, ChannelState, CallLogger>>,
      public SignalingDevChannelImpl,
      public PSTNEarlyMediaChannelImpl {
public:
  using DeviceManagerPtr = CountedObjPtr<DialogicDeviceManager, TSReferenceCount>;
  using Machine = StateMachineWithEventQueue<PSTNEvent, ChannelState, CallLogger,
                                             TimeoutStateMachine<PSTNEvent, ChannelState, CallLogger>>;

  ChannelImplBase(ChannelNetIf& netIf, const DynLibObjPtr<MediaEngine>& mediaEngine,
                  const DeviceManagerPtr& deviceManager);
  ~ChannelImplBase() override;

  // Reads the channel's keys and enters INITIAL with an empty queue.
  bool configure(const TSHandle<ROConfiguration>& config);

  // Requests of the PSTN layer: each runs through the machine.
  bool initialize() override;
  bool setServiceState(ServiceState state) override;
  // Closes at once: a state that does not close the line leaves it to the
  // channel, which then starts over from INITIAL.
  bool close() override;
  bool waitForCall() override;
  bool acceptCall(RingType ringType) override;
  bool answerCall() override;
  bool dropCall() override;
  bool dropCall(const ConnectionFailureType& failure) override;
  bool makeCall(const ParameterTrie& routingParameters) override;
  bool oneChannelTransfer(PSTN::TransferType type, const char* number, const char* ani,
                          PSTN::TransferSupervision supervision, const ACE_Time_Value& timeout) override;
  bool twoChannelTransfer(PSTN::TransferType type, PSTNBoardChannel& otherChannel) override;
  bool signalMedia() override { return true; }

  void callStart(const char* callId) override;
  void callEnd() override;
  // The call the line's logger is in; empty between calls.
  const std::string& getCallId() const { return m_strCallId; }
  // The caller owns the result.
  MediaEndpoint* getMediaEndpoint(MediaEndpointCallback* callback, const char* name) override;

  bool processEvent(const PSTNEvent& event) override;
  bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override;

  // Identity.
  const char* getName() const override { return PSTNBoardChannelImpl::getName(); }
  void setName(const char* name) override;
  void setDisplayName(const char* name);
  const char* getDisplayName() const override;
  bool availableForOutCall() const override;
  void setCRN(long crn);
  void resetCRN() { m_crn = Fallible<long>(); }

  // The GlobalCall side; each but the slot and the CRN asserts it is known.
  long getLineDev() const override { return m_lineDev.getValue(); }
  bool isLineOpen() const { return m_lineDev.valid(); }
  BoardFamily getBoardFamily() const override { return m_boardFamily.getValue(); }
  const char* getProtocolName() const { return m_strProtocol.getConstRef().c_str(); }
  int getNetworkDeviceHandle() const override { return static_cast<int>(m_networkDeviceHandle.getValue()); }
  Fallible<long> getNetworkTimeSlot() const override { return m_lNetworkTimeSlot; }
  Fallible<long> getCRN() const { return m_crn; }

  DialogicDeviceManager& getDeviceManager() override { return *m_hDeviceManager; }

  // Services of the states.
  // The signalling type reads and keeps the offered call's numbers; true
  // when it got one.
  virtual bool retrieveANI() { return false; }
  virtual bool retrieveDNIS() { return false; }
  bool notifyMakeCallFailure(const ConnectionFailureType& failure);
  // A started detector for the voice device in `out`; false, `out` reset,
  // when there is none.
  bool acquireToneDetector(const VoiceDeviceH& voiceDevice, DialogicToneDetectorHandle& out);
  // The far end's disconnect tone detector: armed by the line's first
  // connected call and kept across calls; the line's close stops it while
  // its voice device is still open.
  DialogicToneDetectorHandle& getDisconnectToneDetector() { return m_hDisconnectToneDetector; }
  ChannelNetIf& getNetIf() { return m_netIf; }
  bool isBlockPending() const { return m_bBlockPending; }
  void setBlockPending(bool pending) { m_bBlockPending = pending; }
  bool isInBandPlaybackActive() const { return m_bInBandPlaybackActive; }
  void setInBandPlaybackActive(bool active) { m_bInBandPlaybackActive = active; }
  bool isOverrideCauseCode() const { return m_bOverrideCauseCode; }
  bool isDelayedHangupRequested() const { return m_bDelayedHangupRequested; }
  const DX_CAP& getDxCap() const { return m_dxCap; }
  // The per-call logger of call progress analysis.
  const CallLogger& getCPALogger() const { return m_cpaLogger; }

  // GlobalCall call operations. Each issues at most one request (a failed
  // drop of an unanswered inbound call: an answer and a second drop) and
  // answers only whether it was taken; the outcome comes as a board event.
  enum CallDirection : std::int32_t { INBOUND_CALL = 0, OUTBOUND_CALL = 1, NO_CALL = 3 };
  // The event is not used.
  bool open(const PSTNEvent& event);
  Fallible<long> gcOpen(const char* deviceName, int mode);
  virtual bool setEventMask();
  void setNetworkTimeSlot(long timeSlot);
  virtual bool waitForCall_i();
  virtual bool acceptCall_i(RingType ringType);
  bool answerCall_i();
  virtual bool makeCall_i(const ParameterTrie& callParameters, const ACE_Time_Value& timeout);
  // The kind's make-call block filled from the call's parameters, or none
  // (null); invalid when the call must not be placed as asked.
  virtual Fallible<GC_MAKECALL_BLK*> gcMakeCallSetup(const ParameterTrie& callParameters);
  Call::ConnectionType gcGetCallInfoConnType();
  bool dropCall_i(int cause);
  bool dropCall_i() { return dropCall_i(kNormalClearing); }
  virtual bool dropCall_i(const ConnectionFailureType& failure);
  bool reset_i();
  bool close_i();
  // Invalidates the given line device when it closed.
  bool gcClose(Fallible<long>& lineDev);
  static bool loadDxParm(const char* file, long lineDev);
  // PDK protocols: the installation's call-analysis parameters, for
  // gc_MakeCall (Springware) and dx_dial; false fails the line's open.
  bool loadDxParamsFile();
  // The ringback of the protocol's .cdp file on the held voice device.
  bool buildTonesFromCDP();
  // DM3: GCPR_MEDIADETECT set on the line when the call wants the other
  // setting; a refusal keeps the old one.
  void setDm3MediaDetection(bool wanted);
  // The protocol's name begins with "pdk", in any case.
  bool usesPdkProtocol() const;
  ConnectionFailureType getSITFailureTypeFromTones(long voiceDevice) const;
  // Durations in units of 10 ms.
  static ConnectionFailureEnum classifySITTones(long freq1, long dur1, long freq2, long dur2);
  // Whether the device manager took the channel once its line came up.
  virtual bool notifyDevManagerChannelOpen() = 0;

  // The call's data, forgotten on every entry into IDLE.
  void clearCallData();
  CallDirection getCallDirection() const { return m_eCallDirection; }
  void setCallDirection(CallDirection direction) { m_eCallDirection = direction; }
  bool isWaitCallIssued() const { return m_bWaitCallIssued; }
  const Fallible<ConnectionFailureType>& getDropFailure() const { return m_dropFailure; }
  void setDropFailure(const ConnectionFailureType& failure) { m_dropFailure = failure; }
  const Fallible<std::string>& getANIValue() const { return m_strANI; }
  const Fallible<std::string>& getDNISValue() const { return m_strDNIS; }
  void setANIValue(const std::string& ani) { m_strANI = ani; }
  void setDNISValue(const std::string& dnis) { m_strDNIS = dnis; }
  bool isCPAResultReported() const { return m_bCPAResultReported; }
  void setCPAResultReported(bool reported) { m_bCPAResultReported = reported; }
  bool isDelayedHangupPending() const { return m_bDelayedHangupPending; }
  void setDelayedHangupPending(bool pending) { m_bDelayedHangupPending = pending; }
  bool isCPARequested() const { return m_bCPARequested; }
  void setCPARequested(bool requested) { m_bCPARequested = requested; }
  const ACE_Time_Value& getMakeCallTime() const { return m_makeCallTime; }
  const ACE_Time_Value& getConnectTime() const { return m_connectTime; }
  // How the next release ends: whether it reports the dropped call, and
  // the state it leads to (IDLE unless a state set another).
  void setReleaseOutcome(bool reportCallDropped, const char* stateAfterRelease);
  bool isReportCallDropped() const { return m_bReportCallDropped; }
  const std::string& getStateAfterRelease() const { return m_strStateAfterRelease; }
  // The deferred events, one a line, oldest first.
  std::string getEventQueueListing() const;

  static constexpr int kNormalClearing = 16;
  // The failures GlobalCall gives when a request comes in the wrong call
  // state.
  static bool isInvalidState(const GcErrorInfo& error);

  // Why an outbound call did not connect, from the event that ended it.
  ConnectionFailureType getMakeCallFailType(const DialogicEvent& event);
  // The leg's switches for call progress analysis and enhanced
  // answering-machine detection; a missing one means not wanted.
  bool mediaDetectionRequired(const ParameterTrie& outLegParameters);
  bool EAMDDetectionRequired(const ParameterTrie& outLegParameters);
  void setMediaDetectionEnabled(bool enabled) { m_bMediaDetectionEnabled = enabled; }
  bool isMediaDetectionEnabled() const { return m_bMediaDetectionEnabled; }
  // By board, then channel (unset first), then display name.
  bool comesBefore(const PSTNChannel& other) const override;

  // Whether the last make-call reached GlobalCall (its error is then
  // GlobalCall's answer), and whether the call reached an answering
  // machine with enhanced detection asked; both forgotten with the call.
  bool isMakeCallIssued() const { return m_bMakeCallIssued; }
  void setMakeCallIssued(bool issued) { m_bMakeCallIssued = issued; }
  bool isAnsweringMachineDetected() const { return m_bAnsweringMachineDetected; }
  void setAnsweringMachineDetected(bool detected) { m_bAnsweringMachineDetected = detected; }
  // The kinds' calling states record when the line reported the connection.
  void setConnectTime(const ACE_Time_Value& time) { m_connectTime = time; }

  // What the special information tone detected on the line means; each kind
  // knows its tones.
  virtual ConnectionFailureType getSITFailureType() const { return ConnectionFailureType(SIT_UNKNOWN_CONN_FAILURE); }

protected:
  // Call progress analysis is on for the current outbound call.
  bool m_bMediaDetectionEnabled = false;

protected:
  // The line's GlobalCall device; invalid until it opens.
  Fallible<long> m_lineDev;
  Fallible<int> m_board;
  Fallible<int> m_channel;
  Fallible<BoardFamily> m_boardFamily;
  Fallible<std::string> m_strProtocol;
  Fallible<long> m_networkDeviceHandle;
  Fallible<long> m_lNetworkTimeSlot;
  DialogicGCMakeCallBlk m_makeCallBlk;

private:
  bool runRequest(const PSTNEvent& request);
  // The close that no state carried out.
  void closeLineDevice();

  ChannelNetIf& m_netIf;
  DynLibObjPtr<MediaEngine> m_hMediaEngine;
  DeviceManagerPtr m_hDeviceManager;
  Fallible<std::string> m_strDisplayName;
  TSHandle<ROConfiguration> m_hConfig;
  DX_CAP m_dxCap;
  bool m_bInBandPlaybackActive = false;
  bool m_bOverrideCauseCode = false;
  bool m_bDelayedHangupRequested = false;
  CallLogger m_cpaLogger;
  std::string m_strCallId;
  bool m_bBlockPending = false;
  bool m_bTSRecordPSTNIn = false;
  Fallible<long> m_crn;
  DialogicToneDetectorHandle m_hDisconnectToneDetector;

  // The call's data (see clearCallData).
  CallDirection m_eCallDirection = NO_CALL;
  bool m_bWaitCallIssued = false;
  Fallible<ConnectionFailureType> m_dropFailure;
  Fallible<std::string> m_strANI;
  Fallible<std::string> m_strDNIS;
  bool m_bCPAResultReported = false;
  bool m_bDelayedHangupPending = false;
  bool m_bCPARequested = false;
  ACE_Time_Value m_makeCallTime;
  ACE_Time_Value m_connectTime;
  bool m_bReportCallDropped = true;
  std::string m_strStateAfterRelease = "IDLE";
  bool m_bMakeCallIssued = false;
  bool m_bAnsweringMachineDetected = false;
};

}  // namespace Dialogic
}  // namespace Quorvel
