/*
 * Carries the board through its whole life: the configuration is read first, then the engine's
 * task fills the slot and port pools, opens the board and hands its instance to the pollers, and a
 * completed stop ends the calls before the board closes. An endpoint request is met with a proxy;
 * the endpoint proper is made in acquireKTEndpoint, inside a pooled media call shared by the
 * proxies of one call identifier, and goes again in releaseKTEndpoint. The board instance, the
 * local address text and the two pools are the state these steps share.
 */
#include "KTMediaEngineImpl.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <boost/regex.hpp>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/HexValue>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/MediaEndpointSpec>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/MediaEngineImplNoT>
#include <quorvel/OS>
#include <quorvel/Parameter>
#include <quorvel/ROConfiguration>
#include <quorvel/TraceScope>

#include "KTCTBusTonePlayer.h"
#include "KTEndpointProxy.h"
#include "KTUtil.h"
#include "net/HostInfo.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(ktEngineLogger, "quorvel.media.kt.KTMediaEngineImpl")
QUORVEL_FILE_LOGGER(ktApiLogger, "quorvel.media.kt.api")
QUORVEL_FILE_LOGGER(ktAdminLogger, "quorvel.admin")

namespace {

// When true, openBoard and closeBoard answer true without calling the board API, and the RTP event
// thread stays out of the task list.
constexpr const char* s_szDisableKtApiCall = "quorvel.media.kt.disableKtApiCall";
constexpr const char* s_szPort = "quorvel.media.kt.port";
constexpr const char* s_szDhcp = "quorvel.media.kt.dhcp";
constexpr const char* s_szIpAddress = "quorvel.media.kt.ipAddress";
constexpr const char* s_szNetmask = "quorvel.media.kt.netmask";
constexpr const char* s_szDefaultIPGateway = "quorvel.media.kt.defaultIPGateway";
constexpr const char* s_szVlanId = "quorvel.media.ethernet.8021pq.vlanId";
constexpr const char* s_szDtmfInband = "quorvel.media.kt.dtmfInbandToneGeneration.enable";
constexpr const char* s_szDtmfRelay = "quorvel.media.kt.dtmfRelayAsRTP.enable";
constexpr const char* s_szCtBusTimeSlots = "quorvel.media.kt.ctBusTimeSlots";
constexpr const char* s_szReservedTimeSlots = "ReservedTimeSlots";

// The three failures that addDhcpHost words differently in the log. For its caller they are the
// same as any other non-zero answer.
constexpr KTAPI_RESULT s_dhcpError = 0x471100BE;
constexpr KTAPI_RESULT s_dhcpTimeout = 0x471100BF;
constexpr KTAPI_RESULT s_dhcpConflict = 0x471100C0;
constexpr std::size_t s_uiMaxDhcpHostName = 31;

std::string dotted(const _KDEF_IP_ADDR_& address) {
  std::ostringstream text;
  text << unsigned(address.address[0]) << '.' << unsigned(address.address[1]) << '.' << unsigned(address.address[2])
       << '.' << unsigned(address.address[3]);
  return text.str();
}

std::string macText(const std::uint8_t (&mac)[6]) {
  std::ostringstream text;
  text << std::hex;
  // Without the cast a byte would be written as a character. Nothing pads the numbers: the bytes
  // 0x00, 0x1F, 0x0A come out as 0:1f:a.
  for (int i = 0; i < 6; ++i) text << (i == 0 ? "" : ":") << unsigned(mac[i]);
  return text.str();
}

// One static address key: its text, then whether it is an address.
bool readAddress(const ROConfiguration& config, const char* key, std::string& out, const std::string& missing,
                 const char* present, const std::string& invalidHead, const std::string& invalidTail) {
  // The text stays in out even when the check below refuses it, so callers must go by the answer
  // and not by the string being filled.
  if (!config.getStringParameter(key, out)) {
    QUORVEL_ERROR(ktEngineLogger(), missing);
    return false;
  }
  QUORVEL_DEBUG(ktEngineLogger(), present << out);
  // Converted only to learn whether the text is an address. The text is what is kept, and
  // addStaticHost converts it again at each bring-up.
  _KDEF_IP_ADDR_ address;
  if (!KTUtil::stringToKT_API_ADDR(out, address)) {
    QUORVEL_ERROR(ktEngineLogger(), invalidHead << out << invalidTail);
    return false;
  }
  return true;
}

}  // namespace

// Members are initialised in the order the header declares them, whatever the order here, so the
// runnable must be declared ahead of the thread that is built on it.
KTMediaEngineImpl::KTMediaEngineImpl()
    : MediaEngineSendPeerDataImpl<CTBusPeerData>(ktEngineLogger()),
      UserDefHandlerOrderTaskManager("Doduredov"),
      m_pPollerTask(new KTPollerTask),
      m_pTonePollerTask(new KTTonePollerTask),
      // Made with the engine, so that the task manager knows the thread by
      // its runnable's name; each start gives it the board.
      m_pRtpEventRunnable(new KTRtpEventRunnable(0, new KTEventProcessorProxy(getActivationQueue(), m_callContainer))),
      m_pRtpEventThread(new JThread(m_pRtpEventRunnable, *ACE_Thread_Manager::instance())) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::KTMediaEngineImpl");
}

KTMediaEngineImpl::~KTMediaEngineImpl() { const TraceScope trace(logger(), "KTMediaEngineImpl dtor"); }

