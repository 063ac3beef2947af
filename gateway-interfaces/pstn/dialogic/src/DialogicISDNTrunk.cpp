#include "DialogicISDNTrunk.h"

#include <ace/Time_Value.h>

#include <quorvel/Assertion>
#include <quorvel/Logger>
#include <quorvel/TraceScope>

#include "DialogicEvent.h"
#include "DialogicHelperMethods.h"
#include "DialogicObjects.h"

namespace Quorvel {

namespace {

constexpr const char* kAutoActivationKey = "quorvel.pstn.dialogic.isdn.dChannelMonitoring.autoActivationTimeoutSec";
constexpr const char* kInitialDelayKey = "quorvel.pstn.dialogic.isdn.dChannelMonitoring.initialDelaySec";

const CachedLLLogger& runnableLogger() {
  static const CachedLLLogger logger("quorvel.pstn.dialogic.BoardRunnable");
  return logger;
}

const Logger& adminLogger() {
  static const Logger logger("quorvel.admin");
  return logger;
}

}  // namespace

class DialogicBoardRunnable::ISDNTrunk::ISDNTrunkTimeoutData : public TimeoutData {
public:
  enum Type { INITIAL_DELAY = 0, ACTIVATION = 1 };
  explicit ISDNTrunkTimeoutData(Type type) : m_type(type) {}
  const Type m_type;
};

// Made for each timer and owned by the scheduler; it keeps the trunk alive
// until the timer is gone.
class DialogicBoardRunnable::ISDNTrunk::ActivationTimeoutProcessor : public TimeoutProcessor {
public:
  explicit ActivationTimeoutProcessor(std::shared_ptr<ISDNTrunk> trunk) : m_isdnTrunk(std::move(trunk)) {}
  ~ActivationTimeoutProcessor() override {
    TraceScope scope(runnableLogger(), "ISDNTrunk::ActivationTimeoutProcessor dtor");
  }
  bool processTimeout(const ACE_Time_Value&, const TimeoutData* data) override {
    m_isdnTrunk->processTimeout(data);
    return true;
  }

private:
  const std::shared_ptr<ISDNTrunk> m_isdnTrunk;
};

DialogicBoardRunnable::ISDNTrunk::ISDNTrunk(std::string name, TimerScheduler& timerScheduler, unsigned board,
                                            BoardFamily boardFamily)
    : m_logger("quorvel.pstn.dialogic.isdn.dChannel"),
      m_strName(std::move(name)),
      m_timerScheduler(timerScheduler),
      m_pInitialDelayTimeoutData(new ISDNTrunkTimeoutData(ISDNTrunkTimeoutData::INITIAL_DELAY)),
      m_pActivationTimeoutData(new ISDNTrunkTimeoutData(ISDNTrunkTimeoutData::ACTIVATION)),
      m_uiBoard(board),
      m_boardFamily(boardFamily) {
  TraceScope scope(m_logger, "ISDNTrunk ctor");
}

DialogicBoardRunnable::ISDNTrunk::~ISDNTrunk() = default;

bool DialogicBoardRunnable::ISDNTrunk::configure(const TSHandle<ROConfiguration>& config) {
  int period = 0;
  int delay = 0;
  if (config.isNull() || !config->getIntParameter(kAutoActivationKey, period) ||
      !config->getIntParameter(kInitialDelayKey, delay)) {
    Assertion::report("in_hConfig->getIntParameter(...)", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_boardFamily == SPRINGWARE) {
    QUORVEL_DEBUG(m_logger, "ISDN D-channel auto activation timeout is disabled on Springware board.");
  } else if (period == -1) {
    QUORVEL_DEBUG(m_logger, "ISDN D-channel auto activation timeout is disabled");
  } else if (period < -1) {
    QUORVEL_ERROR(m_logger, "Parameter " << kAutoActivationKey << " is set to an invalid value (" << period
                                         << "). Valid value are -1 (for disabled) and any value equal or greater "
                                            "than 0.");
    return false;
  } else {
    QUORVEL_DEBUG(m_logger, "ISDN D-channel auto activation timeout is set to " << period << " sec.");
    m_autoActivationTimeoutSec = period;
  }
  if (delay < 0) {
    QUORVEL_ERROR(m_logger, "Parameter " << kInitialDelayKey << " is set to an invalid value (" << delay
                                         << "). Valid value are any value equal or greater than 0.");
    return false;
  }
  QUORVEL_DEBUG(m_logger, "ISDN D-channel init delay is set to " << delay << " sec.");
  m_iInitialDelaySec = delay;
  return true;
}

long DialogicBoardRunnable::ISDNTrunk::schedule(const ISDNTrunkTimeoutData& data, long delaySec, long intervalSec) {
  return m_timerScheduler.scheduleTimer(new ActivationTimeoutProcessor(shared_from_this()), &data,
                                        ACE_Time_Value(delaySec), ACE_Time_Value(intervalSec), 0);
}

bool DialogicBoardRunnable::ISDNTrunk::open() {
  std::lock_guard<std::mutex> guard(m_mutex);
  LINEDEV lineDev = 0;
  QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(), "gc_OpenEx(&lineDev, " << m_strName << ", EV_ASYNC, " << m_strName
                                                                          << ")");
  if (gc_OpenEx(&lineDev, m_strName.c_str(), EV_ASYNC, const_cast<char*>(m_strName.c_str())) != 0) {
    const Dialogic::GcErrorInfo error;
    QUORVEL_ERROR(m_logger, "failed to open dialogic ISDN trunk " << m_strName << "\n" << error);
    return false;
  }
  m_lineDev = lineDev;
  QUORVEL_TRACE(m_logger, "Scheduling init timer to trigger in " << m_iInitialDelaySec << " sec.");
  m_lDelayedLoggingTimerID = schedule(*m_pInitialDelayTimeoutData, m_iInitialDelaySec, 0);
  return true;
}

bool DialogicBoardRunnable::ISDNTrunk::processISDNTrunkEvent(const METAEVENT& event) {
  QUORVEL_DEBUG(m_logger, "Board " << m_strName << ", processing event " << event);
  std::lock_guard<std::mutex> guard(m_mutex);
  if (event.evttype == GCEV_OPENEX) {
    m_bOpened = true;
    // The initial delay went by before the line was open: monitoring starts now.
    if (m_lineDev.valid() && !m_bInitialDelayElapsed && !m_lDelayedLoggingTimerID.valid()) startMonitoring();
  } else if (event.evttype == GCEV_D_CHAN_STATUS && m_lineDev.valid() && m_bInitialDelayElapsed) {
    checkDChannel(true);
  }
  return true;
}

void DialogicBoardRunnable::ISDNTrunk::processTimeout(const TimeoutData* data) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_lineDev.valid()) return;
  if (data == m_pInitialDelayTimeoutData.get()) {
    QUORVEL_TRACE(runnableLogger(), "Initial timeout triggered");
    // A one-shot timer: its id may be given to another timer from now on.
    m_lDelayedLoggingTimerID.invalidate();
    if (m_bOpened) {
      startMonitoring();
    } else {
      QUORVEL_WARN(runnableLogger(),
                   "Board " << m_strName << " was not opened with success. Cannot monitor D-channel.");
    }
  } else if (data == m_pActivationTimeoutData.get()) {
    if (m_autoActivationTimeoutSec.valid() && m_autoActivationTimeoutSec.getValue() == 0)
      m_lDChannelActivationTimerID.invalidate();
    if (!setDChannelState(DATA_LINK_UP))
      Assertion::report("m_isdnTrunk.setDChannelState(DATA_LINK_UP)", runnableLogger(), QUORVEL_FILE, __LINE__);
  }
}

