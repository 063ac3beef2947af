// The outbound states before the answer: INITIAL (the invite waits for the
// media's capacities), INVITING (the INVITE sent) and REMOTE_RINGING.
#pragma once

#include <string>

#include "VoipOutNamedState.h"

namespace Quorvel {

class OutInitialState : public VoipOutNamedState, public CallbackHelper {
public:
  using VoipOutNamedState::VoipOutNamedState;
  const char* getName() const override { return "INITIAL"; }
  void entryAction(const VoipEvent& event, std::string& next) override;
  bool processEvent_i(const VoipEvent& event, std::string& next) override;

private:
  bool invite(const VoipEvent& event, std::string& next);

  bool m_bStopRequested = false;
  bool m_bMediaConfigured = false;
};

class OutInvitingState : public VoipOutNamedState, public CallbackHelper {
public:
  using VoipOutNamedState::VoipOutNamedState;
  const char* getName() const override { return "INVITING"; }
  void entryAction(const VoipEvent& event, std::string& next) override;
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
  void onStateExit(const VoipEvent& event, const std::string& next) override;

private:
  void processProvisionalResponse();

  bool m_bProceedingNotified = false;
};

class RemoteRinging : public VoipOutNamedState, public CallbackHelper {
public:
  using VoipOutNamedState::VoipOutNamedState;
  const char* getName() const override { return "REMOTE_RINGING"; }
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
  void onStateExit(const VoipEvent& event, const std::string& next) override;
};

}  // namespace Quorvel
