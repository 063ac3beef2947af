// Turns the voice device's silence-on and silence-off reports into one
// eSILENCE_DETECTED event once a silence has lasted the debouncing time.
// The timer runs on the channel's scheduler and a timer cancelled after it
// was dispatched delivers nothing. Silences are measured on the monotonic
// clock, which a change of the system time does not move.
#pragma once

#include <cstdint>
#include <functional>

#include <ace/Time_Value.h>

#include <quorvel/CountedObjPtr>
#include <quorvel/EventProcessor>
#include <quorvel/Fallible>
#include <quorvel/TimeoutProcessor>
#include <quorvel/TimeoutProcessorHandle>

#include "PSTNEvent.h"

namespace Quorvel {

class DialogicBoardSpecificEvent;
class TimerScheduler;

namespace Dialogic {

class ChannelImplBase;
class DialogicConnectedState;

class SilenceDebouncer {
public:
  enum SilenceState : int { NOT_SILENT = 0, SILENT = 1, UNDETERMINED = 2 };
  // What "now" is; the monotonic clock unless a test sets its own.
  using Clock = std::function<ACE_Time_Value()>;

  SilenceDebouncer(ChannelImplBase& channel, DialogicConnectedState& connectedState);
  ~SilenceDebouncer();
  SilenceDebouncer(const SilenceDebouncer&) = delete;
  SilenceDebouncer& operator=(const SilenceDebouncer&) = delete;

  // Stops, then keeps where timers run and who receives the expiry.
  void initialize(TimerScheduler* scheduler, EventProcessor<PSTNEvent>* processor);
  void start();
  void stop();
  void setDebouncingTime(const ACE_Time_Value& time);
  // No debouncing time: a silence is still followed, but never reported.
  void clearDebouncingTime();
  void setClock(Clock clock) { m_clock = std::move(clock); }
  // True when the event was a silence report the debouncer took.
  bool processSilenceEvent(const DialogicBoardSpecificEvent& event);

  // The call status transition a TDX_CST event carries; null without data.
  static const std::uint16_t* callStatusOf(const DialogicBoardSpecificEvent& event);

  bool isStopped() const { return m_bStopped; }
  SilenceState getSilenceState() const { return m_eSilenceState; }
  bool isTimerPending() const { return m_iTimerID.valid(); }
  bool hasDebouncingTime() const { return m_debouncingTime.valid(); }

private:
  // Posts the expiry to the processor; reached only through an armed handle.
  class ExpiryPoster : public TimeoutProcessor {
  public:
    explicit ExpiryPoster(SilenceDebouncer& owner) : m_owner(owner) {}
    bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override;

  private:
    SilenceDebouncer& m_owner;
  };

  void scheduleTimer(const ACE_Time_Value& delay);
  void cancelTimer();

  TimerScheduler* m_pTimerScheduler = nullptr;
  EventProcessor<PSTNEvent>* m_pTimeoutProcessor = nullptr;
  Fallible<ACE_Time_Value> m_debouncingTime;
  ExpiryPoster m_poster{*this};
  CountedObjPtr<TimeoutProcessorHandle, ReferenceCount> m_pProcHandleBase;
  Fallible<long> m_iTimerID;
  SilenceState m_eSilenceState = UNDETERMINED;
  Fallible<ACE_Time_Value> m_beginningOfSilence;
  ChannelImplBase& m_channel;
  DialogicConnectedState& m_connectedState;
  bool m_bStopped = true;
  Clock m_clock;
};

}  // namespace Dialogic
}  // namespace Quorvel
