/*
 * Runs the life cycle of one process-wide SIP stack object. initialize copies the configuration
 * into members, passes the timer values to the transaction manager's class data, and only then
 * opens sockets and sets the proxy, so that the first message finds everything in place. Two flags
 * order the end: m_bInitialized is set once the whole start has succeeded, and
 * m_bInTheMiddleOfAsyncShutdown once stop has asked the threads to end. waitUntilDone needs both,
 * waits for the threads and then releases what they used. Stack exceptions are caught here and
 * become a logged false or a nil handle.
 */
#include "SipStack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include <net/HostInfo.h>
#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/GlobalConfig>
#include <quorvel/StringUtils>
#include <quorvel/TraceScope>
#include <quorvel/VersionControl>
#include <sip/Sip.h>

#include "KvException.h"
#include "KvInetAddress.h"
#include "KvSipCall.h"
#include "KvSipCallStrayInterface.h"
#include "KvSipServerTransaction.h"
#include "KvSipStreamOutput.h"
#include "KvSipTransactionManager.h"
#include "KvTimerThread.h"
#include "KvSipURL.h"
#include "KvThread.h"
#include "Log4cplusKvOutputStream.h"
#include "MySipUtils.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(sipStackLogger, "quorvel.voip.SipStack")

namespace {

// The error messages quote this key too, so that they name the very setting that was read.
const char* const kSipStackListenPointsKey = "quorvel.sip.userAgent.IPAddress";
// What a host-name look-up of the outbound proxy may take.
constexpr int kSipStackProxyLookupMs = 250;
// The Expires value as the transaction manager's Timer C gives it when the
// library loads.
const unsigned kSipStackLoadedExpires = KvSipTransactionManager::m_TimerC / 1000;

KvSocketImpl::Transport sipStackKvTransport(Sip::Transport transport) {
  // Whatever is not TCP is opened as UDP.
  return transport == Sip::TCP ? KvSocketImpl::KV_TCP : KvSocketImpl::UDP;
}

// "ip[:port][/udp|tcp]" items separated by commas or blanks; nothing is
// taken unless every item reads and there is at least one.
bool sipStackParseListenPoints(const std::string& text, std::vector<SipStack::ListenAddrPort>& points) {
  std::string spaced = text;
  // Commas become blanks so that the stream's own splitting handles both separators: "a,b", "a b"
  // and "a, b" each give the two items a and b, and a text of commas alone gives none.
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  std::istringstream items(spaced);
  std::vector<SipStack::ListenAddrPort> read;
  std::string item;
  while (items >> item) {
    // A fresh object for each item, so that a port or transport left out does not carry over from
    // the item before.
    Sip::AddressPortTransport point;
    if (!point.read(item)) return false;
    read.emplace_back(point);
  }
  if (read.empty()) return false;
  // The caller's list changes only here, after the last item has been read; on each false return
  // it is as it was.
  points = std::move(read);
  return true;
}

std::string sipStackText(const Sip::AddressPortTransport& point) {
  std::ostringstream text;
  point.write(text);
  return text.str();
}

}  // namespace

// ---------------------------------------------------------------------------
// Listen points

KvHandle<KvSipContactHeader> SipStack::ListenAddrPort::createContactHeader(const char* userAgent) const {
  // Read at each use; true when unset (the getter clears its output then).
  bool withName = false;
  if (!GlobalConfig::getInstance()->getBoolParameter("quorvel.sip.putUserAgentNameInContact", withName))
    withName = true;
  const char* transport = Sip::getTransportString(getTransport());
  std::string text;
  // The name and its "@" go together: user agent gw on port 5060 gives
  // "<sip:gw@address:5060;transport=...>", without the name "<sip:address:5060;transport=...>".
  // The port is written in both forms, so the URL built from it carries one.
  const bool formatted =
      withName ? format(text, "<sip:%s@%s:%u;transport=%s>", userAgent, getAddress().c_str(), getPort(), transport)
               : format(text, "<sip:%s:%u;transport=%s>", getAddress().c_str(), getPort(), transport);
  QUORVEL_ASSERT_LOG(formatted, sipStackLogger());
  if (!formatted) return {};
  try {
    return new KvSipContactHeader(text.c_str());
  } catch (KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipStackLogger(), exception);
    return {};
  }
}

