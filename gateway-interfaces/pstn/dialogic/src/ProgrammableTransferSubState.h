// The base of a programmable transfer's steps. A step works on the line's
// signalling voice device or call, waits for the board's answer or its own
// timer, and names the next step or the failure end. A step that started a
// voice function never leaves while it runs: it records why, stops it once
// and leaves on the function's own termination event. A far-end hang-up
// stays queued for the channel state after the transfer; a disconnect tone
// never ends a transfer.
#pragma once

#include <string>

#include <dlgsim/dx.h>

#include <quorvel/ConnectionFailureType>
#include <quorvel/Fallible>
#include <quorvel/TimeoutState>

#include "DialogicChannelState.h"
#include "ProgrammableTransferStateBase.h"

namespace Quorvel::Dialogic {

class ProgrammableTransferChannelState;
class VoiceDeviceH;

class ProgrammableTransferSubState : public ChannelState,
                                     public TimeoutState<PSTNEvent>,
                                     public ProgrammableTransferStateBase {
public:
  ProgrammableTransferSubState(ProgrammableTransferChannelState& transfer, const std::string& dialString);

  // "<kind name>_<address>": unique among the steps of a transfer.
  virtual void makeName();
  virtual const char* getKindName() const = 0;
  // Asserts when makeName was not called.
  const char* getName() const override { return m_name.getConstRef().c_str(); }

  // A hang-up request waits, like a close, for the channel state after the
  // transfer; other requests are reported and ignored.
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;

  // Stops the voice device's function, once per step; true when the stop
  // was issued now or before.
  bool asynchStopch();
  // The same, recording the failure first unless a stop was already issued.
  bool asynchStopch(const ConnectionFailureType& failure);

protected:
  // Starts dialling the text on the voice device; the failure end named
  // when the device refused. `call` names the call in the error.
  void startDial(const char* text, const char* call, std::string& nextStateName);
  // The ERROR of a dial the device refused ("<prefix> on line device ..."),
  // and the failure end named.
  void dialRefused(const std::string& prefix, std::string& nextStateName);
  // Dials the step's string with call progress analysis and the given
  // parameters; the failure end named when the device refused.
  void startAnalysedDial(DX_CAP& parameters, std::string& nextStateName);
  // The analysis's end (TDX_CALLP), logged on the call logger with the
  // message, and the failure end named: false when a stop had recorded a
  // failure, else true with the analysis's result read and logged.
  bool callProgressEnded(const char* message, long& reason, std::string& nextStateName) const;
  // Records the failure of a call-progress result that ends the step with
  // it (busy, no answer, no dial tone, fax, SIT, anything unknown), with
  // its INFO line.
  void recordCallProgressFailure(long reason);
  // The step's success, unless a failure was recorded before it (a hang-up
  // waiting behind its timer of no length, a stop): the end it leads to is
  // named; true for a success. Every success of a step goes through here.
  bool succeed(std::string& nextStateName) const;
  // The dial's end: succeed, with its DEBUG line.
  bool dialEnded(std::string& nextStateName) const;
  // A hang-up while the step's voice function runs: stop it, and keep the
  // hang-up for the channel state after the transfer.
  void stopOnHangUp(const char* message);
  // The events a step whose voice function runs has no rule of its own
  // for: a hang-up (stopOnHangUp with the message), a disconnect tone
  // (ignored), anything else (reported). The step stays.
  bool processOtherEventWhileDialling(const DialogicBoardSpecificEvent& in_event,
                                      const char* hangUpMessage = "Programmable transfer failure: disconnect detected.");
  // A GlobalCall request on the call refused: logged at INFO when the far
  // end had already gone (true), else at ERROR.
  bool logRefusedCallRequest(const char* where, const char* request, long crn) const;
  // Leaves for the failure end with the event being handled kept queued
  // for the channel state after the transfer. A kept event is offered again
  // only after a later one, so the step ends on a timer of no length.
  void failKeepingEvent();
  // In processTimeout_i first: true, the failure end named, when that timer
  // is the one of failKeepingEvent.
  bool endOfFailKeepingEvent(std::string& nextStateName) const;
  // The handled disconnect tone; true when the event is one.
  bool ignoreDisconnectTone(const DialogicBoardSpecificEvent& in_event) const;
  // The signalling voice device the PROGRAMMABLE_TRANSFER state holds.
  VoiceDeviceH voiceDevice() const;
  // The step's timeout in milliseconds.
  long timeoutMs() const;

  ProgrammableTransferChannelState& m_transfer;
  const std::string m_strDialString;

private:
  Fallible<std::string> m_name;
  bool m_bStopchCalled = false;
  bool m_bFailingKeepingEvent = false;
};

}  // namespace Quorvel::Dialogic