const Logger& KTMediaEngineImpl::logger() const { return MediaEngineGetEndpointImpl::getLogger(); }

bool KTMediaEngineImpl::configure(const TSHandle<ROConfiguration>& config) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::configure");
  // The null test comes first because the second operand dereferences the handle.
  if (config.isNull() || !extractConfigParameters(*config)) {
    QUORVEL_ERROR(logger(), "Error loading Doduredov board configuration.");
    return false;
  }
  // Follows the parameter reading because the task list depends on m_bKtApiCallDisabled, which is
  // set there.
  populateTaskManager();
  return ManageableTaskImplBase::configure(config);
}

// A fault in the API switch, the audio format, the port or the DHCP switch ends the reading at
// once. The VLAN and DTMF keys are optional and cannot change the answer.
bool KTMediaEngineImpl::extractConfigParameters(const ROConfiguration& config) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::extractConfigParameters()");
  bool disabled = false;
  if (!config.getBoolParameter(s_szDisableKtApiCall, disabled)) {
    QUORVEL_ERROR(logger(), s_szDisableKtApiCall << " parameter "
                                                 << "value must be set to \"true\" or \"false\"");
    return false;
  }
  m_bKtApiCallDisabled = disabled;
  if (disabled) QUORVEL_WARN(logger(), "Doduredov api call disabled. Normally used for testing only");

  // Read here only to refuse a bad format at configuration time; the value itself is dropped.
  if (!KTUtil::readCtBusAudioFormat(config, logger()).valid()) return false;

  std::string port;
  // The answer is not looked at: a missing key leaves port empty, and parseKTPort decides what
  // that means.
  config.getStringParameter(s_szPort, port);
  if (!KTUtil::parseKTPort(port, m_bUsePortA)) return false;
  QUORVEL_DEBUG(logger(), (m_bUsePortA ? "Will use Doduredov board port A" : "Will use Doduredov board port B"));

  if (!config.getBoolParameter(s_szDhcp, m_bUseDhcp)) {
    QUORVEL_ERROR(logger(),
                  s_szDhcp << " property must be defined in configuration in order to use the Doduredov board.");
    return false;
  }

  bool result = false;
  if (m_bUseDhcp) {
    // The address would have to come from KTApiNetDhcpIpHostAdd, which is not called in this mode,
    // so the two settings exclude each other.
    if (disabled) {
      QUORVEL_ERROR(logger(), "Cannot use DHCP together with Disabled Doduredov API mode");
      return false;
    }
    QUORVEL_DEBUG(logger(), "Configured to use DHCP.");
    result = true;
  } else {
    // Each key is read and checked, so that one run names every fault.
    const std::string check = ". Check ";
    const bool address = readAddress(
        config, s_szIpAddress, m_strIPAddress,
        std::string("Static IP address not specified in configuration. Check ") + s_szIpAddress + " property",
        "Doduredov port A ip address specified: ", "Invalid static local IP address specified in configuration: ",
        check + s_szIpAddress + " property");
    const bool netmask = readAddress(
        config, s_szNetmask, m_strNetmask,
        std::string("Static netmask not specified in configuration. Check ") + s_szNetmask + " property.",
        "Doduredov port netmask: ", "Invalid netmask specified in configuration: ",
        check + s_szNetmask + " property.");
    const bool gateway = readAddress(
        config, s_szDefaultIPGateway, m_strDefaultIPGateway,
        std::string("Default IP gateway not specified in configuration. Check ") + s_szDefaultIPGateway + " property.",
        "Doduredov port default IP Gateway: ", "Invalid default IP Gateway specified in configuration: ",
        std::string(".  Check ") + s_szDefaultIPGateway + " property.");
    // The three answers are combined only now. Joining the calls themselves with && would skip the
    // later keys after the first fault.
    if (address && netmask && gateway) {
      QUORVEL_DEBUG(logger(), "Success in getting all static ip config.");
      result = true;
    }
  }

  int vlanId = 0;
  // Without the key m_vlanId is not set here, and openBoard leaves the VLAN fields alone as long
  // as it is not valid.
  if (config.getIntParameter(s_szVlanId, vlanId)) {
    m_vlanId = vlanId;
    QUORVEL_DEBUG(logger(), "Setting VLAN ID to " << vlanId);
  }
  config.getBoolParameter(s_szDtmfInband, m_bDtmfInbandToneGeneration);
  config.getBoolParameter(s_szDtmfRelay, m_bDtmfRelayAsRTP);
  return result;
}

