/*
 * Runs a task whose own threads work through a queue of method objects, while its reactor is the
 * static one that all such tasks share. open() counts the threads, and each svc() claims a slot,
 * keeps the static reactor started and runs requests until one of them ends its loop. A leaving
 * thread queues an exit request for the next, so a single stop ends them all in turn. The last one
 * out discards the queue and runs the exit hook. The state lock guards the slots and the count of
 * threads still to leave.
 */
#include <quorvel/StaticReactorTaskImpl>

#include <string>

#include <ace/Guard_T.h>
#include <ace/Method_Request.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/OS>
#include <quorvel/SharedTaskImpl>
#include <quorvel/StaticReactorTask>
#include <quorvel/ThreadProfileTimer>
#include <quorvel/TimeoutHandler>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(staticTaskLogger, "quorvel.thread.StaticReactorTaskImpl")

namespace Quorvel {
namespace {

class SvcExit_MO : public ACE_Method_Request {
public:
  // The call does no work: its status alone makes the svc() loop break, so one such request ends
  // one thread.
  int call() override { return StaticReactorTaskImpl::MOCALL_SVC_EXIT; }
  QUORVEL_STATIC_MEM_ACCOUNT("StaticReactorTaskImpl::SvcExit_MO")
};

}  // namespace

StaticReactorTaskImpl::StaticReactorTaskImpl(const char* name)
    : StaticReactorTaskImpl(getDefaultConfiguration(), name) {}

StaticReactorTaskImpl::StaticReactorTaskImpl(const TSHandle<ROConfiguration>& configuration, const char* name)
    : ManageableTaskImplBase(configuration, name), m_vThreadT(1) {
  TraceScope trace(staticTaskLogger(), "StaticReactorTaskImpl ctor");
}

StaticReactorTaskImpl::~StaticReactorTaskImpl() {
  TraceScope trace(staticTaskLogger(), "StaticReactorTaskImpl dtor");
}

// The number changes only while the task is stopped: running threads hold indexes into m_vThreadT,
// and open() takes its count of threads from the size of it.
bool StaticReactorTaskImpl::setNumThread(unsigned numThread) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  if (getTaskState() != Task::STOPPED_STATE) {
    QUORVEL_ERROR(staticTaskLogger(), "StaticReactorTaskImpl::setNumThread" << " : not on the STOPPED state");
    return false;
  }
  if (numThread == 0) {
    QUORVEL_ERROR(staticTaskLogger(), "StaticReactorTaskImpl::setNumThread" << " : a task needs at least 1 thread");
    return false;
  }
  // Every slot starts out without a thread id, which is what marks it as free for
  // enterThreadSlot().
  m_vThreadT.assign(numThread, Fallible<unsigned long>());
  return true;
}

unsigned StaticReactorTaskImpl::getNumThread() const {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(const_cast<StaticReactorTaskImpl*>(this)->getStateLock());
  return static_cast<unsigned>(m_vThreadT.size());
}

Fallible<unsigned long> StaticReactorTaskImpl::getThreadT(unsigned index) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  // An index past the end gets the same answer as a free slot, a value that is not valid.
  return index < m_vThreadT.size() ? m_vThreadT[index] : Fallible<unsigned long>();
}

// The reactor belongs to no single task, so handlers of several tasks may be registered with it
// side by side.
ACE_Reactor* StaticReactorTaskImpl::getReactor() { return StaticReactorTask::getStaticReactor(); }

ACE_Event_Handler* StaticReactorTaskImpl::newTimeoutHandler(TimeoutProcessor* processor, unsigned count) {
  return new TimeoutHandler(getReactor(), *this, processor, count);
}

int StaticReactorTaskImpl::open(void* args) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  // Counted before any thread runs: a thread that leaves before the others
  // have started is not the last one.
  m_uiThreadsToLeave = static_cast<unsigned>(m_vThreadT.size());
  return ManageableTaskImplBase::open(args);
}

