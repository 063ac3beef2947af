/*
 * Implements an active object: other threads post method requests to a task's queue, and the
 * task's threads take them out with dequeueMO() and run them with runMethodObject(). The status
 * each call returns drives the task, so stop and kill are requests too. MessageQueue replaces
 * ACE's waiting for entries and lets some posts go past a full queue. QueueLink lets timeout
 * handlers post without owning the task, and is cut before the queue dies. Timers on the reactor,
 * with a process exit on a separate watchdog, cover a task that does not stop.
 */
#include <quorvel/ManageableTaskImplBase>

#include <quorvel/ApplicationImpl>

#include <cerrno>
#include <climits>
#include <memory>
#include <set>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include <ace/Guard_T.h>
#include <ace/Lock.h>
#include <ace/Method_Request.h>
#include <ace/OS_NS_string.h>
#include <ace/Reactor.h>
#include <ace/Timer_Queue.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/GlobalConfig>
#include <quorvel/QueueWaitPolicy>
#include <quorvel/TimeoutHandler>
#include <quorvel/TraceScope>
#include <quorvel/WakeAwareTimerHeap>

#include "WatchdogTimer.h"

QUORVEL_FILE_LOGGER(taskLogger, "quorvel.thread.ManageableTaskImplBase")
QUORVEL_FILE_LOGGER(messageQueueLogger, "quorvel.thread.ManageableTaskImplBase.MessageQueue")

