/*
 * Polls the board from two timer-driven reactor tasks that share one period. One task just calls
 * the board's poll function, starting its timer when its service thread enters. The other fetches
 * detected tones in batches and passes their starts and stops to an event processor together with
 * the record's user ID. Its timer is set up by initialize and cancelled by stop or the destructor.
 * Both pollers skip their work while the board handle is 0.
 */
#include "KTPollerTask.h"

#include <algorithm>
#include <ios>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

QUORVEL_FILE_LOGGER(ktPollerLogger, "quorvel.media.kt.KTPollerTask")
QUORVEL_FILE_LOGGER(ktTonePollerLogger, "quorvel.media.kt.KTTonePollerTask")

namespace {

// Zero seconds and 50,000 microseconds, so 50 ms between timeouts.
const ACE_Time_Value s_pollPeriod(0, 50000);

const char* toneStateName(std::uint32_t state) {
  switch (state) {
    case KTAPI_TONE_STATE_INVALID:
      return "INVALID";
    case KTAPI_TONE_STATE_PRESENT:
      return "PRESENT";
    case KTAPI_TONE_STATE_STOP:
      return "STOP";
    case KTAPI_TONE_STATE_REFRESH:
      return "REFRESH";
    default:
      return "UNKNOWN";
  }
}

}  // namespace

KTPollerTask::KTPoller::KTPoller(KTAPI_HANDLE boardInstance) : m_boardInstance(boardInstance) {
  // The parameters are filled once here and reused for each poll.
  KTApiBoardPollDef(&m_pollParams);
}

bool KTPollerTask::KTPoller::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
  if (m_boardInstance == 0) {
    QUORVEL_DEBUG(ktPollerLogger(), "Board instance is NULL.");
    return true;
  }
  const KTAPI_RESULT rc = KTApiBoardPoll(m_boardInstance, &m_pollParams);
  // A failed poll is logged and nothing more; the caller gets true either way.
  if (rc != KTAPI_RESULT_OK)
    QUORVEL_ERROR(ktPollerLogger(), "Board polling in KT thread returned error:" << std::hex << rc);
  return true;
}

KTPollerTask::KTPollerTask() : StaticReactorTaskImpl("KTPollerTask") {
  const TraceScope trace(ktPollerLogger(), "KTPollerTask::ctor");
}

KTPollerTask::~KTPollerTask() = default;

void KTPollerTask::onSvcEntry() {
  // The poller takes the handle by value, so the board instance has to be set before the task
  // starts; a later change would not reach this timer. The zero delay makes the first poll due at
  // once.
  m_timerID = scheduleTimer(new KTPoller(m_boardInstance), nullptr, ACE_Time_Value::zero, s_pollPeriod, 0);
  setTaskState(Task::RUNNING_STATE);
}

void KTPollerTask::handleMOCallStop() {
  // Before the loop ends: no poll is posted to a task that no longer runs.
  if (m_timerID != -1) cancelTimer(m_timerID, nullptr);
  // -1 stands for no timer, so a repeated stop does not cancel the same ID twice.
  m_timerID = -1;
  StaticReactorTaskImpl::handleMOCallStop();
}

KTTonePollerTask::KTPoller::KTPoller(KTAPI_HANDLE boardInstance, KTEventProcessor* processor)
    : m_boardInstance(boardInstance), m_pProcessor(processor) {}

