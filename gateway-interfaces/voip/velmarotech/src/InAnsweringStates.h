// The inbound states between the call engine's first answer and the
// connected call: ringing, the 200 waiting for its ACK, the reliable 183
// waiting for its PRACK, the early dialog, and the end that waits for the
// ACK before it can send the BYE.
#pragma once

#include <string>

#include "VoipInNamedState.h"

namespace Quorvel {

// "ACCEPTING": the 180 sent on entry.
class Accepting : public VoipInNamedState, public CallbackHelper {
public:
  using VoipInNamedState::VoipInNamedState;
  const char* getName() const override { return "ACCEPTING"; }
  void entryAction(const VoipEvent& event, std::string& next) override;
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
};

// "ANSWERING": the 200 sent on entry, waiting for the ACK.
class Answering : public VoipInNamedState, public CallbackHelper {
public:
  using VoipInNamedState::VoipInNamedState;
  const char* getName() const override { return "ANSWERING"; }
  void entryAction(const VoipEvent& event, std::string& next) override;
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
};

// "PROGRESSING_WITH_SDP_OFFER": a reliable 183 with our offer sent on
// entry, waiting for the PRACK with the answer.
class ProgressingWithSDPOffer : public VoipInNamedState {
public:
  using VoipInNamedState::VoipInNamedState;
  const char* getName() const override { return "PROGRESSING_WITH_SDP_OFFER"; }
  void entryAction(const VoipEvent& event, std::string& next) override;
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
};

// "EARLY_DIALOG": the PRACK set the early dialog up.
class InEarlyDialog : public VoipInNamedState {
public:
  using VoipInNamedState::VoipInNamedState;
  const char* getName() const override { return "EARLY_DIALOG"; }
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
};

// "DISCONNECTING PENDING CONNECTION": the call must end, but the BYE can
// only follow the ACK.
class DisconnectingPendingConnection : public VoipInNamedState {
public:
  using VoipInNamedState::VoipInNamedState;
  const char* getName() const override { return "DISCONNECTING PENDING CONNECTION"; }
  void entryAction(const VoipEvent& event, std::string& next) override;
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
};

}  // namespace Quorvel
