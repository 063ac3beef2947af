/*
 * Starts the Dialogic libraries and then feeds board events to the rest of the gateway. Each pass
 * waits for one event and reads it into m_metaEvent. GlobalCall events are routed by the name in
 * their user attribute, to an ISDN trunk or a channel; voice events are routed by device handle,
 * to the device manager or the channel using the device. The library must be initialised before
 * the first wait. The name members are scratch space shared by the routing methods and have no
 * lock here.
 */
#include "DialogicBoardRunnable.h"

#include <dlgsim/dx.h>
#include <dlgsim/srl.h>

#include <chrono>
#include <cstring>
#include <iomanip>
#include <optional>
#include <sstream>
#include <thread>

#include <quorvel/Assertion>
#include <quorvel/RegistrationSingleton>
#include <quorvel/TraceScope>

#include "DialogicCTBusTonePlayerFactory.h"
#if defined(DLGSIM_RELEASE_HMP200)
#include "DevMapperDeviceManager.h"
#endif
#include "DialogicHelperMethods.h"
#include "DialogicIEBlock.h"
#include "DialogicISDNTrunk.h"

namespace Quorvel {

namespace {

constexpr const char* kTonePlayerFactoryName = "TONE_PLAYER_FACTORY";
constexpr const char* kPdkStartLogKey = "quorvel.pstn.dialogic.GC_PDK_START_LOG";
constexpr const char* kCSPRecordStoppedNotifyDelayKey = "quorvel.pstn.dialogic.CSPRecordStoppedNotifyDelayUs";
constexpr const char* kPlaybackStoppedNotifyDelayKey = "quorvel.pstn.dialogic.PlaybackStoppedNotifyDelayUs";
// SR_MODEID and the value of SR_STASYNC | SR_POLLMODE.
constexpr int kSrlModeParameter = 5;
constexpr int kSrlPollingMode = 0;
// The voice library's code for a failed system call, whose errno it keeps.
constexpr long kEdxSystem = 1;
// The slices of the board thread's unbounded wait.
constexpr long kWaitSliceMs = 1000;

// The bits of a voice device's termination mask, in the order they are told.
constexpr struct {
  long bit;
  const char* name;
} kTerminationBits[] = {{0x1, "TM_MAXDTMF"},     {0x2, "TM_MAXSIL"},  {0x4, "TM_MAXNOSIL"}, {0x8, "TM_LCOFF"},
                        {0x10, "TM_IDDTIME"},    {0x20, "TM_MAXTIME"}, {0x40, "TM_DIGIT"},   {0x80, "TM_PATTERN"},
                        {0x100, "TM_USRSTOP"},   {0x200, "TM_EOD"},    {0x2000, "TM_TONE"},  {0x800, "TM_BARGEIN"},
                        {0x8000, "TM_ERROR"},    {0x10000, "TM_MAXDATA"}};
// The same bit as TM_EOD in the table above, named for the check made when a play ends.
constexpr long kTmEod = 0x200;

// The GlobalCall events a channel's state machine takes.
bool isChannelGCEvent(long type) {
  // An event type missing from this list never reaches a channel's state machine, so a state that
  // is to handle a new type needs it added here as well.
  switch (type) {
    case GCEV_TASKFAIL: case GCEV_ANSWERED: case GCEV_ACCEPT: case GCEV_DROPCALL: case GCEV_RESETLINEDEV:
    case GCEV_SETCHANSTATE: case GCEV_OPENEX: case GCEV_OPENEX_FAIL: case GCEV_ALERTING: case GCEV_CONNECTED:
    case GCEV_OFFERED: case GCEV_DISCONNECTED: case GCEV_PROGRESSING: case GCEV_FACILITY: case GCEV_BLOCKED:
    case GCEV_UNBLOCKED: case GCEV_CALLSTATUS: case GCEV_MEDIADETECTED: case GCEV_HOLDACK: case GCEV_HOLDCALL:
    case GCEV_HOLDREJ: case GCEV_RETRIEVEACK: case GCEV_RETRIEVECALL: case GCEV_RETRIEVEREJ: case GCEV_RESTARTFAIL:
    case GCEV_BLINDTRANSFER: case GCEV_DETECTED: case GCEV_FATALERROR: case GCEV_RELEASECALL: case GCEV_ALARM:
      return true;
    default:
      return false;
  }
}

// The HMP 2.0 boards are known through the board software's device mapper.
DialogicDeviceManager* newDeviceManager(PSTNGatewayNetIfImpl& netIf) {
#if defined(DLGSIM_RELEASE_HMP200)
  return new Dialogic::DevMapperDeviceManager(netIf);
#else
  return new DialogicDeviceManager(netIf);
#endif
}

}  // namespace

// The tone player factory is built on m_pDevManager, so the device manager has to be initialised
// first. Registration then makes the factory available by name until the destructor removes this
// same instance.
DialogicBoardRunnable::DialogicBoardRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config,
                                             Dialogic::ChannelNetIf* channelNetIf)
    : PSTNBoardRunnable("Dialogic Board Runnable", netIf, config),
      m_logger("quorvel.pstn.dialogic.BoardRunnable"),
      m_pChannelNetIf(channelNetIf),
      m_pDevManager(newDeviceManager(netIf)),
      m_hTonePlayerFactory(new DialogicCTBusTonePlayerFactory(m_pDevManager)) {
  TraceScope scope(m_logger, "DialogicBoardRunnable ctor");
  RegistrationSingleton::registerInstance(kTonePlayerFactoryName, m_hTonePlayerFactory);
  QUORVEL_DEBUG(m_logger, "Tone Player factory is publicized");
}