void DialogicBoardRunnable::ISDNTrunk::startMonitoring() {
  checkDChannel(false);
  m_bInitialDelayElapsed = true;
}

void DialogicBoardRunnable::ISDNTrunk::checkDChannel(bool report) {
  const LINEDEV lineDev = m_lineDev.getValue();
  QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(), "gc_GetLineDevState(" << lineDev << ", GCGLS_DCHANNEL, &state)");
  if (gc_GetLineDevState(lineDev, GCGLS_DCHANNEL, &m_iStateBuf) != 0) {
    QUORVEL_ERROR(m_logger, "gc_GetLineDevState failed on " << m_strName << "Dialogic device " << lineDev
                                                            << ", error: " << getLastGlobalCallError());
    return;
  }
  if (m_iStateBuf == DATA_LINK_DOWN) {
    QUORVEL_DEBUG(m_logger, "Link down on board " << m_uiBoard);
    m_bDChannelUp = false;
    logChannelStatus(report);
    scheduleActivationTimer();
  } else if (m_iStateBuf == DATA_LINK_UP) {
    QUORVEL_DEBUG(m_logger, "Link up on board " << m_uiBoard);
    m_bDChannelUp = true;
    logChannelStatus(report);
    cancelActivationTimer();
  } else {
    QUORVEL_WARN(m_logger, m_iStateBuf << " : unexpected D-channel state for board " << m_uiBoard);
  }
}