bool KTTonePollerTask::KTPoller::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
  if (m_boardInstance == 0) {
    QUORVEL_DEBUG(ktTonePollerLogger(), "Board instance is NULL.");
    return true;
  }
  unsigned calls = 0;
  bool more = true;
  // Fetches until the board reports no more, for example two calls when the first sets more and
  // the second clears it. The cap keeps a board that always reports more from holding the reactor
  // in this loop.
  while (more && calls < s_uiMaxCalls) {
    ++calls;
    KTAPI_MEDIA_GET_TONE_EVENT_PARAMS request;
    KTApiMediaGetToneEventDef(&request);
    request.capacity = s_uiRecords;
    // The same array is lent to each call, so its records must be handled before the next fetch
    // overwrites them.
    request.pRecords = m_records.data();
    const KTAPI_RESULT rc = KTApiMediaGetToneEvent(m_boardInstance, &request);
    if (rc != KTAPI_RESULT_OK) {
      QUORVEL_ERROR(ktTonePollerLogger(),
                    "Error returned by Doduredov API performing KTApiMediaGetToneEvent(), rc= " << std::hex << rc);
      // Tones from earlier calls of this timeout have already been passed on.
      return true;
    }
    more = request.more != 0;
    // An empty batch does not end the loop by itself: the more flag decides, and the call still
    // counts towards the cap.
    if (request.count == 0) continue;
    QUORVEL_DEBUG(ktTonePollerLogger(), "Number of tones detected:" << request.count << ", more tone event = "
                                                                    << (more ? "true" : "false"));
    // A board that says it filled more than the array holds is read no further.
    const std::uint32_t filled = std::min<std::uint32_t>(request.count, s_uiRecords);
    for (std::uint32_t i = 0; i < filled; ++i) handle(m_records[i]);
  }
  if (calls == s_uiMaxCalls) QUORVEL_WARN(ktTonePollerLogger(), "Unexpected high number of tone events");
  return true;
}

void KTTonePollerTask::KTPoller::handle(const KTAPI_MEDIA_TONE_RECORD& record) {
  // std::hex stays in force on a stream, hence the switch back to decimal before the user ID.
  QUORVEL_DEBUG(ktTonePollerLogger(), " Tone detected: time= " << record.time << ", tone ID=" << record.toneId << " "
                                                               << toneStateName(record.state) << ", Media port="
                                                               << std::hex << record.mediaPort << ", Source="
                                                               << record.source << ", Dest=" << record.destination
                                                               << ", User ID=" << std::dec << record.userId);
  // PRESENT and STOP become events; REFRESH, INVALID and unknown states are logged above and
  // dropped, so a lasting tone does not raise repeated starts through its refreshes.
  KTEventType::Type type;
  if (record.state == KTAPI_TONE_STATE_PRESENT)
    type = KTEventType::eTONE_START;
  else if (record.state == KTAPI_TONE_STATE_STOP)
    type = KTEventType::eTONE_STOP;
  else
    return;
  auto* event = new KTToneEvent(type, record.toneId, record.mediaPort);
  // Logged before the hand-over, because the event is not touched here once the processor has it.
  QUORVEL_DEBUG(ktTonePollerLogger(), "Tone detected: " << *event);
  m_pProcessor->processEvent(event, record.userId);
}

KTTonePollerTask::KTTonePollerTask() : StaticReactorTaskImpl("KTTonePollerTask") {
  const TraceScope trace(ktTonePollerLogger(), "KTTonePollerTask::ctor");
}

// Covers a task destroyed without a stop; after a stop the ID is already -1 and nothing is
// cancelled.
KTTonePollerTask::~KTTonePollerTask() { cancelPolling(); }

bool KTTonePollerTask::initialize(KTAPI_HANDLE boardInstance, KTEventProcessor* processor) {
  const TraceScope trace(ktTonePollerLogger(), "KTTonePollerTask::initialize");
  // A start that failed after an earlier initialize left its timer: one
  // poller at a time.
  cancelPolling();
  // The processor is called without a null check, so it must be valid and outlive the timer.
  m_timerID = scheduleTimer(new KTPoller(boardInstance, processor), nullptr, ACE_Time_Value::zero, s_pollPeriod, 0);
  return true;
}

void KTTonePollerTask::cancelPolling() {
  // The exchange takes the ID and clears it in one step, so of two overlapping callers only one
  // cancels the timer.
  const long timerId = m_timerID.exchange(-1);
  if (timerId != -1 && !cancelTimer(timerId, nullptr))
    Assertion(false, "TaskImpl::cancelTimer(m_timerID)", ktTonePollerLogger(), QUORVEL_FILE, __LINE__);
}

bool KTTonePollerTask::stop() {
  const TraceScope trace(ktTonePollerLogger(), "KTTonePollerTask::stop");
  // The timer goes first, while the base task has not yet been stopped.
  cancelPolling();
  return StaticReactorTaskImpl::stop();
}

// No timer is started here, since initialize has already scheduled it.
void KTTonePollerTask::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

}  // namespace Quorvel
