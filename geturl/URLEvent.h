// The events of a fetch machine: START (a GetURLEvent), ABORT, PROXY_DTOR and STOP.
#pragma once

#include <ostream>
#include <string>

#include <quorvel/CloneableEvent>

#include "GetURLReactorTask.h"

namespace Quorvel {

class GetURLReactorTask::URLEvent : public CloneableEvent {
public:
  enum Type { START = 0, ABORT = 1, PROXY_DTOR = 2, STOP = 3 };

  explicit URLEvent(int type) : m_iType(type) {}
  int getType() const { return m_iType; }
  URLEvent* clone() const override { return new URLEvent(*this); }
  std::ostream& write(std::ostream& os) const override;
  QUORVEL_STATIC_MEM_ACCOUNT("GetURLReactorTask::URLEvent")

private:
  int m_iType;
};

class GetURLReactorTask::GetURLEvent : public URLEvent {
public:
  GetURLEvent(const char* url, unsigned timeoutSec, std::ostream* out, bool endWithTransfer, unsigned cacheId)
      : URLEvent(START), m_strURL(url != nullptr ? url : ""), m_uiTimeoutSec(timeoutSec), m_pOut(out),
        m_bEndWithTransfer(endWithTransfer), m_uiCacheID(cacheId) {}
  GetURLEvent* clone() const override { return new GetURLEvent(*this); }
  QUORVEL_STATIC_MEM_ACCOUNT("GetURLReactorTask::GetURLEvent")

  std::string m_strURL;
  unsigned m_uiTimeoutSec;   // 0: none
  std::ostream* m_pOut;
  bool m_bEndWithTransfer;   // an initiate session: the machine ends with its transfer
  unsigned m_uiCacheID;
};

}  // namespace Quorvel
