// The proxies through which a client reaches the fetch task from its own
// thread: each call posts a request to the task's queue, and the session's
// machine is found there by the proxy's identifier.
//   FullSessionProxy: the client controls the session; it may abort, and
//     the machine stays with the session until the proxy goes.
//   InitiateSessionProxy: fire and forget; the proxy may go right after
//     getURL, and the machine ends with its transfer.
#pragma once

#include <string>

#include <quorvel/CountedClass>
#include <quorvel/EventProcessorProxy>

#include "GetURLReactorTask.h"
#include "URLEvent.h"

namespace Quorvel {

class GetURLReactorTask::SessionProxy : public Session,
                                        public CountedClass<SessionProxy>,
                                        public EventProcessorProxy<URLEvent> {
public:
  // Takes the callback over and posts the set-up of the session.
  SessionProxy(GetURLReactorTask& task, Callback* callback, const std::string& name);
  SessionProxy(const SessionProxy&) = delete;
  SessionProxy& operator=(const SessionProxy&) = delete;

  // Only the first call makes a request.
  bool getURL(const char* url, std::ostream* out, unsigned timeoutSec) override;

protected:
  const LoggingIdLogger& getLogger() const { return m_logger; }
  GetURLReactorTask& getTask() const { return m_task; }
  bool requested() const { return m_bRequested; }
  // How the START of this kind of proxy is made and named.
  virtual GetURLEvent* newStartEvent(const char* url, std::ostream* out, unsigned timeoutSec) const = 0;
  virtual const char* getStartLabel() const = 0;

private:
  LoggingIdLogger m_logger;
  GetURLReactorTask& m_task;
  bool m_bRequested = false;
};

class GetURLReactorTask::FullSessionProxy : public SessionProxy {
public:
  using SessionProxy::SessionProxy;
  // Hands the machine back to the task and the identifier to its generator.
  ~FullSessionProxy() override;
  bool abortURL() override;
  QUORVEL_STATIC_MEM_ACCOUNT("GetURLReactorTask::FullSessionProxy")

protected:
  GetURLEvent* newStartEvent(const char* url, std::ostream* out, unsigned timeoutSec) const override;
  const char* getStartLabel() const override { return "GetURLReactorTask::SessionProxy::START"; }
};

class GetURLReactorTask::InitiateSessionProxy : public SessionProxy {
public:
  using SessionProxy::SessionProxy;
  // The transfer goes on; the identifier goes back when the session ends.
  ~InitiateSessionProxy() override;
  bool abortURL() override;
  QUORVEL_STATIC_MEM_ACCOUNT("GetURLReactorTask::InitiateSessionProxy")

protected:
  GetURLEvent* newStartEvent(const char* url, std::ostream* out, unsigned timeoutSec) const override;
  const char* getStartLabel() const override { return "GetURLReactorTask::InitiateSessionProxy::START"; }
};

}  // namespace Quorvel
