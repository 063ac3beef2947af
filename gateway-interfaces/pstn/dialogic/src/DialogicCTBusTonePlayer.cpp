#include "DialogicCTBusTonePlayer.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicDeviceManager.h"
#include "DialogicObjects.h"
#include "DialogicToneBank.h"

namespace Quorvel {

namespace {

// Linear PCM samples; the law is the play mode's.
constexpr unsigned short kModePcm = 0x100;

bool tonePlayerCheck(bool condition, const char* text, const LoggingIdLogger& logger) {
  if (!condition) Assertion::report(text, logger, QUORVEL_FILE, __LINE__);
  return condition;
}

}  // namespace

DialogicCTBusTonePlayer::DialogicCTBusTonePlayer()
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(std::string("quorvel.pstn.dialogic.DialogicCTBusTonePlayer"))),
      m_lTimeslot(0L) {}

DialogicCTBusTonePlayer::~DialogicCTBusTonePlayer() {
  QUORVEL_TRACE(getLogger(), "DialogicCTBusTonePlayer dtor");
  if (boardReads()) {
    // Nobody will tell this player of the play's end: the play is stopped
    // and its samples wait elsewhere until the device plays no more.
    const int device = m_hDialogicVoiceDevice->getHandle();
    const char* deviceName = m_hDialogicVoiceDevice->getName();
    QUORVEL_DEBUG(Dialogic::getVoiceApiLogger(), "dx_stop(" << deviceName << ", EV_ASYNC)");
    if (dx_stopch(device, EV_ASYNC) == -1)
      QUORVEL_ERROR(getLogger(), "dx_stop(" << deviceName << ", EV_ASYNC) failed " << Dialogic::ATDVError(device));
    retire(std::move(m_pPlay));
    park(device, std::move(m_endingPlays));
  }
  m_endingPlays.clear();
  m_pPlay.reset();
  m_hDialogicVoiceDevice.reset();
  m_hSignalingDevice.reset();
}

bool DialogicCTBusTonePlayer::initialize(const DeviceManagerPtr& deviceManager, const char* name,
                                         const ROConfiguration& line) {
  TraceScope scope(getLogger(), "DialogicCTBusTonePlayer::initialize");
  getLogger().logCallId(name != nullptr ? name : "");
  m_pDeviceManager = deviceManager;
  if (!tonePlayerCheck(!m_pDeviceManager.isNull(), "!m_pDeviceManager.isNull()", getLogger())) return false;
  int lineDev = 0;
  bool casDevice = false;
  if (!line.getIntParameter("Line Dev", lineDev) ||
      m_pDeviceManager->acquireSignalingDevice(lineDev, false, m_hSignalingDevice, casDevice) != 0) {
    QUORVEL_ERROR(getLogger(), "No Dialogic signaling device available for tone player");
    return false;
  }
  m_hDialogicVoiceDevice = asVoiceDeviceHandle(m_hSignalingDevice);
  if (!tonePlayerCheck(!m_hDialogicVoiceDevice.isNull(), "!m_hDialogicVoiceDevice.isNull()", getLogger())) {
    m_hSignalingDevice.reset();
    return false;
  }
  long slot = 0;
  if (!tonePlayerCheck(m_hDialogicVoiceDevice->getXmitSlot(slot), "bResult", getLogger())) {
    releaseResource();
    return false;
  }
  m_lTimeslot = slot;
  QUORVEL_DEBUG(getLogger(), "DialogicCTBusTonePlayer got CT Bus timeslot " << slot);
  return true;
}

bool DialogicCTBusTonePlayer::getCTBusTimeslot(unsigned long& out_timeslot) {
  if (m_hDialogicVoiceDevice.isNull() || !m_lTimeslot.valid()) return false;
  out_timeslot = static_cast<unsigned long>(m_lTimeslot.getValue());
  return true;
}

