/*
 * Drives libcurl's multi interface from an ACE reactor on the task's thread. A session gets a
 * pooled machine, found by easy handle in a hash and by proxy identifier in a table. libcurl names
 * the sockets it waits on through onCurlSocket; socket events, the poll timer and queued requests
 * lead to mainProc, which lets libcurl work, reports ended transfers and sets the timer again.
 * Reporting updates the cache entry, calls the client back and takes the easy handle out of the
 * multi handle. The maps are used without a lock, so work from other threads has to be queued.
 */
#include "GetURLReactorTask.h"

#include <quorvel/AceCleanup>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>
#include <quorvel/UUID>

#include "CurlCallbacks.h"
#include "FunctionMO.h"
#include "GetURLSM.h"
#include "HTTPStatusCode.h"
#include "SessionProxy.h"
#include "URLEvent.h"

#include "CurlLogger.h"

// The task of the process: the ACE object manager deletes it at exit.
class StaticGetURLReactorTask : public Quorvel::AceCleanup<Quorvel::GetURLReactorTask> {
public:
  StaticGetURLReactorTask() : AceCleanup("Static GetURLReactorTask") {}
};

namespace Quorvel {
namespace {

// An integer parameter that must be above 0 to count.
int positiveParameter(const ROConfiguration& configuration, const char* name, int fallback) {
  // A missing, zero or negative setting gives the fallback: quorvel.curl.maxRedirect set to 0
  // means 10 redirects, not none.
  int value = 0;
  return configuration.getIntParameter(name, value) && value > 0 ? value : fallback;
}

// ACE_Time_Value takes seconds and microseconds: 1250 ms becomes 1 s and 250 * 1000 = 250000 us.
ACE_Time_Value fromMsec(long ms) { return ACE_Time_Value(ms / 1000, (ms % 1000) * 1000); }

}  // namespace

// Erases a cache entry and gives its identifier back on the task's thread.
// A request the task never ran (it stopped first) does the same as it
// goes: the task's thread no longer touches the map by then.
class GetURLReactorTask::ReleaseCacheID_MO : public ACE_Method_Request {
public:
  ReleaseCacheID_MO(GetURLReactorTask& task, unsigned cacheId) : m_task(task), m_uiCacheID(cacheId) {}
  ~ReleaseCacheID_MO() override {
    if (!m_bDone) m_task.releaseCacheID_i(m_uiCacheID);
  }
  int call() override {
    m_task.releaseCacheID_i(m_uiCacheID);
    // Keeps the destructor from giving the identifier back a second time, when it may already
    // serve another client.
    m_bDone = true;
    return MOCALL_SUCCESS;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("GetURLReactorTask::ReleaseCacheID_MO")

private:
  GetURLReactorTask& m_task;
  unsigned m_uiCacheID;
  bool m_bDone = false;
};

std::ostream& GetURLReactorTask::CacheData::write(std::ostream& os) const {
  return os << "'Last-Modified:'=" << m_strLastModified << ", 'Etag:'=" << m_strETag;
}

void GetURLReactorTask::CacheData::clear() {
  m_strLastModified.clear();
  m_strETag.clear();
}

// Merges instead of replacing: an empty field in the newer data leaves the old value. A 304 answer
// that carries just an ETag changes that and keeps the stored Last-Modified.
void GetURLReactorTask::CacheData::update(const CacheData& newer) {
  if (!newer.m_strLastModified.empty()) m_strLastModified = newer.m_strLastModified;
  if (!newer.m_strETag.empty()) m_strETag = newer.m_strETag;
}

int GetURLReactorTask::GetURLEventHandler::handle_input(ACE_HANDLE handle) {
  m_task.mainProc(handle, CURL_CSELECT_IN);
  // 0 keeps the handler registered for the socket; -1 would make ACE remove it and call
  // handle_close.
  return 0;
}

int GetURLReactorTask::GetURLEventHandler::handle_output(ACE_HANDLE handle) {
  m_task.mainProc(handle, CURL_CSELECT_OUT);
  return 0;
}

int GetURLReactorTask::GetURLEventHandler::handle_close(ACE_HANDLE handle, ACE_Reactor_Mask) {
  // libcurl still waits on the socket: it hears of the error from a run of
  // its own, out of the reactor's dispatch.
  if (m_task.m_watchedSockets.erase(handle) != 0) m_task.postMainProc(handle, CURL_CSELECT_ERR);
  return 0;
}

int GetURLReactorTask::GetURLEventHandler::handle_timeout(const ACE_Time_Value&, const void*) {
  m_task.m_lPollTimerId = -1;   // one-shot: it is over
  m_task.mainProc();
  return 0;
}

GetURLReactorTask& GetURLReactorTask::getInstance() {
  // A static local is initialised once even when several threads arrive together. It is a pointer,
  // so the end of the program does not destroy the task from here and its deletion stays with the
  // object manager.
  static GetURLReactorTask* const instance = new StaticGetURLReactorTask;
  return *instance;
}

GetURLReactorTask::GetURLReactorTask(const char* name)
    : ReactorTaskImpl(name),
      m_logger(curlLogger()),
      m_pMultiHandle(nullptr),
      m_uiReservedCacheID(m_cacheIDGenerator.getID()),
      m_eventHandler(*this) {
  // Has to come before the multi handle is made; the destructor calls curl_global_cleanup last to
  // match.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  m_pMultiHandle = curl_multi_init();
  if (m_pMultiHandle == nullptr) {
    QUORVEL_ERROR(m_logger, "GetURLReactorTask ctor: error initializing CURL " << "multi handle");
  } else {
    // libcurl reports changes in the sockets it waits on through this function. It is static, so
    // the task reaches it as the socket data set on the next line.
    curl_multi_setopt(m_pMultiHandle, CURLMOPT_SOCKETFUNCTION, &GetURLReactorTask::onCurlSocket);
    curl_multi_setopt(m_pMultiHandle, CURLMOPT_SOCKETDATA, this);
  }
  m_getURLProxyDataHash.reserve(100);
  m_eventHandler.reactor(getReactor());
}

GetURLReactorTask::~GetURLReactorTask() {
  TraceScope trace(m_logger, "GetURLReactorTask dtor");
  // Cancelled first, so that the reactor is not left with a timer for an event handler that is
  // about to go.
  cancelPollTimer();
  // Every easy handle leaves the multi handle before either is freed.
  for (auto& entry : m_getURLProxyDataHash) static_cast<GetURLSM&>(*entry.second).removeFromMulti();
  m_getURLProxyDataHash.clear();
  m_getURLSMPool.clearStack();
  if (m_pMultiHandle != nullptr) curl_multi_cleanup(m_pMultiHandle);
  // Held since construction, so this identifier was not handed to a client during the task's life.
  m_cacheIDGenerator.takeBack(m_uiReservedCacheID);
  curl_global_cleanup();
}

bool GetURLReactorTask::configure(const TSHandle<ROConfiguration>& configuration) {
  ReactorTaskImpl::configure(configuration);
  const ROConfiguration& parameters = *configuration;
  bool followRedirect = true;
  m_bFollowRedirect = parameters.getBoolParameter("quorvel.curl.followRedirect", followRedirect) ? followRedirect : true;
  m_iMaxRedirect = positiveParameter(parameters, "quorvel.curl.maxRedirect", 10);
  m_iMaxFileDescriptorActive = positiveParameter(parameters, "quorvel.curl.maxFileDescriptorActive", 64);
  // Read from the setting of the host-name server, not from one of the fetcher's own, so a change
  // made for that server applies here too.
  m_iDnsCacheTimeoutMs = positiveParameter(parameters, "quorvel.net.GetHostByNameServer.cacheFlushTimeoutMs", 10000);
  m_iMaxPollingTimeMs = positiveParameter(parameters, "quorvel.curl.maxPollingTimeMs", 100);
  // Widened before multiplying: 4096 KB gives 4194304 bytes, while 2097152 KB times 1024 would no
  // longer fit a 32-bit int.
  m_uiMaxBodyBytes = static_cast<std::size_t>(positiveParameter(parameters, "quorvel.curl.maxBodySizeKB", 4096)) * 1024;
  return true;
}

// Takes libcurl's timeout if it lies between 1 ms and the maximum. With a maximum of 100, a
// timeout of 40 gives 40, and 250 gives 100; so do 0, -1 (libcurl has none set) and a failed
// query.
long GetURLReactorTask::getPollingWaitMs(bool timeoutKnown, long curlTimeoutMs) const {
  return timeoutKnown && curlTimeoutMs > 0 && curlTimeoutMs <= m_iMaxPollingTimeMs ? curlTimeoutMs : m_iMaxPollingTimeMs;
}

void GetURLReactorTask::onSvcEntry() {
  m_iRunningTransfers = 0;
  // newSession refuses work until this state is set, so the count of running transfers is reset
  // before it.
  setTaskState(Task::RUNNING_STATE);
}

GetURLReactorTask::Session* GetURLReactorTask::newSession(Callback* callback, const char* name, bool initiateOnly) {
  TraceScope trace(m_logger, "GetURLReactorTask::newSession");
  const Task::State state = getTaskState();
  if (state != Task::RUNNING_STATE) {
    QUORVEL_ERROR(m_logger, "GetURLReactorTask::newSession"
                                << " : not accepting work because GetURLReactorTask is in state "
                                << Task::getStateString(state));
    // The callback belongs to this method as soon as it is called: it is deleted on a refusal and
    // otherwise handed to the proxy, so the caller must not delete it in either case.
    delete callback;
    return nullptr;
  }
  const std::string sessionName = name != nullptr ? std::string(name) : std::string(UUID());
  // The client may drop an initiate session right after its request, as GetURLMultiSession does; a
  // machine that has started then ends with its transfer.
  if (initiateOnly) return new InitiateSessionProxy(*this, callback, sessionName);
  return new FullSessionProxy(*this, callback, sessionName);
}

GetURLReactorTask::Session* GetURLReactorTask::newSession(Callback* callback, const char* name) {
  return newSession(callback, name, false);
}

// Runs on the caller's thread, while identifiers are normally given back on the task's, so the
// generator is used from more than one thread.
unsigned GetURLReactorTask::takeCacheID() { return m_cacheIDGenerator.getID(); }

void GetURLReactorTask::releaseCacheID(unsigned cacheId) {
  TraceScope trace(m_logger, "GetURLReactorTask::releaseCacheID");
  enqueue(new ReleaseCacheID_MO(*this, cacheId), "GetURLReactorTask::releaseCacheID");
}

void GetURLReactorTask::releaseCacheID_i(unsigned cacheId) {
  m_getURLSessionCacheMap.erase(cacheId);
  // A transfer still in flight for it makes no entry when it ends: the
  // identifier may already serve another client handle by then.
  for (auto& entry : m_getURLProxyDataHash) {
    auto& machine = static_cast<GetURLSM&>(*entry.second);
    // 0 stands for no cache entry; reportTransfer tests for it before it calls updateCacheEntry.
    if (machine.m_cacheID == cacheId) machine.m_cacheID = 0;
  }
  m_cacheIDGenerator.takeBack(cacheId);
}

bool GetURLReactorTask::stop() {
  QUORVEL_TRACE(m_logger, "GetURLReactorTask::stop");
  // Queued before the base's stop request: it runs while the task still runs.
  enqueue(newFunctionMO([this] {
            abortAllSessions();
            return MOCALL_SUCCESS;
          }),
          "GetURLReactorTask::StopAll_MO");
  return ReactorTaskImpl::stop();
}

void GetURLReactorTask::postMainProc(curl_socket_t socket, int events) {
  // The socket and events are captured by value, since the caller has returned by the time the
  // request runs.
  enqueue(newFunctionMO([this, socket, events] {
            mainProc(socket, events);
            return MOCALL_SUCCESS;
          }),
          "Call to main procedure of GetURLReactorTask");
}

void GetURLReactorTask::abortAllSessions() {
  QUORVEL_TRACE(m_logger, "GetURLReactorTask::abortAllSessions");
  unsigned numAborted = 0;
  // Every machine of a session, including those whose initiate proxy is
  // gone; each leaves the multi handle before the pool may free it.
  GetURLProxyDataHash machines;
  // Moved into a local map first, so nothing done while handling STOP can change the map being
  // walked, and a lookup by easy handle finds no machine from here on.
  machines.swap(m_getURLProxyDataHash);
  for (auto& entry : machines) {
    auto& machine = static_cast<GetURLSM&>(*entry.second);
    // Looked at before the STOP event, which takes the machine out of the multi handle.
    if (machine.m_bInMulti) ++numAborted;
    machine.processEvent(URLEvent(URLEvent::STOP));
  }
  for (auto& entry : machines) m_getURLSMPool.takeBack(entry.second);
  m_finishedInitiateIDs.clear();
  cancelPollTimer();
  if (numAborted > 0) {
    QUORVEL_DEBUG(m_logger, "It seems that " << numAborted
                                             << " request(s) to GetURLReactortask were not completed before the task "
                                                "stopped and have been consequently aborted");
  }
}

void GetURLReactorTask::mainProc(curl_socket_t socket, int events) {
  if (!isRunning()) {
    QUORVEL_WARN(m_logger, "We are not processing main loop of GetURLReactorTask as the task has already been stopped.");
    return;
  }
  // One run of libcurl may name many sockets; with this flag a reactor that refuses them is logged
  // once per run and not once per socket.
  m_bReactorFailureLogged = false;
  const int previous = m_iRunningTransfers;
  CURLMcode code;
  // Old libcurl releases answer CURLM_CALL_MULTI_PERFORM when they want to be called again at
  // once; with later ones the loop body runs once.
  do {
    code = curl_multi_socket_action(m_pMultiHandle, socket, events, &m_iRunningTransfers);
  } while (code == CURLM_CALL_MULTI_PERFORM);
  // An error does not end the run: transfers that have already ended are still reported and the
  // timer is still set.
  if (code != CURLM_OK) {
    QUORVEL_ERROR(m_logger, "GetURLReactorTask::mainProc Error while calling curl_multi_socket_action on multi handle "
                                << m_pMultiHandle << ". Error code: " << code << ": " << curl_multi_strerror(code));
  }
  if (m_iRunningTransfers < previous) {
    QUORVEL_DEBUG(m_logger, "The number of HTTP transfer in progress has moved from " << previous << " to "
                                                                                      << m_iRunningTransfers);
  }
  // Every message, whether or not the count fell: a transfer may end in
  // the run that starts another.
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(m_pMultiHandle, &left)) {
    if (message->msg != CURLMSG_DONE) {
      QUORVEL_ERROR(m_logger, "GetURLReactorTask::mainProc: received message " << message->msg
                                                                              << " from CURL, abnormal message code");
      QUORVEL_ASSERT_LOG(false, m_logger);
      continue;
    }
    reportTransfer(*message);
  }
  // Comes last, because the run above may have changed both the watched sockets and the number of
  // running transfers, which decide whether a timer is needed.
  updateReactorHandles();
}

void GetURLReactorTask::reportTransfer(const CURLMsg& message) {
  // Copied out because libcurl's message does not outlive the handle's removal from the multi
  // handle, and the easy handle is still needed after that.
  CURL* const easyHandle = message.easy_handle;
  const auto found = m_getURLProxyDataHash.find(hashKey(easyHandle));
  if (found == m_getURLProxyDataHash.end()) {
    QUORVEL_ERROR(m_logger, "GetURLReactorTask::mainProc: received a message from CURL with no corresponding handle "
                            "in hash map. Easy handle address is: "
                                << easyHandle);
    return;
  }
  // No counted pointer here: the pool takes the machine back only from its last holder.
  auto& machine = static_cast<GetURLSM&>(*found->second);
  QUORVEL_DEBUG(m_logger, "CURL easy handle " << easyHandle << " reports:");
  // Stays FAILURE for an oversized body, a libcurl error, an unreadable status code and a status
  // that is neither 2xx nor 304.
  Callback::ReturnedValue value = Callback::FAILURE;
  // Tested before the result code: when curlCallback refuses the data, libcurl knows only of a
  // failed write, and this flag holds the actual reason.
  if (machine.m_bodySink.m_bTooLarge) {
    QUORVEL_ERROR(m_logger, "Transfer failed for URL " << machine.m_strURL << ": the response body is larger than "
                                                       << m_uiMaxBodyBytes / 1024
                                                       << " KB (quorvel.curl.maxBodySizeKB)");
  } else if (message.data.result != CURLE_OK) {
    QUORVEL_DEBUG(m_logger, "Transfer failed for URL " << machine.m_strURL << " with code " << message.data.result
                                                       << ": \"" << curl_easy_strerror(message.data.result) << "\"");
  } else if (long status = 0; curl_easy_getinfo(easyHandle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    QUORVEL_ERROR(m_logger, "GetURLReactorTask::mainProc: impossible to read status code for URL "
                                << machine.m_strURL
                                << " from CURL in HTTP response. Concerned easy handle address is:" << easyHandle);
  } else {
    QUORVEL_DEBUG(m_logger, "Transfer succeeded for URL " << machine.m_strURL << " with "
                                                          << HTTPStatusCode(static_cast<int>(status)));
    // 200 and 206 both count as a new file, while 404, or a 302 that was not followed, stays a
    // failure.
    if (status >= 200 && status <= 299) value = Callback::SUCCESS_NEW_FILE;
    if (status == 304) value = Callback::SUCCESS_UPTODATE;
    // Only a document the client may keep has validators worth sending back.
    if (value != Callback::FAILURE && machine.m_cacheID != 0) {
      updateCacheEntry(machine, value == Callback::SUCCESS_NEW_FILE);
    }
  }
  if (!machine.m_clientCallback.isNull()) {
    // This counted copy keeps the callback alive through the call, even if the machine lets go of
    // its own pointer meanwhile. The cache entry is already up to date by then, so a request that
    // follows from the callback can use the new validators.
    const CallbackPtr callback = machine.m_clientCallback;
    callback->result(value);
  }
  machine.m_bInMulti = false;
  // Done after failures as well as successes: an easy handle has to leave the multi handle before
  // it can serve another transfer.
  if (const CURLMcode removed = curl_multi_remove_handle(m_pMultiHandle, easyHandle); removed != CURLM_OK) {
    QUORVEL_ERROR(m_logger, "GetURLReactorTask::updateReactorHandles Error while removing CURL easy handle "
                                << easyHandle << " from multi " << m_pMultiHandle << ". Error code " << removed
                                << ": " << curl_multi_strerror(removed));
  }
  // Has to stay last, since sessionDtor_i may give the machine back to the pool and the reference
  // must not be used after that.
  if (machine.m_bEndWithTransfer) sessionDtor_i(easyHandle);
}

void GetURLReactorTask::updateCacheEntry(const GetURLSM& machine, bool newDocument) {
  // An identifier seen for the first time gets a null pointer here, which the next line replaces.
  // A 200 without an ETag then wipes the stored one, whereas a 304 without an ETag keeps it.
  auto& entry = m_getURLSessionCacheMap[machine.m_cacheID];
  if (entry.isNull()) entry = CountedObjPtr<CacheData, ReferenceCount>(new CacheData);
  // The validators of an older document describe one the client no longer
  // holds: a new one replaces them all, even with none.
  if (newDocument) {
    *entry = machine.m_headerData;
  } else if (!machine.m_headerData.empty()) {
    entry->update(machine.m_headerData);
  } else {
    return;
  }
  QUORVEL_DEBUG(m_logger, "Updating cache data, new cache content is: " << *entry);
}

void GetURLReactorTask::updateReactorHandles() {
  TraceScope trace(m_logger, "GetURLReactorTask::updateReactorHandles");
  unsigned numRead = 0;
  unsigned numWrite = 0;
  for (const auto& [socket, mask] : m_watchedSockets) {
    // A socket watched in both directions adds one to each number.
    numRead += (mask & ACE_Event_Handler::READ_MASK) != 0 ? 1 : 0;
    numWrite += (mask & ACE_Event_Handler::WRITE_MASK) != 0 ? 1 : 0;
  }
  // A transfer may wait on no socket (a name being resolved): it needs the timer too.
  if (numRead + numWrite > 0 || m_iRunningTransfers > 0) {
    schedulePollTimer();
  } else {
    cancelPollTimer();
  }
  QUORVEL_TRACE(m_logger, "There are currently " << numRead << " read handle(s) and " << numWrite
                                                 << " write handle(s) registered in GetURL Reactor");
}

// Turns libcurl's wish for a socket into a reactor mask. CURL_POLL_REMOVE sets neither bit, so
// watchSocket gets 0 and drops the socket. libcurl calls this from inside its own work, so the
// multi interface must not be called from here.
int GetURLReactorTask::onCurlSocket(CURL*, curl_socket_t socket, int what, void* task, void*) {
  ACE_Reactor_Mask wanted = 0;
  if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) wanted |= ACE_Event_Handler::READ_MASK;
  if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) wanted |= ACE_Event_Handler::WRITE_MASK;
  static_cast<GetURLReactorTask*>(task)->watchSocket(socket, wanted);
  return 0;
}

