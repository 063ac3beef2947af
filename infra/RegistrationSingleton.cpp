#include <quorvel/RegistrationSingleton>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  // Each name's handles in the order of registration.
  using Hash = std::unordered_map<std::string, std::vector<TSHandle<Object>>, NameHash, std::equal_to<>>;

  // Appends copies of the handles under the name.
  void copyHandles(const char* name, std::vector<TSHandle<Object>>& out) const {
    const auto it = m_objectHash.find(std::string_view(name));
    if (it != m_objectHash.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }

  ACE_Thread_Mutex m_mutex;
  Hash m_objectHash;
  size_t m_count = 0;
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
    table().m_objectHash[name].push_back(std::move(handle));
    count = ++table().m_count;
  }
  QUORVEL_DEBUG(registrationLogger(), "Number of objects after registration = " << count);
  return true;
}

namespace {

// The name's handles that match leave the table under the mutex and are
// released after it: the last holder deletes its object, whose destructor
// may use this table.
template <typename Match>
void removeHandles(const char* name, Match match) {
  TraceScope scope(registrationLogger(), "RegistrationSingleton::deregister");
  QUORVEL_DEBUG(registrationLogger(), "Deregistring object named " << name);
  std::vector<TSHandle<Object>> removed;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(table().m_mutex);
    const auto it = table().m_objectHash.find(std::string_view(name));
    if (it == table().m_objectHash.end()) return;
    std::vector<TSHandle<Object>>& handles = it->second;
    const auto kept = std::stable_partition(handles.begin(), handles.end(),
                                            [&](const TSHandle<Object>& registered) { return !match(registered); });
    removed.assign(std::make_move_iterator(kept), std::make_move_iterator(handles.end()));
    handles.erase(kept, handles.end());
    table().m_count -= removed.size();
    if (handles.empty()) table().m_objectHash.erase(it);
  }
}

}  // namespace

bool RegistrationSingleton::deregister(const char* name) {
  removeHandles(name, [](const TSHandle<Object>&) { return true; });
  return true;
}

bool RegistrationSingleton::deregister(const char* name, const TSHandle<Object>& handle) {
  removeHandles(name, [&](const TSHandle<Object>& registered) { return registered.get() == handle.get(); });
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
    count = table().m_count;
  }
  if (found.empty()) {
    QUORVEL_DEBUG(registrationLogger(), "Can't find object with name " << name << ", table size =  " << count);
  }
  return found;
}

}  // namespace Quorvel
