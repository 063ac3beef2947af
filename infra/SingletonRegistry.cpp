#include <quorvel/SingletonRegistry>

#include <string>
#include <unordered_map>

#include <ace/Guard_T.h>
#include <ace/Object_Manager.h>
#include <ace/Thread_Mutex.h>

#include <quorvel/AceCleanup>
#include <quorvel/Assertion>

namespace Quorvel {

class SingletonRegistryImpl : public SingletonRegistry, public AceCleanupNoT {
public:
  Object* findSingleton(const char* name) override;
  Object* registerSingleton(const char* name, Object* object, CleanupFunc cleanup, void* param) override;

private:
  ACE_Thread_Mutex m_mutex;
  std::unordered_map<std::string, Object*> m_objects{100};
};

namespace {

void deleteObject(void* object, void*) { delete static_cast<Object*>(object); }

// Made while the library loads, before any thread exists.
[[maybe_unused]] const SingletonRegistry& s_registryAtLoad = SingletonRegistry::getInstance();

}  // namespace

LimitedObjPtr<Object> SingletonRegistry::getSingleton(const char* name) { return findSingleton(name); }

LimitedObjPtr<Object> SingletonRegistry::addSingleton(const char* name, Object* object, bool deleteAtExit) {
  return registerSingleton(name, object, deleteAtExit ? &deleteObject : nullptr, nullptr);
}

SingletonRegistry& SingletonRegistry::getInstance() {
  // Deleted by the ACE object manager at exit.
  static SingletonRegistryImpl* const instance = new SingletonRegistryImpl;
  return *instance;
}

Object* SingletonRegistryImpl::findSingleton(const char* name) {
  ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
  const auto found = m_objects.find(name);
  return found == m_objects.end() ? nullptr : found->second;
}

// The clean-up of a losing object runs after the mutex is released: it
// typically deletes the object, whose destructor may use the registry.
Object* SingletonRegistryImpl::registerSingleton(const char* name, Object* object, CleanupFunc cleanup,
                                                 void* param) {
  if (object == nullptr) {
    Assertion(false, "in_pObject != 0", QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  Object* registered;
  bool won;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    const auto [entry, inserted] = m_objects.try_emplace(name, object);
    registered = entry->second;
    won = inserted;
  }
  if (cleanup != nullptr) {
    if (won) {
      ACE_Object_Manager::at_exit(object, cleanup, param, name);
    } else {
      cleanup(object, param);
    }
  }
  return registered;
}

}  // namespace Quorvel
