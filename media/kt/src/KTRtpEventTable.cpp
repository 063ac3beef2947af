/*
 * Keeps the events in progress in a hash map and works out when each has run out. The receiver
 * finds, inserts, replaces and erases entries as records arrive, and calls getNextTimeoutMs once a
 * round, which sweeps when the sweep time has come. Entries are shared through counted pointers,
 * so a change made through a found pointer changes the table itself.
 */
#include "KTRtpEventTable.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

QUORVEL_FILE_LOGGER(ktRtpEventTableLogger, "quorvel.media.kt.KTRtpEventTable")

namespace {

// The distance between two sweeps. The grace period in cleanup's expiry sum and the wait cleanup
// returns are written there as separate 150s, so a change here does not reach them.
const ACE_Time_Value s_expiryMargin(0, 150000);

// Widened to 64 bits before the multiplication, so seconds since 1970 do not overflow; fractions
// of a millisecond are cut off.
std::uint64_t milliseconds(const ACE_Time_Value& time) {
  return static_cast<std::uint64_t>(time.sec()) * 1000u + static_cast<std::uint64_t>(time.usec()) / 1000u;
}

}  // namespace

std::ostream& KTRtpEventData::write(std::ostream& os) const {
  return os << "Event: " << event << " timestamp: " << timestamp << " duration: " << duration
            << " received time: " << milliseconds(receivedTime);
}

KTRtpEventTable::KTRtpEventTable(const ACE_Time_Value& now) : m_nextCleanupTime(now) {}

bool KTRtpEventTable::find(const KTAPI_RTP_TONE_RELAY_RECORD& record, EventPtr& found) const {
  const TraceScope trace(ktRtpEventTableLogger(), "KTRtpEventTable::find");
  const auto entry = m_events.find(keyOf(record));
  if (entry == m_events.end()) {
    QUORVEL_DEBUG(ktRtpEventTableLogger(), "Can't find RTP event with userId " << record.userId);
    return false;
  }
  QUORVEL_DEBUG(ktRtpEventTableLogger(), "Found the RTP event");
  found = entry->second;
  return true;
}

bool KTRtpEventTable::insert(const KTAPI_RTP_TONE_RELAY_RECORD& record, const ACE_Time_Value& now) {
  const TraceScope trace(ktRtpEventTableLogger(), "KTRtpEventTable::insert");
  EventPtr data(
      new KTRtpEventData{record.userId, record.rtpHandle, record.event, record.timestamp, record.duration, now});
  // emplace leaves an existing entry untouched, so a second insert for a connection loses the new
  // record, not the old one.
  const bool inserted = m_events.emplace(keyOf(record), data).second;
  Assertion(inserted, "insertionResult.second", ktRtpEventTableLogger(), QUORVEL_FILE, __LINE__);
  return inserted;
}

bool KTRtpEventTable::replace(EventPtr& destination, const KTAPI_RTP_TONE_RELAY_RECORD& record,
                              const ACE_Time_Value& now) {
  const TraceScope trace(ktRtpEventTableLogger(), "KTRtpEventTable::replace");
  if (destination.isNull()) {
    Assertion(false, "!in_pDestinationData.isNull()", ktRtpEventTableLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Written in place, so the map entry changes with it. User id and handle stay, as the caller
  // found the destination under the record's own key; the received time restarts the expiry count.
  destination->event = record.event;
  destination->timestamp = record.timestamp;
  destination->duration = record.duration;
  destination->receivedTime = now;
  return true;
}

unsigned int KTRtpEventTable::cleanup(KTEventProcessor& processor, const ACE_Time_Value& now) {
  const TraceScope trace(ktRtpEventTableLogger(), "KTRtpEventTable::cleanup");
  const std::uint64_t nowMs = milliseconds(now);
  for (auto entry = m_events.begin(); entry != m_events.end();) {
    const KTRtpEventData& data = *entry->second;
    // Multiplying first keeps the precision: a duration of 800 is 100 ms, so an event first
    // received at 5000 expires at 5250. Each retransmission with a longer duration moves this
    // later.
    const std::uint64_t expiry = milliseconds(data.receivedTime) + data.duration * 1000u / 8000u + 150u;
    if (nowMs < expiry) {
      QUORVEL_DEBUG(ktRtpEventTableLogger(), "Tone not expired, will only expire at "
                                                 << expiry << " msec, user id = " << data.userId << " " << data);
      ++entry;
      continue;
    }
    QUORVEL_DEBUG(ktRtpEventTableLogger(),
                  "Tone expired (" << expiry << "<= " << nowMs << "),  user id = " << data.userId << " " << data);
    // The event is posted before the erase, because data refers into the entry that the erase
    // drops.
    processor.processEvent(new KTTelephonyEvent(KTEventType::eRTP_EVENT_STOP, data.event, data.rtpHandle),
                           data.userId);
    entry = m_events.erase(entry);
  }
  m_nextCleanupTime = now + s_expiryMargin;
  QUORVEL_DEBUG(ktRtpEventTableLogger(), "Next appointment can be in " << milliseconds(m_nextCleanupTime));
  if (m_events.empty()) {
    QUORVEL_DEBUG(ktRtpEventTableLogger(), "Table is empty.");
    return 1000;
  }
  QUORVEL_DEBUG(ktRtpEventTableLogger(), "Table is not empty.");
  return 150;
}

unsigned int KTRtpEventTable::getNextTimeoutMs(KTEventProcessor& processor, const ACE_Time_Value& now) {
  if (m_events.empty()) return 1000;
  // An empty table is not swept, so the sweep time may be long past when an event arrives; the
  // first call after that sweeps at once and sets the next sweep 150 ms ahead.
  if (m_nextCleanupTime <= now) return cleanup(processor, now);
  return static_cast<unsigned int>(milliseconds(m_nextCleanupTime - now));
}

}  // namespace Quorvel