namespace Quorvel {
namespace {

// The task whose thread is the calling thread, if any.
thread_local const ManageableTaskImplBase* t_pCurrentTask = nullptr;

// Rounds down to whole milliseconds: 2 s and 500999 us give 2500.
long toMsec(const ACE_Time_Value& delay) { return delay.sec() * 1000 + delay.usec() / 1000; }

// Does no work itself: the returned status makes runMethodObject() call onMOCallStop() on the
// task's thread.
class Stop_MO : public ACE_Method_Request {
public:
  int call() override { return MOCALL_STOP; }
  QUORVEL_STATIC_MEM_ACCOUNT("ManageableTaskImplBase::Stop_MO")
};

class Kill_MO : public ACE_Method_Request {
public:
  int call() override { return MOCALL_KILL; }
  QUORVEL_STATIC_MEM_ACCOUNT("ManageableTaskImplBase::Kill_MO")
};

// Calls the task's onStopCompleted() hook on the thread that runs the request, before its status
// is handled. The reference requires the task to outlive its queued requests, which its destructor
// ensures by deleting them.
class StopCompleted_MO : public ACE_Method_Request {
public:
  explicit StopCompleted_MO(ManageableTaskImplBase& task) : m_task(task) {}
  int call() override {
    m_task.onStopCompleted();
    return MOCALL_STOP_COMPLETED;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("ManageableTaskImplBase::StopCompleted_MO")

private:
  ManageableTaskImplBase& m_task;
};

}  // namespace

// Kills a task that has not stopped in time.
class ManageableTaskImplBaseKillProcessor : public TimeoutProcessor {
public:
  explicit ManageableTaskImplBaseKillProcessor(ManageableTaskImplBase& task) : m_task(task) {}
  bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override {
    TraceScope trace(taskLogger(), "ManageableTaskImplBaseKillProcessor::processTimeout");
    QUORVEL_ERROR(taskLogger(), "failed to stop task " << m_task.getTaskName() << ". Killing");
    return m_task.kill();
  }
  QUORVEL_STATIC_MEM_ACCOUNT("ManageableTaskImplBaseKillProcessor")

private:
  ManageableTaskImplBase& m_task;
};

// The last resort: _exit() ends the process without atexit handlers or static destructors, which
// might themselves wait for the hung task.
bool ManageableTaskImplBase::ExitTimeoutProcessor::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::ExitTimeoutProcessor::processTimeout");
  QUORVEL_ERROR(taskLogger(), "failed to kill task " << m_strTaskName << ". Invoking exit()");
  ::_exit(1);
}

// ---------------------------------------------------------------- message queue

namespace {

// Every post and every take holds the queue's lock for a few hundred
// nanoseconds, and a task's queue has many posters: a plain mutex puts a
// thread that finds it held to sleep, and the holder then pays a wake on
// its way out. An adaptive one tries a while first. Only done before the
// queue is used: nothing waits on the mutex yet.
void spinBeforeSleeping(ACE_Thread_Mutex& mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_t& raw = mutex.lock();
  // ACE has already initialised this mutex, and the type of a live one cannot be changed, so it is
  // destroyed and made again at the same address. lock() here gives access to the native mutex; it
  // does not acquire it.
  pthread_mutex_destroy(&raw);
  pthread_mutex_init(&raw, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

}  // namespace

// High and low mark are the same, so posters held back by a full queue can go on as soon as it has
// drained to that one mark.
ManageableTaskImplBase::MessageQueue::MessageQueue(ManageableTaskImplBase& task)
    : ACE_Message_Queue<ACE_MT_SYNCH>(s_uiWatermark, s_uiWatermark), m_task(task) {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::MessageQueue ctor");
  spinBeforeSleeping(lock_);
}

ManageableTaskImplBase::MessageQueue::~MessageQueue() {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::MessageQueue dtor");
}

// Takers sleep on m_entries and not on ACE's own condition, so each enqueue override has to end in
// wakeDequeue(); an entry added past it would leave them asleep. The wake comes after the base
// call has released the lock, so the woken thread does not run straight into it.
int ManageableTaskImplBase::MessageQueue::enqueue_prio(ACE_Message_Block* item, ACE_Time_Value* timeout) {
  return wakeDequeue(ACE_Message_Queue<ACE_MT_SYNCH>::enqueue_prio(item, timeout));
}

int ManageableTaskImplBase::MessageQueue::enqueue_deadline(ACE_Message_Block* item, ACE_Time_Value* timeout) {
  return wakeDequeue(ACE_Message_Queue<ACE_MT_SYNCH>::enqueue_deadline(item, timeout));
}

int ManageableTaskImplBase::MessageQueue::enqueue_tail(ACE_Message_Block* item, ACE_Time_Value* timeout) {
  return wakeDequeue(ACE_Message_Queue<ACE_MT_SYNCH>::enqueue_tail(item, timeout));
}

int ManageableTaskImplBase::MessageQueue::enqueue_head(ACE_Message_Block* item, ACE_Time_Value* timeout) {
  return wakeDequeue(ACE_Message_Queue<ACE_MT_SYNCH>::enqueue_head(item, timeout));
}

int ManageableTaskImplBase::MessageQueue::wakeDequeue(int result) {
  // Each entry wakes one waiter, as ACE would have: a dequeue takes its key
  // under the lock as it finds the queue empty, so none is missed.
  if (result != -1) m_entries.notifyOne();
  return result;
}

// Called with the queue's lock held and returns with it held. The key is read before the lock is
// released: if the count is 7 then and a post makes it 8 before the thread sleeps, the wait on 7
// returns at once. A wake does not promise an entry, since another taker may have been quicker,
// hence the loop.
int ManageableTaskImplBase::MessageQueue::wait_not_empty_cond(ACE_Time_Value* timeout) {
  while (is_empty_i()) {
    const uint32_t key = m_entries.key();
    lock_.release();
    const bool woken = m_entries.wait(key, timeout);
    lock_.acquire();
    // The wait yields false for a timeout alone; an interrupted or outdated wait counts as woken
    // and checks the queue again.
    if (!woken) {
      errno = EWOULDBLOCK;
      return -1;
    }
    // Checked before the queue is looked at again, so a taker woken by a deactivation leaves even
    // if entries remain.
    if (state_ != ACE_Message_Queue_Base::ACTIVATED) {
      errno = ESHUTDOWN;
      return -1;
    }
  }
  return 0;
}

// The base call comes first: it changes the state that takers test when they wake, and its own
// signal does not reach those asleep on m_entries.
int ManageableTaskImplBase::MessageQueue::deactivate_i(int pulse) {
  const int previous = ACE_Message_Queue<ACE_MT_SYNCH>::deactivate_i(pulse);
  m_entries.notifyAll();
  return previous;
}

// Called under the queue's lock when a post needs room; 0 lets the post go ahead, even past the
// mark. A task's own thread always gets 0, because it may be the very thread that would have to
// make the room.
int ManageableTaskImplBase::MessageQueue::wait_not_full_cond(ACE_Time_Value* timeout) {
  if (!is_full_i() || m_task.onTaskThread()) return 0;
  // Tasks post to one another: two task threads waiting for room in each
  // other's queue would never wake. So a post that would wait without a
  // bound goes past the mark instead, from any task's thread and from
  // threads that must not wait; a bounded post (a try) is still refused.
  if (timeout == nullptr && (t_pCurrentTask != nullptr || !QueueWaitPolicy::mayWaitOnThisThread())) {
    onPastTheMark();
    return 0;
  }
  onFullQueue();
  const int result = ACE_Message_Queue<ACE_MT_SYNCH>::wait_not_full_cond(timeout);
  if (result == 0) onNoLongerFullQueue();
  return result;
}

void ManageableTaskImplBase::MessageQueue::onFullQueue() {
  QUORVEL_WARN(messageQueueLogger(),
               m_task.getLogName() << " : task queue is full, high_watermark=" << high_water_mark_ << " byte(s)");
}

void ManageableTaskImplBase::MessageQueue::onPastTheMark() {
  // Warns once for each spell above the mark. The flag is cleared in signal_enqueue_waiters(), so
  // the next spell warns again.
  if (m_bPastTheMark) return;
  m_bPastTheMark = true;
  QUORVEL_WARN(messageQueueLogger(), m_task.getLogName() << " : task queue is past its high_watermark=" << high_water_mark_
                                                         << " byte(s); posts that must not wait go on past it");
}

// ACE calls this once the queue has drained to its low mark, which makes it the place to end a
// spell past the mark.
int ManageableTaskImplBase::MessageQueue::signal_enqueue_waiters() {
  if (m_bPastTheMark) {
    m_bPastTheMark = false;
    QUORVEL_INFO(messageQueueLogger(), m_task.getLogName() << " : task queue is back under its high_watermark="
                                                           << high_water_mark_ << " byte(s)");
  }
  return ACE_Message_Queue<ACE_MT_SYNCH>::signal_enqueue_waiters();
}

void ManageableTaskImplBase::MessageQueue::onNoLongerFullQueue() {
  QUORVEL_DEBUG(messageQueueLogger(), m_task.getLogName() << " : task queue is no longer full, high_watermark="
                                                          << high_water_mark_ << " byte(s)");
}

// ---------------------------------------------------------------- task

ManageableTaskImplBase::ManageableTaskImplBase(const char* name)
    : ManageableTaskImplBase(getDefaultConfiguration(), name) {}

TSHandle<ROConfiguration> ManageableTaskImplBase::getDefaultConfiguration() {
  return TSHandle<ROConfiguration>(GlobalConfig::getInstance());
}

// The queue is made before the task it refers to is constructed. That works because its
// constructor only stores the reference; it must not call the task.
ManageableTaskImplBase::ManageableTaskImplBase(const TSHandle<ROConfiguration>& configuration, const char* name)
    : ManageableTaskImplBase(configuration, name, new MessageQueue(*this)) {}

ManageableTaskImplBase::ManageableTaskImplBase(const TSHandle<ROConfiguration>& configuration, const char* name,
                                               MessageQueue* queue)
    : ManageableTaskManageableImpl(name),
      ACE_Task<ACE_MT_SYNCH>(ACE_Thread_Manager::instance(), queue),
      m_pMessageQueue(queue),
      m_activationQueue(queue),
      m_pQueueLink(std::make_shared<QueueLink>(m_activationQueue)),
      m_hConfiguration(configuration),
      m_hConfigCache(new ConfigCache) {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase ctor");
}

// The order matters. Cutting the link first shuts out handlers that still share it, and waiting
// for the threads ends all use of the queue from inside. A task destroyed on its own thread skips
// the wait, as it would be joining itself. Only then can the leftover requests and the queue be
// deleted.
ManageableTaskImplBase::~ManageableTaskImplBase() {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase dtor");
  QUORVEL_DEBUG(taskLogger(), getTaskName() << " task dtor");
  Assertion(getTaskState() == Task::STOPPED_STATE, "getTaskState() == STOPPED_STATE", taskLogger(), QUORVEL_FILE,
            __LINE__);
  m_pQueueLink->cut();
  // The last thread may still be on its way out of ACE after close().
  if (!onTaskThread()) wait();
  m_pMessageQueue->deactivate();
  destroyQueuedMOs(m_activationQueue);
  // Both users of the queue are detached before it is deleted, so that their destructors, which
  // run later, do not find a dangling pointer.
  m_activationQueue.queue(nullptr);
  msg_queue(nullptr);
  delete m_pMessageQueue;
}

bool ManageableTaskImplBase::configure(const TSHandle<ROConfiguration>& configuration) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  if (getTaskState() != Task::STOPPED_STATE) {
    QUORVEL_ERROR(taskLogger(), "failed to configure " << getTaskName() << " because it is not in the STOPPED state");
    return false;
  }
  // Only stored here; the config cache gets it when bindConfigCache() runs.
  m_hConfiguration = configuration;
  return true;
}

bool ManageableTaskImplBase::enqueue(ACE_Method_Request* request, const char* name) {
  return Task::enqueue(m_activationQueue, request, name);
}

ACE_Thread_Mutex& ManageableTaskImplBase::getMsgQueueLock() { return m_pMessageQueue->lock(); }

bool ManageableTaskImplBase::start() {
  // Held from the check to the change of state, so two callers cannot both find the task stopped
  // and launch its threads twice.
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  switch (getTaskState()) {
    case Task::STARTING_STATE:
    case Task::RUNNING_STATE: return true;
    // A stopping task still has threads draining out, so a restart has to wait until it is
    // STOPPED.
    case Task::STOPPING_STATE: return false;
    default: break;
  }
  // A failed launch leaves the state at STOPPED, and start() can be tried again.
  if (!startNoStateChange()) return false;
  setTaskState_i(Task::STARTING_STATE);
  return true;
}

bool ManageableTaskImplBase::startNoStateChange() {
  // An earlier run may have left the queue deactivated, see discardQueue(); the new threads would
  // then find no request and leave at once.
  m_pMessageQueue->activate();
  return open(nullptr) == 0;
}

int ManageableTaskImplBase::open(void*) {
  const unsigned numThread = getNumThread();
  QUORVEL_DEBUG(taskLogger(), "Starting " << numThread << " thread(s) for Task " << getTaskName());
  // Joinable, because waitUntilDone() and the destructor wait for these threads.
  if (activate(THR_NEW_LWP | THR_JOINABLE, static_cast<int>(numThread)) == -1) {
    QUORVEL_ERROR(taskLogger(), "Failed to open task");
    return -1;
  }
  return 0;
}

// ACE calls this on each thread that leaves. With three threads leaving one after another, the
// counts seen are 2, 1 and 0, and only the last one reports STOPPED.
int ManageableTaskImplBase::close(u_long) {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::close");
  // ACE counts the leaving thread out before calling this.
  if (thr_count() == 0) setTaskState(Task::STOPPED_STATE);
  return 0;
}

bool ManageableTaskImplBase::stop() {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::stop");
  return stopNoStateChange();
}

// Changes no state, as the name says: the task goes to STOPPING when its own thread runs the
// request. True therefore means that the stop is queued, not that the task has stopped.
bool ManageableTaskImplBase::stopNoStateChange() {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::stopNoStateChange");
  return postControlMO(new Stop_MO, "stop", "ManageableTaskImplBase::stopNoStateChange", "Stop_MO");
}

bool ManageableTaskImplBase::kill() {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::kill");
  return killNoStateChange();
}

bool ManageableTaskImplBase::killNoStateChange() {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::killNoStateChange");
  return postControlMO(new Kill_MO, "kill", "ManageableTaskImplBase::killNoStateChange", "Kill_MO");
}

bool ManageableTaskImplBase::postControlMO(ACE_Method_Request* request, const char* action, const char* postName,
                                           const char* requestName) {
  QUORVEL_DEBUG(taskLogger(), getTaskName() << " " << action);
  const bool posted = enqueue(request, postName);
  if (!posted) QUORVEL_ERROR(taskLogger(), requestName << " enqueue failed : " << posted);
  return posted;
}

bool ManageableTaskImplBase::waitUntilDone() {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::waitUntilDone");
  return waitUntilDoneNoStateChange();
}

bool ManageableTaskImplBase::waitUntilDoneNoStateChange() {
  QUORVEL_DEBUG(taskLogger(), getTaskName() << " waitUntilDone");
  if (wait() == 0) return true;
  // Saved first, since logging may overwrite errno.
  const int error = errno;
  QUORVEL_ERROR(taskLogger(), "ACE_Task::wait failed with error " << error << " (" << ACE_OS::strerror(error)
                                                                   << ") . Task name = " << getTaskName());
  return false;
}

bool ManageableTaskImplBase::stopCompleted() {
  return enqueue(new StopCompleted_MO(*this), "ManageableTaskImplBase::stopCompleted");
}

void ManageableTaskImplBase::handleMOCallFailure() { QUORVEL_ERROR(taskLogger(), "Method object failure"); }

void ManageableTaskImplBase::handleMOCallStop() {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::handleMOCallStop");
  // The kill runs first and ends the loop; the stop-completed request left
  // behind is deleted with the rest of the queue.
  killNoStateChange();
  stopCompleted();
}

void ManageableTaskImplBase::handleMOCallKill() {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::handleMOCallKill");
  if (!m_activationQueue.is_empty()) {
    QUORVEL_DEBUG(taskLogger(), "ManageableTaskImplBase::handleMOCallKill : activation queue is not empty");
  }
}

// Takes ownership of the request, runs it and turns its status into the matching handler call. The
// status is also returned, so that the calling loop can tell when to end.
MOCallStatus ManageableTaskImplBase::runMethodObject(ACE_Method_Request* request) {
  // Deleted once, after its status has been acted on.
  const std::unique_ptr<ACE_Method_Request> owned(request);
  // Taking this request out may have made room, so handlers waiting for it post now, without
  // sitting out a call that may be long.
  m_pQueueLink->postWaiting();
  const auto status = static_cast<MOCallStatus>(owned->call());
  postMOCallProcessing(status);
  switch (status) {
    case MOCALL_SUCCESS: handleMOCallSuccess(); break;
    case MOCALL_FAILURE: handleMOCallFailure(); break;
    case MOCALL_STOP: onMOCallStop(); break;
    case MOCALL_STOP_COMPLETED: handleMOCallStopCompleted(); break;
    case MOCALL_KILL:
      // A kill may arrive without a stop before it, so STOPPING is set here as well.
      setTaskState(Task::STOPPING_STATE);
      handleMOCallKill();
      break;
    default: onOtherMOCallStatus(status);
  }
  return status;
}

// Returns null only when the queue is deactivated, which tells the caller to finish. A null from
// an active queue is logged and skipped, so one bad entry does not end the thread.
ACE_Method_Request* ManageableTaskImplBase::dequeueMO() {
  for (;;) {
    ACE_Method_Request* request = m_activationQueue.dequeue();
    if (request != nullptr || m_pMessageQueue->deactivated()) return request;
    QUORVEL_ERROR(taskLogger(), "Got a null MO pointer. ignoring message");
  }
}

// Deactivating comes first: the waiting handlers then get an answer and are released without
// adding entries, and destroyQueuedMOs() needs a queue that no longer grows.
void ManageableTaskImplBase::discardQueue() {
  m_pMessageQueue->deactivate();
  m_pQueueLink->postWaiting();
  destroyQueuedMOs(m_activationQueue);
}

void ManageableTaskImplBase::bindConfigCache() {
  if (!m_hConfiguration.isNull()) m_hConfigCache->setConfiguration(m_hConfiguration);
}

void ManageableTaskImplBase::onMOCallStop() {
  setTaskState(Task::STOPPING_STATE);
  handleMOCallStop();
}

void ManageableTaskImplBase::onOtherMOCallStatus(MOCallStatus status) {
  QUORVEL_ERROR(taskLogger(), "invalid MOCallStatus : " << static_cast<int>(status) << " . ignoring");
}

// Posts without waiting. The mutex is held throughout, so cut() cannot take the queue away in the
// middle of a post. On FULL the request is not deleted and still belongs to the caller, who can
// try again after waitForRoom(); a request refused because the link is cut is deleted here.
ManageableTaskImplBase::QueueLink::Post ManageableTaskImplBase::QueueLink::tryEnqueue(ACE_Method_Request* request,
                                                                                    const char* name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pQueue == nullptr) {
    delete request;
    return REFUSED;
  }
  // Being a bounded post, it is turned away by a full queue instead of going past the mark, except
  // on the task's own thread.
  ACE_Time_Value noWait = ACE_Time_Value::zero;   // an absolute time long past
  if (m_pQueue->enqueue(request, &noWait) >= 0) return POSTED;
  const int error = errno;
  if (error == EWOULDBLOCK) return FULL;
  return Task::dropRefused(request, name, error) ? POSTED : REFUSED;
}

// Keeps a reference to the handler until postWaiting() has run it, so the handler cannot vanish
// while it is on the list. False means that the task is gone and no room will ever come.
bool ManageableTaskImplBase::QueueLink::waitForRoom(TimeoutHandler& handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pQueue == nullptr) return false;
  handler.add_reference();
  m_waiting.push_back(&handler);
  m_bWaiting = true;
  return true;
}

