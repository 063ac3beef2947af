/*
 * Indexes media calls in two hash maps, by call id and by media id, whose entries hold counted
 * references to the same object. addCall and removeCall work on both maps with the ids the call
 * itself reports, and both find overloads share one template. The destructor expects empty maps,
 * so calls still held must go through removeCall or clear first.
 */
#include "KTCallContainer.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

KTCallContainer::KTCallContainer()
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.media.kt.KTCallContainer")) {
  const TraceScope trace(getLogger(), "KTCallContainer ctor");
  // Room for 100 entries without a rehash, not a limit.
  m_CallIDHash.reserve(100);
  m_MediaIDHash.reserve(100);
}

KTCallContainer::~KTCallContainer() {
  const TraceScope trace(getLogger(), "KTCallContainer::~KTCallContainer");
  Assertion(m_MediaIDHash.empty() && m_CallIDHash.empty(), "m_MediaIDHash.empty() && m_CallIDHash.empty()", getLogger(),
            QUORVEL_FILE, __LINE__);
}

void KTCallContainer::addCall(const CallPtr& call) {
  const TraceScope trace(getLogger(), "KTCallContainer::addCall");
  QUORVEL_DEBUG(getLogger(), "Inserting call " << call->getCallId() << " media Id " << call->getMediaId());
  // emplace never replaces an entry, so a call id already present leaves both maps as they were.
  const auto insertion1 = m_CallIDHash.emplace(call->getCallId(), call);
  Assertion(insertion1.second, "insertionResult1.second", getLogger(), QUORVEL_FILE, __LINE__);
  if (!insertion1.second) return;
  QUORVEL_DEBUG(getLogger(), "Number of media call in m_CallIDHash after add = " << m_CallIDHash.size());
  const auto insertion2 = m_MediaIDHash.emplace(call->getMediaId(), call);
  Assertion(insertion2.second, "insertionResult2.second", getLogger(), QUORVEL_FILE, __LINE__);
  if (!insertion2.second) return;
  QUORVEL_DEBUG(getLogger(), "Number of media call in m_MediaIDHash after add = " << m_MediaIDHash.size());
  // Checked after the insertion: with 9,999 entries it holds, and the 10,000th trips it.
  Assertion(m_MediaIDHash.size() < 10000, "m_MediaIDHash.size() < 10000", getLogger(), QUORVEL_FILE, __LINE__);
}

bool KTCallContainer::removeCall(const CallPtr& call) {
  const TraceScope trace(getLogger(), "KTCallContainer::removeCall");
  QUORVEL_DEBUG(getLogger(), "Removing call " << call->getCallId());
  // The ids are read from the call again, so they must not change while it is held. The two erases
  // are separate statements so that a miss in one map does not skip the other.
  const bool byCallId = m_CallIDHash.erase(call->getCallId()) != 0;
  if (!byCallId) QUORVEL_ERROR(getLogger(), "Can't erase in hash call Id " << call->getCallId());
  const bool byMediaId = m_MediaIDHash.erase(call->getMediaId()) != 0;
  if (!byMediaId) QUORVEL_ERROR(getLogger(), "Can't erase in media hash media Id " << call->getMediaId());
  QUORVEL_DEBUG(getLogger(), "Number of media call left in m_MediaIDHash after delete = " << m_MediaIDHash.size());
  return byCallId && byMediaId;
}

// A hit returns a counted copy, which stays valid when the entry is removed later; a miss returns
// a null pointer.
template <class Map, class Key>
KTCallContainer::CallPtr KTCallContainer::findIn(const Map& map, const Key& key, const char* what) const {
  const auto found = map.find(key);
  if (found == map.end()) {
    QUORVEL_DEBUG(getLogger(), "Can't find KTMediaCall with " << what << " " << key);
    return CallPtr();
  }
  QUORVEL_DEBUG(getLogger(), "Found KTMediaCall with " << what << " " << key);
  return found->second;
}

KTCallContainer::CallPtr KTCallContainer::find(std::uint32_t mediaId) {
  const TraceScope trace(getLogger(), "KTCallContainer::find with media id");
  return findIn(m_MediaIDHash, mediaId, "media id");
}

KTCallContainer::CallPtr KTCallContainer::find(const char* callId) {
  const TraceScope trace(getLogger(), "KTCallContainer::find with call id");
  // callId must not be null, since a std::string is built from it.
  return findIn(m_CallIDHash, std::string(callId), "call id");
}

void KTCallContainer::clear() {
  const TraceScope trace(getLogger(), "KTCallContainer::clear");
  // Handling the kill must not lead back into removeCall: erasing the current entry would
  // invalidate this loop's iterator.
  for (auto& [callId, call] : m_CallIDHash)
    call->processEvent(KTMediaEvent(KTEventType::eKILL, MediaEndpoint::UNDEF_DIRECTION));
  m_CallIDHash.clear();
  m_MediaIDHash.clear();
}

}  // namespace Quorvel
