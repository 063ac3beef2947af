#include "KvThread.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/QueueWaitPolicy>

#include <mutex>
#include <vector>

#include "KvAssertionFailure.h"
#include "KvErrorStream.h"
#include "KvFileInputStream.h"
#include "KvImmortal.h"
#include "KvProcess.h"
#include "KvSocketFactory.h"
#include "KvSystemError.h"
#include "KvTCPIDispatcher.h"
#include "KvTCPODispatcher.h"
#include "KvTimerDispatcher.h"
#include "KvTokenTable.h"

QUORVEL_FILE_LOGGER(threadLogger, "quorvel.kv.KvThread")

namespace {

std::atomic<unsigned> g_lastToken{0};
// The token of the calling thread: set by main from what fork chose, or on
// first demand for threads the stack did not start.
thread_local unsigned t_token = 0;
// The stack thread running on the calling thread, during its main.
thread_local KvThread* t_self = nullptr;

// System threads are joined once they have left main: at the next fork and
// when the shutdown is done, so that none outlives the stack.
std::mutex g_finishedMutex;
std::vector<pthread_t> g_finished;
// Threads between leaving the table and joining the finished list.
unsigned g_leaving = 0;
// Threads forked that have not yet entered the table.
unsigned g_starting = 0;

void countStarting(int change) {
  std::lock_guard<std::mutex> guard(g_finishedMutex);
  g_starting += change;
}

void joinFinished() {
  std::vector<pthread_t> finished;
  {
    std::lock_guard<std::mutex> guard(g_finishedMutex);
    finished.swap(g_finished);
  }
  for (pthread_t thread : finished) pthread_join(thread, nullptr);
}

// No thread is on its way into the table or out of it.
bool noneLeaving() {
  std::lock_guard<std::mutex> guard(g_finishedMutex);
  return g_leaving == 0 && g_starting == 0;
}

const char* stateName(int state) {
  switch (state) {
    case KvThread::DETACHED: return "DETACHED";
    case KvThread::INITIALIZING: return "INITIALIZING";
    case KvThread::RUNNING: return "RUNNING";
    case KvThread::BLOCKED: return "BLOCKED";
    case KvThread::EXITING: return "EXITING";
    default: return "UNKNOWN STATE";
  }
}

void wakeQueue(KvEventQueue* queue) {
  if (queue != nullptr) queue->WakeUpAll();
}

}  // namespace

const char* const KvThread::sDebugToken = "KvThread";
std::atomic<unsigned> KvThread::sm_ThreadNum{0};
std::atomic<bool> KvThread::fs_bShutDown{false};
std::atomic<KvTokenTable*> KvThread::sm_pThreadTable{nullptr};

KvThread::KvThread() {
  Quorvel::Assertion(!fs_bShutDown.load(), "!fs_bShutDown", QUORVEL_FILE, __LINE__);
  KvProcess::sGetCurrent();
  ++sm_ThreadNum;
}

KvThread::KvThread(KvThread*) {
  Quorvel::Assertion(!fs_bShutDown.load(), "!fs_bShutDown", QUORVEL_FILE, __LINE__);
  m_Token = sGetCurrentThreadToken();
  initialize();
  ++sm_ThreadNum;
}

KvThread::~KvThread() { --sm_ThreadNum; }

bool KvThread::block() { KvException::sThrow("Not yet implemented"); }

void KvThread::initialize() {
  static std::once_flag made;
  std::call_once(made, [] { sm_pThreadTable.store(kvMakeImmortal<KvTokenTable>()); });
}

void KvThread::fork() {
  int detached = DETACHED;
  if (!m_State.compare_exchange_strong(detached, INITIALIZING)) {
    KV_ASSERTION_FAILURE("KvThread::fork() on already running thread");
  }
  joinFinished();
  m_Token = ++g_lastToken;
  AddRef();  // held by the new thread until the end of its main
  countStarting(1);
  pthread_t system;
  const int refused = pthread_create(&system, nullptr, &KvThread::sStart, this);
  if (refused != 0) {
    countStarting(-1);
    m_State = DETACHED;
    Release(false);
    KvSystemError::sThrow("CreateThread", refused);
  }
}

void* KvThread::sStart(void* thread) {
  static_cast<KvThread*>(thread)->main();
  return nullptr;
}

