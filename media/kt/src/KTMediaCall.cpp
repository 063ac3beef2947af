/*
 * Holds the endpoints of one call, each paired with a media object under its proxy id, and routes
 * events to them. Proxy events go to the endpoint whose id they carry, while tones and RTP events
 * are matched to members by port or RTP handle. Endpoints that could not be made are kept apart as
 * bare callbacks, so that later events for them can still be answered. configure must come before
 * newEndpoint, which uses the engine, media id and configuration set there, and the hash must be
 * emptied by deleteEndpoint or killEveryone before the destructor runs.
 */
#include "KTMediaCall.h"

#include <memory>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KTMediaEngineImpl.h"
#include "KTProxyEvents.h"

namespace Quorvel {

namespace {

// Media ids start at 1: 0 is the tone players' own, so that a tone found on
// a tone player's slot never reaches a call.
std::uint32_t s_uiNextMediaId = 1;

}  // namespace

KTMediaCall::KTMediaCall() : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.media.kt.KTMediaCall")) {
  const TraceScope trace(getLogger(), "KTMediaCall::KTMediaCall");
  m_endpointHash.reserve(100);
}

KTMediaCall::~KTMediaCall() {
  const TraceScope trace(getLogger(), "KTMediaCall::dtor");
  Assertion(m_endpointHash.empty(), "m_endpointHash.empty()", getLogger(), QUORVEL_FILE, __LINE__);
}

bool KTMediaCall::configure(TSHandle<ROConfiguration> config, const char* callId, KTMediaEngineImpl* engine) {
  const TraceScope trace(getLogger(), "KTMediaCall::configure");
  // Stays false until newEndpoint makes a first endpoint. Until then deleteEndpoint and
  // processEvent serve only the unmade endpoints, and killEveryone does nothing. A later endpoint
  // that fails does not clear it again.
  m_bValid = false;
  setCallId(callId);
  m_pEngine = engine;
  m_config = config;
  m_uiMediaId = s_uiNextMediaId++;
  // Keeps 0 reserved when the counter wraps: after id 4294967295 it becomes 0, is set to 1 here,
  // and the next call gets 1.
  if (s_uiNextMediaId == 0) s_uiNextMediaId = 1;
  QUORVEL_DEBUG(getLogger(), "KTMediaCall using media call id " << m_uiMediaId << " for call " << m_strCallId);
  return true;
}

void KTMediaCall::setCallId(const char* callId) {
  const TraceScope trace(getLogger(), "KTMediaCall::setCallId");
  getLogger().clearLoggingIds();
  getLogger().logCallId(callId);
  m_strCallId = callId;
}

// The result is false by design, so that newEndpoint can keep the callback and report the failure
// in one return. The callback stays until deleteEndpoint is called for the same proxy id.
bool KTMediaCall::failEndpoint(unsigned int proxyId, const KTUnmadeEndpoints::CallbackPtr& callback) {
  m_unmadeEndpoints.add(proxyId, callback);
  return false;
}

bool KTMediaCall::newEndpoint(unsigned int proxyId, unsigned int endpointId,
                              const KTUnmadeEndpoints::CallbackPtr& callback, MediaEndpointSpec* spec,
                              const char* boardIpAddress) {
  const TraceScope trace(getLogger(), "KTMediaCall::newEndpoint");
  // Owns the spec from here, so the two early returns below free it; the release in the initialize
  // call gives that ownership up.
  std::unique_ptr<MediaEndpointSpec> ownedSpec(spec);
  EndpointPtr endpoint(new KTEndpoint);
  if (!endpoint->configure(*m_config)) return failEndpoint(proxyId, callback);
  // A media object of its own: each endpoint binds its own receive path
  // (RIN to ROUT) and transmit path (SIN to SOUT). Never bound, it holds
  // nothing on the board.
  QUORVEL_DEBUG(getLogger(), "Creating media object ");
  MediaPtr media(new KTMediaObject(m_strCallId.c_str(), m_pEngine, m_pEngine->getBoardInstance(), m_uiMediaId));
  if (!media->configure(*m_config)) return failEndpoint(proxyId, callback);
  if (!endpoint->initialize(m_strCallId.c_str(), *m_pEngine, callback, endpointId, ownedSpec.release(), media,
                            m_uiMediaId, boardIpAddress))
    return failEndpoint(proxyId, callback);
  // emplace does not replace an entry: for a proxy id already in use the first endpoint stays in
  // the hash, and the new one is killed below.
  const auto insertion = m_endpointHash.emplace(proxyId, Member{endpoint, media});
  Assertion(insertion.second, "insertionResult.second", getLogger(), QUORVEL_FILE, __LINE__);
  if (!insertion.second) {
    endpoint->kill();
    return false;
  }
  m_bValid = true;
  return true;
}