bool ManageableTaskImplBase::QueueLink::isFull() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A cut link counts as not full: a post through it is refused at once and has nothing to wait
  // for.
  return m_pQueue != nullptr && m_pQueue->queue()->is_full();
}

void ManageableTaskImplBase::QueueLink::postWaiting() {
  // Runs before each request, so the usual case of nobody waiting is settled without the mutex.
  if (!m_bWaiting) return;
  std::vector<TimeoutHandler*> waiting;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list is emptied under the lock. A handler that finds the queue full again can register
    // anew while the loop below runs, and it then waits for the next round.
    waiting.swap(m_waiting);
    m_bWaiting = false;
  }
  // Outside the lock: each handler posts through it.
  for (TimeoutHandler* handler : waiting) {
    handler->postWaiting();
    handler->remove_reference();
  }
}

bool ManageableTaskImplBase::QueueLink::onTaskThread() const {
  // Compares links and not tasks, because a holder of the link may outlive the task. The task
  // dereferenced here is the calling thread's own.
  return t_pCurrentTask != nullptr && t_pCurrentTask->m_pQueueLink.get() == this;
}

// Taking the mutex waits out a post in progress; after that, no post through the link touches the
// queue. The waiting handlers are then run so that they meet the refusal and their references are
// dropped.
void ManageableTaskImplBase::QueueLink::cut() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pQueue = nullptr;
  }
  postWaiting();
}