// A dry run for one listen point: it opens nothing that stays open. The socket that receives
// messages is made later by add, so this must run before add, or the stack's own socket would make
// the probe fail.
bool SipStack::ListenAddrPort::initialize(const char* userAgent) {
  // Made for both transports, because setDefaultContact later takes the address, port and
  // transport of the first point from it.
  m_hContact = createContactHeader(userAgent);
  if (m_hContact.isNil()) {
    QUORVEL_ERROR(sipStackLogger(), "failed to format SIP Contact header");
    return false;
  }
  // Only UDP is probed; for TCP a port in use shows when add opens it.
  if (getTransport() == Sip::TCP) return true;
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    QUORVEL_ERROR(sipStackLogger(), "Cannot create socket - error: " << std::strerror(errno));
    return false;
  }
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_port = htons(static_cast<uint16_t>(getPort()));
  ::inet_pton(AF_INET, getAddress().c_str(), &end.sin_addr);
  // No address-reuse option is set on the probe, so bind fails when another socket already holds
  // this address and port.
  const bool bound = ::bind(probe, reinterpret_cast<const sockaddr*>(&end), sizeof end) == 0;
  if (!bound) {
    // Kept at once, since the logging that follows may change errno before the second message
    // prints it.
    const int error = errno;
    QUORVEL_ERROR(sipStackLogger(), "SIP stack cannot listen on port "
                                        << getPort() << " address " << getAddress()
                                        << " : look for another application using this port");
    QUORVEL_ERROR(sipStackLogger(), "ACE_OS::bind returned " << std::strerror(error));
  }
  ::close(probe);
  return bound;
}

// Hands the point to the transport layer in one of two ways: a concrete address is opened as it
// stands, while the wildcard is replaced by the host's own addresses, each opened separately on
// the same port and transport.
bool SipStack::ListenAddrPort::add(KvSipTransportLayer& layer) const {
  const KvSocketImpl::Transport transport = sipStackKvTransport(getTransport());
  try {
    KvInetAddress address;
    if (!address.initFromAddress(getAddress().c_str())) {
      QUORVEL_ERROR(sipStackLogger(), "SipStack::ListenAddrPort::add"
                                          << " : " << getAddress() << " is not a valid IP address");
      return false;
    }
    // A default KvInetAddress stands for the wildcard in this comparison, so anything unequal to
    // it is one concrete address.
    if (!(address == KvInetAddress())) {
      QUORVEL_DEBUG(sipStackLogger(), "SipStack::ListenAddrPort::add"
                                          << " : get_host_addr()=" << address.getHostAddress());
      return layer.addListenPort(getPort(), transport, address);
    }
    QUORVEL_DEBUG(sipStackLogger(), "SipStack::ListenAddrPort::add"
                                        << " : INADDR_ANY configured, finding all interfaces currently activated");
    std::vector<std::string> hostAddresses;
    if (!Net::getHostIPAddress(hostAddresses)) {
      QUORVEL_ERROR(sipStackLogger(), "SipStack::ListenAddrPort::add"
                                          << "Failed to get the list of IP adresses configured for this host");
      return false;
    }
    // Any one address that opens is enough: an interface may refuse.
    bool opened = false;
    for (const std::string& text : hostAddresses) {
      KvInetAddress hostAddress;
      if (!hostAddress.initFromAddress(text.c_str())) {
        QUORVEL_ERROR(sipStackLogger(), "SipStack::ListenAddrPort::add"
                                            << " : " << text << " is not a valid IP address");
        return false;
      }
      QUORVEL_DEBUG(sipStackLogger(), "SipStack::ListenAddrPort::add"
                                          << " : adding listening address/port " << text);
      // The call stands to the left of || so that it is made for every address; the other way
      // round the loop would stop opening after the first success. With results refused, opened,
      // refused the flag goes false, true, true. An empty address list leaves it false.
      opened = layer.addListenPort(getPort(), transport, hostAddress) || opened;
    }
    return opened;
  } catch (KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipStackLogger(), sipStackText(*this)
                                        << ": failed to add listening port to SIP stack : " << exception);
    return false;
  }
}

// ---------------------------------------------------------------------------
// The stack

