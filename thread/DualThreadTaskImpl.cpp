/*
 * Runs a task on two threads: one takes method requests off the activation queue and calls them,
 * the other runs a reactor's event loop for timers and handlers. open starts the reactor thread
 * first and the task thread second; a request that stops or kills the task makes the task thread
 * end the reactor thread, join it and leave a fresh reactor for the next run. The ids of the two
 * threads are kept apart, each under a lock of its own, because other threads may ask for them
 * while the task runs.
 */
#include <quorvel/DualThreadTaskImpl>

#include <new>
#include <string>

#include <ace/Method_Request.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/OS>
#include <quorvel/TaskReactorImplementation>
#include <quorvel/ThreadProfileTimer>
#include <quorvel/TimeoutHandler>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(dualThreadLogger, "quorvel.thread.DualThreadTaskImpl")

namespace Quorvel {

// ---------------------------------------------------------------- reactor thread

DualThreadTaskImpl::ReactorTask::ReactorTask(DualThreadTaskImpl& task)
    : ACE_Task_Base(task.getThreadManager()), m_task(task) {}

DualThreadTaskImpl::ReactorTask::~ReactorTask() {
  // The order matters: the loop is told to end, the thread is joined, and only then is the reactor
  // closed, so that nothing is dispatching on it any more.
  TraceScope trace(dualThreadLogger(), "DualThreadTaskImpl::ReactorTask dtor");
  stop();
  waitUntilDone();
  closeReactor();
}

int DualThreadTaskImpl::ReactorTask::open(void*) {
  TraceScope trace(dualThreadLogger(), "ReactorTaskImpl::open");
  if (!openReactor()) return -1;
  // A loop ended by the last stop may run again.
  m_reactor.reset_reactor_event_loop();
  // Taken here for the thread: it may still be starting when the task's
  // destruction begins.
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_taskName = m_task.getTaskName();
  }
  // The thread must be joinable for waitUntilDone to wait for it. ACE answers 1 when the task
  // already has a running thread, and that counts as success here.
  return activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1 ? -1 : 0;
}

int DualThreadTaskImpl::ReactorTask::svc() {
  TraceScope trace(dualThreadLogger(), "DualThreadTaskImpl::ReactorTask::svc");
  const unsigned long threadId = OS::getCurrentThreadId();
  setThreadT(threadId);
  QUORVEL_DEBUG(dualThreadLogger(),
                "DualThreadTaskImpl::ReactorTask " << getTaskName() << " has thread id " << threadId);
  // A select-based ACE reactor dispatches only for its owner thread, and this one was opened on
  // the thread that called open.
  m_reactor.owner(ACE_Thread::self());
  const int result = m_reactor.run_reactor_event_loop();
  setThreadT(Fallible<unsigned long>());
  return result;
}

bool DualThreadTaskImpl::ReactorTask::stop() {
  TraceScope trace(dualThreadLogger(), "DualThreadTaskImpl::ReactorTask::stop");
  // Only asks the loop to end; the thread may still be in a handler on return, hence the separate
  // waitUntilDone.
  return m_reactor.end_reactor_event_loop() == 0;
}

bool DualThreadTaskImpl::ReactorTask::waitUntilDone() { return wait() == 0; }

Fallible<unsigned long> DualThreadTaskImpl::ReactorTask::getThreadT() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_threadT;
}

void DualThreadTaskImpl::ReactorTask::setThreadT(const Fallible<unsigned long>& threadId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_threadT = threadId;
}

std::string DualThreadTaskImpl::ReactorTask::getTaskName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_taskName;
}

bool DualThreadTaskImpl::ReactorTask::openReactor() {
  // A reactor that is already open is left as it is, with the timers set on it before the start.
  if (m_reactor.initialized() || reopenTaskReactor(m_reactor)) return true;
  QUORVEL_ERROR(dualThreadLogger(), "failed to open the reactor of " << m_task.getTaskName());
  return false;
}

void DualThreadTaskImpl::ReactorTask::closeReactor() {
  TraceScope trace(dualThreadLogger(), "DualThreadTaskImpl::ReactorTask::close");
  // Timers are cancelled while the reactor and its timer queue still exist.
  cancelPendingTimers(m_reactor);
  m_reactor.close();
}

// ---------------------------------------------------------------- task

DualThreadTaskImpl::DualThreadTaskImpl(const char* name) : DualThreadTaskImpl(getDefaultConfiguration(), name) {}

// The base class is built before m_pReactorTask, whose constructor already asks this task for its
// thread manager.
DualThreadTaskImpl::DualThreadTaskImpl(const TSHandle<ROConfiguration>& configuration, const char* name)
    : ManageableTaskImplBase(configuration, name),
      m_pReactorTask(new ReactorTask(*this)) {
  TraceScope trace(dualThreadLogger(), "DualThreadTaskImpl ctor");
}

