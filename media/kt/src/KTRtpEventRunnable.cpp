/*
 * Turns the telephony events received from the board into start and stop events for the engine.
 * Each round of run_i waits in the board's receive, reads the clock once, passes the filled
 * records to handle, then asks the event table how long the next receive may wait. That question
 * also runs the table's sweep when one is due, so events whose end packet never came are stopped
 * from this loop as well. The record buffer is reused from round to round, while the table starts
 * empty at each run.
 */
#include "KTRtpEventRunnable.h"

#include <algorithm>
#include <ios>

#include <ace/OS_NS_sys_time.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

QUORVEL_FILE_LOGGER(ktRtpEventRunnableLogger, "quorvel.media.kt.KTRtpEventRunnable")

namespace {

constexpr unsigned int s_uiShortestWaitMs = 50;
constexpr unsigned int s_uiLongestWaitMs = 1000;

ACE_Time_Value wallClock() { return ACE_OS::gettimeofday(); }

}  // namespace

// The clock member must stay declared before the table: members are initialised in declaration
// order, and the table's first sweep time comes from calling the clock. An empty Clock is replaced
// by the wall clock, since calling an empty std::function throws.
KTRtpEventRunnable::KTRtpEventRunnable(KTAPI_HANDLE boardInstance, KTEventProcessor* processor, Clock clock)
    : m_boardInstance(boardInstance),
      m_pProcessor(processor),
      m_clock(clock ? std::move(clock) : Clock(wallClock)),
      m_table(m_clock()) {
  const TraceScope trace(ktRtpEventRunnableLogger(), "KTRtpEventRunnable::KTRtpEventRunnable");
}

unsigned long KTRtpEventRunnable::run_i() {
  const TraceScope trace(ktRtpEventRunnableLogger(), "KTRtpEventRunnable::run_i");
  runnableRunning();
  // Events left by an earlier run ended with it, unstopped.
  m_table = KTRtpEventTable(m_clock());
  // The table has just been emptied, so nothing can expire yet and the first receive may wait the
  // full 1000 ms.
  unsigned int waitMs = s_uiLongestWaitMs;
  // The flag is read once a round, so a termination request takes effect only after the receive in
  // progress has returned.
  while (!terminationRequested()) {
    KTAPI_RTP_CNCT_TONE_RELAY_RECEIVE_PARAMS receive;
    KTApiRtpCnctToneRelayReceiveDef(&receive);
    receive.waitMs = waitMs;
    receive.capacity = s_uiRecords;
    receive.pRecords = m_records.data();
    QUORVEL_TRACE(ktRtpEventRunnableLogger(), "Doing ToneRelayReceive for " << waitMs << " msec");
    const KTAPI_RESULT rc = KTApiRtpCnctToneRelayReceive(m_boardInstance, &receive);
    // Read after the receive, so that the time spent waiting counts towards expiry; all records of
    // the batch and the sweep share this one time.
    const ACE_Time_Value now = m_clock();
    if (rc != KTAPI_RESULT_OK) {
      QUORVEL_ERROR(ktRtpEventRunnableLogger(),
                    "Error returned by Doduredov API performing KTApiRtpCnctToneRelayReceive(), rc= " << std::hex
                                                                                                      << rc);
    } else if (receive.count > 0) {
      QUORVEL_DEBUG(ktRtpEventRunnableLogger(), receive.count << " RTP events");
      // A board that says it filled more than the buffer holds is read no further.
      const unsigned int filled = std::min(receive.count, s_uiRecords);
      for (unsigned int i = 0; i < filled; ++i) handle(m_records[i], now);
    }
    // Done after failed and empty receives too, because an event must also expire when no packet
    // arrives. It follows the records, so an end packet in this batch removes its entry before the
    // sweep could post a second stop for it.
    waitMs = nextWaitMs(now);
  }
  return 0;
}

void KTRtpEventRunnable::handle(const KTAPI_RTP_TONE_RELAY_RECORD& record, const ACE_Time_Value& now) {
  QUORVEL_DEBUG(ktRtpEventRunnableLogger(), " RTP event: " << record.event << " End bit: " << record.endBit
                                                           << " User Id: " << record.userId << " RTP handle:  "
                                                           << std::hex << record.rtpHandle << std::dec
                                                           << " Payload type: " << record.payloadType
                                                           << " Time stamp: " << record.timestamp
                                                           << " Volume: " << record.volume << " Duration "
                                                           << record.duration << " Reserved " << record.reserved);
  if (record.endBit == 0) {
    handleStartRtpEvent(record, now);
    return;
  }
  // A repeated end packet, or the end of an event whose start was not
  // seen, finds no entry and posts nothing.
  if (m_table.erase(record) > 0) post(KTEventType::eRTP_EVENT_STOP, record.event, record);
}

void KTRtpEventRunnable::handleStartRtpEvent(const KTAPI_RTP_TONE_RELAY_RECORD& record, const ACE_Time_Value& now) {
  const TraceScope trace(ktRtpEventRunnableLogger(), "KTRtpEventRunnable::handleStartRtpEvent");
  KTRtpEventTable::EventPtr found;
  if (!m_table.find(record, found)) {
    m_table.insert(record, now);
    post(KTEventType::eRTP_EVENT_START, record.event, record);
    return;
  }
  if (found.isNull()) {
    Assertion(false, "!pFoundEvent.isNull()", ktRtpEventRunnableLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // Both must match: pressing 5 twice gives the same event code with a new time stamp, which is a
  // new event. For a retransmission only the duration moves; the received time stays that of the
  // first packet, from which the table counts the duration.
  if (found->event == record.event && found->timestamp == record.timestamp) {
    QUORVEL_DEBUG(ktRtpEventRunnableLogger(), "Event are the same. Just update the duration");
    found->duration = record.duration;
    return;
  }
  QUORVEL_DEBUG(ktRtpEventRunnableLogger(), "Event are not the same. Stop and replace the event.");
  // Posted before the replace, which overwrites the event code that found points to. With event 1
  // in progress and a record for event 2, the engine gets stop 1, then start 2.
  post(KTEventType::eRTP_EVENT_STOP, found->event, record);
  if (!m_table.replace(found, record, now)) {
    QUORVEL_ERROR(ktRtpEventRunnableLogger(), "Error replacing rtp event in table");
    return;
  }
  post(KTEventType::eRTP_EVENT_START, record.event, record);
}

unsigned int KTRtpEventRunnable::nextWaitMs(const ACE_Time_Value& now) {
  const unsigned int waitMs = m_table.getNextTimeoutMs(*m_pProcessor, now);
  if (waitMs < s_uiShortestWaitMs) return s_uiShortestWaitMs;
  // The table can exceed 1000 when the clock is set back: a sweep due at 100.150 s, asked about at
  // 90.000 s, gives 10150 ms.
  if (waitMs > s_uiLongestWaitMs) {
    QUORVEL_WARN(ktRtpEventRunnableLogger(), "Unexpected long timeout in Doduredov media event handler (" << waitMs
                                                                                                          << ")");
    return s_uiLongestWaitMs;
  }
  return waitMs;
}

void KTRtpEventRunnable::post(KTEventType::Type type, unsigned int event, const KTAPI_RTP_TONE_RELAY_RECORD& record) {
  m_pProcessor->processEvent(new KTTelephonyEvent(type, event, record.rtpHandle), record.userId);
}

}  // namespace Quorvel
