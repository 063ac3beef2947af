/*
 * Carries one HTTP request at a time on a libcurl easy handle, as a state machine that the task
 * feeds with URL events. A START event resets and configures the handle, adds it to the task's
 * multi handle and posts a run of the main procedure; the other handled events take it out again.
 * initialize has to come first, because event handling goes through the task pointer it stores.
 * The machine changes the task's counters and reads its validator cache without a lock, relying on
 * the task's thread.
 */
#include "GetURLSM.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "CurlCallbacks.h"
#include "URLEvent.h"

namespace Quorvel {

GetURLReactorTask::GetURLSM::GetURLSM() : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.curl")) {}

GetURLReactorTask::GetURLSM::~GetURLSM() {
  TraceScope trace(getLogger(), "GetURLReactorTask::GetURLSM dtor");
  // The handle goes before the list: libcurl keeps only a pointer to the header list it was given.
  if (m_pEasyHandle != nullptr) curl_easy_cleanup(m_pEasyHandle);
  curl_slist_free_all(m_pHeaderList);
}

// Prepares the machine for a new session, wiping what an earlier one left in the flags and logging
// ids. A null callback gives false, though the other fields are already set by then.
bool GetURLReactorTask::GetURLSM::initialize(GetURLReactorTask& task, const ProxyData& proxyData,
                                             const CallbackPtr& callback, const std::string& name) {
  TraceScope trace(getLogger(), "GetURLReactorTask::GetURLSM::initialize");
  getLogger().clearLoggingIds();
  getLogger().addLoggingId(("getURL-session-id=" + name).c_str());
  m_clientCallback = callback;
  m_proxyData = proxyData;
  // Remembers that the container holds this proxy's identifier, so that release gives it back only
  // once.
  m_bRegistered = proxyData.proxyActive();
  m_pTask = &task;
  m_bStarted = false;
  m_bProxyGone = false;
  m_bEndWithTransfer = false;
  m_cacheID = 0;
  const bool hasCallback = !m_clientCallback.isNull();
  QUORVEL_ASSERT_LOG(! m_clientCallback.isNull(), getLogger());
  return hasCallback;
}

// False means that the task is not running or that a START came with the wrong event class. True
// only says the event was consumed: an unexpected type, or a start that failed inside libcurl,
// also gives true.
bool GetURLReactorTask::GetURLSM::processEvent(const URLEvent& event) {
  TraceScope trace(getLogger(), "GetURLReactorTask::GetURLSM::processEvent");
  if (!m_pTask->isRunning()) {
    QUORVEL_WARN(getLogger(), "We are not processing event: " << event
                                                              << " as the GetURLReactorTask has already been stopped.");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Processing event: " << event);
  switch (event.getType()) {
    case URLEvent::START: {
      const auto* pEvent = dynamic_cast<const GetURLEvent*>(&event);
      QUORVEL_ASSERT_LOG(pEvent != 0, getLogger());
      if (pEvent == nullptr) return false;
      start(*pEvent);
      return true;
    }
    case URLEvent::PROXY_DTOR:
    case URLEvent::STOP:
      QUORVEL_DEBUG(getLogger(), "Proxy destruction for easy handle " << m_pEasyHandle);
      release();
      // A stopping task runs no more transfers.
      if (removeFromMulti() && event.getType() == URLEvent::PROXY_DTOR) m_pTask->postMainProc();
      return true;
    // Unlike the case above, this keeps the callback and the proxy registration, so the session
    // can take another START. A repeated ABORT finds nothing to remove and posts nothing.
    case URLEvent::ABORT:
      QUORVEL_DEBUG(getLogger(), "Transfer aborted for easy handle " << m_pEasyHandle);
      if (removeFromMulti()) m_pTask->postMainProc();
      return true;
    default:
      QUORVEL_WARN(getLogger(), "Unexpected event: " << event.getType());
      return true;
  }
}

void GetURLReactorTask::GetURLSM::start(const GetURLEvent& event) {
  GetURLReactorTask& task = *m_pTask;
  // Counted before the handle is checked: a start that returns early stays counted until release.
  ++task.m_uiNumActiveSM;
  QUORVEL_DEBUG(getLogger(), "New active SM, current number of active SM is: " << task.m_uiNumActiveSM);
  m_bStarted = true;
  m_bEndWithTransfer = event.m_bEndWithTransfer;
  m_cacheID = event.m_uiCacheID;
  m_strURL = maskUserInfo(event.m_strURL);
  QUORVEL_DEBUG(getLogger(), "URL requested: " << m_strURL);
  // A handle still in the multi handle (a second START) must come out before its reset.
  removeFromMulti();
  // The reset clears every option, so a time-out or cache header of the previous request cannot
  // leak into this one. It also drops the handle's pointer to the old header list, which may then
  // be freed.
  if (m_pEasyHandle != nullptr) curl_easy_reset(m_pEasyHandle);
  curl_slist_free_all(m_pHeaderList);
  m_pHeaderList = nullptr;
  m_headerData.clear();
  if (m_pEasyHandle == nullptr) {
    QUORVEL_ERROR(getLogger(), "GetURLReactorTask::GetURLSM::processEvent: the easy handle pointer is invalid, NULL pointer");
    return;
  }
  if (const int failed = setOptions(event); failed != CURLE_OK) {
    QUORVEL_ERROR(getLogger(), "GetURLReactorTask::GetURLSM::processEvent Error while setting one or more options to CURL easy handle "
                                   << m_pEasyHandle << ". Error code " << failed << ": "
                                   << curl_easy_strerror(static_cast<CURLcode>(failed)));
  }
  if (const CURLMcode added = curl_multi_add_handle(task.m_pMultiHandle, m_pEasyHandle); added != CURLM_OK) {
    QUORVEL_ERROR(getLogger(), "GetURLReactorTask::GetURLSM::processEvent Error while adding CURL easy handle "
                                   << m_pEasyHandle << " from multi " << task.m_pMultiHandle << ". Error code "
                                   << added << ": " << curl_multi_strerror(added));
  } else {
    m_bInMulti = true;
  }
  // A transfer that ends inside the next perform still lowers the count.
  ++task.m_iRunningTransfers;
  // Adding a handle moves no data by itself; the posted run gets the transfer going.
  task.postMainProc();
}

// Joins result codes with a bitwise OR, so zero means that none of the joined calls failed. After
// several failures the value may be none of their codes: 48 | 27 gives 59.
int GetURLReactorTask::GetURLSM::setOptions(const GetURLEvent& event) {
  const GetURLReactorTask& task = *m_pTask;
  int failed = CURLE_OK;
  failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_URL, event.m_strURL.c_str());
  failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_NOPROGRESS, 1L);
  failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_FOLLOWLOCATION, task.m_bFollowRedirect ? 1L : 0L);
  failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_MAXREDIRS, static_cast<long>(task.m_iMaxRedirect));
  // A redirection may lead to no other scheme (file:, ftp:, ...).
  failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Whole seconds, rounded down: 10000 ms gives 10, while 999 ms gives 0, which turns libcurl's
  // DNS cache off.
  failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_DNS_CACHE_TIMEOUT, task.getDnsCacheTimeoutSec());
  if (m_cacheID != 0) {
    QUORVEL_DEBUG(getLogger(), "This request use caching with ID: " << m_cacheID);
    setConditionalHeaders();
    if (m_pHeaderList != nullptr) failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_HTTPHEADER, m_pHeaderList);
    failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_HEADERFUNCTION, &curlHeaderCallback);
    failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_WRITEHEADER, &m_headerData);
  }
  if (event.m_uiTimeoutSec != 0) {
    curl_easy_setopt(m_pEasyHandle, CURLOPT_TIMEOUT, static_cast<long>(event.m_uiTimeoutSec));
  }
  if (getLogger().isEnabledFor(DEBUG)) {
    failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_VERBOSE, 1L);
    failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_DEBUGFUNCTION, &curlDebugCallback);
  }
  failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_WRITEFUNCTION, &curlCallback);
  // A member, not a local, since libcurl keeps its address for the whole transfer. The default
  // body limit is 4096 * 1024 = 4194304 bytes.
  m_bodySink = CurlBodySink{event.m_pOut, task.m_uiMaxBodyBytes};
  failed |= curl_easy_setopt(m_pEasyHandle, CURLOPT_FILE, static_cast<void*>(&m_bodySink));
  return failed;
}

