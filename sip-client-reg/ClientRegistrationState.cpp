/*
 * Decides what a SIP client registration does next for an event or timer, and names the state that
 * follows. The usual path runs from RegInitialState to Registering, which sends a REGISTER on
 * entry, then to WaitingToRefreshState until the refresh timer leads back to Registering. An
 * unregister request made while waiting leads through UnregisteringState back to RegInitialState,
 * and a failed REGISTER usually leads through WaitingToRetryState. The entry, the timeout and the
 * state to retry are kept in the shared machine, so they are set there before the transition that
 * uses them.
 */
#include "ClientRegistrationState.h"

#include <cstdint>
#include <cstdlib>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "ClientRegistrationSM.h"
#include "KvSipContactHeader.h"
#include "KvSipExpiresHeader.h"
#include "KvSipMinExpiresHeader.h"
#include "KvSipResponse.h"

namespace Quorvel {

namespace {

// Assumed when a registrar confirms a binding without saying for how long.
constexpr unsigned CLIENT_REG_DEFAULT_EXPIRY_SEC = 3600;

// The event as the class its type promises, or null after the assertion.
template <class T>
const T* clientRegistrationEventAs(const ClientRegistrationEvent& event, const Logger& logger) {
  // The pointer form of the cast gives null on a mismatch instead of throwing. Callers turn that
  // null into a false return and leave nextStateName untouched.
  const auto* pEvent = dynamic_cast<const T*>(&event);
  if (pEvent == nullptr) Assertion::report("pEvent!=0", logger, QUORVEL_FILE, __LINE__);
  return pEvent;
}

// Integer division keeps the hundreds digit: 200 and 299 both give 2 and count as success, while
// 302 gives 3 and 486 gives 4 and do not.
bool clientRegistrationIsSuccess(const KvSipResponse& response) { return response.getStatusCode() / 100 <= 2; }

}  // namespace

const Logger& ClientRegistrationState::logger() const { return m_machine.getLogger(); }

// Staying is expressed as a transition to the state's own name, so a handler that stays still has
// to write nextStateName.
bool ClientRegistrationState::stay(std::string& nextStateName) const {
  nextStateName = getName();
  return true;
}

// The text must be exactly what the target's getName returns, which is not always its class name:
// RegisteringState answers to "Registering" and RegIdleState to "RegIdle".
bool ClientRegistrationState::goTo(const char* state, std::string& nextStateName) {
  nextStateName = state;
  return true;
}

// Used while a REGISTER is outstanding, so that a stop or a new request cannot overtake its
// outcome, and by WaitingToRetryState for a new REGISTER request.
bool ClientRegistrationState::defer(std::string& nextStateName) {
  unprocessedEvent();
  return stay(nextStateName);
}

bool ClientRegistrationState::unexpected(const ClientRegistrationEvent& event, const char* where,
                                         std::string& nextStateName) const {
  QUORVEL_WARN(logger(), "Unexpected event " << event << " in " << where);
  return stay(nextStateName);
}

// Both waiting states read the same seconds value from the machine, so the refresh delay or the
// retry interval has to be stored before either state is entered.
void ClientRegistrationState::setStateTimeout(TimeoutStateNoT& timer) const {
  timer.setTimeout(ACE_Time_Value(m_machine.getStateTimeoutSec(), 0));
}

// A null event fails the cast as well, so it takes the same path as an event of another class and
// the caller changes no state.
bool ClientRegistrationState::isStateTimeout(const TimeoutEvent* event) const {
  if (dynamic_cast<const ClientRegistrationStateTimeoutEvent*>(event) != nullptr) return true;
  Assertion::report("pEvent!=0", logger(), QUORVEL_FILE, __LINE__);
  return false;
}

// getName is virtual, so the machine remembers whichever state called this. After the wait that
// state is entered again, and its entry action sends the REGISTER anew.
bool ClientRegistrationState::tryAgainLater(std::string& nextStateName) {
  TraceScope trace(logger(), "ClientRegistrationState::tryAgainLater");
  m_machine.retryLater(getName());
  return goTo("WaitingToRetryState", nextStateName);
}

// Runs inside an entry action: the name written here either keeps the state waiting for its
// transaction or moves the machine on at once when nothing was sent.
void ClientRegistrationState::sendOrTryAgainLater(bool bind, std::string& nextStateName) {
  QUORVEL_DEBUG(logger(), (bind ? "Sending a register message" : "Sending an unregister message"));
  if (m_machine.sendRegister(bind)) {
    stay(nextStateName);
    return;
  }
  QUORVEL_ERROR(logger(), (bind ? "Error sending register message" : "Error sending unregister message"));
  // No transaction would ever bring an outcome: as after a failure.
  tryAgainLater(nextStateName);
}

bool ClientRegistrationState::transactionTimedOut(const char* action, std::string& nextStateName) {
  const ClientRegistrationData& data = *m_machine.getRegistrationData();
  QUORVEL_WARN(logger(), "SIP transaction timeout trying to " << action << " address-of-record "
                             << data.getAddressOfRecord() << " with registrar at location: "
                             << data.getRegistrar().getLocationURI() << ". Ensure registrar is available.");
  return tryAgainLater(nextStateName);
}

bool RegInitialState::processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) {
  TraceScope trace(logger(), "RegInitialState::processEvent_i");
  QUORVEL_DEBUG(logger(), "In initial state processing :" << event);
  switch (event.getType()) {
    case ClientRegistrationEvent::eREGISTER: {
      const auto* pEvent = clientRegistrationEventAs<ClientRegistrationRegisterEvent>(event, logger());
      if (pEvent == nullptr) return false;
      // Stored before the transition because the entry action of Registering sends its request
      // from the machine's data.
      m_machine.setRegistrationData(pEvent->getData());
      return goTo("Registering", nextStateName);
    }
    // An unregister request in this state sends nothing and leaves the machine ready for the next
    // REGISTER request.
    case ClientRegistrationEvent::eUNREGISTER: return stay(nextStateName);
    case ClientRegistrationEvent::eSTOP:
    case ClientRegistrationEvent::eKILL: return goTo("RegIdle", nextStateName);
    default: return unexpected(event, "RegInitialState state", nextStateName);
  }
}

