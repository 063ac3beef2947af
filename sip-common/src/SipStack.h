// Starts and stops the SIP stack for the gateway: reads the "quorvel.sip.*"
// settings, opens the listen points, fixes the default Contact and the port
// datagrams leave from, sets the local outbound proxy, creates the call
// manager, routes the stack's error stream into the logging and writes the
// timer settings into the transaction manager. The SIP plug-in calls
// initialize when its task starts, and stop then waitUntilDone after it has
// stopped.
#pragma once

#include <string>
#include <vector>

#include <quorvel/AceCleanup>
#include <quorvel/MaxCountClass>
#include <quorvel/ROConfiguration>
#include <quorvel/Stoppable>
#include <quorvel/TSHandle>
#include <sip/AddressPortTransport.h>

#include "KvHandle.h"
#include "KvSipCallManager.h"
#include "KvSipContactHeader.h"
#include "KvSipNewCallinterface.h"
#include "KvSipServerHeader.h"
#include "KvSipTransportLayer.h"
#include "KvTCPIDispatcher.h"
#include "KvTCPODispatcher.h"

namespace Quorvel {

class SipStack : public AceCleanupNoT, public Stoppable, public virtual Object {
public:
  // One listen point with the Contact that names it.
  class ListenAddrPort : public Sip::AddressPortTransport {
  public:
    ListenAddrPort() = default;
    explicit ListenAddrPort(const Sip::AddressPortTransport& point) : Sip::AddressPortTransport(point) {}
    ListenAddrPort(const ListenAddrPort& other) = default;
    ListenAddrPort& operator=(const ListenAddrPort& other) = default;
    virtual ~ListenAddrPort() = default;

    // Builds the Contact and, for UDP, checks that no other socket holds
    // the port.
    bool initialize(const char* userAgent);
    // Opens the listen point; INADDR_ANY opens it on every host address.
    // False when nothing opened.
    bool add(KvSipTransportLayer& layer) const;
    // Nil when the text does not make a Contact.
    KvHandle<KvSipContactHeader> createContactHeader(const char* userAgent) const;
    const KvHandle<KvSipContactHeader>& getContact() const { return m_hContact; }

  private:
    KvHandle<KvSipContactHeader> m_hContact;
  };

  static SipStack* instance();

  // The new-call interface may be null: then no call manager is made. The
  // interface of OPTIONS outside any dialog is set before the listen points
  // open; without one the stack answers them 481.
  bool initialize(const TSHandle<ROConfiguration>& in_hConfig, KvSipNewCallinterface* newCallInterface,
                  KvSipServerTransactionInterface* optionsInterface = nullptr);
  // Waits until no INVITE refused here still waits for its ACK, and no
  // INVITE cancelled here for the final response it acknowledges: a stack
  // shut down before would lose the ACK. Bounded by
  // "quorvel.sip.stopAckWaitMs" (2 s, well under the gateway's kill
  // time-out) and by Timer H (64 T1). False when the bound passed or the
  // wait was given up.
  bool waitForRefusalAcks() const;
  // From any thread, for good: ends a wait under way and makes every later
  // one return at once. A kill calls it.
  static void giveUpRefusalAcks();
  // Starts the shutdown of every stack thread; acts once per process.
  bool stop() override;
  // Blocks until every stack thread has ended; stop must come first.
  bool waitUntilDone() override;

  const char* getUserAgentUser() const { return m_UserAgentUser.c_str(); }
  void setUserAgentUser(const char* in_szUAUser);
  const char* getUserAgentVersion() const { return m_UserAgentVersion.c_str(); }
  const char* getLocalOutboundProxy() const { return m_LocalOutboundProxy.c_str(); }
  bool localOutboundProxySet() const { return !m_LocalOutboundProxy.empty(); }
  const KvHandle<KvSipServerHeader>& getServerHeader() const { return m_hServerHeader; }

  unsigned getExpiresHeader() const { return m_ExpiresHeader; }
  void setExpiresHeader(unsigned seconds) { m_ExpiresHeader = seconds; }
  unsigned getLifeTimerTimer() const { return m_LifeTimeTimer; }
  void setLifeTimeTimer(unsigned ms) { m_LifeTimeTimer = ms; }
  unsigned getTimerT1() const { return m_TimerT1; }
  void setTimerT1(unsigned ms) { m_TimerT1 = ms; }
  unsigned getTimerT2() const { return m_TimerT2; }
  void setTimerT2(unsigned ms) { m_TimerT2 = ms; }
  unsigned getTimerC() const { return m_TimerC; }
  void setTimerC(unsigned ms) { m_TimerC = ms; }
  unsigned getMaxRetransCountINV() const { return m_MaxRetransCountINV; }
  void setMaxRetransCountINV(unsigned count) { m_MaxRetransCountINV = count; }
  unsigned getMaxRetransCountNonINV() const { return m_MaxRetransCountNonINV; }
  void setMaxRetransCountNonINV(unsigned count) { m_MaxRetransCountNonINV = count; }

  unsigned getNumListenAddrPort() const { return static_cast<unsigned>(m_ListenAddrPorts.size()); }
  // No bounds check: i stays below getNumListenAddrPort().
  const ListenAddrPort& getListenAddrPort(unsigned i) const { return m_ListenAddrPorts[i]; }

  static const char* getUserAgentIPAddressParamName() { return "quorvel.sip.userAgentIPAddress"; }

  QUORVEL_STATIC_MEM_ACCOUNT("SipStack")

protected:
  // At process exit: the stack's threads end first.
  ~SipStack() override;

private:
  SipStack();
  SipStack(const SipStack&) = delete;
  SipStack& operator=(const SipStack&) = delete;

  static SipStack* getSipStack();

  bool setParameters(const ROConfiguration& config);
  bool readListenPoints(const ROConfiguration& config);
  bool openListenPoints();
  bool setDefaultContact(const ListenAddrPort& first);
  bool setLocalOutboundProxy(const ROConfiguration& config);
  // Into the transaction manager's class data.
  void writeTimerSettings() const;

  MaxCountClass<SipStack, 1> m_InstanceLimit;
  KvHandle<KvSipNewCallinterface> m_hNewCallInterface;
  KvSipTransportLayer* m_pTransportLayer;
  KvHandle<KvSipCallManager> m_hCallManager;
  std::vector<ListenAddrPort> m_ListenAddrPorts;
  std::string m_UserAgentUser = "Quorvel";
  std::string m_UserAgentVersion;
  std::string m_LocalOutboundProxy;
  unsigned m_LifeTimeTimer = 180000;
  unsigned m_TimerT1;
  unsigned m_TimerT2;
  unsigned m_TimerC;
  unsigned m_MaxRetransCountINV;
  unsigned m_MaxRetransCountNonINV;
  unsigned m_ExpiresHeader;
  unsigned m_StopAckWait = 2000;
  KvHandle<KvSipServerHeader> m_hServerHeader;
  bool m_bInitialized = false;
  bool m_bInTheMiddleOfAsyncShutdown = false;
  // Held from initialize to waitUntilDone, so that both dispatchers exist
  // while the stack runs.
  KvHandle<KvTCPIDispatcher> m_hTCPInputDispatcher;
  KvHandle<KvTCPODispatcher> m_hTCPOutputDispatcher;
};

}  // namespace Quorvel