// Without a cache entry the list stays null and the request goes out unconditional.
void GetURLReactorTask::GetURLSM::setConditionalHeaders() {
  const GetURLSessionCacheMap& cache = m_pTask->m_getURLSessionCacheMap;
  const auto found = cache.find(m_cacheID);
  if (found == cache.end()) return;
  const CacheData& entry = *found->second;
  QUORVEL_DEBUG(getLogger(), "Using cache data: " << entry);
  // Only the validators that are known go out.
  if (!entry.m_strLastModified.empty()) {
    m_pHeaderList = curl_slist_append(m_pHeaderList, ("If-Modified-Since: " + entry.m_strLastModified).c_str());
  }
  if (!entry.m_strETag.empty()) {
    // The stored ETag still has its quotes, so it is sent exactly as received.
    m_pHeaderList = curl_slist_append(m_pHeaderList, ("If-None-Match: " + entry.m_strETag).c_str());
  }
}

// The flags make a second call harmless.
void GetURLReactorTask::GetURLSM::release() {
  if (m_bRegistered) {
    m_proxyData.getObjContainer()->releaseObject(m_proxyData.getProxyID());
    m_bRegistered = false;
  }
  m_clientCallback = CallbackPtr();
  GetURLReactorTask& task = *m_pTask;
  // A machine that never started must not lower the count, and the test above zero keeps the
  // unsigned value from wrapping.
  if (m_bStarted && task.m_uiNumActiveSM > 0) --task.m_uiNumActiveSM;
  m_bStarted = false;
  QUORVEL_DEBUG(getLogger(), "New inactive SM, current number of active SM is: " << task.m_uiNumActiveSM);
}

// True when the handle was in the multi handle, even if libcurl then reports an error; callers use
// it to decide whether a new run is needed.
bool GetURLReactorTask::GetURLSM::removeFromMulti() {
  if (!m_bInMulti) return false;
  m_bInMulti = false;
  const CURLMcode removed = curl_multi_remove_handle(m_pTask->m_pMultiHandle, m_pEasyHandle);
  if (removed != CURLM_OK && removed != CURLM_BAD_EASY_HANDLE) {
    QUORVEL_ERROR(getLogger(), "GetURLReactorTask::GetURLSM::processEvent Error while removing CURL easy handle "
                                   << m_pEasyHandle << " from multi " << m_pTask->m_pMultiHandle << ". Error code "
                                   << removed << ": " << curl_multi_strerror(removed));
  }
  // libcurl may have closed the socket: the reactor must let go of it
  // before it waits again.
  m_pTask->updateReactorHandles();
  return true;
}

}  // namespace Quorvel
