// The URL fetcher: one process-wide task that runs every HTTP transfer of
// the process on one libcurl multi handle, driven by its own reactor. The
// sockets libcurl uses are registered in that reactor as libcurl names
// them (its socket interface: any descriptor number, where its descriptor
// sets stop at FD_SETSIZE), and a one-shot poll timer bounds the time
// between two runs of the main procedure.
//
// Clients count themselves in with initializeGetURL and out with
// closeGetURL (GetURLMultiSession does both), and reach the task only
// through sessions, whose proxies post method requests to its queue. Every
// libcurl call, every libcurl callback and every client callback runs on
// the task's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <unordered_map>

#include <ace/Event_Handler.h>
#include <curl/curl.h>

#include <quorvel/CountedObjPtr>
#include <quorvel/EventProcessor>
#include <quorvel/LoggingIdLogger>
#include <quorvel/OutputStreamable>
#include <quorvel/ReactorTaskImpl>
#include <quorvel/StackObjectPool>
#include <quorvel/TSStackIDGenerator>
#include <quorvel/TaskObjectContainer>
#include <quorvel/TaskObjectProxyData>

namespace Quorvel {

// One more user of the fetcher; the first one configures and starts the
// task and waits until it runs. False when it could not be started.
bool initializeGetURL();
// One user less; the last one stops the task. True when there was nothing to stop.
bool closeGetURL();
// Stops the task whatever the number of users, and forgets them all.
bool forcedCloseGetURL();

class GetURLReactorTask : public ReactorTaskImpl {
public:
  // Told the outcome of one request, on the task's thread. The fetcher owns
  // and deletes it.
  class Callback : public virtual Object {
  public:
    enum ReturnedValue {
      FAILURE = -1,           // transfer failed, or the final status was neither 2xx nor 304
      SUCCESS_NEW_FILE = 0,   // 2xx: the stream holds the body
      SUCCESS_UPTODATE = 1,   // 304: the stored validators still hold
    };
    virtual void result(ReturnedValue value) = 0;
  };

  // The client's view of a session: one request, which a full session may abort.
  class Session : public virtual Object {
  public:
    // The body goes to `out`, which the client keeps alive until the result
    // came or the task stopped. A time-out of 0 sets none.
    virtual bool getURL(const char* url, std::ostream* out, unsigned timeoutSec) = 0;
    virtual bool abortURL() = 0;
    // Set before getURL: the conditional-GET cache entry the request uses (0: none).
    void setCacheID(unsigned cacheId) { m_uiCacheID = cacheId; }
    unsigned getCacheID() const { return m_uiCacheID; }

  private:
    unsigned m_uiCacheID = 0;
  };

  // The validators of a response, as the server sent them.
  class CacheData : public OutputStreamable {
  public:
    std::ostream& write(std::ostream& os) const override;
    void clear();
    bool empty() const { return m_strLastModified.empty() && m_strETag.empty(); }
    // Takes the values of `newer` that are not empty.
    void update(const CacheData& newer);
    QUORVEL_STATIC_MEM_ACCOUNT("GetURLReactorTask::CacheData")

    std::string m_strLastModified;
    std::string m_strETag;   // with its double quotes
  };

  class URLEvent;
  class GetURLEvent;
  class GetURLSM;
  class SessionProxy;
  class FullSessionProxy;
  class InitiateSessionProxy;

  // The task of the process, made on first use and deleted at exit.
  static GetURLReactorTask& getInstance();

  explicit GetURLReactorTask(const char* name);
  ~GetURLReactorTask() override;

  // Reads the fetcher's parameters; only while STOPPED. Always true.
  bool configure(const TSHandle<ROConfiguration>& configuration);

  // A session, or null (and the callback deleted) when the task is not
  // RUNNING. A null name gives a UUID text. The caller owns the session.
  virtual Session* newSession(Callback* callback, const char* name, bool initiateOnly);
  virtual Session* newSession(Callback* callback, const char* name);

  // Cache identifiers of client handles; never 0, which means no caching.
  unsigned takeCacheID();
  // Erases the identifier's entry and gives it back, on the task's thread.
  void releaseCacheID(unsigned cacheId);

  // Stops every session first, then the task.
  bool stop() override;

