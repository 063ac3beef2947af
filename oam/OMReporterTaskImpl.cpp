/*
 * Answers a question from the handler table and tells the observer the result. An unknown name and
 * a handler that cannot compute its value both reach the observer as a failure.
 */
#include "OMReporterTaskImpl.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(omReporterLogger, "quorvel.oam.OMReporterTaskImpl")

namespace Quorvel {

MOCallStatus OMReporterTaskImpl::getOM_i(const char* name, OMObserver* observer) {
  // Taken over before anything else, so each return below destroys the observer, including the one
  // for a null handler, which answers nothing.
  const std::unique_ptr<OMObserver> owned(observer);
  QUORVEL_DEBUG(omReporterLogger(), "OMReporterTaskImpl " << getTaskName() << " getting OM " << name);
  const auto foundHandler = m_omHash.find(name);
  bool accepted = false;
  if (foundHandler == m_omHash.end()) {
    QUORVEL_DEBUG(omReporterLogger(), "getOMFailure : Did NOT find this OM in the hash");
    accepted = owned->getOMFailure(name);
  } else if (foundHandler->second.isNull()) {
    Assertion(false, "! foundHandler->second.isNull()", omReporterLogger(), QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  } else {
    ParameterValue value;
    if (foundHandler->second->getOM(name, value)) {
      QUORVEL_DEBUG(omReporterLogger(), "getOMSuccess : " << name << " = " << value);
      accepted = owned->getOMSuccess(name, value);
    } else {
      QUORVEL_DEBUG(omReporterLogger(), "getOMFailure : OM handler failed");
      accepted = owned->getOMFailure(name);
    }
  }
  // Tells whether the observer took the answer, not whether the OM had a value: an accepted
  // failure is still MOCALL_SUCCESS.
  return accepted ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

OMReporterTaskImpl::OMHandler* OMReporterTaskImpl::findOMHandler(const char* name) const {
  const auto found = m_omHash.find(name);
  return found == m_omHash.end() ? nullptr : found->second.get();
}

}  // namespace Quorvel