bool DialogicBoardRunnable::addIsdnTrunk(unsigned board, int boardFamily, const TSHandle<ROConfiguration>& config) {
  // Board 1 gives ":N_dtiB1:P_ISDN". The name is also the map key, and processGCEvent looks it up
  // with the user attribute of incoming events.
  const std::string name = ":N_dtiB" + std::to_string(board) + ":P_ISDN";
  // A second call for the same board succeeds without opening another trunk; its family and
  // configuration are not looked at.
  if (m_isdnTrunks.count(name) != 0) return true;
  // A family other than SPRINGWARE is treated as DM3.
  auto trunk = std::make_shared<ISDNTrunk>(name, *getNetIf().getTimerScheduler(), board,
                                           boardFamily == ISDNTrunk::SPRINGWARE ? ISDNTrunk::SPRINGWARE
                                                                                : ISDNTrunk::DM3);
  // The trunk enters the map only once it is configured and open. A failed one is released on
  // return, and its name stays free for another try.
  if (!trunk->configure(config) || !trunk->open()) return false;
  m_isdnTrunks.emplace(name, std::move(trunk));
  return true;
}

// Closed trunks stay in the map, so a late event bearing a trunk's name still goes to that trunk
// and is not taken for a channel's.
void DialogicBoardRunnable::closeBoardChannels() {
  TraceScope scope(m_logger, "DialogicBoardRunnable::closeBoardChannels");
  for (auto& [name, trunk] : m_isdnTrunks) trunk->close();
}

DialogicBoardRunnable::~DialogicBoardRunnable() {
  TraceScope scope(m_logger, "DialogicBoardRunnable dtor");
  // The SIP side's factories under the same name stay.
  RegistrationSingleton::deregister(kTonePlayerFactoryName, m_hTonePlayerFactory);
}

