/*
 * Answers the plug-in's reports through report(), which logs a line and passes a fixed event name
 * to the sink of the test. Scripts wait for exactly these names, so changing one breaks the
 * scripts that expect it. The inbound interface owns its sink and ends the events when it is
 * deleted, whereas the outbound one shares a counted sink. A requested redirection is refused and
 * gives no event.
 */
#include "SimulatorCallInterfaces.h"

#include <sstream>
#include <string>

#include <quorvel/Assertion>
#include <quorvel/EnhancedAMDEvent>
#include <quorvel/TraceScope>

namespace Quorvel {
namespace {

// Logs the message, then hands the event (when there is one) to the test.
bool report(TestEventSink& sink, const std::string& message, const char* event) {
  QUORVEL_INFO(callEngineSimulatorLogger(), message);
  if (event != nullptr) sink.eatEvent(event);
  // The plug-in gets true whatever the test makes of the event.
  return true;
}

// Takes any value that has an operator<<. A parameter vector is written with a blank before each
// element, which is why "Info msg content:" needs none at its end.
template <class T>
std::string withText(const char* message, const T& value) {
  std::ostringstream text;
  text << message << value;
  return text.str();
}

// The message, then the parameters on a line of their own.
bool reportInfoMsg(TestEventSink& sink, const char* message, const std::vector<Parameter>& parameters) {
  // Logged directly, so that two log entries lead to a single event.
  QUORVEL_INFO(callEngineSimulatorLogger(), message);
  return report(sink, withText("Info msg content:", parameters), "receivedInfoMsg");
}

}  // namespace

// The sink must not be null: the operations dereference it without looking, and only the
// destructor checks.
MyCallInInterface::MyCallInInterface(TestEventSink* eventSink) : m_pEventSink(eventSink) {
  Assertion(eventSink != nullptr, "in_pEventSink != 0", callEngineSimulatorLogger(), QUORVEL_FILE, __LINE__);
}

MyCallInInterface::~MyCallInInterface() {
  TraceScope trace(callEngineSimulatorLogger(), "~MyCallInInterface");
  // Has to come before the delete, as the sink's last message. A script still expecting an event
  // learns from it that none will follow.
  if (m_pEventSink != nullptr) m_pEventSink->endEvent();
  delete m_pEventSink;
}

bool MyCallInInterface::invite(const CallLegInfo&) {
  return report(*m_pEventSink, "MyCallInInterface::invite", "invite");
}

bool MyCallInInterface::transfer(const CallLegInfo& target) {
  return report(*m_pEventSink, withText("MyCallInInterface::transfer ", target), "transfer");
}

bool MyCallInInterface::remoteHungUp() {
  return report(*m_pEventSink, "MyCallInInterface::remoteHungUp", "remoteHungUp");
}

bool MyCallInInterface::mediaAvailable() {
  // With a null event this is only logged, so a script cannot expect it.
  return report(*m_pEventSink, "MyCallInInterface::mediaAvailable", nullptr);
}

bool MyCallInInterface::receivedInfoMsg(const std::vector<Parameter>& parameters) {
  return reportInfoMsg(*m_pEventSink, "MyCallInInterface::receivedInfoMsg", parameters);
}

bool MyCallInInterface::otherSignalingEvent(const Call::OtherSignalingEvent&) {
  return report(*m_pEventSink, "MyCallInInterface::otherSignalingEvent", "otherSignalingEvent");
}

// The counted pointer lets go of the sink after this body, and the sink lives on if another holder
// remains.
MyCallOutInterface::~MyCallOutInterface() {
  TraceScope trace(callEngineSimulatorLogger(), "MyCallOutInterface dtor");
}

bool MyCallOutInterface::redirectionRequested(const CallLegInfoVector&) {
  // No event is sent, so the script sees nothing of the request; only the log shows it.
  Assertion::report("Not implemented : MyCallOutInterface::redirectionRequested", callEngineSimulatorLogger(),
                    QUORVEL_FILE, __LINE__);
  return false;
}

bool MyCallOutInterface::inviteProceeding() {
  return report(*m_pEventSink, "MyCallOutInterface::inviteProceeding ", "inviteProceeding");
}

bool MyCallOutInterface::inviteAccepted(RingType ringType) {
  // The cast makes the log show a number: ring type 1 gives "MyCallOutInterface::inviteAccepted 1
  // ".
  return report(*m_pEventSink, withText("MyCallOutInterface::inviteAccepted ", static_cast<int>(ringType)) + " ",
                "inviteAccepted");
}

bool MyCallOutInterface::inviteRejected(ConnectionFailureType failure) {
  // The failure goes to the log alone. The event is the same for each reason, so a script cannot
  // tell them apart.
  return report(*m_pEventSink, withText("MyCallOutInterface::inviteRejected ", failure), "inviteRejected");
}

bool MyCallOutInterface::remoteConnected(Call::ConnectionType) {
  return report(*m_pEventSink, "MyCallOutInterface::remoteConnected ", "remoteConnected");
}

bool MyCallOutInterface::remoteConnectionFailed(ConnectionFailureType failure) {
  // The event name is shorter than the method's name, and scripts have to use the short form.
  return report(*m_pEventSink, withText("MyCallOutInterface::remoteConnectionFailed ", failure), "remoteConnFailed");
}

bool MyCallOutInterface::transfer(const CallLegInfo&) {
  return report(*m_pEventSink, "MyCallOutInterface::transfer", "transfer");
}

bool MyCallOutInterface::remoteHungUp() {
  return report(*m_pEventSink, "MyCallOutInterface::remoteHungUp ", "remoteHungUp");
}

bool MyCallOutInterface::mediaAvailable() {
  return report(*m_pEventSink, "MyCallOutInterface::mediaAvailable", nullptr);
}

bool MyCallOutInterface::receivedInfoMsg(const std::vector<Parameter>& parameters) {
  return reportInfoMsg(*m_pEventSink, "MyCallOutInterface::receivedInfoMsg ", parameters);
}

bool MyCallOutInterface::otherSignalingEvent(const Call::OtherSignalingEvent&) {
  return report(*m_pEventSink, "MyCallOutInterface::otherSignalingEvent ", "otherSignalingEvent");
}

}  // namespace Quorvel