// Scopes can nest: the previous task is kept and restored by the destructor, and only the
// outermost scope names the thread.
ManageableTaskImplBase::TaskThreadScope::TaskThreadScope(const ManageableTaskImplBase& task)
    : m_pPrevious(t_pCurrentTask) {
  t_pCurrentTask = &task;
  // The thread takes its task's name, so that top, perf and the debugger
  // tell the task threads apart: the name without its spaces, cut to the
  // 15 characters the system keeps.
  if (m_pPrevious == nullptr) {
    std::string name;
    // For example, "Order Book Writer 12" becomes "OrderBookWriter", which is exactly 15
    // characters. A longer name would make pthread_setname_np() fail and leave the old name in
    // place.
    for (const char* c = task.getTaskName(); *c != '\0' && name.size() < 15; ++c) {
      if (*c != ' ') name += *c;
    }
    ::pthread_setname_np(::pthread_self(), name.c_str());
  }
}

ManageableTaskImplBase::TaskThreadScope::~TaskThreadScope() { t_pCurrentTask = m_pPrevious; }

bool ManageableTaskImplBase::onTaskThread() const { return t_pCurrentTask == this; }

// ---------------------------------------------------------------- timers

long ManageableTaskImplBase::scheduleOnTimerQueue(ACE_Reactor& reactor, ACE_Event_Handler* handler, const void* data,
                                                  const ACE_Time_Value& delay, const ACE_Time_Value& interval) {
  // Straight on the timer queue, which locks itself, rather than through the
  // reactor, whose token would wake the reactor's thread each time. That
  // thread waits until the earliest expiry it knew of when it last looked,
  // so it is woken only when the new timer comes before that.
  auto* timers = dynamic_cast<WakeAwareTimerHeap*>(reactor.timer_queue());
  // Any other kind of timer queue cannot tell whether a wake is needed, so the reactor does the
  // scheduling.
  if (timers == nullptr) return reactor.schedule_timer(handler, data, delay, interval);
  long timerId = -1;
  bool wake = false;
  {
    // One lock spans the schedule and the wakeFor() question, so no other thread changes the queue
    // in between. The mutex is recursive, which lets schedule() take it again.
    ACE_GUARD_RETURN(ACE_SYNCH_RECURSIVE_MUTEX, guard, timers->mutex(), -1);
    const ACE_Time_Value expiry = timers->gettimeofday() + delay;
    timerId = timers->schedule(handler, data, expiry, interval);
    wake = timerId != -1 && timers->wakeFor(expiry);
  }
  // After the lock is released, so that the woken reactor thread does not block on the timer
  // queue.
  if (wake) reactor.notify();
  return timerId;
}