bool DialogicBoardRunnable::initializeBoardLibrary(const TSHandle<ROConfiguration>& config) {
  TraceScope scope(m_logger, "DialogicBoardRunnable::initializeBoardLibrary");
  QUORVEL_DEBUG(m_logger, "Setting Dialogic SRL mode to");
  QUORVEL_DEBUG(m_logger, "SR_STASYNC | SR_POLLMODE");
  int mode = kSrlPollingMode;
  // In polling mode events wait in the library until the board thread collects them with
  // sr_waitevt. A failure ends the start before GlobalCall is touched.
  if (sr_setparm(SRL_DEVICE, kSrlModeParameter, &mode) == -1) {
    QUORVEL_ERROR(m_logger, "Unable to set to SR_STASYNC | SR_POLLMODE");
    return false;
  }
  // The maximum time stands for no limit; waitAndProcessBoardEvent compares against this exact
  // value.
  m_waitTimeout = ACE_Time_Value::max_time;

  std::string pdkLog;
  // Logging needs both a configuration and the key in it; otherwise the PDK library gets a null
  // start string.
  const bool withPdkLog = !config.isNull() && config->getStringParameter(kPdkStartLogKey, pdkLog);
  if (withPdkLog) QUORVEL_DEBUG(m_logger, "Performing PDK logging using \"" << pdkLog << "\"");
  // The start structures take writable character pointers, hence local arrays and not literals.
  // Like pdkLog, whose buffer is also passed by pointer, they must live until gc_Start returns.
  char isdnLib[] = "GC_ISDN_LIB";
  char pdkLib[] = "GC_PDKRT_LIB";
  char dm3Lib[] = "GC_DM3CC_LIB";
  CCLIB_START_STRUCT libraries[] = {
      {isdnLib, nullptr}, {pdkLib, withPdkLog ? pdkLog.data() : nullptr}, {dm3Lib, nullptr}};
  // The count has to match the number of entries in the array above.
  GC_START_STRUCT start{3, libraries};
  QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(), "gc_Start(&gc_start_struct)");
  if (gc_Start(&start) != 0) {
    QUORVEL_ERROR(m_logger, "Failed to start Dialogic GlobalCall" << getLastGlobalCallError());
    return false;
  }
  // The D-channel carrier-failure alarm (0x101) of the DM3 spans blocks the lines.
  for (const unsigned long source : {ALARM_SOURCE_ID_DM3_T1, ALARM_SOURCE_ID_DM3_E1, ALARM_SOURCE_ID_SPRINGWARE_T1,
                                     ALARM_SOURCE_ID_SPRINGWARE_E1}) {
    // A refused alarm setting is reported as an assertion but does not stop the start; the
    // remaining sources are still set.
    if (!setAlarmFlowAsFirstAndLastBlocking(source))
      Assertion::report(("setAlarmFlowAsFirstAndLastBlocking(" + std::to_string(source) + ")").c_str(), m_logger, QUORVEL_FILE,
                        __LINE__);
  }
  for (const unsigned long source : {ALARM_SOURCE_ID_DM3_T1, ALARM_SOURCE_ID_DM3_E1}) {
    if (!setAlarmBlockingMode(0x101, source, true))
      Assertion::report(("setAlarmBlockingMode(0x101, " + std::to_string(source) + ", true)").c_str(), m_logger, QUORVEL_FILE,
                        __LINE__);
  }
  return true;
}

// The device manager is itself the media device factory, so callers share the one that the event
// routing uses.
bool DialogicBoardRunnable::getMediaDeviceFactory(MediaDeviceFactoryPtr& out) {
  out = MediaDeviceFactoryPtr(m_pDevManager);
  return true;
}

// A delay that is missing or negative becomes 0, which waitNotifyDelay takes as no wait; a
// negative one is also logged.
void DialogicBoardRunnable::readNotifyDelays(const ROConfiguration& config) {
  const auto read = [&](const char* key) {
    int delayUs = 0;
    if (!config.getIntParameter(key, delayUs)) return 0;
    if (delayUs >= 0) return delayUs;
    QUORVEL_WARN(m_logger,
                 "Parameter " << key << "is negative, value not valid for a delay. Setting it  to zero.");
    return 0;
  };
  m_iCSPRecordStoppedNotifyDelayUs = read(kCSPRecordStoppedNotifyDelayKey);
  m_iPlaybackStoppedNotifyDelayUs = read(kPlaybackStoppedNotifyDelayKey);
}

void DialogicBoardRunnable::waitNotifyDelay(int delayUs) {
  // The division drops the fraction, so 2500 gives a sleep of 2 milliseconds. The sleep holds up
  // the calling thread, and with it the handling of later events.
  if (delayUs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayUs / 1000));
}

void DialogicBoardRunnable::closeBoardLibrary() {
  TraceScope scope(m_logger, "DialogicBoardRunnable::closeBoardLibrary");
  // The devices are closed while GlobalCall is still running.
  m_pDevManager->close();
  gc_Stop();
}

bool DialogicBoardRunnable::terminate() {
  TraceScope scope(m_logger, "DialogicBoardRunnable::terminate");
  // The stop is requested before the wake-up event is posted, so the board thread finds the
  // request once it is woken.
  const bool result = JRunnableImpl::terminate();
  // An event of type 0 gets the thread out of sr_waitevt; processOtherEvent logs it and does
  // nothing more. When posting fails the result is false, even if the request itself succeeded.
  if (sr_putevt(SRL_DEVICE, 0, 0, nullptr, 0) == -1) {
    QUORVEL_ERROR(m_logger, "DialogicBoardRunnable::terminate : sr_putevt failed");
    return false;
  }
  return result;
}