bool KTMediaEngineImpl::getTimeSlotRange(unsigned int& first, unsigned int& last) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::getTimeSlotRange");
  // Once a range has been parsed, later starts use the stored pair and look at neither the
  // configuration nor the registry again.
  if (m_firstTimeSlot.valid() && m_lastTimeSlot.valid()) {
    first = m_firstTimeSlot.getValue();
    last = m_lastTimeSlot.getValue();
    return true;
  }
  std::string range;
  ParameterValue value;
  getConfiguration()->getParameter(s_szCtBusTimeSlots, value);
  // A string in the configuration wins outright: the registry is not asked even when that string
  // turns out empty or malformed.
  if (value.getType() == ParameterValue::STRING_TYPE) {
    Parameter::logParameterUsage(s_szCtBusTimeSlots, value, INFO);
    range = static_cast<const char*>(value);
    QUORVEL_DEBUG(logger(), "Found value \"" << range << "\" for value name \"" << s_szCtBusTimeSlots
                                             << "\" in the Config. Overrides registry value");
  } else if (OS::QueryHKeyLocalMachineStringRegValue(s_szTimeSlotKey, s_szReservedTimeSlots, range)) {
    QUORVEL_DEBUG(logger(), "Found value \"" << range << "\" for value name \"" << s_szReservedTimeSlots
                                             << "\" in the Registry");
  } else {
    QUORVEL_ERROR(logger(), "Cannot find allocated time slot range for Doduredov in registry or config");
  }
  if (range.empty()) {
    QUORVEL_ERROR(logger(), "Allocated time slot range is empty");
    return false;
  }
  // Looks for two runs of digits around a hyphen anywhere in the text. A match holds the whole and
  // the two groups, hence the size of 3; "100-227" gives first 100 and last 227.
  static const boost::regex s_rangeExpression("([0-9]*)-([0-9]*)");
  boost::smatch match;
  if (!boost::regex_search(range, match, s_rangeExpression) || match.size() != 3) {
    QUORVEL_ERROR(logger(), "Non-recognized time slot format" << range);
    return false;
  }
  first = static_cast<unsigned int>(std::atoi(match.str(1).c_str()));
  last = static_cast<unsigned int>(std::atoi(match.str(2).c_str()));
  QUORVEL_DEBUG(logger(), "Registry slot range is from " << first << " to " << last);
  // Stored only after the format was accepted, so a failed attempt leaves nothing behind and the
  // next start reads the sources afresh.
  m_firstTimeSlot = first;
  m_lastTimeSlot = last;
  return true;
}

// Starts from an empty list, so that configuring twice does not enter a task twice. The RTP event
// thread is managed only when the board API is in use.
bool KTMediaEngineImpl::populateTaskManager() {
  const TraceScope trace(logger(), "KTMediaEngineImpl::populateTaskManager");
  clearTasks();
  addTask(m_pPollerTask);
  addTask(m_pTonePollerTask);
  if (!m_bKtApiCallDisabled.getValue()) addTask(m_pRtpEventThread);
  addTask(MediaEngineImplNoT::getTaskHandle());
  return true;
}

// Requests the engine's own stop from inside onSvcEntry. Each caller returns along with it, so no
// later bring-up step runs on a half-made state.
void KTMediaEngineImpl::failStart() { stop(); }

// Each step needs the one before: the range fills the slot pool, the open board gives the
// instance, and the instance goes to the three pollers. A failing step goes to failStart and
// leaves the base class's entry uncalled.
void KTMediaEngineImpl::onSvcEntry() {
  const TraceScope trace(logger(), "KTMediaEngineImpl::onSvcEntry");
  unsigned int first = 0;
  unsigned int last = 0;
  if (!getTimeSlotRange(first, last)) {
    QUORVEL_ERROR(logger(), "Error getting assigned Tx Slot range for CT Bus");
    return failStart();
  }
  QUORVEL_DEBUG(logger(), "Allocated CT Bus time slots, from " << first << " to " << last);
  // Both pools start empty: what came back at the last stop is refilled here.
  m_ctBusPortPool.clear();
  if (!m_ctBusPortPool.initialize(first, last)) {
    QUORVEL_ERROR(logger(), "Error filling CT Bus pool");
    return failStart();
  }
  if (!m_rtpPortPool.initialize(s_uiFirstRtpPort, s_uiLastRtpPort)) {
    QUORVEL_FATAL(logger(), "Error initializing RTP port pool");
    return failStart();
  }
  if (!openBoard()) {
    QUORVEL_ERROR(logger(), "Error opening KT board.");
    return failStart();
  }
  QUORVEL_DEBUG(logger(), "KT board opened with success");
  if (!m_bKtApiCallDisabled.getValue())
    Assertion(m_pKTBoardInstance != 0, "m_pKTBoardInstance != 0", logger(), QUORVEL_FILE, __LINE__);
  // A restart opens the board anew and may get another instance, so the tone poller is initialised
  // again each time, with a new event proxy onto the engine's queue. The two setBoardInstance
  // calls below renew the instance for the other pollers.
  if (!m_pTonePollerTask->initialize(m_pKTBoardInstance,
                                     new KTEventProcessorProxy(getActivationQueue(), m_callContainer))) {
    QUORVEL_ERROR(logger(), "failed to initialize KT Tone Poller Task");
    return failStart();
  }
  m_pPollerTask->setBoardInstance(m_pKTBoardInstance);
  m_pRtpEventRunnable->setBoardInstance(m_pKTBoardInstance);
  // Comes last, so that the base class's entry finds the pools filled and the pollers holding the
  // current board instance.
  UserDefHandlerOrderTaskManager::onSvcEntry();
}

// The order matters: calls first, then the pool's loans, then the board. Endpoints and media
// objects exist on the board, so they must be gone before its instance is released.
void KTMediaEngineImpl::onStopCompleted() {
  const TraceScope trace(logger(), "KTMediaEngineImpl::onStopCompleted");
  // Calls left at the stop end here, their ports and slots going back.
  if (m_callContainer.size() != 0) {
    QUORVEL_WARN(logger(), "Still some active calls while stopping the media.");
    m_callContainer.clear();
  }
  // Their proxies' releases come later, if ever (this thread ends now):
  // the media calls go back to the pool at once.
  m_mediaCallPool.getProxyDataAt(0).releaseAllObjects();
  // Tone players made on this opening do nothing from here on.
  ++m_uiBoardOpening;
  QUORVEL_DEBUG(logger(), "Closing the board.");
  // The answer is not used: the stop completes even when the board reports an error on closing.
  closeBoard();
  // Lets the sub-tasks be started again by the next start.
  UserDefHandlerOrderTaskManager::onStopCompleted();
}