SipStack::SipStack()
    : m_pTransportLayer(&KvSipTransportLayer::sGetInstance()),
      m_TimerT1(KvSipTransactionManager::m_T1),
      m_TimerT2(KvSipTransactionManager::m_T2),
      m_TimerC(KvSipTransactionManager::m_TimerC),
      m_MaxRetransCountINV(KvSipTransactionManager::m_RetrasmissionCount_INV),
      m_MaxRetransCountNonINV(KvSipTransactionManager::m_RetrasmissionCount_NONINV),
      m_ExpiresHeader(kSipStackLoadedExpires) {}

SipStack::~SipStack() {
  // stop has to come first, because waitUntilDone refuses to wait without it. Both do nothing when
  // the stack never started or has already been waited for.
  stop();
  waitUntilDone();
}

SipStack* SipStack::instance() { return getSipStack(); }

SipStack* SipStack::getSipStack() {
  // A local static is initialized once even when several threads make the first call together. It
  // is a pointer, so the end of the static itself does not run the destructor.
  static SipStack* const stack = new SipStack;
  return stack;
}

void SipStack::setUserAgentUser(const char* in_szUAUser) {
  Assertion(in_szUAUser != nullptr, "in_szUAUser != 0", sipStackLogger(), QUORVEL_FILE, __LINE__);
  // Null leaves the old name. A new name does not reach the Contacts and the Server header that
  // setParameters has already built.
  if (in_szUAUser != nullptr) m_UserAgentUser = in_szUAUser;
}

// A configured list wins and must parse as a whole; a bad one is an error and does not fall back.
// Without the key, the host's primary address is combined with the separate port setting.
bool SipStack::readListenPoints(const ROConfiguration& config) {
  std::string listenPoints;
  if (config.getStringParameter(kSipStackListenPointsKey, listenPoints)) {
    if (sipStackParseListenPoints(listenPoints, m_ListenAddrPorts)) return true;
    QUORVEL_ERROR(sipStackLogger(), "SipStack::setParameters"
                                        << " : failed to parse " << listenPoints
                                        << " to set the SIP stack's listening IP address(es) & port(s)");
    return false;
  }
  const std::string primary = Net::getPrimaryIPAddress();
  if (primary.empty()) {
    QUORVEL_ERROR(sipStackLogger(), "SipStack::setParameters"
                                        << " : failed to determine the SIP stack's IP address. Please define "
                                        << kSipStackListenPointsKey);
    return false;
  }
  QUORVEL_DEBUG(sipStackLogger(), "SipStack::setParameters"
                                      << " primary ip address = " << primary);
  int port = -1;
  // A missing or negative port is refused, so the cast to unsigned below keeps the value.
  if (!config.getIntParameter("quorvel.sip.userAgentPort", port) || port < 0) {
    QUORVEL_ERROR(sipStackLogger(), "SipStack::setParameters"
                                        << " : failed to determine the SIP stack's IP port. Please define "
                                        << kSipStackListenPointsKey);
    return false;
  }
  const Sip::Transport transport = Sip::AddressPortTransport().getTransport();
  // The primary address goes in first, because the first point supplies the default Contact;
  // loopback there would be of no use to other hosts.
  m_ListenAddrPorts.emplace_back(Sip::AddressPortTransport(primary, static_cast<unsigned>(port), transport));
  if (primary != "127.0.0.1")
    m_ListenAddrPorts.emplace_back(Sip::AddressPortTransport("127.0.0.1", static_cast<unsigned>(port), transport));
  return true;
}

