// The RFC 2833 events that RTP peers have in progress, one per connection
// (a user id, the media id of the connection's call, and an RTP handle:
// the two legs of a call each have one): it tells a retransmission of an event
// from a new one, and ends the events whose end packet never came, 150 ms
// after the time their latest duration covers. Only the receiver's thread
// uses it; the times are handed in, so a test can set them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <unordered_map>

#include <ace/Time_Value.h>

#include <quorvel/CountedObjPtr>
#include <quorvel/ReferenceCount>

#include "KTEventProcessor.h"
#include "ktsim/ktapi.h"

namespace Quorvel {

struct KTRtpEventData {
  unsigned int userId = 0;
  KTAPI_HANDLE rtpHandle = 0;
  unsigned int event = 0;
  unsigned int timestamp = 0;
  unsigned int duration = 0;    // in RTP time-stamp units, 8000 a second
  ACE_Time_Value receivedTime;  // of the event's first packet
  std::ostream& write(std::ostream& os) const;
};

inline std::ostream& operator<<(std::ostream& os, const KTRtpEventData& data) { return data.write(os); }

class KTRtpEventTable {
public:
  using EventPtr = CountedObjPtr<KTRtpEventData, ReferenceCount>;

  // The first sweep is due at once.
  explicit KTRtpEventTable(const ACE_Time_Value& now);

  // The entry of the record's connection.
  bool find(const KTAPI_RTP_TONE_RELAY_RECORD& record, EventPtr& found) const;
  // False, after the assertion, when the connection has an entry already.
  bool insert(const KTAPI_RTP_TONE_RELAY_RECORD& record, const ACE_Time_Value& now);
  bool replace(EventPtr& destination, const KTAPI_RTP_TONE_RELAY_RECORD& record, const ACE_Time_Value& now);
  // How many entries it removed (0 or 1).
  std::size_t erase(const KTAPI_RTP_TONE_RELAY_RECORD& record) { return m_events.erase(keyOf(record)); }
  std::size_t size() const { return m_events.size(); }
  // Ends the expired events (eRTP_EVENT_STOP to the processor) and gives
  // the next wait in milliseconds: 1000 when none is left, else 150.
  unsigned int cleanup(KTEventProcessor& processor, const ACE_Time_Value& now);
  // The wait before the next receive; sweeps when a sweep is due.
  unsigned int getNextTimeoutMs(KTEventProcessor& processor, const ACE_Time_Value& now);

private:
  static std::uint64_t keyOf(const KTAPI_RTP_TONE_RELAY_RECORD& record) {
    return std::uint64_t{record.userId} << 32 | record.rtpHandle;
  }

  std::unordered_map<std::uint64_t, EventPtr> m_events{100};
  ACE_Time_Value m_nextCleanupTime;
};

}  // namespace Quorvel