bool DialogicBoardRunnable::waitAndProcessBoardEvent(PSTNGatewayNetIfImpl&, const TSHandle<ROConfiguration>&) {
  TraceScope scope(m_logger, "DialogicBoardRunnable::waitAndProcessBoardEvent");
  if (m_waitTimeout == ACE_Time_Value::max_time) {
    // Unbounded, in slices: a stop whose wake-up event could not be posted
    // is still seen within one.
    while (sr_waitevt(kWaitSliceMs) == -1) {
      if (terminationRequested()) return true;
    }
  } else if (sr_waitevt(static_cast<long>(m_waitTimeout.sec() * 1000 + m_waitTimeout.usec() / 1000)) == -1) {
    // A limit of 1 second and 500000 microseconds is passed as 1500 milliseconds. Running out of
    // time is no error: true is returned without an event having been read.
    return true;
  }
  // Reads the event that the wait has just made current, so no other wait may come between the two
  // calls.
  const int result = gc_GetMetaEvent(&m_metaEvent);
  if (result != 0) {
    QUORVEL_ERROR(m_logger, "DialogicEventsPoller::waitAndProcessBoardEvent()"
                                << " - gc_GetMetaEvent() returned " << result);
    // A failed read costs this one event and is not passed on as a failure of the loop.
    return true;
  }
  if ((m_metaEvent.flags & GCME_GC_EVENT) != 0)
    processGCEvent(m_metaEvent);
  else
    processOtherEvent(m_metaEvent);
  return true;
}

// The caller owns the returned object. Information elements are looked for only on channels known
// as ISDN, and the richer event type is used only when some were found.
DialogicBoardSpecificEvent* DialogicBoardRunnable::newBoardSpecificEvent(const char* channelName,
                                                                         const METAEVENT& event) {
  m_strChannelName = channelName;
  if (m_isdnChannelNames.count(m_strChannelName) == 0)
    return new DialogicBoardSpecificEvent(channelName, event);
  PSTNISDNInformationElementList elements;
  // A failed retrieval is reported but does not lose the event: it goes on with whatever elements
  // were collected, or as a plain event when there are none.
  if (!retrieveISDNInformationElements(event, elements))
    Assertion::report("retrieveISDNInformationElements(in_metaEvent, vIEs)", m_logger, QUORVEL_FILE, __LINE__);
  if (elements.empty()) return new DialogicBoardSpecificEvent(channelName, event);
  return new DialogicBoardSpecificEventWithIE(channelName, event, elements);
}

void DialogicBoardRunnable::forward(const DialogicBoardSpecificEvent& event) {
  if (!getNetIf().processBoardEvent(event))
    QUORVEL_ERROR(m_logger, "The network interface did not queue the board event, which is lost: " << event);
}

// Sorts a GlobalCall event by the name in its user attribute. Trunk names are tried first, and a
// match hands the whole event to the trunk; other names are taken as channels, whose events are
// then filtered by type.
bool DialogicBoardRunnable::processGCEvent(const METAEVENT& event) {
  TraceScope scope(m_logger, "DialogicBoardRunnable::processGCEvent");
  if (event.usrattr == nullptr) {
    const DialogicBoardSpecificEvent unnamed("channel???", event);
    QUORVEL_WARN(m_logger, "Got a GlobalCall event with a null usrattr (not channel related?). Ignoring : "
                               << unnamed);
    return true;
  }
  // The attribute is read as a C string, so whatever opens a line must attach a terminated name
  // that outlives its events.
  const char* name = static_cast<const char*>(event.usrattr);
  m_strTrunkName = name;
  if (const auto trunk = m_isdnTrunks.find(m_strTrunkName); trunk != m_isdnTrunks.end())
    return trunk->second->processISDNTrunkEvent(event);
  const std::unique_ptr<DialogicBoardSpecificEvent> boardEvent(newBoardSpecificEvent(name, event));
  if (boardEvent == nullptr) return true;
  QUORVEL_DEBUG(m_logger, "processing " << *boardEvent);
  if (isChannelGCEvent(event.evttype)) {
    forward(*boardEvent);
  } else if (event.evttype == GCEV_RELEASECALL_FAIL) {
    QUORVEL_WARN(m_logger, "Unexpected: GCEV_RELEASECALL_FAIL -> ignoring it");
  } else if (event.evttype == GCEV_EXTENSION) {
    return processGCExtensionEvent(*boardEvent);
  } else if (event.evttype != GCEV_PROCEEDING) {
    // GCEV_PROCEEDING is left out by the test above and passes without a log entry; other unlisted
    // types are logged and dropped.
    QUORVEL_DEBUG(m_logger, event << " Received unexpected GC event, evttype = 0x" << std::hex << event.evttype
                                  << std::dec << " on " << name);
  }
  return true;
}

