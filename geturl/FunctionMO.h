// A method request that runs one operation of the fetch task on its
// thread: the operation answers the request's status. What it captures is
// destroyed with the request, run or not.
#pragma once

#include <utility>

#include <ace/Method_Request.h>

#include <quorvel/MOCallStatus>
#include <quorvel/StaticMemAllocator>

namespace Quorvel {

template <class F>
class FunctionMO : public ACE_Method_Request {
public:
  explicit FunctionMO(F function) : m_function(std::move(function)) {}
  int call() override { return m_function(); }
  QUORVEL_STATIC_MEM_ACCOUNT("GetURLReactorTask::FunctionMO")

private:
  F m_function;
};

template <class F>
ACE_Method_Request* newFunctionMO(F function) {
  return new FunctionMO<F>(std::move(function));
}

// The status of a request whose operation tells success by a bool.
inline int toMOCallStatus(bool succeeded) { return succeeded ? MOCALL_SUCCESS : MOCALL_FAILURE; }

}  // namespace Quorvel