bool SipStack::setParameters(const ROConfiguration& config) {
  // Assigned again at each call, so a name given to setUserAgentUser before initialize does not
  // last.
  m_UserAgentUser = "Quorvel";
  config.getStringParameter("quorvel.sip.userAgentName", m_UserAgentUser);
  // The build's own revision unless the configuration names a version.
  m_UserAgentVersion = VersionControl::getRevision();
  config.getStringParameter("quorvel.sip.userAgent.version", m_UserAgentVersion);
  m_hServerHeader = new KvSipServerHeader(m_UserAgentUser.c_str(), m_UserAgentVersion.c_str(), "");

  // Points may remain from an earlier start that failed, and the fallback in readListenPoints
  // appends to the list.
  m_ListenAddrPorts.clear();
  if (!readListenPoints(config)) return false;
  for (ListenAddrPort& point : m_ListenAddrPorts) {
    // All points are probed here before openListenPoints opens the first one, so a UDP port in use
    // ends the start before any socket of the stack is open.
    if (!point.initialize(m_UserAgentUser.c_str())) return false;
    QUORVEL_INFO(sipStackLogger(), "SIP stack listening to " << sipStackText(point));
  }

  // Pairs each key with the member it fills; a new integer setting needs a line here and, if the
  // transaction manager uses it, one in writeTimerSettings.
  const std::pair<const char*, unsigned*> settings[] = {
      {"quorvel.sip.lifetimeTimer", &m_LifeTimeTimer},
      {"quorvel.sip.TimerT1", &m_TimerT1},
      {"quorvel.sip.TimerT2", &m_TimerT2},
      {"quorvel.sip.TimerC", &m_TimerC},
      {"quorvel.sip.MaxRetransmissionCountINV", &m_MaxRetransCountINV},
      {"quorvel.sip.MaxRetransmissionCountNONINV", &m_MaxRetransCountNonINV},
      {"quorvel.sip.ExpiresHeader", &m_ExpiresHeader},
      {"quorvel.sip.stopAckWaitMs", &m_StopAckWait},
  };
  for (const auto& [key, field] : settings) {
    // Read into a local, so a missing key leaves the member alone: without
    // "quorvel.sip.stopAckWaitMs" m_StopAckWait stays 2000.
    int value = 0;
    if (config.getIntParameter(key, value)) *field = static_cast<unsigned>(value);
  }
  return true;
}

// Tells KvSipCall which host, port and transport stand for this side by default. They come from
// the first listen point, and the URL is read back out of its Contact header.
bool SipStack::setDefaultContact(const ListenAddrPort& first) {
  KvHandle<KvSipContactHeader> contact = first.getContact();
  // Copies only the address, port and transport; it is replaced below when the point is a
  // wildcard, so that the final log line shows what is really used.
  Sip::AddressPortTransport named = first;
  KvInetAddress address;
  address.initFromAddress(first.getAddress().c_str());
  // A wildcard names no host a peer could send to, so the primary address takes its place, with
  // the point's port and transport kept. The listen point itself still has its wildcard.
  if (address == KvInetAddress()) {
    const std::string primary = Net::getPrimaryIPAddress();
    if (primary.empty()) {
      QUORVEL_ERROR(sipStackLogger(),
                    "failed to determine which address:port to use as the SIP stack's default Contact, "
                    "probably because no IP address as been selected as primary. Alternative solution "
                    ": select an IP adress and replace INADDR_ANY in the "
                        << kSipStackListenPointsKey << " parameter");
      return false;
    }
    named = Sip::AddressPortTransport(primary, first.getPort(), first.getTransport());
    contact = ListenAddrPort(named).createContactHeader(m_UserAgentUser.c_str());
  }
  const KvHandle<KvSipURL> hUrl = contact.isNil() ? KvHandle<KvSipURL>() : contact->getURL();
  Assertion(!hUrl.isNil(), "! hUrl.isNil()", sipStackLogger(), QUORVEL_FILE, __LINE__);
  if (hUrl.isNil()) return false;
  KvSipCall::setLocalHostPort(hUrl->getHost().c_str(), hUrl->hasPort() ? hUrl->getPort() : KvSipURL::DEFAULT_PORT,
                              hUrl->getTransportParam(), nullptr);
  QUORVEL_INFO(sipStackLogger(), "SIP stack default Contact : " << sipStackText(named));
  return true;
}