void RegisteringState::entryAction(const ClientRegistrationEvent& /*event*/, std::string& nextStateName) {
  TraceScope trace(logger(), "RegisteringState::entryAction");
  sendOrTryAgainLater(true, nextStateName);
}

bool RegisteringState::processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) {
  TraceScope trace(logger(), "RegisteringState::processEvent_i");
  QUORVEL_DEBUG(logger(), "In RegisteringState state processing :" << event);
  switch (event.getType()) {
    case ClientRegistrationEvent::eFINAL_RESPONSE: return processFinalResponse(event, nextStateName);
    case ClientRegistrationEvent::eTRANSACTION_TIMEOUT: return transactionTimedOut("register", nextStateName);
    // The user's requests and the stop wait here until the response or the transaction timeout has
    // moved the machine to another state.
    case ClientRegistrationEvent::eREGISTER:
    case ClientRegistrationEvent::eUNREGISTER:
    case ClientRegistrationEvent::eSTOP:
    case ClientRegistrationEvent::eKILL: return defer(nextStateName);
    default: return unexpected(event, "RegisteringState", nextStateName);
  }
}

bool RegisteringState::processFinalResponse(const ClientRegistrationEvent& event, std::string& nextStateName) {
  const auto* pEvent = clientRegistrationEventAs<ClientRegistrationFinalResponseEvent>(event, logger());
  if (pEvent == nullptr) return false;
  const KvSipResponse& response = *pEvent->getResponse();
  // 423 is picked out before the general failure path because it can be answered with a corrected
  // request at once, without waiting for the retry interval.
  if (response.getStatusCode() == 423) return intervalTooBrief(response, nextStateName);
  if (clientRegistrationIsSuccess(response)) {
    // Has to precede the transition: WaitingToRefreshState arms its timer from this value on
    // entry.
    m_machine.setStateTimeoutSec(evaluateTimeout(response, logger()));
    return goTo("WaitingToRefreshState", nextStateName);
  }
  QUORVEL_WARN(logger(), "Unsuccessful register response for address-of-record "
                             << m_machine.getRegistrationData()->getAddressOfRecord()
                             << ", SIP return code = " << response.getStatusCode());
  return tryAgainLater(nextStateName);
}