DualThreadTaskImpl::~DualThreadTaskImpl() {
  TraceScope trace(dualThreadLogger(), "DualThreadTaskImpl dtor");
  // The timers still on the reactor post their ends as they go: refused,
  // those are deleted at once.
  getActivationQueue().queue()->deactivate();
  // Joins the reactor thread and closes the reactor while the base class, and with it the
  // activation queue the timers post to, is still there.
  m_pReactorTask.reset();
}

int DualThreadTaskImpl::open(void* args) {
  TraceScope trace(dualThreadLogger(), "DualThreadTaskImpl::open");
  // The reactor first, so that onSvcEntry may set timers, and so that a
  // failed start leaves no task thread behind.
  int result = m_pReactorTask->open(args);
  if (result == 0) {
    result = ManageableTaskImplBase::open(args);
    // The reactor thread is already running at this point, so a task thread that cannot start must
    // take it down again.
    if (result != 0) endReactorThread();
  }
  if (result != 0) QUORVEL_ERROR(dualThreadLogger(), "Failed to open task " << getTaskName());
  return result;
}

int DualThreadTaskImpl::svc() {
  TraceScope trace(dualThreadLogger(), "DualThreadTaskImpl::svc");
  const TaskThreadScope taskThread(*this);
  setTaskState(Task::STARTING_STATE);
  const unsigned long threadId = OS::getCurrentThreadId();
  setThreadT(threadId);
  QUORVEL_DEBUG(dualThreadLogger(), "Task " << getTaskName() << " has thread id " << threadId);
  bindConfigCache();
  // Runs on the task's thread before the first request is taken, with the reactor thread already
  // started.
  onSvcEntry();

  ThreadProfileTimer loopTimer;
  ThreadProfileTimer callTimer;
  ThreadProfileTimer dequeueTimer;
  loopTimer.start();
  // One reading of the thread's times ends each span and begins the next:
  // a reading is a system call, and one lies between wake-up and call.
  dequeueTimer.start();
  while (continueSVC()) {
    ACE_Method_Request* request = dequeueMO();
    if (request == nullptr) break;
    dequeueTimer.handOver(callTimer);
    const MOCallStatus status = runMethodObject(request);
    callTimer.handOver(dequeueTimer);
    // Any other status goes round the loop again for the next request.
    if (status == MOCALL_STOP_COMPLETED || status == MOCALL_KILL) {
      // The thread has to be joined before the reactor is closed under it.
      endReactorThread();
      // Timers and handlers end with the run; those set before the next
      // one wait on a fresh reactor.
      m_pReactorTask->closeReactor();
      // The next open finds this reactor initialized, keeps it and only resets the ended event
      // loop.
      m_pReactorTask->openReactor();
      break;
    }
  }
  dequeueTimer.stop();

  setThreadT(Fallible<unsigned long>());
  loopTimer.stop();
  const std::string name = getTaskName();
  loopTimer.logStatistics(dualThreadLogger(), name + " task time statistics");
  callTimer.logStatistics(dualThreadLogger(), name + " task method object call time statistics");
  dequeueTimer.logStatistics(dualThreadLogger(), name + " task method object dequeue time statistics");

  // Both ways out of the loop, a null request and a stop or kill, come through here, so the queue
  // is dealt with before onSvcExit in either case.
  discardQueue();
  onSvcExit();
  return 0;
}

void DualThreadTaskImpl::endReactorThread() {
  // Stop has to come first: the event loop does not end by itself, and the wait would go on with
  // it.
  m_pReactorTask->stop();
  m_pReactorTask->waitUntilDone();
}

void DualThreadTaskImpl::setThreadManager(ACE_Thread_Manager* manager) {
  ManageableTaskImplBase::setThreadManager(manager);
  // The reactor thread is started and waited for through its own task's manager, so both tasks
  // must get the same one. Set it before open: a wait through a new manager would not find a
  // thread started by the old one.
  m_pReactorTask->thr_mgr(manager);
}

ACE_Event_Handler* DualThreadTaskImpl::newTimeoutHandler(TimeoutProcessor* processor, unsigned count) {
  try {
    return new TimeoutHandler(getReactor(), *this, processor, count);
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as null instead of an exception, so the caller has to
    // check the result.
    return nullptr;
  }
}

Fallible<unsigned long> DualThreadTaskImpl::getThreadT(unsigned index) {
  // Index 0 is the task thread, the only one counted here; the reactor thread's id comes from
  // getReactorThreadT.
  if (index != 0) return Fallible<unsigned long>();
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  return m_threadT;
}

void DualThreadTaskImpl::setThreadT(const Fallible<unsigned long>& threadId) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  m_threadT = threadId;
}

ACE_Reactor* DualThreadTaskImpl::getReactor() { return m_pReactorTask->getReactor(); }

Fallible<unsigned long> DualThreadTaskImpl::getReactorThreadT() const { return m_pReactorTask->getThreadT(); }

}  // namespace Quorvel