// Extension events end here: they count as handled and are not forwarded.
bool DialogicBoardRunnable::processGCExtensionEvent(const DialogicBoardSpecificEvent&) {
  TraceScope scope(m_logger, "DialogicBoardRunnable::processGCExtensionEvent");
  return true;
}

// Several bits can be set at once: a mask of 0x220 holds 0x20 and 0x200 and gives "TM_MAXTIME
// TM_EOD ". A normal end has no bit of its own, so 0 is answered first. Bits outside the table add
// nothing, and a mask made up of them alone gives an empty text.
std::string DialogicBoardRunnable::terminationReasonText(long mask) {
  if (mask == 0) return "TM_NORMTERM ";
  std::string text;
  for (const auto& bit : kTerminationBits) {
    if ((mask & bit.bit) != 0) text.append(bit.name).append(" ");
  }
  return text;
}

// Finds the channel now using the voice device and sends it the event under that channel's name. A
// device without a channel is no error: the event is logged and dropped.
void DialogicBoardRunnable::forwardVoiceEvent(const METAEVENT& event, const char* received, const char* label) {
  if (!m_pDevManager->getChannelName(event.evtdev, m_strChannelName)) {
    QUORVEL_DEBUG(m_logger, "Event " << label << " for voice device handle " << event.evtdev << " discarded");
    return;
  }
  const DialogicBoardSpecificEvent boardEvent(m_strChannelName.c_str(), event);
  QUORVEL_DEBUG(m_logger, received << "\n" << boardEvent);
  forward(boardEvent);
}

void DialogicBoardRunnable::processOtherEvent(const METAEVENT& event) {
  TraceScope scope(m_logger, "DialogicBoardRunnable::processOtherEvent");
  const int device = static_cast<int>(event.evtdev);
  // What ended the device's function, told; nothing when the voice library
  // cannot say (a device it no longer knows), which is no reason at all.
  const auto logEnd = [&](const char* type) -> std::optional<long> {
    const long mask = ATDX_TERMMSK(device);
    // Tested before the bits are looked at, because -1 has all of them set and would read as every
    // reason at once, TM_EOD included.
    if (mask == -1) {
      const char* message = ATDV_ERRMSGP(device);
      QUORVEL_WARN(m_logger, event << " Received " << type << ": the termination mask of voice device " << device
                                   << " cannot be read: " << ATDV_LASTERR(device) << " "
                                   << (message != nullptr ? message : ""));
      return std::nullopt;
    }
    QUORVEL_DEBUG(m_logger, event << " Received " << type << ": termination reason: " << terminationReasonText(mask));
    return mask;
  };
  // An end that belongs to a device's earlier holder reaches nobody.
  const bool mayEnd = event.evttype != 0 && event.evttype != TDX_CST && event.evttype != TEC_VAD;
  // The wake-up event, status transitions and TEC_VAD end no function and skip this check. Other
  // types, unknown ones and TDX_ERROR included, are put to the device manager, and a refusal drops
  // the event before anything below sees it.
  if (mayEnd && !m_pDevManager->functionEnded(event)) return;
  switch (event.evttype) {
    case 0:
      QUORVEL_DEBUG(m_logger, "got the termination event");
      return;
    case TDX_PLAY: {
      // Read before the delay and the dispatch: once the media side knows the play has ended it
      // may start another function on the device, and the mask would no longer describe this one.
      const std::optional<long> mask = logEnd("TDX_PLAY");
      waitNotifyDelay(m_iPlaybackStoppedNotifyDelayUs);
      m_pDevManager->processMediaEvent(event);
      // The media side has had the event by now; a channel using the device gets it as well, for
      // its own state machine.
      if (m_pDevManager->getChannelName(event.evtdev, m_strChannelName)) {
        forward(DialogicBoardSpecificEvent(m_strChannelName.c_str(), event));
        return;
      }
      QUORVEL_DEBUG(m_logger, "Event TDX_PLAY for voice device handle " << event.evtdev << " discarded");
      // The hint about buffer sizes is given only for a play that no channel is waiting for, and
      // only when the mask could be read.
      if (mask && (*mask & kTmEod) != 0)
        QUORVEL_ERROR(m_logger, event << " TM_EOD received: probably caused by a mismatch "
                                      << "between the firmware buffers size and the "
                                      << "quorvel.media.inmemory.writeFrameSize" << " and "
                                      << "quorvel.media.inmemory.readFrameSize"
                                      << " properties. Please verify that Dialogic voice parameters 246 and 247 are "
                                         "set via the file specified by the ParameterFile value of the Dialogic "
                                         "Control Manager");
      return;
    }
    // The end of a recording goes to the media side alone, without a delay and without a channel
    // lookup.
    case TDX_RECORD:
      logEnd("TDX_RECORD");
      m_pDevManager->processMediaEvent(event);
      return;
    case TDX_DIAL:
      forwardVoiceEvent(event, "Received TDX_DIAL", "TDX_DIAL");
      return;
    case TDX_CALLP:
      forwardVoiceEvent(event, "Received TDX_CALLP", "TDX_CALLP");
      return;
    case TDX_SETHOOK:
      forwardVoiceEvent(event, "Received TDX_SETHOOK", "TDX_SETHOOK");
      return;
    case TDX_CST:
      processCSTEvent(event);
      return;
    case TDX_ERROR:
      processVoiceError(event);
      return;
    case TEC_STREAM:
      logEnd("TEC_STREAM");
      // Streamed recordings have a delay setting of their own, separate from the one for playback.
      waitNotifyDelay(m_iCSPRecordStoppedNotifyDelayUs);
      m_pDevManager->processMediaEvent(event);
      return;
    case TEC_VAD:
      QUORVEL_DEBUG(m_logger, event << " Received TEC_VAD");
      return;
    default:
      QUORVEL_DEBUG(m_logger, event << " Received unexpected non-GC event, evttype = 0x" << std::hex << event.evttype);
      return;
  }
}

