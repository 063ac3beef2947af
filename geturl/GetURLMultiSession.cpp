/*
 * Ties one URL to one cache identifier. Construction counts the handle as a user of the fetcher
 * and takes the identifier, each accepted request passes it to a new session, and destruction
 * gives both back.
 */
#include "GetURLMultiSession.h"

#include <memory>

#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(multiSessionLogger, "quorvel.curl.GetURLMultiSession")

namespace Quorvel {

GetURLMultiSession::GetURLMultiSession(const char* url) : m_strURL(url != nullptr ? url : "") {
  const bool initialized = initializeGetURL();
  Assertion(initialized, "initializeGetURL()", multiSessionLogger(), QUORVEL_FILE, __LINE__);
  if (initialized) m_id = GetURLReactorTask::getInstance().takeCacheID();
}

GetURLMultiSession::~GetURLMultiSession() {
  if (m_id.failed()) return;
  // Released before the use is given up: closeGetURL may stop the task, and the release should be
  // queued ahead of that.
  GetURLReactorTask::getInstance().releaseCacheID(m_id.getValue());
  closeGetURL();
}

bool GetURLMultiSession::getURL(GetURLReactorTask::Callback* callback, std::ostream& out, unsigned timeoutSec) {
  if (m_id.failed()) {
    QUORVEL_ERROR(multiSessionLogger(), "GetURLMultiSession::getURL: the GetURL task could not be initialized");
    // The callback is owned from the call on, so a refusal deletes it; newSession does the same
    // for its own.
    delete callback;
    return false;
  }
  const std::string name = "MultiSession-" + std::to_string(m_id.getValue());
  std::unique_ptr<GetURLReactorTask::Session> session(
      GetURLReactorTask::getInstance().newSession(callback, name.c_str(), true));
  if (!session) {
    QUORVEL_ERROR(multiSessionLogger(), "urlSession returned by GetURLReactorTask is a null pointer");
    QUORVEL_ASSERT_LOG(false, multiSessionLogger());
    return false;
  }
  session->setCacheID(m_id.getValue());
  session->getURL(m_strURL.c_str(), &out, timeoutSec);
  return true;
}

}  // namespace Quorvel
