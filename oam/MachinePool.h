// The machines of the questions a task has in flight (one per OM question
// or command offered to children), with the registry that files each
// machine under the identifiers of the observer proxies handed out for it.
// Each registration holds a reference; the machine goes back to the pool
// when the last proxy is gone. Used on the owning task's thread only.
#pragma once

#include <ace/Method_Request.h>

#include <quorvel/Assertion>
#include <quorvel/Logger>
#include <quorvel/MOCallStatus>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TaskObjectPool>

namespace Quorvel {

template <class SM>
class MachinePool {
public:
  using SMPtr = CountedObjPtr<SM, ReferenceCount>;
  using Registry = TaskObjectContainer<SM>;

  // The texts name the machine in the pool's messages.
  MachinePool(const char* missingAssertion, const char* tookBackText)
      : m_szMissingAssertion(missingAssertion), m_szTookBackText(tookBackText) {}
  // Lets go of the machines still registered first: a proxy that went
  // after its task stopped could not say so (its request was refused), and
  // its machine, its question answered, is not lost. Then counts the
  // machines still out before the pool drops the idle ones.
  ~MachinePool() {
    m_pool.getProxyDataAt(0).releaseAllObjects();
    m_pool.clearStack();
  }

  SMPtr getMachine() { return m_pool.getObject(); }
  Registry& getRegistry() { return m_pool.getProxyDataAt(0); }
  IDGenerator& getIDGenerator() { return m_pool.getProxyDataAt(0).getIDGenerator(); }
  void registerProxy(unsigned id, const SMPtr& machine) { getRegistry().insertObject(id, machine); }

  // A proxy has gone: its registration is removed and its identifier
  // given back; the machine returns to the pool with its last registration.
  MOCallStatus proxyDestruction_i(unsigned id, const Logger& logger) {
    SMPtr machine = getRegistry().getObject(id);
    if (machine.isNull()) {
      Assertion(false, m_szMissingAssertion, logger, QUORVEL_FILE, __LINE__);
      return MOCALL_FAILURE;
    }
    getRegistry().releaseObject(id);
    getIDGenerator().takeBack(id);
    if (machine.unique()) {
      QUORVEL_DEBUG(logger, m_szTookBackText);
      m_pool.takeBack(machine);
    }
    return MOCALL_SUCCESS;
  }

private:
  TaskObjectPool<SM, SM> m_pool{1};
  const char* m_szMissingAssertion;
  const char* m_szTookBackText;
};

// Run on the owner's thread when a proxy has gone.
template <class Owner>
class ProxyDestructionMO : public ACE_Method_Request {
public:
  ProxyDestructionMO(Owner& owner, unsigned id) : m_owner(owner), m_uiID(id) {}
  int call() override { return m_owner.proxyDestruction_i(m_uiID); }

  QUORVEL_STATIC_MEM_ACCOUNT("ProxyDestruction_MO")

private:
  Owner& m_owner;
  unsigned m_uiID;
};

}  // namespace Quorvel