// Takes ownership of the processor, also on failure. The count follows from the interval: a zero
// interval always means one expiry, while a count of 0 with an interval means repeating for
// UINT_MAX expiries, in effect without end. An interval of 5 s with a count of 1 is passed on with
// a period of zero. Returns -1 if no timer was set.
long ManageableTaskImplBase::scheduleTimer(TimeoutProcessor* processor, const TimeoutData* data,
                                           const ACE_Time_Value& delay, const ACE_Time_Value& interval,
                                           unsigned count) {
  if (interval == ACE_Time_Value::zero) {
    count = 1;
  } else if (count == 0) {
    count = UINT_MAX;
  }
  // One expiry is a one-shot timer to the reactor, whatever the interval:
  // only periodic timers need their handler held past a cancel.
  const ACE_Time_Value period = count == 1 ? ACE_Time_Value::zero : interval;
  ACE_Event_Handler* handler = newTimeoutHandler(processor, count);
  if (handler == nullptr) {
    delete processor;
    QUORVEL_ERROR(taskLogger(), "failed to make a timeout handler");
    return -1;
  }
  // A reference-counted handler is freed by its last reference, which
  // from here on the reactor holds; any other frees itself on close.
  const bool counted =
      handler->reference_counting_policy().value() == ACE_Event_Handler::Reference_Counting_Policy::ENABLED;
  const long timerId = scheduleOnTimerQueue(*getReactor(), handler, data, delay, period);
  if (timerId == -1) {
    const int error = errno;
    QUORVEL_ERROR(taskLogger(), "ACE_Reactor::schedule_timer() failed : last_error=" << error << " : "
                                                                                       << ACE_OS::strerror(error));
    // The handler's own close path frees its processor.
    handler->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::TIMER_MASK);
  }
  // Drops the reference held since creation. After a successful schedule the reactor's own
  // reference keeps the handler alive; after a failed one this can be the last, so the handler
  // must not be touched below.
  if (counted) handler->remove_reference();
  return timerId;
}