MediaEndpoint* KTMediaEngineImpl::getEndpoint(MediaEndpointCallback* callback, const char* name, const char* id,
                                              MediaEndpointSpec* spec) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::getEndpoint");
  // The state is read once, so the warning names the very state that led to the refusal, even if
  // it changes meanwhile.
  const Task::State state = getTaskState();
  if (state == Task::RUNNING_STATE) return MediaEngineGetEndpointImpl::getEndpoint(callback, name, id, spec);
  QUORVEL_WARN(logger(), "Doduredov media engine is not ready to provide a media endpoint (State = "
                             << Task::getStateString(state) << ").");
  // Both belong to the engine from the call on, so a refusal has to free them too; otherwise each
  // request made before the start or after the stop would leak them.
  delete spec;
  delete callback;
  return nullptr;
}

// The work text completes the sentence "Cannot ..." in the log, so callers pass a phrase such as
// "provide media engine endpoint". The answer holds for this moment only, which is why
// acquireKTEndpoint asks again after newEngineEndpoint has already done so.
bool KTMediaEngineImpl::runningFor(const char* work) const {
  const Task::State state = getTaskState();
  if (state == Task::RUNNING_STATE) return true;
  QUORVEL_ERROR(logger(), "Doduredov media engine is not in running state. Cannot " << work << " (State = "
                                                                                    << Task::getStateString(state)
                                                                                    << ").");
  return false;
}

MediaEngineEndpointNoT* KTMediaEngineImpl::newEngineEndpoint(const char* callId, unsigned int endpointId,
                                                             MediaEngineEndpointCallback* callback,
                                                             MediaEndpointSpec* spec, const char* name) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::newEngineEndpoint");
  if (!runningFor("provide media engine endpoint")) {
    // The media framework hands both over in every case.
    delete spec;
    delete callback;
    return nullptr;
  }
  // The same index 0 that onStopCompleted uses for releaseAllObjects. A proxy made with another
  // index would keep its media call past the stop.
  MediaCallPool::ProxyData& proxyData = m_mediaCallPool.getProxyDataAt(0);
  // No media call is looked up or made here. The proxy carries the call id, endpoint id, callback
  // and spec, and acquireKTEndpoint does the board side.
  return new KTEndpointProxy(*this, proxyData.getIDGenerator(), getActivationQueue(), proxyData, callId, endpointId,
                             callback, spec, name);
}

// Takes the spec over on every path. Two proxies with one call id end up sharing a media call: the
// first takes it from the pool and registers it, the second finds it in m_callContainer.
void KTMediaEngineImpl::acquireKTEndpoint(TaskObjectContainer<KTMediaCall>& container, unsigned int proxyId,
                                          const char* callId, unsigned int endpointId,
                                          const KTUnmadeEndpoints::CallbackPtr& callback, MediaEndpointSpec* spec) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::acquireKTEndpoint");
  if (!runningFor("acquire media engine endpoint")) {
    delete spec;
    // The engine may have left the running state since the proxy was made. Keeping the callback
    // under the proxy id lets answerUnmadeEndpoint still reply to the proxy's requests.
    m_unmadeEndpoints.add(proxyId, callback);
    return;
  }
  KTCallContainer::CallPtr call = m_callContainer.find(callId);
  if (call.isNull()) {
    QUORVEL_DEBUG(logger(), "No existing media call for callID " << callId);
    QUORVEL_TRACE(logger(), "Number of object in media call pool = " << m_mediaCallPool.getNumIdleObject());
    call = m_mediaCallPool.getObject();
    // Configured before it is added, so that the container gets the call with its identifier
    // already set.
    call->configure(getConfiguration(), callId, this);
    m_callContainer.addCall(call);
  }
  // The answer needs no handling, because a call that cannot make the endpoint keeps the callback
  // and answers the proxy itself. The address is the configured one or, under DHCP, the leased
  // one.
  call->newEndpoint(proxyId, endpointId, callback, spec, m_strIPAddress.c_str());
  // Done even when the endpoint could not be made: releaseKTEndpoint finds the call through this
  // entry, and only then can the call forget the proxy.
  container.insertObject(proxyId, call);
}

void KTMediaEngineImpl::releaseKTEndpoint(TaskObjectContainer<KTMediaCall>& container, unsigned int proxyId) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::releaseKTEndpoint");
  // In any state: while the engine stops, the board is open until the stop
  // completes, and after it the calls are gone and nothing is found.
  m_unmadeEndpoints.remove(proxyId);
  KTCallContainer::CallPtr call = container.getObject(proxyId);
  if (!call.isNull()) {
    call->deleteEndpoint(proxyId);
    // Empty means that no endpoint and no unanswered proxy is left. Until then the call stays
    // listed, so that further proxies with the same call id join it.
    if (call->isEmpty()) {
      QUORVEL_DEBUG(logger(), "Media call is empty, removing it from active list");
      if (!m_callContainer.removeCall(call))
        QUORVEL_ERROR(logger(), "Media Call not found in container." << call->getCallId());
    }
  }
  // Drops the local reference before the count is taken. If it were still held, releaseObject
  // could not let go of the last reference and the pool would not show the call as returned.
  call = nullptr;
  const std::size_t idle = m_mediaCallPool.getNumIdleObject();
  container.releaseObject(proxyId);
  const std::size_t now = m_mediaCallPool.getNumIdleObject();
  // Tells whether this was the call's last holder. With 5 idle calls before, 6 afterwards means
  // the pool has it back, while 5 means another holder, such as a second proxy of the call, still
  // keeps it. The outcome is only logged.
  if (now == idle + 1)
    QUORVEL_DEBUG(logger(), "KT Pool did take back KTMediaCall, pool now contains " << now << " KTMediaCall");
  else
    QUORVEL_DEBUG(logger(), "KT Pool did NOT take back KTMediaCall, pool still  contains " << now << " KTMediaCall");
}