// Takes the shortest expiry found in the Contact headers and the Expires header, so the refresh
// comes before the earliest of them runs out. With contacts of 3600 and 120 and an Expires of 300,
// the minimum is 120 and the result is 60.
unsigned RegisteringState::evaluateTimeout(const KvSipResponse& response, const Logger& logger) {
  TraceScope trace(logger, "RegisteringState::evaluateTimeout");
  Fallible<std::uint32_t> expiry;
  const KvHandle<KvSipContactHeader> first = response.getContactHeader();
  for (const KvSipHeader* header = first.get(); header != nullptr; header = header->getNext()) {
    const auto* contact = dynamic_cast<const KvSipContactHeader*>(header);
    // The chain is followed through the base header type, so the walk ends at the first header
    // that is not a Contact.
    if (contact == nullptr) break;
    const KvString parameter = contact->getExpires();
    // A Contact without the parameter is passed over; parsed as a number it would give 0 and win
    // the minimum.
    if (parameter.length() == 0) continue;
    const long value = std::strtol(parameter.c_str(), nullptr, 10);
    QUORVEL_DEBUG(logger, "Contact expiration = " << value);
    const auto seconds = static_cast<std::uint32_t>(value);
    if (!expiry.valid() || seconds < expiry.getValue()) expiry = seconds;
  }
  KvHandle<KvSipExpiresHeader> expires;
  expires = response.getHeader(KvSipExpiresHeader::sToken);
  if (!expires.isNil()) {
    // A date cannot be compared with the relative seconds gathered so far, so it is ignored and
    // any value from the Contact headers stands.
    if (expires->isSipDate()) {
      QUORVEL_WARN(logger, "Invalid expiration header from registrar  as it contains a date. Must contain a relative "
                           "number in second.");
    } else {
      const auto seconds = static_cast<std::uint32_t>(expires->getDeltaSeconds());
      if (!expiry.valid() || seconds < expiry.getValue()) expiry = seconds;
    }
  }
  unsigned delay = 0;
  if (!expiry.valid()) {
    QUORVEL_WARN(logger, "Registrar returned no expiration value. Will use an expiration time of "
                             << CLIENT_REG_DEFAULT_EXPIRY_SEC << " sec.");
    delay = CLIENT_REG_DEFAULT_EXPIRY_SEC / 2;
  } else if (expiry.getValue() == 0) {
    QUORVEL_WARN(logger, "Registrar returned an invalid expiration value of 0 sec. Will use an expiration time of "
                             << CLIENT_REG_DEFAULT_EXPIRY_SEC << " sec.");
    delay = CLIENT_REG_DEFAULT_EXPIRY_SEC / 2;
  } else {
    const std::uint32_t seconds = expiry.getValue();
    QUORVEL_DEBUG(logger, "Registration will expire in " << seconds << " sec.");
    // The division rounds down: 60 gives 30, but 59 gives 14, so short bindings are refreshed with
    // proportionally more time in hand.
    delay = seconds < 60 ? seconds / 4 : seconds / 2;
  }
  // Expiries of 1 to 3 seconds divide to 0; raising that to 1 keeps a pause between refreshes.
  if (delay == 0) delay = 1;
  QUORVEL_DEBUG(logger, "Evaluated timeout value = " << delay);
  return delay;
}

