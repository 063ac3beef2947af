#include "SessionProxy.h"

#include <quorvel/Assertion>

#include "FunctionMO.h"

#include "CurlLogger.h"

namespace Quorvel {

GetURLReactorTask::SessionProxy::SessionProxy(GetURLReactorTask& task, Callback* callback, const std::string& name)
    : EventProcessorProxy<URLEvent>(task.m_proxyIDGenerator, task.getActivationQueue(), task.m_machineTable),
      m_logger(curlLogger()),
      m_task(task) {
  m_logger.addLoggingId(("getURL-session-id=" + name).c_str());
  QUORVEL_DEBUG(m_logger, "Creating new session for getURL with proxy ID:" << getID());
  // Made before the post: no copy of the callback's single-thread count
  // may outlive it on this thread.
  ACE_Method_Request* const request =
      newFunctionMO([&task, proxyData = getProxyData(), callbackPtr = CallbackPtr(callback), name] {
        return toMOCallStatus(task.newSession_i(proxyData, callbackPtr, name));
      });
  enqueue(request, "GetURLReactorTask::SessionProxy ctor");
}

bool GetURLReactorTask::SessionProxy::getURL(const char* url, std::ostream* out, unsigned timeoutSec) {
  QUORVEL_DEBUG(m_logger, "Starting getURL request for proxy ID:" << getID());
  if (m_bRequested) {
    QUORVEL_ASSERT_LOG(false, m_logger);
    return false;
  }
  m_bRequested = true;
  return enqueueEvent_MO(newStartEvent(url, out, timeoutSec), getStartLabel());
}

GetURLReactorTask::FullSessionProxy::~FullSessionProxy() {
  GetURLReactorTask& task = getTask();
  enqueue(newFunctionMO([&task, proxyData = getProxyData()] { return toMOCallStatus(task.proxyDtor_i(proxyData)); }),
          "GetURLReactorTask::FullSessionProxy dtor");
  TaskObjectProxyNoT::proxyDestruction();
}

bool GetURLReactorTask::FullSessionProxy::abortURL() {
  QUORVEL_DEBUG(getLogger(), "Aborting getURL for proxy ID:" << getID());
  if (requested()) return enqueueEvent_MO(new URLEvent(URLEvent::ABORT), "GetURLReactorTask::SessionProxy::ABORT");
  QUORVEL_WARN(getLogger(), "GetURLReactorTask::SessionProxy:abortURL you try to abort an URL but you did not make any "
                            "prior URL request !");
  return true;
}

GetURLReactorTask::GetURLEvent* GetURLReactorTask::FullSessionProxy::newStartEvent(const char* url, std::ostream* out,
                                                                                   unsigned timeoutSec) const {
  return new GetURLEvent(url, timeoutSec, out, false, 0);
}

GetURLReactorTask::InitiateSessionProxy::~InitiateSessionProxy() {
  GetURLReactorTask& task = getTask();
  enqueue(newFunctionMO([&task, proxyData = getProxyData()] {
            task.initiateProxyDtor_i(proxyData);
            return MOCALL_SUCCESS;
          }),
          "GetURLReactorTask::InitiateSessionProxy dtor");
}

bool GetURLReactorTask::InitiateSessionProxy::abortURL() {
  QUORVEL_ERROR(getLogger(), "GetURLReactorTask::InitiateSessionProxy:abortURL you try to abort an URL on an "
                             "InitiateSessionProxy!Proxy ID is: "
                                 << getID());
  return false;
}

GetURLReactorTask::GetURLEvent* GetURLReactorTask::InitiateSessionProxy::newStartEvent(const char* url,
                                                                                       std::ostream* out,
                                                                                       unsigned timeoutSec) const {
  return new GetURLEvent(url, timeoutSec, out, true, getCacheID());
}

}  // namespace Quorvel
