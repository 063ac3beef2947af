// The reporter side of a task that owns OMs: a table from OM name to the
// handler that computes it, and the question as a method request run on the
// task's thread. The concrete reporter also derives a task implementation,
// and posts GetOM_MO to its own queue in its getOM.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include <ace/Method_Request.h>

#include <quorvel/CountedObjPtr>
#include <quorvel/MOCallStatus>
#include <quorvel/ManageableTask>
#include <quorvel/StaticMemAllocator>

#include "OMReporter.h"

namespace Quorvel {

class OMReporterTaskImpl : public virtual ManageableTask, public virtual OMReporter {
public:
  // Computes one OM.
  class OMHandler : public virtual Object {
  public:
    // True with the value in `value`, false when it cannot be had.
    virtual bool getOM(const char* name, ParameterValue& value) = 0;
  };
  using OMHandlerPtr = CountedObjPtr<OMHandler, ReferenceCount>;
  using OMHandlerHash = std::unordered_map<std::string, OMHandlerPtr>;

  class GetOM_MO;

  OMReporterTaskImpl() { m_omHash.reserve(100); }

  // On the task's thread: answers the observer from the table, then
  // destroys it. Success when the observer accepted the answer.
  MOCallStatus getOM_i(const char* name, OMObserver* observer);

protected:
  // The handler of that name; null when the table lacks it.
  OMHandler* findOMHandler(const char* name) const;

  // Filled by the derived class, on construction.
  OMHandlerHash m_omHash;
};

// One question, run on the reporter's thread; a question that never runs
// destroys its observer unanswered.
class OMReporterTaskImpl::GetOM_MO : public ACE_Method_Request {
public:
  GetOM_MO(OMReporterTaskImpl& reporter, const char* name, OMObserver* observer)
      : m_reporter(reporter), m_strName(name), m_pObserver(observer) {}
  int call() override { return m_reporter.getOM_i(m_strName.c_str(), m_pObserver.release()); }

  QUORVEL_STATIC_MEM_ACCOUNT("OMReporterTaskImpl::GetOM_MO")

private:
  OMReporterTaskImpl& m_reporter;
  std::string m_strName;
  std::unique_ptr<OMObserver> m_pObserver;
};

}  // namespace Quorvel