bool ManageableTaskImplBase::cancelTimer(long timerId, const TimeoutData** data) {
  if (data != nullptr) *data = nullptr;
  // Watchdog timers do not live on the reactor, and their ids are told apart first. For them *data
  // stays null.
  if (WatchdogTimer::isWatchdogTimerId(timerId)) return WatchdogTimer::getInstance().cancel(timerId);
  const void* argument = nullptr;
  ACE_Timer_Queue* timers = getReactor()->timer_queue();
  // The 0 asks ACE to call the handler's handle_close(), through which the handler and its
  // processor are freed. The data pointer is handed back through the out parameter and is not
  // freed here.
  const int cancelled = timers != nullptr ? timers->cancel(timerId, &argument, 0) : -1;
  if (data != nullptr) *data = static_cast<const TimeoutData*>(argument);
  return cancelled == 1;
}

void ManageableTaskImplBase::cancelPendingTimers(ACE_Reactor& reactor) {
  ACE_GUARD(ACE_Lock, guard, reactor.lock());
  // Collected first, since cancelling while iterating would change the queue under the iterator. A
  // set is enough because one cancel_timer() call by handler removes all timers of that handler.
  std::set<ACE_Event_Handler*> handlers;
  if (ACE_Timer_Queue* timers = reactor.timer_queue(); timers != nullptr) {
    for (auto& it = timers->iter(); !it.isdone(); it.next()) handlers.insert(it.item()->get_type());
  }
  for (ACE_Event_Handler* handler : handlers) reactor.cancel_timer(handler, 0);
}