CountedObjPtr<KTMediaObject, ReferenceCount> KTMediaCall::getMediaObject(unsigned int proxyId) const {
  const auto found = m_endpointHash.find(proxyId);
  return found == m_endpointHash.end() ? MediaPtr() : found->second.media;
}

// The endpoint was given the media object in newEndpoint, so it is killed first, while that object
// is still up. The final state is read between the two kills: the result speaks for the endpoint
// alone.
bool KTMediaCall::kill(Member& member) {
  member.endpoint->kill();
  const bool final = member.endpoint->isInFinalState();
  member.media->kill();
  return final;
}

void KTMediaCall::deleteEndpoint(unsigned int proxyId) {
  const TraceScope trace(getLogger(), "KTMediaCall::deleteEndpoint");
  // An endpoint that could not be made leaves only its callback, freed now.
  m_unmadeEndpoints.remove(proxyId);
  if (!m_bValid) {
    QUORVEL_DEBUG(getLogger(), "Error state");
    return;
  }
  const auto found = m_endpointHash.find(proxyId);
  if (found == m_endpointHash.end()) {
    QUORVEL_WARN(getLogger(), "Can't delete non-existing endpoint");
    return;
  }
  Member& member = found->second;
  if (!member.endpoint->isInFinalState()) QUORVEL_DEBUG(getLogger(), "KTEndpoint not in final state");
  // Done even for an endpoint already in its final state, because this also kills the media
  // object.
  if (!kill(member)) QUORVEL_WARN(getLogger(), "Not able to put KTEndpoint in final state.");
  // Anything but a sole reference here means that another holder keeps the endpoint alive after
  // the erase below; the entry goes all the same.
  if (!member.endpoint.unique()) QUORVEL_WARN(getLogger(), "Doduredov endpoint memory will not be released");
  m_endpointHash.erase(found);
}

bool KTMediaCall::killEveryone() {
  const TraceScope trace(getLogger(), "KTMediaCall::killEveryone");
  if (!m_bValid) {
    QUORVEL_DEBUG(getLogger(), "Error state");
    return true;
  }
  // One endpoint that misses its final state does not stop the loop: the rest are still killed and
  // the hash is cleared, with false as the only trace for the caller.
  bool result = true;
  for (auto& [proxyId, member] : m_endpointHash) {
    if (!kill(member)) {
      QUORVEL_WARN(getLogger(), "Not able to put KTEndpoint in final state.");
      result = false;
    }
  }
  m_endpointHash.clear();
  return result;
}

bool KTMediaCall::processEvent(const KTMediaEvent& event) {
  const TraceScope trace(getLogger(), "KTMediaCall::processEvent");
  QUORVEL_DEBUG(getLogger(), "KTMediaCall processing event " << event);
  const auto* proxyEvent = dynamic_cast<const KTProxyEvent*>(&event);
  // Comes before the validity check: a call whose only endpoint failed is still invalid, yet
  // events for that endpoint must get their answer.
  if (proxyEvent != nullptr && m_unmadeEndpoints.answer(proxyEvent->getProxyId(), event)) return true;
  if (!m_bValid) {
    QUORVEL_DEBUG(getLogger(), "Error state");
    return true;
  }
  if (proxyEvent != nullptr) return processProxyEvent(*proxyEvent);
  return processNonProxyEvent(event);
}