bool DialogicCTBusTonePlayer::startPlayingTone(int toneId, const Media::Format& format) {
  TraceScope scope(getLogger(), "DialogicCTBusTonePlayer::startPlayingTone");
  if (!tonePlayerCheck(!m_hDialogicVoiceDevice.isNull(), "!m_hDialogicVoiceDevice.isNull()", getLogger()))
    return false;
  retire(std::move(m_pPlay));
  dropEndedPlays();
  const Media::Format::Type type = format.getType();
  auto play = std::make_unique<Play>();
  play->m_pTone.reset(static_cast<DialogicMediaTone*>(
      m_pDeviceManager->getToneBank().getTone(static_cast<std::uint32_t>(toneId), type)));
  if (play->m_pTone == nullptr) {
    QUORVEL_ERROR(getLogger(), "No tone registered for id: " << toneId << " with format: " << static_cast<int>(type));
    return false;
  }
  m_pPlay = std::move(play);
  DX_IOTT& iott = m_pPlay->m_iott;
  iott.io_type = IO_MEM | IO_EOT;
  iott.io_bufp = reinterpret_cast<char*>(m_pPlay->m_pTone->getSamples());  // NOLINT: the library's buffer type
  iott.io_offset = 0;
  iott.io_length = static_cast<long>(m_pPlay->m_pTone->getLength());
  unsigned short mode = PM_SR8 | kModePcm;
  if (type == Media::Format::pcma) mode |= PM_ALAW;
  const int device = m_hDialogicVoiceDevice->getHandle();
  const char* deviceName = m_hDialogicVoiceDevice->getName();
  QUORVEL_DEBUG(Dialogic::getVoiceApiLogger(), "dx_play(" << deviceName << ", &m_iott, 0, EV_ASYNC | uiMode)");
  // The device goes back to its pool only once this play has ended.
  m_pDeviceManager->functionStarting(device, TDX_PLAY);
  if (dx_play(device, &iott, nullptr, static_cast<unsigned short>(EV_ASYNC | mode)) == -1) {
    m_pDeviceManager->functionRefused(device, TDX_PLAY);
    QUORVEL_ERROR(getLogger(), "dx_play(" << deviceName << ", &m_iott, 0, EV_ASYNC | uiMode) failed "
                                          << Dialogic::ATDVError(device));
    return false;
  }
  return true;
}

bool DialogicCTBusTonePlayer::stopPlayingTone(bool& out_bStopped) {
  TraceScope scope(getLogger(), "DialogicCTBusTonePlayer::stopPlayingTone");
  out_bStopped = true;
  if (!tonePlayerCheck(!m_hDialogicVoiceDevice.isNull(), "!m_hDialogicVoiceDevice.isNull()", getLogger()))
    return false;
  const int device = m_hDialogicVoiceDevice->getHandle();
  const char* deviceName = m_hDialogicVoiceDevice->getName();
  QUORVEL_DEBUG(Dialogic::getVoiceApiLogger(), "dx_stop(" << deviceName << ", EV_ASYNC)");
  bool result = true;
  if (dx_stopch(device, EV_ASYNC) == -1) {
    QUORVEL_ERROR(getLogger(), "dx_stop(" << deviceName << ", EV_ASYNC) failed " << Dialogic::ATDVError(device));
    result = false;
  } else {
    out_bStopped = false;
  }
  retire(std::move(m_pPlay));
  dropEndedPlays();
  return result;
}

void DialogicCTBusTonePlayer::releaseResource() {
  TraceScope scope(getLogger(), "DialogicCTBusTonePlayer::releaseResource");
  if (boardReads()) {
    QUORVEL_DEBUG(getLogger(), "The voice device stays with the player until its play ends");
    return;
  }
  dropParkedPlays();
  m_endingPlays.clear();
  m_hDialogicVoiceDevice.reset();
  m_hSignalingDevice.reset();
}

DialogicCTBusTonePlayer::ParkedPlays& DialogicCTBusTonePlayer::parkedPlays() {
  // Never destroyed: a parked play may outlive every player.
  static auto* parked = new ParkedPlays;
  return *parked;
}

void DialogicCTBusTonePlayer::park(int device, std::vector<std::unique_ptr<Play>> plays) {
  ParkedPlays& parked = parkedPlays();
  const std::lock_guard<std::mutex> lock(parked.m_mutex);
  for (auto& play : plays) parked.m_plays.emplace_back(device, std::move(play));
}

void DialogicCTBusTonePlayer::dropParkedPlays() {
  ParkedPlays& parked = parkedPlays();
  const std::lock_guard<std::mutex> lock(parked.m_mutex);
  // A device that cannot say (closed) reads nothing any more.
  std::erase_if(parked.m_plays, [](const auto& entry) { return ATDX_STATE(entry.first) != CS_PLAY; });
}

void DialogicCTBusTonePlayer::retire(std::unique_ptr<Play> play) {
  if (play != nullptr) m_endingPlays.push_back(std::move(play));
}

bool DialogicCTBusTonePlayer::boardReads() const {
  return !m_hDialogicVoiceDevice.isNull() && (m_pPlay != nullptr || !m_endingPlays.empty()) &&
         !m_hDialogicVoiceDevice->isIdle();
}

void DialogicCTBusTonePlayer::dropEndedPlays() {
  dropParkedPlays();
  if (!m_endingPlays.empty() && !m_hDialogicVoiceDevice->isIdle()) return;
  m_endingPlays.clear();
}

}  // namespace Quorvel