// Serves the proxies that acquireKTEndpoint turned away because the engine was not running. Those
// refused inside a media call are answered by that call instead.
void KTMediaEngineImpl::answerUnmadeEndpoint(unsigned int proxyId, const KTMediaEvent& event) {
  m_unmadeEndpoints.answer(proxyId, event);
}

// The caller owns the returned player. Null means that the engine is not running or the player
// could not be initialised, and in the second case the player is already destroyed.
CTBusTonePlayer* KTMediaEngineImpl::getCTBusTonePlayer(const char* name, const Object&) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::getCTBusTonePlayer");
  if (!runningFor("provide a CT bus tone player")) return nullptr;
  auto player = std::make_unique<KTCTBusTonePlayer>();
  if (!player->initialize(name, *this, *getConfiguration())) return nullptr;
  return player.release();
}

// ------------------------------------------------------------------ board

bool KTMediaEngineImpl::openBoard() {
  const TraceScope trace(logger(), "KTMediaEngineImpl::openBoard");
  if (m_bKtApiCallDisabled.getValue()) return true;

  KTAPI_BOARD_OPEN_PARAMS openParams;
  openParams.version = KTAPI_OPEN_VERSION;
  KTApiBoardOpenDef(&openParams);
  KTAPI_SETUP_PARAMS setupParams;
  KTApiSetupDef(&setupParams);
  KTApiSetup(&setupParams);
  // The engine's own values are written after KTApiBoardOpenDef has had the structure, so they
  // stand over whatever it put there. Moving them ahead of that call could lose them.
  openParams.fixed4 = 0;
  openParams.logLevel = KTUtil::getKTLogLevel(ktApiLogger().getChainedLogLevel());
  openParams.logFunction = &KTMediaEngineImpl::logFunction;
  QUORVEL_DEBUG(logger(), "Setting KT API log level to " << openParams.logLevel);
  // Only the port in use gets the VLAN fields; those of the other port stay as KTApiBoardOpenDef
  // left them.
  if (m_vlanId.valid()) {
    const auto vlanId = static_cast<std::uint32_t>(m_vlanId.getValue());
    if (m_bUsePortA) {
      QUORVEL_DEBUG(logger(), "Setting port A vlan ID to " << m_vlanId.getValue());
      openParams.portAVlanTag = 0x10002;
      openParams.portAVlanId = vlanId;
    } else {
      QUORVEL_DEBUG(logger(), "Setting port B vlan ID to " << m_vlanId.getValue());
      openParams.portBVlanTag = 0x10002;
      openParams.portBVlanId = vlanId;
    }
  }
  openParams.fixed88 = 0;
  openParams.fixed92 = 0;
  openParams.fixed176 = 0;
  openParams.fixed128 = 2;
  openParams.fixed212 = 0xFFFFFFFF;
  openParams.fixed216 = 0;
  openParams.fixed224 = 0;
  openParams.fixed220 = 1;
  openParams.fixed228 = 1;
  openParams.fixed304 = 1;

  unsigned char* rawImage = nullptr;
  std::uint32_t imageSize = 0;
  if (!loadMediaFile(rawImage, imageSize)) {
    QUORVEL_ERROR(logger(), "Can't open media file");
    return false;
  }
  // Freed on every way out: the board keeps no pointer to it.
  const std::unique_ptr<unsigned char[]> image(rawImage);
  // Lent to the board for the opening only. The image must outlive both the allocation and the
  // open call below, since each is given openParams.
  openParams.mediaImage = image.get();
  openParams.mediaImageSize = imageSize;

  // These flags record how far the bring-up came, so that a failure undoes just what was done. If
  // KTApiBoardOpen fails, for instance, both of the first two are false and cleanUpBoard only
  // releases the instance.
  bool boardOpened = false;
  bool hostAdded = false;
  bool leaveToClose = false;   // a failure after which closeBoard takes the board back
  bool result = false;
  KTAPI_BOARD_ALLOC_PARAMS allocParams;
  KTApiBoardAllocDef(&allocParams);
  // The allocation gets the open parameters as well, so they have to be complete before this
  // point.
  allocParams.boardOpenParams = &openParams;
  allocParams.fixed4 = 1;
  KTAPI_RESULT rc = KTApiBoardAlloc(&m_pKTBoardInstance, &allocParams);
  if (rc != 0) {
    QUORVEL_ERROR(logger(), "Can't allocate memory for Doduredov board, rc =" << HexValue(static_cast<unsigned>(rc)));
    // Zero is the mark for having no board: cleanUpBoard then skips the release, and closeBoard at
    // the stop returns early.
    m_pKTBoardInstance = 0;
  } else if ((rc = KTApiBoardOpen(m_pKTBoardInstance, &openParams)) != 0) {
    QUORVEL_ERROR(logger(), "KTApiBoardOpen failed rc=0x" << std::hex << std::uppercase << rc);
  } else {
    boardOpened = true;
    if (!validateKeyTrunkVersion()) return false;
    QUORVEL_DEBUG(logger(), "KT Board  opened");
    QUORVEL_DEBUG(logger(), "    Port A MAC : " << macText(openParams.portAMac));
    QUORVEL_DEBUG(logger(), "    Port B MAC : " << macText(openParams.portBMac));
    QUORVEL_DEBUG(logger(), "Maximum number of media object for this board = " << openParams.maxMediaObjects);
    const char* portLetter = m_bUsePortA ? "A" : "B";
    if (!m_bUseDhcp) {
      hostAdded = addStaticHost();
    } else {
      QUORVEL_DEBUG(logger(), "Getting ip configuration through DHCP.");
      std::string hostName;
      if (Net::getHostname(hostName)) {
        hostAdded = addDhcpHost(portLetter, hostName);
      } else {
        // The board stays open for the close to take back.
        QUORVEL_ERROR(logger(), "getHostname failed");
        leaveToClose = true;
      }
    }
    if (hostAdded) {
      KTAPI_BOARD_INFO_PARAMS infoParams;
      KTApiBoardInfoGetDef(&infoParams);
      // For the log only: when the board gives no information, the bring-up goes on.
      if (KTApiBoardInfoGet(m_pKTBoardInstance, &infoParams) == 0)
        QUORVEL_DEBUG(logger(), "Serial Number : " << infoParams.serialNumber << "Board Instance = "
                                                   << HexValue(static_cast<unsigned>(m_pKTBoardInstance)));
      // Needs the open board, as the tones are loaded onto it. On failure the host and the board
      // are left for closeBoard, which also clears the tone bank; cleanUpBoard does not.
      result = m_toneBank.initialize(getConfiguration(), m_pKTBoardInstance);
      if (!result) QUORVEL_ERROR(logger(), "Error loading tones for tone generation based on RTP events");
      leaveToClose = !result;
    }
  }
  // Covers a failed allocation, a failed open and a host that could not be added. Afterwards the
  // instance is 0, so the closeBoard of the following stop finds nothing to do.
  if (!result && !leaveToClose) cleanUpBoard(hostAdded, boardOpened);
  QUORVEL_DEBUG(logger(), "Board Instance = " << HexValue(static_cast<unsigned>(m_pKTBoardInstance)));
  return result;
}