bool KTMediaCall::processProxyEvent(const KTProxyEvent& event) {
  const TraceScope trace(getLogger(), "KTMediaCall::processProxyEvent");
  const auto found = m_endpointHash.find(event.getProxyId());
  if (found != m_endpointHash.end()) return found->second.endpoint->processEvent(event);
  // Unlike an event on an invalid call, this returns false, which KTMediaCall_MO::call turns into
  // MOCALL_FAILURE.
  QUORVEL_WARN(getLogger(), "Can't process event on non-existing endpoint " << event.getProxyId());
  return false;
}

// Hands the event to the members it concerns. A tone is matched by the ports of the member's media
// object, a telephony event by the endpoint's RTP handle. With a handle of 0, or an event of
// neither class, the filter is off and each member gets it: with two endpoints, a tone on port 0
// reaches both, a tone on port 7 only those whose media object has port 7.
template <typename Deliver>
void KTMediaCall::deliver(const KTMediaEvent& event, Deliver&& toMember) {
  const auto* tone = dynamic_cast<const KTToneEvent*>(&event);
  const auto* telephony = dynamic_cast<const KTTelephonyEvent*>(&event);
  const KTAPI_HANDLE named = tone != nullptr ? tone->getMediaPort() : telephony != nullptr ? telephony->getRtpHandle() : 0;
  bool delivered = false;
  for (auto& [proxyId, member] : m_endpointHash) {
    if (named != 0 && !(tone != nullptr ? member.media->hasTonePort(named) : member.endpoint->getRtpHandle() == named))
      continue;
    toMember(member);
    delivered = true;
  }
  if (!delivered) QUORVEL_DEBUG(getLogger(), "No endpoint of the call for event " << event);
}

bool KTMediaCall::processNonProxyEvent(const KTMediaEvent& event) {
  const TraceScope trace(getLogger(), "KTMediaCall::processNonProxyEvent");
  switch (event.getType()) {
    case KTEventType::eKILL:
      // The result is dropped: the kill event counts as processed even when an endpoint missed its
      // final state, which killEveryone has logged.
      killEveryone();
      return true;
    case KTEventType::eTONE_START:
    case KTEventType::eTONE_STOP: {
      const auto* pEvent = dynamic_cast<const KTToneEvent*>(&event);
      Assertion(pEvent != nullptr, "pEvent != 0", getLogger(), QUORVEL_FILE, __LINE__);
      if (pEvent == nullptr) return false;
      if (pEvent->isFaxTone()) {
        QUORVEL_DEBUG(getLogger(), "Processing a fax tone.");
        // A member's failure is only logged, so the event counts as processed whatever the members
        // return. The same holds for the two deliveries below.
        deliver(event, [&](Member& member) {
          if (!member.media->processEvent(event))
            QUORVEL_ERROR(getLogger(), "Doduredov media failed to process tone event: " << event);
        });
        return true;
      }
      // A digit heard on the CT bus by an endpoint's media object goes to
      // that endpoint's peer only: the other leg's own peer sent it.
      deliver(event, [&](Member& member) {
        if (!member.endpoint->processEvent(event))
          QUORVEL_ERROR(getLogger(), "Doduredov endpoint failed to process tone event:" << event);
      });
      return true;
    }
    case KTEventType::eRTP_EVENT_START:
    case KTEventType::eRTP_EVENT_STOP:
      // Played towards the CT bus by the media object of the connection
      // that received it.
      deliver(event, [&](Member& member) {
        if (!member.media->processEvent(event))
          QUORVEL_ERROR(getLogger(), "Doduredov media failed to process RTP event: " << event);
      });
      return true;
    // Logged and consumed: true keeps an unknown type from being reported as a failed request.
    default:
      QUORVEL_WARN(getLogger(), "Doduredov received an unexpected non-proxy event: " << event);
      return true;
  }
}

}  // namespace Quorvel