bool RegisteringState::intervalTooBrief(const KvSipResponse& response, std::string& nextStateName) {
  QUORVEL_DEBUG(logger(), "Register reponse Interval Too Brief");
  KvHandle<KvSipMinExpiresHeader> minExpires;
  minExpires = response.getHeader(KvSipMinExpiresHeader::sToken);
  // Without the minimum there is nothing to correct in the request, so the refusal is treated like
  // other failures and retried later.
  if (minExpires.isNil()) {
    QUORVEL_ERROR(logger(), "Invalid response from registrar. Interval Too Bried does not contain min-expire header "
                            "field.");
    return tryAgainLater(nextStateName);
  }
  // With a minimum of 120 the next request asks for 121.
  const auto seconds = static_cast<unsigned>(minExpires->getDeltaSeconds() + 1);
  QUORVEL_DEBUG(logger(), "Registrar returned Interval Too Brief. Setting registration expiration time to "
                              << seconds << " sec.");
  ClientRegistrationData& data = *m_machine.getRegistrationData();
  // Changes the entry the machine holds, not just this request, so later refreshes also ask for
  // the longer time until a new REGISTER request replaces the entry.
  data.setExpirationTime(seconds);
  ClientRegistrationData::Contact contact = data.getContact();
  contact.setExpirationTime(seconds);
  // The contact was edited as a local copy and has to be handed back, because the Contact header
  // takes its expiry from the contact and the Expires header from the entry.
  data.addContact(contact);
  // Sends directly and stays, so the answer to the corrected request is handled by this same
  // state; another 423 would raise the time again.
  if (!m_machine.sendRegister(true)) {
    QUORVEL_ERROR(logger(), "Error sending register message");
    return goTo("RegIdle", nextStateName);
  }
  return stay(nextStateName);
}

void WaitingToRefreshState::entryAction_i(const ClientRegistrationEvent& /*event*/, std::string& nextStateName) {
  TraceScope trace(logger(), "WaitingToRefreshState::entryAction_i");
  QUORVEL_DEBUG(logger(), "Setting state timeout to " << m_machine.getStateTimeoutSec());
  setStateTimeout(*this);
  stay(nextStateName);
}

bool WaitingToRefreshState::processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) {
  TraceScope trace(logger(), "WaitingToRefreshState::processEvent_i");
  QUORVEL_DEBUG(logger(), "In WaitingToRefreshState processing :" << event);
  switch (event.getType()) {
    case ClientRegistrationEvent::eREGISTER: {
      const auto* pEvent = clientRegistrationEventAs<ClientRegistrationRegisterEvent>(event, logger());
      if (pEvent == nullptr) return false;
      // The refresh timer belongs to the binding being replaced, so it is cancelled before the new
      // entry is stored and registered.
      cancelTimer();
      m_machine.setRegistrationData(pEvent->getData());
      return goTo("Registering", nextStateName);
    }
    case ClientRegistrationEvent::eUNREGISTER:
      cancelTimer();
      QUORVEL_DEBUG(logger(), "Unregister while being registered.");
      return goTo("UnregisteringState", nextStateName);
    case ClientRegistrationEvent::eSTOP:
    case ClientRegistrationEvent::eKILL: return goTo("RegIdle", nextStateName);
    default: return unexpected(event, "WaitingToRefreshState", nextStateName);
  }
}

bool WaitingToRefreshState::processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) {
  TraceScope trace(logger(), "WaitingToRefreshState::processTimeout_i");
  if (!isStateTimeout(event)) return false;
  QUORVEL_DEBUG(logger(), "WaitingToRefreshState timed out");
  // The refresh is an ordinary REGISTER from the entry already held; no new data is needed.
  return goTo("Registering", nextStateName);
}