bool KTMediaEngineImpl::addStaticHost() {
  KTAPI_NET_IP_HOST_ADD_PARAMS hostParams;
  KTApiNetIpHostAddDef(&hostParams);
  hostParams.port = m_bUsePortA ? KTAPI_NET_PORT_A : KTAPI_NET_PORT_B;
  // These lines say port A whichever port serves.
  QUORVEL_DEBUG(logger(), "Static Port A IP: " << m_strIPAddress);
  // The answers of the three conversions are not looked at, because readAddress has already
  // refused text that does not convert. Anything that changes these strings after configure has to
  // keep that true.
  KTUtil::stringToKT_API_ADDR(m_strIPAddress, hostParams.address);
  QUORVEL_DEBUG(logger(), "Static Port A Netmask: " << m_strNetmask);
  KTUtil::stringToKT_API_ADDR(m_strNetmask, hostParams.netmask);
  QUORVEL_DEBUG(logger(), "Static Port A Default IP Gateway: " << m_strDefaultIPGateway);
  KTUtil::stringToKT_API_ADDR(m_strDefaultIPGateway, hostParams.gateway);
  const KTAPI_RESULT rc = KTApiNetIpHostAdd(m_pKTBoardInstance, &hostParams);
  if (rc == 0) return true;
  QUORVEL_ERROR(logger(), "KTApiNetIpHostAdd failed rc=0x" << std::hex << std::uppercase << rc);
  QUORVEL_ERROR(logger(), "Port A IP: " << m_strIPAddress);
  QUORVEL_ERROR(logger(), "Port A Netmask: " << m_strNetmask);
  QUORVEL_ERROR(logger(), "Port A Default IP Gateway: " << m_strDefaultIPGateway);
  return false;
}