long ManageableTaskImplBase::killTimeout(const ACE_Time_Value& delay) {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::killTimeout");
  // A stopped task needs no kill. The 1 only says that nothing failed; it is not a timer id.
  if (getTaskState() == Task::STOPPED_STATE) return 1;
  return scheduleTimer(new ManageableTaskImplBaseKillProcessor(*this), nullptr, delay, ACE_Time_Value::zero, 0);
}

void ManageableTaskImplBase::scheduleExit(const ACE_Time_Value& exitDelay) {
  static const char* const scope = "ManageableTaskImplBase::stopKillExit";
  // max_time stands for no exit at all.
  if (exitDelay == ACE_Time_Value::max_time) return;
  // Set on the watchdog and not on the task's reactor, which a hung task may never serve again.
  const long timerId = WatchdogTimer::getInstance().schedule(new ExitTimeoutProcessor(getTaskName()), exitDelay);
  m_exitTimerId = timerId;
  if (timerId != -1) {
    QUORVEL_DEBUG(taskLogger(), scope << " : scheduled a " << toMsec(exitDelay) << "ms timeout to exit the process");
  } else {
    QUORVEL_ERROR(taskLogger(),
                  scope << " : failed to schedule a " << toMsec(exitDelay) << "ms timeout to exit the process");
  }
}

