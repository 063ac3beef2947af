// The RFC 2833 event receiver: one thread asks the board for the telephony
// events that RTP peers sent to any of its connections, and posts a start
// for each new event and a stop for each ended one (end packet, a newer
// event, or expiry in the event table) to the engine, with the user id of
// the connection, which is the media id of its call.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include <ace/Time_Value.h>

#include <quorvel/JRunnableImpl>

#include "KTEventProcessor.h"
#include "KTRtpEventTable.h"
#include "ktsim/ktapi.h"

namespace Quorvel {

class KTRtpEventRunnable : public JRunnableImpl {
public:
  using Clock = std::function<ACE_Time_Value()>;
  static constexpr unsigned int s_uiRecords = 32;

  // Takes the processor over. The clock gives the time of each receive
  // (the wall clock unless a test gives its own).
  KTRtpEventRunnable(KTAPI_HANDLE boardInstance, KTEventProcessor* processor, Clock clock = {});

  const char* getName() const override { return "KTRtpEventRunnable"; }
  // Before the thread starts: the board to ask (the engine's, at each start).
  void setBoardInstance(KTAPI_HANDLE boardInstance) { m_boardInstance = boardInstance; }

  // One received record, at that time.
  void handle(const KTAPI_RTP_TONE_RELAY_RECORD& record, const ACE_Time_Value& now);
  // The wait of the next receive at that time: the table's, within 50 to
  // 1000 ms (a longer one is logged).
  unsigned int nextWaitMs(const ACE_Time_Value& now);

protected:
  unsigned long run_i() override;

private:
  void handleStartRtpEvent(const KTAPI_RTP_TONE_RELAY_RECORD& record, const ACE_Time_Value& now);
  // For the record's call, naming its connection.
  void post(KTEventType::Type type, unsigned int event, const KTAPI_RTP_TONE_RELAY_RECORD& record);

  KTAPI_HANDLE m_boardInstance;
  std::unique_ptr<KTEventProcessor> m_pProcessor;
  Clock m_clock;
  std::array<KTAPI_RTP_TONE_RELAY_RECORD, s_uiRecords> m_records{};
  KTRtpEventTable m_table;
};

}  // namespace Quorvel
