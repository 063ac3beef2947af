// The two tasks of the KeyTrunk engine that ask the board for news, each on
// a timer of 50 ms and a thread of its own: the board event poller calls
// the board poll, and the tone poller fetches the tones that the board's
// media objects detected and hands each start and stop, with the media id
// the detection was switched on with, to the engine's event processor.
// Each poller object belongs to its timer and goes with it when the timer
// is cancelled, the tone poller's event processor with it.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include <quorvel/Logger>
#include <quorvel/StaticReactorTaskImpl>
#include <quorvel/TimeoutProcessor>

#include "KTEventProcessor.h"
#include "ktsim/ktapi.h"

namespace Quorvel {

class KTPollerTask : public StaticReactorTaskImpl {
public:
  class KTPoller : public TimeoutProcessor {
  public:
    explicit KTPoller(KTAPI_HANDLE boardInstance);
    // One board poll; always true.
    bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override;

  private:
    KTAPI_HANDLE m_boardInstance;
    KTAPI_BOARD_POLL_PARAMS m_pollParams{};
  };

  KTPollerTask();
  ~KTPollerTask() override;

  // Before start: the board to poll; 0 polls nothing.
  void setBoardInstance(KTAPI_HANDLE boardInstance) { m_boardInstance = boardInstance; }

protected:
  void onSvcEntry() override;
  void handleMOCallStop() override;

private:
  KTAPI_HANDLE m_boardInstance = 0;
  long m_timerID = -1;
};

class KTTonePollerTask : public StaticReactorTaskImpl {
public:
  class KTPoller : public TimeoutProcessor {
  public:
    // The calls one poll makes at most, and the records each takes.
    static constexpr unsigned s_uiMaxCalls = 100;
    static constexpr unsigned s_uiRecords = 32;

    // Takes the processor over.
    KTPoller(KTAPI_HANDLE boardInstance, KTEventProcessor* processor);
    // One poll: asks the board again while it says more tones wait, up to
    // the bound; always true.
    bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override;

  private:
    void handle(const KTAPI_MEDIA_TONE_RECORD& record);

    KTAPI_HANDLE m_boardInstance;
    std::unique_ptr<KTEventProcessor> m_pProcessor;
    std::array<KTAPI_MEDIA_TONE_RECORD, s_uiRecords> m_records{};
  };

  KTTonePollerTask();
  ~KTTonePollerTask() override;

  // Starts polling the board (0 polls nothing) for the processor, which the
  // poller takes over; a timer scheduled before is cancelled first.
  bool initialize(KTAPI_HANDLE boardInstance, KTEventProcessor* processor);
  // Cancels the poll timer, then stops the task.
  bool stop() override;

protected:
  void onSvcEntry() override;

private:
  void cancelPolling();

  std::atomic<long> m_timerID{-1};
};

}  // namespace Quorvel