void UnregisteringState::entryAction(const ClientRegistrationEvent& /*event*/, std::string& nextStateName) {
  TraceScope trace(logger(), "UnregisteringState::entryAction");
  sendOrTryAgainLater(false, nextStateName);
}

bool UnregisteringState::processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) {
  TraceScope trace(logger(), "UnregisteringState::processEvent_i");
  QUORVEL_DEBUG(logger(), "In UnregisteringState state processing :" << event);
  const ClientRegistrationData& data = *m_machine.getRegistrationData();
  switch (event.getType()) {
    case ClientRegistrationEvent::eFINAL_RESPONSE: {
      const auto* pEvent = clientRegistrationEventAs<ClientRegistrationFinalResponseEvent>(event, logger());
      if (pEvent == nullptr) return false;
      // A refusal is only logged, and the machine goes to RegInitialState just as after a success.
      // Only an unsent or unanswered request is tried again.
      if (!clientRegistrationIsSuccess(*pEvent->getResponse())) {
        QUORVEL_WARN(logger(), "Unsuccessful unregister response for address-of-record "
                                   << data.getAddressOfRecord()
                                   << ", SIP return code = " << pEvent->getResponse()->getStatusCode());
      }
      return goTo("RegInitialState", nextStateName);
    }
    case ClientRegistrationEvent::eTRANSACTION_TIMEOUT: return transactionTimedOut("unregister", nextStateName);
    case ClientRegistrationEvent::eREGISTER:
    case ClientRegistrationEvent::eUNREGISTER:
    case ClientRegistrationEvent::eSTOP:
    case ClientRegistrationEvent::eKILL: return defer(nextStateName);
    default: return unexpected(event, "UnregisteringState", nextStateName);
  }
}

void WaitingToRetryState::entryAction_i(const ClientRegistrationEvent& /*event*/, std::string& nextStateName) {
  TraceScope trace(logger(), "WaitingToRetryState::entryAction_i");
  QUORVEL_DEBUG(logger(), "Setting state timeout to " << m_machine.getStateTimeoutSec() << " sec and next state to "
                                                      << m_machine.getRetryNextState());
  setStateTimeout(*this);
  stay(nextStateName);
}

bool WaitingToRetryState::processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) {
  TraceScope trace(logger(), "WaitingToRetryState::processEvent_i");
  QUORVEL_DEBUG(logger(), "In WaitingToRetryState processing :" << event);
  switch (event.getType()) {
    // A new entry does not cut the wait short; the request is kept while the retry interval runs.
    case ClientRegistrationEvent::eREGISTER: return defer(nextStateName);
    case ClientRegistrationEvent::eUNREGISTER: return goTo("RegInitialState", nextStateName);
    case ClientRegistrationEvent::eSTOP:
    case ClientRegistrationEvent::eKILL: return goTo("RegIdle", nextStateName);
    default: return unexpected(event, "WaitingToRetryState", nextStateName);
  }
}

bool WaitingToRetryState::processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) {
  TraceScope trace(logger(), "WaitingToRetryState::processTimeout_i");
  if (!isStateTimeout(event)) return false;
  QUORVEL_DEBUG(logger(), "Waiting state timedout, going in " << m_machine.getRetryNextState());
  // The name saved by tryAgainLater, so the wait ends in "Registering" or "UnregisteringState",
  // whichever request had failed.
  nextStateName = m_machine.getRetryNextState();
  return true;
}

void RegIdleState::entryAction(const ClientRegistrationEvent& /*event*/, std::string& nextStateName) {
  TraceScope trace(logger(), "RegIdleState::entryAction");
  // Reported on entry, so it happens whichever state the stop or kill was handled in.
  m_machine.reportOutOfService();
  stay(nextStateName);
}

bool RegIdleState::processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) {
  QUORVEL_DEBUG(logger(), "In RegIdleState state processing :" << event);
  // Final state: whatever still arrives is logged and dropped, and no event leads out.
  return stay(nextStateName);
}

}  // namespace Quorvel