// Passes the reactor just the difference between what is watched and what is wanted. From READ to
// WRITE, dropped is READ and added is WRITE; from READ to both, nothing is dropped and WRITE is
// added; an unchanged wish makes no reactor call.
void GetURLReactorTask::watchSocket(curl_socket_t socket, ACE_Reactor_Mask wanted) {
  const auto found = m_watchedSockets.find(socket);
  const ACE_Reactor_Mask watched = found != m_watchedSockets.end() ? found->second : 0;
  const ACE_Reactor_Mask dropped = watched & ~wanted;
  const ACE_Reactor_Mask added = wanted & ~watched;
  // DONT_CALL keeps ACE from calling handle_close, which would take this intended removal for a
  // lost socket and post CURL_CSELECT_ERR to libcurl.
  if (dropped != 0 && getReactor()->remove_handler(socket, dropped | ACE_Event_Handler::DONT_CALL) == -1 &&
      !m_bReactorFailureLogged) {
    QUORVEL_ERROR(m_logger, "GetURLReactorTask::updateReactorHandles:  Error while removing handler in ACE Reactor, "
                            "remove_handler() returns -1");
    m_bReactorFailureLogged = true;
  }
  ACE_Reactor_Mask now = watched & ~dropped;
  if (added != 0) {
    if (getReactor()->register_handler(socket, &m_eventHandler, added) != -1) {
      // Recorded only after the reactor accepted it, so after a failure the next wish for this
      // socket still counts as added and is tried again.
      now |= added;
    } else if (!m_bReactorFailureLogged) {
      QUORVEL_ERROR(m_logger, "GetURLReactorTask::updateReactorHandles: Error while adding handler in ACE Reactor, "
                              "register_handler() returns -1. You should check that the WFMO Reactor size was not "
                              "reached (max 64 file descriptors in Reactor)");
      m_bReactorFailureLogged = true;
    }
  }
  // No entry is kept with an empty mask: handle_close takes an entry as the sign that libcurl
  // still waits on the socket.
  if (now == 0) {
    m_watchedSockets.erase(socket);
  } else {
    m_watchedSockets[socket] = now;
  }
}