  bool getFollowRedirect() const { return m_bFollowRedirect; }
  int getMaxRedirect() const { return m_iMaxRedirect; }
  int getMaxFileDescriptorActive() const { return m_iMaxFileDescriptorActive; }
  long getDnsCacheTimeoutSec() const { return m_iDnsCacheTimeoutMs / 1000; }
  int getMaxPollingTimeMs() const { return m_iMaxPollingTimeMs; }
  // The wait before the next run: libcurl's wish when it has one within
  // the polling maximum, else the maximum.
  long getPollingWaitMs(bool timeoutKnown, long curlTimeoutMs) const;

protected:
  void onSvcEntry() override;

private:
  // The reactor's way into the main procedure. A hook that answered a
  // positive value would be dispatched again at once: they all answer 0.
  class GetURLEventHandler : public ACE_Event_Handler {
  public:
    explicit GetURLEventHandler(GetURLReactorTask& task) : m_task(task) {}
    int handle_input(ACE_HANDLE handle) override;
    int handle_output(ACE_HANDLE handle) override;
    int handle_timeout(const ACE_Time_Value&, const void*) override;
    // Only the reactor's own removal of a socket (a hang-up or an error
    // with nothing to read or write): every other goes without a call.
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask) override;

  private:
    GetURLReactorTask& m_task;
  };

  class ReleaseCacheID_MO;

  using MachinePtr = CountedObjPtr<EventProcessor<URLEvent>, ReferenceCount>;
  using CallbackPtr = CountedObjPtr<Callback, ReferenceCount>;
  using ProxyData = TaskObjectProxyData<EventProcessor<URLEvent>>;
  using GetURLProxyDataHash = std::unordered_map<std::uintptr_t, MachinePtr>;
  using GetURLSessionCacheMap = std::map<unsigned, CountedObjPtr<CacheData, ReferenceCount>>;

  static std::uintptr_t hashKey(CURL* easyHandle) { return reinterpret_cast<std::uintptr_t>(easyHandle); }

  // Task thread only. The main procedure runs libcurl's timers and the
  // transfers just added (CURL_SOCKET_TIMEOUT), or the transfers of a
  // socket that is ready for the events (CURL_CSELECT_IN, _OUT, _ERR).
  void mainProc(curl_socket_t socket = CURL_SOCKET_TIMEOUT, int events = 0);
  void reportTransfer(const CURLMsg& message);
  // After a 2xx (a new document) or a 304.
  void updateCacheEntry(const GetURLSM& machine, bool newDocument);
  // The poll timer after a run: libcurl's sockets are registered already.
  void updateReactorHandles();
  // libcurl's socket callback: what to wait for on one of its sockets.
  static int onCurlSocket(CURL* easy, curl_socket_t socket, int what, void* task, void* socketData);
  void watchSocket(curl_socket_t socket, ACE_Reactor_Mask wanted);
  void schedulePollTimer();
  void cancelPollTimer();
  void abortAllSessions();
  bool newSession_i(const ProxyData& proxyData, const CallbackPtr& callback, const std::string& name);
  bool proxyDtor_i(const ProxyData& proxyData);
  void initiateProxyDtor_i(const ProxyData& proxyData);
  bool sessionDtor_i(CURL* easyHandle);
  void releaseCacheID_i(unsigned cacheId);
  // Out of the handle table and back to the pool.
  bool reclaimMachine(MachinePtr& machine);
  // Posts a request for the main procedure.
  void postMainProc(curl_socket_t socket = CURL_SOCKET_TIMEOUT, int events = 0);

  LoggingIdLogger m_logger;
  CURLM* m_pMultiHandle;
  unsigned m_uiNumActiveSM = 0;
  TSStackIDGenerator m_proxyIDGenerator;
  StackObjectPool<EventProcessor<URLEvent>, GetURLSM> m_getURLSMPool;
  TaskObjectVector<EventProcessor<URLEvent>> m_machineTable;
  GetURLProxyDataHash m_getURLProxyDataHash;
  TSStackIDGenerator m_cacheIDGenerator;
  unsigned m_uiReservedCacheID;
  GetURLSessionCacheMap m_getURLSessionCacheMap;
  int m_iRunningTransfers = 0;
  GetURLEventHandler m_eventHandler;
  long m_lPollTimerId = -1;
  // What the reactor waits for on each socket of libcurl's.
  std::map<curl_socket_t, ACE_Reactor_Mask> m_watchedSockets;
  // One reactor failure is logged per run of the main procedure.
  bool m_bReactorFailureLogged = false;
  // Proxy identifiers of initiate sessions whose transfer ended before
  // their proxy did; each goes back to the generator with its proxy.
  std::set<unsigned> m_finishedInitiateIDs;

  bool m_bFollowRedirect = true;
  int m_iMaxRedirect = 10;
  int m_iMaxFileDescriptorActive = 64;
  int m_iDnsCacheTimeoutMs = 10000;
  int m_iMaxPollingTimeMs = 100;
  std::size_t m_uiMaxBodyBytes = 4096 * 1024;
};

}  // namespace Quorvel