bool KTMediaEngineImpl::addDhcpHost(const char* portLetter, const std::string& hostName) {
  KTAPI_NET_DHCP_IP_HOST_ADD_PARAMS dhcpParams;
  KTApiNetDhcpIpHostAddDef(&dhcpParams);
  dhcpParams.port = m_bUsePortA ? KTAPI_NET_PORT_A : KTAPI_NET_PORT_B;
  // The name is cut to 31 characters, suffix included. A host name of up to 28 characters keeps
  // the whole "-kt"; one of 30 keeps only the hyphen, and from 31 on nothing of the suffix is
  // left.
  const std::string boardName = (hostName + "-kt").substr(0, s_uiMaxDhcpHostName);
  // Bounded by the size of the field and always terminated, even if the field were shorter than
  // the name.
  std::snprintf(dhcpParams.hostName, sizeof dhcpParams.hostName, "%s", boardName.c_str());
  QUORVEL_DEBUG(logger(), "DHCP host name used: " << dhcpParams.hostName);
  const KTAPI_RESULT rc = KTApiNetDhcpIpHostAdd(m_pKTBoardInstance, &dhcpParams);
  const std::string tail = " is properly connected to the network and that a dhcp server is available.";
  switch (rc) {
    case 0: {
      QUORVEL_INFO(ktAdminLogger(), "Doduredov port " << portLetter << " IP address: "
                                                      << dotted(dhcpParams.leasedAddress)
                                                      << ", netmask: " << dotted(dhcpParams.leasedNetmask)
                                                      << ", local gateway: " << dotted(dhcpParams.leasedGateway)
                                                      << ", lease time: " << dhcpParams.leaseSeconds << " sec.");
      // From here on the lease takes the place of the static address: new endpoints are given this
      // text and removeHost names the host by it. Netmask and gateway are only logged.
      m_strIPAddress = dotted(dhcpParams.leasedAddress);
      QUORVEL_DEBUG(logger(), "Local IP address: " << m_strIPAddress);
      return true;
    }
    case s_dhcpError:
      QUORVEL_ERROR(logger(), "Error trying to get ip address via dhcp. Ensure that Doduredov board port "
                                  << portLetter << tail);
      break;
    case s_dhcpTimeout:
      QUORVEL_ERROR(logger(), "Timeout trying to get ip address via dhcp. Ensure that Doduredov board port "
                                  << portLetter << tail);
      break;
    // The parameters are still read after this failure, since they tell which address was in
    // conflict. It is not stored in m_strIPAddress.
    case s_dhcpConflict:
      QUORVEL_ERROR(logger(), "Ip address conflict while getting ip address via dhcp. Ip address provided: "
                                  << dotted(dhcpParams.leasedAddress) << ", netmask: "
                                  << dotted(dhcpParams.leasedNetmask)
                                  << ", local gateway: " << dotted(dhcpParams.leasedGateway));
      break;
    default:
      QUORVEL_ERROR(logger(), "Unexpected error while getting getting ip address via dhcp. Ensure that Doduredov "
                              "board port "
                                  << portLetter
                                  << "is properly connected to the network and that a dhcp server is available. "
                                     "KTApiNetDhcpIpHostAdd failed rc=0x"
                                  << std::hex << std::uppercase << rc);
      break;
  }
  return false;
}

// Works for both kinds of host, because m_strIPAddress holds the static address or the leased one.
// It must therefore not change between adding the host and removing it.
KTAPI_RESULT KTMediaEngineImpl::removeHost() {
  KTAPI_NET_IP_HOST_REMOVE_PARAMS removeParams;
  KTApiNetIpHostRemoveDef(&removeParams);
  KTUtil::stringToKT_API_ADDR(m_strIPAddress, removeParams.address);
  return KTApiNetIpHostRemove(m_pKTBoardInstance, &removeParams);
}

// Leaves m_pKTBoardInstance set, since releaseBoard still needs it to give back what
// KTApiBoardAlloc made.
KTAPI_RESULT KTMediaEngineImpl::closeBoardCall() {
  KTAPI_BOARD_CLOSE_PARAMS closeParams;
  KTApiBoardCloseDef(&closeParams);
  closeParams.fixed0 = 1;
  return KTApiBoardClose(m_pKTBoardInstance, &closeParams);
}

// Must follow the close if the board was opened. Setting the instance to 0 keeps a later
// closeBoard or cleanUpBoard from using the released board.
void KTMediaEngineImpl::releaseBoard() {
  KTAPI_BOARD_RELEASE_PARAMS releaseParams;
  KTApiBoardReleaseDef(&releaseParams);
  releaseParams.fixed0 = 1;
  KTApiBoardRelease(m_pKTBoardInstance, &releaseParams);
  m_pKTBoardInstance = 0;
}

// Undoes the bring-up in reverse: host, opening, allocation. The flags are needed because the
// instance alone does not tell an allocated board from an opened one.
void KTMediaEngineImpl::cleanUpBoard(bool hostAdded, bool boardOpened) {
  QUORVEL_ERROR(logger(), "Error opening KT board. Cleaning-up");
  // What the clean-up calls answer changes nothing: the board goes in any case.
  if (hostAdded) removeHost();
  if (boardOpened) closeBoardCall();
  if (m_pKTBoardInstance != 0) releaseBoard();
}

// The answer reflects the close call alone. A host that cannot be removed is logged, and the board
// is released whether or not it closed, so the next start begins with a new allocation.
bool KTMediaEngineImpl::closeBoard() {
  const TraceScope trace(logger(), "KTMediaEngineImpl::closeBoard");
  if (m_bKtApiCallDisabled.getValue()) return true;
  if (m_pKTBoardInstance == 0) {
    QUORVEL_DEBUG(logger(), "KT Board instance is null. Can't close it.");
    return false;
  }
  KTAPI_RESULT rc = removeHost();
  if (rc != 0) QUORVEL_ERROR(logger(), "Error KTApiNetIpHostRemove, rc = " << HexValue(static_cast<unsigned>(rc)));
  rc = closeBoardCall();
  const bool result = rc == 0;
  if (result)
    QUORVEL_DEBUG(logger(), "KT Board succesfully closed");
  else
    QUORVEL_ERROR(logger(), "Error KTApiBoardClose, rc = " << HexValue(static_cast<unsigned>(rc)));
  releaseBoard();
  // The tone buffers went with the board: the next bring-up loads them again.
  m_toneBank.clear();
  return result;
}

