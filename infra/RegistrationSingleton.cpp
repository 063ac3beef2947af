#include <quorvel/RegistrationSingleton>

#include <string>
#include <string_view>
#include <unordered_map>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include <quorvel/AceCleanup>
#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(registrationLogger, "quorvel.infra.RegistrationSingleton")

namespace Quorvel {
namespace {

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

struct Table {
  using Hash = std::unordered_multimap<std::string, TSHandle<Object>, NameHash, std::equal_to<>>;

  // Appends copies of the handles under the name; answers their range.
  std::pair<Hash::iterator, Hash::iterator> copyHandles(const char* name, std::vector<TSHandle<Object>>& out) {
    const auto range = m_objectHash.equal_range(std::string_view(name));
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return range;
  }

  ACE_Thread_Mutex m_mutex;
  Hash m_objectHash;
};

// Made at load and deleted by the ACE object manager at exit, so that
// clean-ups registered later (components made at run time) still find it.
Table& table() {
  static Table* const instance = new AceCleanup<Table>;
  return *instance;
}
[[maybe_unused]] const Table& s_tableAtLoad = table();

}  // namespace

bool RegistrationSingleton::registerInstance(const char* name, TSHandle<Object> handle) {
  TraceScope scope(registrationLogger(), "RegistrationSingleton::registerInstance");
  QUORVEL_DEBUG(registrationLogger(), "Registring object named " << name);
  size_t count;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(table().m_mutex);
    table().m_objectHash.emplace(name, handle);
    count = table().m_objectHash.size();
  }
  QUORVEL_DEBUG(registrationLogger(), "Number of objects after registration = " << count);
  return true;
}

// The handles leave the table under the mutex and are released after it:
// the last holder deletes its object, whose destructor may use this table.
bool RegistrationSingleton::deregister(const char* name) {
  TraceScope scope(registrationLogger(), "RegistrationSingleton::deregister");
  QUORVEL_DEBUG(registrationLogger(), "Deregistring object named " << name);
  std::vector<TSHandle<Object>> removed;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(table().m_mutex);
    const auto [first, last] = table().copyHandles(name, removed);
    table().m_objectHash.erase(first, last);
  }
  return true;
}

std::vector<TSHandle<Object>> RegistrationSingleton::getInstances(const char* name) {
  TraceScope scope(registrationLogger(), "RegistrationSingleton::getInstances");
  QUORVEL_DEBUG(registrationLogger(), "Getting object named " << name);
  std::vector<TSHandle<Object>> found;
  size_t count;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(table().m_mutex);
    table().copyHandles(name, found);
    count = table().m_objectHash.size();
  }
  if (found.empty()) {
    QUORVEL_DEBUG(registrationLogger(), "Can't find object with name " << name << ", table size =  " << count);
  }
  return found;
}

}  // namespace Quorvel