bool SipStack::openListenPoints() {
  bool sendingPortSet = false;
  for (std::size_t i = 0; i < m_ListenAddrPorts.size(); ++i) {
    const ListenAddrPort& point = m_ListenAddrPorts[i];
    if (!point.add(*m_pTransportLayer)) return false;
    // Comes after add, which has by then accepted the address, so the result of initFromAddress
    // needs no second check.
    if (i == 0 && !setDefaultContact(point)) return false;
    // The first UDP point fixes the port datagrams leave from, wherever it stands in the list. For
    // TCP 5060, UDP 5070, UDP 5080 the default Contact comes from the TCP point and the sending
    // port is 5070. With TCP points only, none is set.
    if (sendingPortSet || point.getTransport() != Sip::UDP) continue;
    sendingPortSet = true;
    QUORVEL_DEBUG(sipStackLogger(), "Invoking KvSipTransportLayer::setSendingPortIP with port=" << point.getPort());
    // Datagrams leave from the listen point's own socket, so the port is
    // held only on the configured address; a wildcard point keeps the
    // wildcard. add() has checked the address.
    KvInetAddress address;
    address.initFromAddress(point.getAddress().c_str());
    try {
      m_pTransportLayer->setSendingPortIP(point.getPort(), KvSocketImpl::UDP, address);
    } catch (KvHandle<KvException>& exception) {
      QUORVEL_ERROR(sipStackLogger(), "setSendingPortIP failed on port " << point.getPort() << " " << exception);
      return false;
    }
  }
  return true;
}

bool SipStack::setLocalOutboundProxy(const ROConfiguration& config) {
  std::string uri;
  // No proxy is a normal configuration, whether the key is missing or empty, and counts as
  // success.
  if (!config.getStringParameter("quorvel.sip.localOutboundProxyURI", uri) || uri.empty()) return true;
  // This check refuses parameters, so the URI cannot ask for a transport; the proxy is set with
  // UDP below. A stack exception from the second parse or the look-up is caught by initialize.
  if (!MySipUtils::sIsValidServerURI(uri.c_str())) {
    QUORVEL_ERROR(sipStackLogger(),
                  "Invalid Proxy Server URI --> " << uri << " <-- You MUST provide a valid sip, with no user part");
    return false;
  }
  const KvSipURL url(uri.c_str());
  const KvInetAddress address(url.getHost().c_str(), kSipStackProxyLookupMs);
  m_pTransportLayer->setLocalOutboundProxy(address, url.hasPort() ? url.getPort() : KvSipURL::DEFAULT_PORT,
                                           KvSocketImpl::UDP, true);
  // Stored last, so localOutboundProxySet() turns true only once the transport layer has been
  // given the proxy.
  m_LocalOutboundProxy = uri;
  QUORVEL_DEBUG(sipStackLogger(), "Set SIP outbound local proxy to " << uri);
  return true;
}

// Before any listen point opens: the first request a socket brings already
// finds them, and the threads that read them start after the writes.
void SipStack::writeTimerSettings() const {
  // The class's setters change members only, so a timer value set after initialize does not reach
  // the transaction manager. m_ExpiresHeader and m_StopAckWait are not copied, as they are used
  // through this object.
  KvSipTransactionManager::m_Lifetime = m_LifeTimeTimer;
  KvSipTransactionManager::m_T1 = m_TimerT1;
  KvSipTransactionManager::m_T2 = m_TimerT2;
  KvSipTransactionManager::m_TimerC = m_TimerC;
  KvSipTransactionManager::m_RetrasmissionCount_INV = m_MaxRetransCountINV;
  KvSipTransactionManager::m_RetrasmissionCount_NONINV = m_MaxRetransCountNonINV;
}

bool SipStack::initialize(const TSHandle<ROConfiguration>& in_hConfig, KvSipNewCallinterface* newCallInterface,
                          KvSipServerTransactionInterface* optionsInterface) {
  // Held from here: every return lets go of an interface not taken.
  const KvHandle<KvSipServerTransactionInterface> options(optionsInterface);
  // A second call succeeds without looking at its configuration or interfaces; the first start
  // stays in force.
  if (m_bInitialized) {
    QUORVEL_INFO(sipStackLogger(), "SipStack was already created, nothing to do.");
    return true;
  }
  Assertion(!in_hConfig.isNull(), "! in_hConfig.isNull()", sipStackLogger(), QUORVEL_FILE, __LINE__);
  if (in_hConfig.isNull()) return false;
  try {
    if (newCallInterface != nullptr) {
      TraceScope scope(sipStackLogger(), "Initializing the sip call manager");
      m_hNewCallInterface = newCallInterface;
      // Made before the listen points open, so that the first request finds a call manager. The
      // OPTIONS interface is registered with this manager and is therefore dropped when there is
      // no new-call interface.
      m_hCallManager = new KvSipCallManager(newCallInterface, new KvSipCallStrayInterface());
      if (!options.isNil()) m_hCallManager->setRequestInterface("OPTIONS", options);
    }
    const ROConfiguration& config = *in_hConfig;
    if (!setParameters(config)) return false;
    // Installed before the sockets open, so that what the stack reports while opening them already
    // reaches the logging.
    Log4cplusKvOutputStream::sInstall();
    m_hTCPInputDispatcher = KvTCPIDispatcher::sGetInstance();
    m_hTCPOutputDispatcher = KvTCPODispatcher::sGetInstance();
    writeTimerSettings();
    KvTimerThread::sStart();
    // The proxy is set only when every listen point has opened, since || skips the second call
    // after a failure.
    if (!openListenPoints() || !setLocalOutboundProxy(config)) return false;
  } catch (KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipStackLogger(), "Kv Exception occured: " << exception);
    return false;
  }
  // Until this line stop, waitUntilDone and waitForRefusalAcks return true at once, as for a stack
  // that never started.
  m_bInitialized = true;
  return true;
}

