// The fetch machine: runs the transfers of one session after the other on
// the task's thread, with a libcurl easy handle that it keeps while it
// waits in the task's pool. Its phase follows from the events it has seen:
// assigned, transferring (START), finished or aborted, released
// (PROXY_DTOR, STOP).
#pragma once

#include <string>

#include <curl/curl.h>

#include <quorvel/ObjectWithLogger>

#include "CurlCallbacks.h"
#include "GetURLReactorTask.h"

namespace Quorvel {

class GetURLReactorTask::GetURLSM : public EventProcessor<URLEvent>, public ObjectWithLogger<LoggingIdLogger> {
public:
  GetURLSM();
  ~GetURLSM() override;
  GetURLSM(const GetURLSM&) = delete;
  GetURLSM& operator=(const GetURLSM&) = delete;

  bool initialize(GetURLReactorTask& task, const ProxyData& proxyData, const CallbackPtr& callback,
                  const std::string& name);
  bool processEvent(const URLEvent& event) override;
  QUORVEL_STATIC_MEM_ACCOUNT("GetURLReactorTask::GetURLSM")

private:
  friend class GetURLReactorTask;

  void start(const GetURLEvent& event);
  // Sets the options of a request; the bitwise OR of the failures.
  int setOptions(const GetURLEvent& event);
  void setConditionalHeaders();
  // Gives up the registration in the machine table and the callback.
  void release();
  // Takes the easy handle out of the multi handle; false when it was not in.
  bool removeFromMulti();

  ProxyData m_proxyData;
  bool m_bRegistered = false;    // the machine table's entry is still ours
  CURL* m_pEasyHandle = nullptr;
  std::string m_strURL;          // user information masked, for the log
  CallbackPtr m_clientCallback;
  curl_slist* m_pHeaderList = nullptr;
  GetURLReactorTask* m_pTask = nullptr;
  bool m_bEndWithTransfer = false;
  CacheData m_headerData;
  CurlBodySink m_bodySink;
  unsigned m_cacheID = 0;
  bool m_bStarted = false;       // a START came since the machine was assigned
  bool m_bInMulti = false;       // the easy handle is part of the multi handle
  bool m_bProxyGone = false;     // an initiate session's proxy has been destroyed
};

}  // namespace Quorvel