void DialogicBoardRunnable::ISDNTrunk::logChannelStatus(bool report) {
  if (!m_bDChannelUp) {
    QUORVEL_WARN(m_logger, "ISDN D-channel down on board " << m_uiBoard);
  } else if (report) {
    QUORVEL_INFO(adminLogger(), "ISDN D-channel up on board " << m_uiBoard);
    QUORVEL_DEBUG(m_logger, "ISDN D-channel up on board " << m_uiBoard);
  }
}

bool DialogicBoardRunnable::ISDNTrunk::scheduleActivationTimer() {
  if (m_lDChannelActivationTimerID.valid()) {
    Assertion::report("!m_lDChannelActivationTimerID.valid()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!m_autoActivationTimeoutSec.valid()) return true;
  const int period = m_autoActivationTimeoutSec.getValue();
  QUORVEL_TRACE(m_logger, "Scheduling activation timer to trigger in " << period << " sec.");
  m_lDChannelActivationTimerID = schedule(*m_pActivationTimeoutData, period, period);
  return true;
}

bool DialogicBoardRunnable::ISDNTrunk::cancelActivationTimer() {
  if (m_lDChannelActivationTimerID.valid()) {
    m_timerScheduler.cancelTimer(m_lDChannelActivationTimerID.getValue(), nullptr);
    m_lDChannelActivationTimerID.invalidate();
  }
  return true;
}

bool DialogicBoardRunnable::ISDNTrunk::cancelDelayedLoggingTimer() {
  if (m_lDelayedLoggingTimerID.valid()) {
    m_timerScheduler.cancelTimer(m_lDelayedLoggingTimerID.getValue(), nullptr);
    m_lDelayedLoggingTimerID.invalidate();
  }
  return true;
}

bool DialogicBoardRunnable::ISDNTrunk::setDChannelState(int state) {
  const LINEDEV lineDev = m_lineDev.getValue();
  QUORVEL_DEBUG(m_logger, "Attempting to bring " << (state == DATA_LINK_UP ? "up" : "down") << " D-Channel on span "
                                                 << m_strName);
  GC_PARM_BLKP request = nullptr;
  GC_PARM_BLKP returned = nullptr;
  if (m_boardFamily == SPRINGWARE) {
    QUORVEL_TRACE(m_logger, "Setting structure for springware board family");
    unsigned char zero = 0;
    gc_util_insert_parm_ref(&request, GCIS_SET_DLINK, GCIS_PARM_DLINK_SAPI, sizeof zero, &zero);
    gc_util_insert_parm_ref(&request, GCIS_SET_DLINK, GCIS_PARM_DLINK_CES, sizeof zero, &zero);
  }
  int value = state;
  gc_util_insert_parm_ref(&request, GCIS_SET_DLINK, GCIS_PARM_DLINK_STATE, sizeof value, &value);
  QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(), "gc_Extension(GCTGT_GCLIB_CHAN, " << lineDev
                                                     << ", GCIS_EXID_SETDLINKSTATE, parmblkp, &retblkp, EV_ASYNC)");
  const int result = gc_Extension(GCTGT_GCLIB_CHAN, lineDev, GCIS_EXID_SETDLINKSTATE, request, &returned, EV_ASYNC);
  if (result != 0) {
    const Dialogic::GcErrorInfo error;
    GC_INFO info{};
    const bool illegalState = gc_ErrorInfo(&info) == 0 && info.gcValue == EGC_ILLSTATE;
    if (illegalState)
      QUORVEL_WARN(runnableLogger(), "gc_Extension failed on ISDN trunk " << m_strName << "\n" << error);
    else
      QUORVEL_ERROR(runnableLogger(), "gc_Extension failed on ISDN trunk " << m_strName << "\n" << error);
  }
  gc_util_delete_parm_blk(request);
  gc_util_delete_parm_blk(returned);
  return result == 0;
}

bool DialogicBoardRunnable::ISDNTrunk::close() {
  std::lock_guard<std::mutex> guard(m_mutex);
  cancelActivationTimer();
  cancelDelayedLoggingTimer();
  if (!m_lineDev.valid()) return true;
  const LINEDEV lineDev = m_lineDev.getValue();
  m_lineDev.invalidate();
  QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(), "gc_Close(" << lineDev << ")");
  if (gc_Close(lineDev) != 0) {
    QUORVEL_ERROR(m_logger, "Error closing line device " << lineDev << " " << getLastGlobalCallError());
    return false;
  }
  return true;
}

}  // namespace Quorvel
