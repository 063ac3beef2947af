// Call extensions decide when a call is over, from what the call machine
// holds: its settled legs and its establishments in progress. Every call
// starts with the basic one.
#pragma once

#include <quorvel/CountedObjPtr>
#include <quorvel/Object>
#include <quorvel/ReferenceCount>
#include <quorvel/StaticMemAllocator>

namespace Quorvel::GW {

class CallSMImplBase;

class CallSMExtension : public virtual Object {
public:
  ~CallSMExtension() override = default;
  virtual bool callIsOver() = 0;
};

using CallSMExtensionPtr = CountedObjPtr<CallSMExtension, ReferenceCount>;

// Over with no leg and nothing being established, with one leg left alone,
// or with no leg and a single establishment whose initiator is over.
class BasicCallExtension : public CallSMExtension {
public:
  explicit BasicCallExtension(CallSMImplBase& callSM) : m_callSM(callSM) {}
  bool callIsOver() override;

  QUORVEL_STATIC_MEM_ACCOUNT("GW::BasicCallExtension")

protected:
  // Whether the single establishment, if there is one, no longer holds a
  // leg that is still in the call.
  bool onlyEstablishmentIsFinished() const;

  CallSMImplBase& m_callSM;
};

}  // namespace Quorvel::GW