void GetURLReactorTask::schedulePollTimer() {
  long curlTimeoutMs = -1;
  const bool known = curl_multi_timeout(m_pMultiHandle, &curlTimeoutMs) == CURLM_OK;
  const long waitMs = getPollingWaitMs(known, curlTimeoutMs);
  QUORVEL_TRACE(m_logger, "Next Reactor event in at most: " << waitMs << " ms");
  // One timer at a time: each run would otherwise leave one more behind.
  cancelPollTimer();
  // Without an interval the timer fires once. schedule_timer answers -1 on failure, which is also
  // the member's value for no timer.
  m_lPollTimerId = getReactor()->schedule_timer(&m_eventHandler, nullptr, fromMsec(waitMs));
}

void GetURLReactorTask::cancelPollTimer() {
  if (m_lPollTimerId == -1) return;
  // The last argument tells ACE not to call handle_close for the cancelled timer.
  getReactor()->cancel_timer(m_lPollTimerId, nullptr, 1);
  m_lPollTimerId = -1;
}

bool GetURLReactorTask::newSession_i(const ProxyData& proxyData, const CallbackPtr& callback,
                                     const std::string& name) {
  MachinePtr pObj = m_getURLSMPool.getObject();
  auto* const pGetURLSM = dynamic_cast<GetURLSM*>(pObj.get());
  QUORVEL_ASSERT_LOG(pGetURLSM != 0, m_logger);
  if (pGetURLSM == nullptr) return false;
  // A machine from the pool may still have its easy handle, so one is made just where it is
  // missing. If that fails, the null handle gives key 0 and the check below returns the machine to
  // the pool.
  if (pGetURLSM->m_pEasyHandle == nullptr) {
    pGetURLSM->m_pEasyHandle = curl_easy_init();
    if (pGetURLSM->m_pEasyHandle == nullptr) {
      QUORVEL_ERROR(m_logger, "GetURLReactorTask::newSession_i Error initializing CURL easy handle");
    }
  }
  QUORVEL_DEBUG(m_logger, "CURL easy handle for this session will be " << pGetURLSM->m_pEasyHandle);
  const std::uintptr_t hash_key = hashKey(pGetURLSM->m_pEasyHandle);
  QUORVEL_ASSERT_LOG(hash_key, m_logger);
  if (hash_key == 0) {
    m_getURLSMPool.takeBack(pObj);
    return false;
  }
  if (!m_getURLProxyDataHash.insert(GetURLProxyDataHash::value_type(hash_key, pObj)).second) {
    Assertion(false, "m_getURLProxyDataHash. insert(GetURLProxyDataHash:: value_type(hash_key, pObj)). second",
              m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!pGetURLSM->initialize(*this, proxyData, callback, name)) {
    // Erased before the machine is given back, because the pool accepts it only from its last
    // holder and the hash entry is one.
    m_getURLProxyDataHash.erase(hash_key);
    m_getURLSMPool.takeBack(pObj);
    QUORVEL_ASSERT_LOG(false, m_logger);
    return false;
  }
  // The two proxy destructor methods look their machine up in this table; for a proxy that was not
  // active here they find none.
  if (proxyData.proxyActive()) m_machineTable.insertObject(proxyData.getProxyID(), pObj);
  QUORVEL_TRACE(m_logger, pGetURLSM << " associated with proxy " << proxyData.getProxyID() << " and easy handle "
                                    << pGetURLSM->m_pEasyHandle);
  return true;
}

bool GetURLReactorTask::proxyDtor_i(const ProxyData& proxyData) {
  TraceScope trace(m_logger, "GetURLReactorTask::proxyDtor_i");
  MachinePtr pObj = m_machineTable.getObject(proxyData.getProxyID());
  // A proxy without a machine has nothing to give back, so this counts as success.
  if (pObj.isNull()) return true;
  // If the machine does not accept the event it is not reclaimed and stays in the hash.
  if (!pObj->processEvent(URLEvent(URLEvent::PROXY_DTOR))) return false;
  return reclaimMachine(pObj);
}

// The proxy and its transfer may end in either order, and the later of the two gives the
// identifier back. If the proxy goes first, m_bProxyGone tells sessionDtor_i to do it; if the
// transfer ends first, sessionDtor_i leaves the identifier in m_finishedInitiateIDs and it is
// given back here.
void GetURLReactorTask::initiateProxyDtor_i(const ProxyData& proxyData) {
  TraceScope trace(m_logger, "GetURLReactorTask::initiateProxyDtor_i");
  const unsigned proxyId = proxyData.getProxyID();
  // The transfer ended first: the identifier was kept for this moment.
  if (m_finishedInitiateIDs.erase(proxyId) != 0) {
    m_proxyIDGenerator.takeBack(proxyId);
    return;
  }
  MachinePtr pObj = m_machineTable.getObject(proxyId);
  if (pObj.isNull()) {   // the session was never set up
    m_proxyIDGenerator.takeBack(proxyId);
    return;
  }
  // pObj keeps the machine alive from here on; the table must let go of it before the pool can
  // take it back.
  m_machineTable.releaseObject(proxyId);
  auto& machine = static_cast<GetURLSM&>(*pObj);
  machine.m_bRegistered = false;
  machine.m_bProxyGone = true;
  if (machine.m_bStarted) return;   // the machine ends with its transfer
  // Nothing was asked of it, so nothing would ever end it.
  machine.processEvent(URLEvent(URLEvent::PROXY_DTOR));
  reclaimMachine(pObj);
  // Given back after the machine is reclaimed, so a new session cannot get the identifier while
  // the old machine still carries it.
  m_proxyIDGenerator.takeBack(proxyId);
}

bool GetURLReactorTask::sessionDtor_i(CURL* easyHandle) {
  TraceScope trace(m_logger, "GetURLReactorTask::sessionDtor_i");
  const auto found = m_getURLProxyDataHash.find(hashKey(easyHandle));
  if (found == m_getURLProxyDataHash.end()) {
    QUORVEL_ERROR(m_logger, "GetURLReactorTask::sessionDtor: no corresponding handle in hash map. Easy handle address is: "
                                << easyHandle);
    return false;
  }
  // A counted copy, since reclaimMachine erases the hash entry that found points to.
  MachinePtr pObj = found->second;
  auto& machine = static_cast<GetURLSM&>(*pObj);
  const unsigned proxyId = machine.m_proxyData.getProxyID();
  // The identifier goes back only once its proxy is gone too, so that it
  // cannot name two sessions at once.
  if (machine.m_bProxyGone) {
    m_proxyIDGenerator.takeBack(proxyId);
  } else {
    m_finishedInitiateIDs.insert(proxyId);
  }
  if (!pObj->processEvent(URLEvent(URLEvent::PROXY_DTOR))) return false;
  return reclaimMachine(pObj);
}

// Expects a machine that has handled its last event, with pObj as its one holder besides the hash.
bool GetURLReactorTask::reclaimMachine(MachinePtr& pObj) {
  auto* const pGetURLSM = dynamic_cast<GetURLSM*>(pObj.get());
  QUORVEL_ASSERT_LOG(pGetURLSM != 0, m_logger);
  if (pGetURLSM == nullptr) return false;
  const std::uintptr_t hash_key = hashKey(pGetURLSM->m_pEasyHandle);
  QUORVEL_ASSERT_LOG(hash_key, m_logger);
  if (hash_key == 0) return false;
  // The erase and the takeBack below are the work of this method, not mere checks, so the macro
  // has to evaluate its argument in any build. The erase comes first to leave pObj as the last
  // holder.
  QUORVEL_ASSERT_LOG(m_getURLProxyDataHash.erase(hash_key), m_logger);
  QUORVEL_ASSERT_LOG(m_getURLSMPool.takeBack(pObj), m_logger);
  return true;
}

}  // namespace Quorvel
