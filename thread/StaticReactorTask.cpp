#include <quorvel/StaticReactorTask>

#include <ace/Singleton.h>
#include <ace/Synch_Traits.h>

#include <quorvel/SharedTaskImpl>
#include <quorvel/TPReactorTask>

namespace Quorvel {
namespace {

class StaticTPReactorTask : public TPReactorTask {
public:
  StaticTPReactorTask() : TPReactorTask(nullptr, getDefaultConfiguration(), "StaticReactorTaskImpl TPReactorTask") {}
};

using StaticTPReactorTaskSingleton = ACE_Singleton<StaticTPReactorTask, ACE_SYNCH_MUTEX>;

class SharedTaskReactor : public SharedTaskAdapter<StaticTPReactorTask> {
public:
  SharedTaskReactor() : SharedTaskAdapter<StaticTPReactorTask>(StaticTPReactorTaskSingleton::instance(), true) {}
};

// Made after the reactor task, so destroyed before it.
using SharedTaskReactorSingleton = ACE_Singleton<SharedTaskReactor, ACE_SYNCH_MUTEX>;

// ACE's singleton reads its pointer unlocked after the first use; taking
// it once through a function-local static orders every later use after the
// one that made it. ACE's object manager still destroys it at exit.
SharedTaskReactor& sharedTaskReactor() {
  static SharedTaskReactor* const s_pReactor = SharedTaskReactorSingleton::instance();
  return *s_pReactor;
}

}  // namespace

ACE_Reactor* StaticReactorTask::getStaticReactor() { return sharedTaskReactor().getTask()->getReactor(); }

SharedTaskImpl& StaticReactorTask::getSharedReactor() { return sharedTaskReactor(); }

}  // namespace Quorvel
