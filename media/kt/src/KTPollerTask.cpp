#include "KTPollerTask.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/HexValue>
#include <quorvel/TimeoutProcessor>
#include <quorvel/TraceScope>

namespace Quorvel {

QUORVEL_FILE_LOGGER(ktPollerLogger, "quorvel.media.kt.KTPollerTask")
QUORVEL_FILE_LOGGER(ktTonePollerLogger, "quorvel.media.kt.KTTonePollerTask")

namespace {

const ACE_Time_Value s_pollPeriod(0, 50000);

}  // namespace

class KTPollerTask::KTPoller : public TimeoutProcessor {
public:
  explicit KTPoller(KTAPI_HANDLE boardInstance) : m_boardInstance(boardInstance) {
    KTApiBoardPollDef(&m_pollParams);
  }

  bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override {
    const KTAPI_RESULT rc = KTApiBoardPoll(m_boardInstance, &m_pollParams);
    if (rc != 0) QUORVEL_ERROR(ktPollerLogger(), "KTApiBoardPoll failed rc=" << HexValue(static_cast<unsigned>(rc)));
    return true;
  }

private:
  KTAPI_HANDLE m_boardInstance;
  KTAPI_BOARD_POLL_PARAMS m_pollParams{};
};

KTPollerTask::KTPollerTask() : StaticReactorTaskImpl("KTPollerTask") {}

KTPollerTask::~KTPollerTask() = default;

void KTPollerTask::onSvcEntry() {
  const TraceScope trace(ktPollerLogger(), "KTPollerTask::onSvcEntry");
  if (m_boardInstance != 0)
    m_timerID = scheduleTimer(new KTPoller(m_boardInstance), nullptr, s_pollPeriod, s_pollPeriod, 0);
  setTaskState(Task::RUNNING_STATE);
}

void KTPollerTask::handleMOCallStop() {
  const TraceScope trace(ktPollerLogger(), "KTPollerTask::handleMOCallStop");
  if (m_timerID != -1) cancelTimer(m_timerID, nullptr);
  m_timerID = -1;
  StaticReactorTaskImpl::handleMOCallStop();
}

KTTonePollerTask::KTTonePollerTask() : StaticReactorTaskImpl("KTTonePollerTask") {}

KTTonePollerTask::~KTTonePollerTask() = default;

bool KTTonePollerTask::initialize(KTAPI_HANDLE) {
  const TraceScope trace(ktTonePollerLogger(), "KTTonePollerTask::initialize");
  return true;
}

void KTTonePollerTask::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

}  // namespace Quorvel