// Fails only when one of the two calls answers non-zero. The version text is logged and not
// compared with anything.
bool KTMediaEngineImpl::validateKeyTrunkVersion() {
  const TraceScope trace(logger(), "KTMediaEngineImpl::validateKeyTrunkVersion");
  KTAPI_VERSION_PARAMS versionParams;
  KTAPI_RESULT rc = KTApiVersionGetDef(&versionParams);
  if (rc != 0) {
    QUORVEL_ERROR(logger(), "KTApiVersionGetDef failed and returned " << rc);
    return false;
  }
  // Makes the text an empty string beforehand, so it is terminated even if the call leaves it
  // alone.
  versionParams.versionText[0] = '\0';
  rc = KTApiVersionGet(&versionParams);
  if (rc != 0) {
    QUORVEL_ERROR(logger(), "KTApiVersionGet failed and returned " << rc);
    return false;
  }
  QUORVEL_DEBUG(logger(), "KeyTrunk API version : " << versionParams.versionText);
  return true;
}

// Hands the caller a new array, which openBoard puts into a unique_ptr. On failure image and size
// are left untouched.
bool KTMediaEngineImpl::loadMediaFile(unsigned char*& image, std::uint32_t& size) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::loadMediaFile");
  std::string fileName;
  if (!OS::GetRegistryString(*getConfiguration(), "ktMediaFile", fileName)) {
    QUORVEL_ERROR(logger(), "Cannot find path for the Doduredov Media file in the registry (ktMediaFile key)");
    return false;
  }
  // Closes the file on every return. A unique_ptr does not run its deleter on null, so a failed
  // fopen does not reach fclose.
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(fileName.c_str(), "rb"), &std::fclose);
  if (!file) {
    QUORVEL_ERROR(logger(), "Can't open file " << fileName);
    return false;
  }
  QUORVEL_DEBUG(logger(), "Succefully opened media file " << fileName);
  // The size is the position at the end of the file. Going back to the start is needed, or the
  // read below would begin at the end and get nothing.
  std::fseek(file.get(), 0, SEEK_END);
  const long end = std::ftell(file.get());
  std::fseek(file.get(), 0, SEEK_SET);
  const auto fileSize = static_cast<std::uint32_t>(end < 0 ? 0 : end);
  // Asks for at least one byte, so an empty file still gets a buffer and fails at the read below.
  // The nothrow form gives null instead of an exception, which the next test relies on.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[fileSize == 0 ? 1 : fileSize]);
  if (!buffer) {
    QUORVEL_ERROR(logger(), "Can't allocate memory for media image" << fileSize);
    return false;
  }
  // Reads the file as one item, so the answer is 1 only when all the bytes came. A short read
  // gives 0, and so does a size of 0, which is how an empty or unmeasurable file is refused.
  if (std::fread(buffer.get(), fileSize, 1, file.get()) != 1) {
    QUORVEL_ERROR(logger(), "Can't read media file " << fileName);
    return false;
  }
  image = buffer.release();
  size = fileSize;
  return true;
}

// Static because the board takes it as a plain function pointer, so it has no engine to refer to
// and uses the file's API logger. A null text is logged as an empty line.
void KTMediaEngineImpl::logFunction(int level, const char* text) {
  LogLevel mapped = KTUtil::getQuorvelLogLevel(level);
  const std::string line = text != nullptr ? text : "";
  // Both texts are compared as prefixes, so whatever the board appends does not matter, and a
  // shorter line does not match. At level 3 such a line goes out as DEBUG; at another level it
  // keeps its mapped level.
  static const std::string s_ethernetMessage = "ETHERNET_RX.C(0840) Ethernet encapsulation analyze failed";
  static const std::string s_classMessage = "Class=0x4714 Code=0x47122001";
  // Two messages the board repeats at warning level while nothing is wrong.
  if (level == 3 && (line.compare(0, s_ethernetMessage.size(), s_ethernetMessage) == 0 ||
                     line.compare(0, s_classMessage.size(), s_classMessage) == 0))
    mapped = DEBUG;
  QUORVEL_LOG(ktApiLogger(), mapped, "KT ( " << static_cast<unsigned>(level) << "): " << line);
}

// ------------------------------------------------------------------ pools

bool KTMediaEngineImpl::acquireCTBusTimeSlot(unsigned int& slot) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::acquireCTBusTimeSlot");
  // The slots are those of the range that onSvcEntry put into the pool. On success the caller
  // holds the slot until it passes it to releaseCTBusTimeSlot.
  return m_ctBusPortPool.acquire(slot);
}

void KTMediaEngineImpl::releaseCTBusTimeSlot(unsigned int slot) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::releaseCTBusTimeSlot");
  QUORVEL_DEBUG(logger(), "Releasing CT bus timeslot: " << slot);
  // The slot can be lent again from here on, so the caller must have stopped using it on the bus.
  m_ctBusPortPool.release(slot);
}

bool KTMediaEngineImpl::acquireRTPPort(unsigned int& port) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::acquireRTPPort");
  // Lends a port from the range s_uiFirstRtpPort to s_uiLastRtpPort. The caller must check the
  // answer before using port.
  return m_rtpPortPool.acquire(port);
}

void KTMediaEngineImpl::releaseRTPPort(unsigned int port) {
  const TraceScope trace(logger(), "KTMediaEngineImpl::releaseRTPPort");
  QUORVEL_DEBUG(logger(), "Releasing rtp port: " << port);
  // As with the slots, the port may go to another call right away, so its RTP connection has to be
  // finished first.
  m_rtpPortPool.release(port);
}

}  // namespace Quorvel
