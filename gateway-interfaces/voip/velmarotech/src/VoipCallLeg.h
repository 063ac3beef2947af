// The method objects that the proxies of the plug-in's machines share: one
// that hands a machine one event, and the release of a proxy's hold on its
// machine, which gives the proxy's identifier back only after the release.
#pragma once

#include <memory>

#include <ace/Method_Request.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/IDGenerator>
#include <quorvel/MOCallStatus>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TaskObjectProxy>
#include <quorvel/TraceScope>

#include "VoipEvent.h"

namespace Quorvel {

class SipCallTask;

// Hands the machine registered under the proxy's identifier the event it
// owns; nothing when no machine is registered any more. `name` is traced
// when it runs (null: no trace).
template <class SM>
class VoipEvent_MO : public TaskObjectProxy<SM>::MethodObject {
public:
  VoipEvent_MO(const TaskObjectProxyData<SM>& proxyData, VoipEvent* event, const Logger& logger, const char* name)
      : TaskObjectProxy<SM>::MethodObject(proxyData), m_pEvent(event), m_logger(logger), m_szName(name) {}

  QUORVEL_STATIC_MEM_ACCOUNT("VoipEvent_MO")

protected:
  MOCallStatus call_i(const typename TaskObjectProxy<SM>::ObjPtr& machine) override {
    if (m_szName != nullptr) QUORVEL_TRACE(m_logger, m_szName);
    return machine->processEvent(*m_pEvent) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  }

private:
  std::unique_ptr<VoipEvent> m_pEvent;
  const Logger& m_logger;
  const char* m_szName;
};

// Removes one registration of a machine on the call thread, then gives
// the identifier back, so that a proxy that gets it later finds the entry
// gone.
template <class ContainerType>
class ReleaseSameThread_MO : public ACE_Method_Request {
public:
  ReleaseSameThread_MO(SipCallTask& calls, ContainerType& container, unsigned id, IDGenerator& generator)
      : m_calls(calls), m_container(container), m_uiID(id), m_generator(generator) {}

  int call() override;

  QUORVEL_STATIC_MEM_ACCOUNT("ReleaseSameThread_MO<ContainerType>")

private:
  SipCallTask& m_calls;
  ContainerType& m_container;
  unsigned m_uiID;
  IDGenerator& m_generator;
};

}  // namespace Quorvel