// The bound is the smaller of the setting and 64 T1: with 2000 ms and a T1 of 500 it is min(2000,
// 32000) = 2000, with a T1 of 20 it is 1280. The product is computed in 64 bits so that a large T1
// cannot wrap. Call it before stop; afterwards it returns true without waiting.
bool SipStack::waitForRefusalAcks() const {
  if (!m_bInitialized || m_bInTheMiddleOfAsyncShutdown) return true;
  // No transaction waits longer than Timer H (64 T1) for its ACK.
  const std::chrono::milliseconds bound(std::min<unsigned long long>(m_StopAckWait, 64ULL * m_TimerT1));
  const unsigned waiting = KvSipTransaction::sAcksAwaited();
  if (waiting == 0) return true;
  QUORVEL_INFO(sipStackLogger(), "Waiting up to " << bound.count() << " ms for the ACK of " << waiting
                                                  << " refused or cancelled INVITE(s) before stopping the SIP stack");
  if (KvSipTransaction::sWaitUntilNoAckAwaited(bound)) return true;
  // Counted again, because some ACKs may have come in during the wait.
  QUORVEL_WARN(sipStackLogger(), "Stopping the SIP stack with " << KvSipTransaction::sAcksAwaited()
                                                               << " refused or cancelled INVITE(s) still waiting for their ACK");
  return false;
}

void SipStack::giveUpRefusalAcks() { KvSipTransaction::sGiveUpAckWaits(); }

bool SipStack::stop() {
  if (m_bInitialized && !m_bInTheMiddleOfAsyncShutdown) {
    // Drops this object's own handle only; the call manager was given the interface too and lives
    // until waitUntilDone.
    m_hNewCallInterface = nullptr;
    // Only starts the shutdown and does not wait for the threads; the flag below lets
    // waitUntilDone do that and keeps a second stop from repeating it.
    KvThread::sAsyncShutdown();
    m_bInTheMiddleOfAsyncShutdown = true;
  }
  return true;
}

bool SipStack::waitUntilDone() {
  if (!m_bInitialized) return true;
  QUORVEL_ASSERT_LOG(m_bInTheMiddleOfAsyncShutdown, sipStackLogger());
  // Nobody has asked the threads to end yet, so waiting now could block for good.
  if (!m_bInTheMiddleOfAsyncShutdown) return false;
  // The threads have to end before the dispatchers, the transaction manager and the call manager
  // are let go, since they may still be using them.
  const bool done = KvThread::sWaitUntilDone();
  m_hTCPInputDispatcher = nullptr;
  m_hTCPOutputDispatcher = nullptr;
  KvSipTransactionManager::sCloseInstance();
  // Dialogs still open (a refusal still waiting for its ACK at a kill) hold
  // their call and transaction, which hold them: ended here, nothing of
  // them stays. Only now: the transactions the manager's tables held until
  // here may point into the call manager (its stray-request interface).
  if (!m_hCallManager.isNil()) m_hCallManager->clear(false);
  m_hCallManager = nullptr;
  // Cleared last; a further call then returns true at once, and the destructor has nothing left to
  // do.
  m_bInitialized = false;
  return done;
}

}  // namespace Quorvel