// Takes the first free slot for the calling thread and answers its index, or -1 when there are
// more threads than slots. The search and the claim share one lock, so two threads can't take the
// same slot.
int StaticReactorTaskImpl::enterThreadSlot(unsigned long threadId) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  unsigned index = 0;
  while (index < m_vThreadT.size() && m_vThreadT[index].valid()) ++index;
  if (index >= m_vThreadT.size()) {
    Assertion::report("uiThreadIndex < m_vThreadT.size()", staticTaskLogger(), QUORVEL_FILE, __LINE__);
    return -1;
  }
  m_vThreadT[index] = threadId;
  // The thread in slot 0 does the entry work for the task. It does so under the state lock, so a
  // thread that comes meanwhile waits until the work is done.
  if (index == 0) {
    if (getTaskState() == Task::STOPPED_STATE) setTaskState_i(Task::STARTING_STATE);
    bindConfigCache();
    onSvcEntry();
  }
  return static_cast<int>(index);
}

bool StaticReactorTaskImpl::leaveThreadSlot(unsigned index) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  m_vThreadT[index].invalidate();
  // The count decides, not the slots, as the slot of a thread yet to start looks free too. With
  // three threads the answers are false, false, true.
  return --m_uiThreadsToLeave == 0;
}

int StaticReactorTaskImpl::svc() {
  TraceScope trace(staticTaskLogger(), "StaticReactorTaskImpl::svc");
  const TaskThreadScope taskThread(*this);
  const unsigned long threadId = OS::getCurrentThreadId();
  const int slot = enterThreadSlot(threadId);
  if (slot < 0) return -1;
  const auto index = static_cast<unsigned>(slot);
  QUORVEL_DEBUG(staticTaskLogger(), "Task " << getTaskName() << " thread " << index << " has thread id " << threadId);

  SharedTaskImpl& staticReactor = StaticReactorTask::getSharedReactor();
  // A failed start is logged and the queue is served all the same. The result is kept because only
  // a start that succeeded may be paired with the stop() at the end.
  const bool reactorStarted = staticReactor.start();
  if (!reactorStarted) QUORVEL_ERROR(staticTaskLogger(), "failed to start the static reactor for " << getTaskName());

  ThreadProfileTimer profileTimer;
  profileTimer.start();
  while (continueSVC()) {
    ACE_Method_Request* request = dequeueMO();
    // No request means that there is nothing more to wait for, so it ends the loop as the stopping
    // statuses below do.
    if (request == nullptr) break;
    const MOCallStatus status = runMethodObject(request);
    if (status == MOCALL_STOP_COMPLETED || status == MOCALL_KILL || status == MOCALL_SVC_EXIT) break;
  }
  profileTimer.stop();

  const bool last = leaveThreadSlot(index);
  profileTimer.logStatistics(staticTaskLogger(), std::string(getTaskName()) + " task time statistics");

  if (last) {
    // No other thread is left to serve the queue, so what it still holds is discarded before the
    // exit hook runs.
    discardQueue();
    onSvcExit();
  } else {
    // Passes the exit on, as the other threads may be waiting in dequeueMO(). With three threads
    // the first queues one for the second, the second one for the third, and the third is the last
    // and queues none.
    enqueue(new SvcExit_MO, "StaticReactorTaskImpl::svc");
  }
  // Comes after the discard and the exit hook, so this thread's hold on the static reactor lasts
  // through both.
  if (reactorStarted) staticReactor.stop();
  return 0;
}

void StaticReactorTaskImpl::onMOCallStop() {
  {
    // The check and the change of state share one lock, so of two stop requests at once only one
    // goes on. The lock is released again before handleMOCallStop() is called.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
    if (getTaskState() == Task::STOPPING_STATE) {
      QUORVEL_DEBUG(staticTaskLogger(), "Ignored MOCALL_STOP method object status because already stopping");
      return;
    }
    setTaskState_i(Task::STOPPING_STATE);
  }
  handleMOCallStop();
}

void StaticReactorTaskImpl::onOtherMOCallStatus(MOCallStatus status) {
  // The exit status is a matter between the task's own threads and is settled by the break in
  // svc(); the others go to the base class.
  if (status != MOCALL_SVC_EXIT) ManageableTaskImplBase::onOtherMOCallStatus(status);
}

}  // namespace Quorvel