int KvThread::main() {
  t_token = m_Token.load();
  t_self = this;
  // The stack's threads hold its locks while they post to their users'
  // tasks, and those tasks take the same locks to send.
  Quorvel::QueueWaitPolicy::neverWaitOnThisThread();
  const bool isProcess = dynamic_cast<KvProcess*>(this) != nullptr;
  if (!isProcess) sAddThread(this);
  countStarting(-1);
  int result = 0;
  // A thread that joins the table after the shutdown took its snapshot was
  // never told to end; the flag is set before that snapshot, so it ends here.
  if (getState() != EXITING && !sShuttingDown()) {
    initialize();
    int initializing = INITIALIZING;
    if (m_State.compare_exchange_strong(initializing, RUNNING)) {
      try {
        run();
      } catch (KvHandle<KvException>& exception) {
        result = -1;
        KvOutputStream& debug = KvErrorStream::sGetDefault().getDebugStream(KvException::sDebugToken, 0);
        debug << "catch exception in KvThread::block(): " << exception->getExceptionMessage() << '\n';
        debug.flush();
      }
    }
  }
  if (isProcess) sShutdown();
  m_State = DETACHED;
  t_self = nullptr;
  // The table's reference keeps this object alive until the removal below;
  // nothing touches it afterwards.
  Release(true);
  if (isProcess) return result;
  {
    std::lock_guard<std::mutex> guard(g_finishedMutex);
    ++g_leaving;
  }
  sRemoveThread(this);
  QUORVEL_DEBUG(threadLogger(), "KvThread Exiting main");
  {
    std::lock_guard<std::mutex> guard(g_finishedMutex);
    --g_leaving;
    g_finished.push_back(pthread_self());
  }
  if (sShuttingDown()) KvProcess::sGetCurrent()->signal();
  return result;
}

void KvThread::wait(unsigned ms) {
  int state = m_State.load();
  do {
    if (state == EXITING) return;
  } while (!m_State.compare_exchange_weak(state, BLOCKED));
  m_Event.acquire(ms);
  int blocked = BLOCKED;
  m_State.compare_exchange_strong(blocked, RUNNING);
}

void KvThread::signal() { m_Event.release(); }

void KvThread::terminate() {
  const int old = m_State.exchange(EXITING);
  QUORVEL_DEBUG(threadLogger(), "m_State=" << stateName(old));
  if (old == RUNNING || old == BLOCKED || old == EXITING) signal();
}

void KvThread::display(KvOutputStream& stream) const {
  KvObject::display(stream, true);
  stream << "\t" << getToken() << "\t" << stateName(m_State.load()) << '\n';
  stream.flush();
}

unsigned KvThread::sGetCurrentThreadToken() {
  if (t_token == 0) t_token = ++g_lastToken;
  return t_token;
}

KvHandle<KvThread> KvThread::sGetCurrent() { return sGetByToken(sGetCurrentThreadToken()); }

KvHandle<KvThread> KvThread::sGetByToken(unsigned token) {
  KvTokenTable* table = sm_pThreadTable.load();
  if (table == nullptr) return KvProcess::sGetCurrent();
  return KvHandle<KvThread>(table->get(token));
}

bool KvThread::sCurrentIsExiting() { return t_self != nullptr && t_self->getState() == EXITING; }

void KvThread::sAddThread(KvThread* thread) {
  thread->initialize();
  sm_pThreadTable.load()->put(thread->getToken(), thread);
}

void KvThread::sRemoveThread(KvThread* thread) {
  KvTokenTable* table = sm_pThreadTable.load();
  if (table != nullptr) table->remove(thread->getToken());
}

unsigned KvThread::sThreadTableSize() {
  KvTokenTable* table = sm_pThreadTable.load();
  return table == nullptr ? 0 : table->size();
}

void KvThread::sDisplayThreads(KvOutputStream& stream) {
  KvTokenTable* table = sm_pThreadTable.load();
  if (table != nullptr) table->display(stream);
}

void KvThread::sAsyncShutdown() {
  // sWaitUntilDone waits on the process object: made now, it is no thread
  // made during the shutdown.
  KvProcess::sGetCurrent();
  fs_bShutDown = true;
  KvTokenTable* table = sm_pThreadTable.load();
  if (table != nullptr) {
    for (KvHandle<KvObject>& thread : table->snapshot()) static_cast<KvThread*>(thread.get())->terminate();
  }
  wakeQueue(KvTimerDispatcher::getTimerEventQueue());
  wakeQueue(KvTCPIDispatcher::getTCPEventQueue());
  wakeQueue(KvTCPODispatcher::getTCPEventQueue());
  KvFileInputStream::sShutdown();
  KvSocketFactory::sCloseAll();
}

void KvThread::sShutdown() {
  sAsyncShutdown();
  QUORVEL_DEBUG(threadLogger(), "threadNum=" << getThreadNum());
  sWaitUntilDone();
}

bool KvThread::sWaitUntilDone() {
  KvProcess* process = KvProcess::sGetCurrent();
  while (!sIsShutdownCompleted() || !noneLeaving()) {
    QUORVEL_DEBUG(threadLogger(), "Waiting 100ms for KvProcess. Thread table size = " << sThreadTableSize());
    if (process->getState() != EXITING) process->wait(100);
  }
  joinFinished();
  return true;
}