// Splits status transitions by who needs them: silence goes to the channel, digits to the media
// side, and tones to the device manager under their tone id.
void DialogicBoardRunnable::processCSTEvent(const METAEVENT& event) {
  // The block is read only when the event carries a whole one.
  if (event.evtdatap == nullptr || event.evtlen < static_cast<long>(sizeof(DX_CST))) {
    QUORVEL_ERROR(m_logger, event << " Received TDX_CST event without its DX_CST data (" << event.evtlen
                                  << " bytes): ignoring it");
    return;
  }
  // A local copy is used, so the fields can be read whatever the alignment of the event's data.
  DX_CST cst{};
  std::memcpy(&cst, event.evtdatap, sizeof cst);
  QUORVEL_DEBUG(m_logger, "Received TDX_CST event " << cst.cst_event << " cst_data = " << cst.cst_data);
  switch (cst.cst_event) {
    case DE_SILON:
    case DE_SILOF:
      forwardVoiceEvent(event, "Received DE_SILON/OF", "DE_SILON/DE_SILOF");
      return;
    case DE_DIGITS:
      m_pDevManager->processMediaEvent(event);
      return;
    case DE_TONEON:
    case DE_TONEOFF:
      // The id is the low 16 bits of the data. Tone on and tone off share this path, so the whole
      // event goes along to tell them apart.
      m_pDevManager->processToneEvent(static_cast<unsigned>(cst.cst_data & 0xFFFF), event);
      return;
    default:
      QUORVEL_DEBUG(m_logger, event << " Received unexpected Call Status Transition event:" << "0x" << std::hex
                                    << cst.cst_event);
      return;
  }
}

// Voice errors are logged and go no further: neither a channel nor the media side is told from
// here.
void DialogicBoardRunnable::processVoiceError(const METAEVENT& event) {
  const int device = static_cast<int>(event.evtdev);
  const long error = ATDV_LASTERR(device);
  // For a failed system call the cause lies in the errno kept by the voice library, so that is
  // logged in place of the device's message.
  if (error == kEdxSystem) {
    const int systemError = getDxErrno();
    QUORVEL_ERROR(m_logger, event << "Received EDX_SYSTEM for voice device " << device << " : errno is "
                                  << systemError << " (" << std::strerror(systemError) << ")");
    return;
  }
  // The library may have no text for the error; a null pointer is logged as an empty string.
  const char* message = ATDV_ERRMSGP(device);
  QUORVEL_ERROR(m_logger, event << " Received TDX_ERROR for voice device " << device << " : ADTV_LASTERR = " << error
                                << " ATDV_ERRMSGP = " << (message != nullptr ? message : ""));
}

}  // namespace Quorvel
