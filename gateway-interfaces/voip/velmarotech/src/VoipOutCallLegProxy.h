// The call engine's handle on an outbound SIP leg. Built on the call
// engine's thread before any machine exists: its construction posts the
// acquisition of an outbound machine, every operation becomes one event
// for that machine, and its destruction posts the release before the
// identifier goes back, so a proxy that gets the identifier next always
// finds the old entry gone.
#pragma once

#include <string>
#include <vector>

#include <quorvel/CallInterface>
#include <quorvel/IDGenerator>
#include <quorvel/LoggingIdLogger>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TaskObjectProxy>

#include "OutStateMachine.h"

namespace Quorvel {

class SipCallTask;
class VoipEvent;

class VoipOutCallLegProxy : public OutCallLeg, public TaskObjectProxy<OutStateMachine> {
public:
  // `callOut` goes to the plug-in with the acquisition.
  VoipOutCallLegProxy(IDGenerator& generator, ActivationQueue& queue, TaskObjectContainer<OutStateMachine>& container,
                      SipCallTask& calls, CallOutInterface* callOut, const char* callId);
  ~VoipOutCallLegProxy() override;

  bool hangup() override;
  bool mediaAvailable() override;
  bool sendInfoMsg(const std::vector<Parameter>& parameters) override;
  const char* getEngineName() const override { return "SIP OUT"; }
  // False when the call thread refused it while running.
  bool invite(const CallInfo& callInfo) override;
  bool transferAccepted(RingType ringType) override;
  bool transferFailure(ConnectionFailureType failure) override;
  bool transferSuccess() override;

  QUORVEL_STATIC_MEM_ACCOUNT("VoipOutCallLegProxy")

private:
  // Takes the event; `moName` is traced when it runs, `text` names the post.
  bool post(VoipEvent* event, const char* moName, const char* text, const Logger& scopeLogger);
  bool post(VoipEvent* event, const char* moName, const char* text) {
    return post(event, moName, text, m_logger);
  }

  SipCallTask& m_calls;
  LoggingIdLogger m_logger;
};

}  // namespace Quorvel
