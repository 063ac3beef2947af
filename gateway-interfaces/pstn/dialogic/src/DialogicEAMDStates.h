// The internal states of CONNECTED that run enhanced answering-machine
// detection once an answering machine answered: "CONNECTED::EAMD" waits for
// the machine's beep or a long silence, "CONNECTED::EAMD_WAIT_FOR_END_OF_BEEP"
// for the end of every beep that started, and
// "CONNECTED::EAMD_WAITING_FOR_TRAILING_SILENCE" for the silence after the
// last one. Each result ends detection in "CONNECTED::MAIN".
#pragma once

#include <string>
#include <unordered_set>

#include "DialogicConnectedState.h"

namespace Quorvel::Dialogic {

class DialogicConnectedEAMD : public DialogicConnectedInternalStateBase, public NoTimeoutState<PSTNEvent> {
public:
  using DialogicConnectedInternalStateBase::DialogicConnectedInternalStateBase;
  const char* getName() const override { return kConnectedEAMDStateName; }
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
};

class DialogicEAMDWaitingForEndOfBeep : public DialogicConnectedInternalStateBase, public NoTimeoutState<PSTNEvent> {
public:
  DialogicEAMDWaitingForEndOfBeep(ChannelImplBase& channel, DialogicConnectedState& connectedState);
  const char* getName() const override { return kEAMDWaitForEndOfBeepStateName; }
  // Entered on the tone-on of a beep.
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;

  // Forgets the beeps whose end was not seen: detection ended before them.
  void clearWaitingTable() { m_waitingTable.clear(); }
  std::size_t getWaitingTableSize() const { return m_waitingTable.size(); }

private:
  void insertInWaitingTable(unsigned toneId);
  std::size_t removeFromWaitingTable(unsigned toneId);

  // The ids of the beeps that started and have not ended.
  std::unordered_set<unsigned> m_waitingTable;
};

class DialogicEAMDWaitingForTrailingSilence : public DialogicConnectedInternalStateBase,
                                              public TimeoutState<PSTNEvent> {
public:
  DialogicEAMDWaitingForTrailingSilence(ChannelImplBase& channel, DialogicConnectedState& connectedState);
  const char* getName() const override { return kEAMDWaitingForTrailingSilenceStateName; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  bool processInternalEvent_i(const DialogicEAMDEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