bool ManageableTaskImplBase::stopKillExit(const ACE_Time_Value& killDelay, const ACE_Time_Value& exitDelay) {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::stopKillExit");
  // The exit timer comes first: posting the stop to a hung task's full
  // queue, or setting a timer on its reactor, may block for good.
  scheduleExit(exitDelay);
  const bool stopped = stop();
  if (killDelay != ACE_Time_Value::max_time) {
    // Asked beforehand because killTimeout() answers 1 for a stopped task. Kept as an id, that 1
    // would let cancelKillExitTimers() cancel a timer that belongs to something else.
    const bool wasStopped = getTaskState() == Task::STOPPED_STATE;
    const long timerId = killTimeout(killDelay);
    if (!wasStopped) m_killTimerId = timerId;
  }
  return stopped;
}

bool ManageableTaskImplBase::stopKillExit() {
  return stopKillExit(getTimeoutSec("quorvel.killTimeoutSec"), getTimeoutSec("quorvel.exitTimeoutSec"));
}

ACE_Time_Value ManageableTaskImplBase::getTimeoutSec(const char* name) {
  // Read from the global configuration, not from the one given to configure().
  return ApplicationImpl::getStopTimeout(*GlobalConfig::getInstance(), name);
}

void ManageableTaskImplBase::cancelKillExitTimers() {
  if (m_killTimerId.valid()) cancelTimer(m_killTimerId.getValue(), nullptr);
  if (m_exitTimerId.valid()) cancelTimer(m_exitTimerId.getValue(), nullptr);
  // Forgotten once cancelled, so a second call does not cancel a later timer that was given the
  // same id.
  m_killTimerId.invalidate();
  m_exitTimerId.invalidate();
}

// Deletes the requests still queued, then the entries that carried them. The queue must be
// deactivated before the call.
void ManageableTaskImplBase::destroyQueuedMOs(ACE_Activation_Queue& queue) {
  TraceScope trace(taskLogger(), "ManageableTaskImplBase::destroyQueuedMOs");
  ACE_Message_Queue<ACE_MT_SYNCH>* messageQueue = queue.queue();
  if (messageQueue == nullptr) return;
  unsigned deleted = 0;
  {
    // The iterator reads each link under the queue's lock; the queue is
    // deactivated, so nothing is added meanwhile.
    TraceScope locking(taskLogger(), "in_queue.queue()->lock().acquire()");
    QUORVEL_TRACE(taskLogger(), "in_queue.queue()->lock().acquire() - acquired");
    TraceScope iterating(taskLogger(), "queue iteration");
    ACE_Message_Queue_Iterator<ACE_MT_SYNCH> entries(*messageQueue);
    QUORVEL_TRACE(taskLogger(), "Message queue iterator initialized");
    for (ACE_Message_Block* entry = nullptr; entries.next(entry) != 0; entries.advance()) {
      // The activation queue stores the request's address as the block's data without owning it.
      // Flushing alone would free the blocks and leak the requests, so they go first.
      delete reinterpret_cast<ACE_Method_Request*>(entry->base());
      ++deleted;
    }
  }
  // Frees the entries themselves.
  messageQueue->flush();
  QUORVEL_DEBUG(taskLogger(), "deleted " << deleted << " message(s) left in the queue");
}

}  // namespace Quorvel
