// The SoapOAM web service: a runnable that binds a listening socket and,
// on its own thread, reads requests from many clients at once in one poll
// loop, each within its own deadlines, then hands whole requests to a few
// serving threads, which parse them and call the OAM manager's
// synchronous, time-limited operations. A client that stalls, or sends a
// request that takes long to parse, holds only its own connection, and the
// parsers' reading of a request stops at a deadline, so that no request
// holds a serving thread for good.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include <ace/Time_Value.h>

#include <quorvel/CountedObjPtr>
#include <quorvel/JRunnableImpl>
#include <quorvel/ROConfiguration>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSHandle>
#include <quorvel/TSReferenceCount>

struct soap;

namespace Quorvel {

class OAMManager;
class OAMReadingDeadline;

class OAMManagerWsJRunnable : public JRunnableImpl {
public:
  using OAMManagerPtr = CountedObjPtr<OAMManager, TSReferenceCount>;
  using Clock = std::chrono::steady_clock;

  // How long the parsers may read one request once a serving thread has
  // taken it.
  static constexpr std::chrono::seconds READ_LIMIT{5};

  OAMManagerWsJRunnable();
  ~OAMManagerWsJRunnable() override;

  bool configure(const TSHandle<ROConfiguration>& config);
  void setOAMManager(const OAMManagerPtr& manager);
  OAMManager& getOAMManager() const { return *m_pOAMManager; }
  // How long one request waits for the OAM manager
  // (quorvel.oam.webServiceCommandTimeoutMs once running).
  const ACE_Time_Value& getWsTimeout() const { return m_wsTimeout; }
  const char* getName() const override { return "OAM Manager Web Services"; }
  // The port listened on once RUNNING: the one configured, or the one the
  // system chose for port 0; -1 before.
  int getPort() const { return m_iPort; }

  // Serves one request read from `request` (HTTP and SOAP, as a peer
  // sends it) and writes the answer to `answer`, without a socket; the
  // engine's error code, 0 when it served.
  int serve(std::istream& request, std::ostream& answer);
  // The largest request body served (quorvel.oam.webServiceMaxRequestBytes
  // once running).
  std::size_t getMaxRequestBytes() const { return m_uiMaxRequestBytes; }

  // How many times the poll loop has woken since the start: a loop that
  // waits for nothing wakes for nothing.
  std::uint64_t getPollWakeUps() const { return m_uiPollWakeUps; }
  // The clock the serving deadline is read on; tests give one of their own.
  void setClock(Clock::time_point (*now)()) { m_pClock = now; }

  // Empty when the context holds no error; else "Code: ", the fault code,
  // " String: ", the fault string and, with a detail, " Detail: " and it.
  static void getLastSoapErrorMsg(soap* context, std::string& text);

  QUORVEL_STATIC_MEM_ACCOUNT("OAMManagerWsJRunnable")

protected:
  // 0 after a requested stop, -1 after an error.
  unsigned long run_i() override;

private:
  class ServiceContext;

  // Reads the configuration and binds; false, logged, when it cannot.
  bool bind(ServiceContext& context, int& blockingTimeMs);
  // Accepts, reads and serves until a stop is asked for (true) or the
  // listening socket fails (false).
  bool serveConnections(int listener, int blockingTimeMs);
  // The answer to a whole request, on a serving thread; a body over the
  // shape limits, one that is not well-formed XML, or one that the engine
  // cannot read, gets a fault of the client's side with 400; one that the
  // parsers have not read within READ_LIMIT, a fault of the service's
  // with 503.
  std::string answerTo(const std::string& request, const std::string& body, const std::string& peer);
  // With a deadline, the engine's reading stops there.
  int serve(std::istream& request, std::ostream& answer, std::string& error, OAMReadingDeadline* deadline);

  TSHandle<ROConfiguration> m_hConfig;
  OAMManagerPtr m_pOAMManager;
  ACE_Time_Value m_wsTimeout;
  std::atomic<int> m_iPort{-1};
  std::size_t m_uiMaxRequestBytes;
  std::atomic<std::uint64_t> m_uiPollWakeUps{0};
  std::atomic<Clock::time_point (*)()> m_pClock;
};

}  // namespace Quorvel
