// A thread of the SIP stack. Every live stack thread is in a process-wide
// table under its token, from the start of its main to its end, so that the
// shutdown can terminate them all and wait until the table is empty.
#pragma once

#include <atomic>

#include "KvHandle.h"
#include "KvObservable.h"
#include "KvSemaphore.h"

class KvOutputStream;
class KvTokenTable;

class KvThread : public KvObservable {
public:
  enum State { DETACHED = 0, INITIALIZING = 1, RUNNING = 2, BLOCKED = 3, EXITING = 4 };

  static constexpr unsigned INFINITE = KvSemaphore::INFINITE;

  KvThread();
  ~KvThread() override;

  // Throws "Not yet implemented": a thread is not watched.
  bool block() override;
  virtual void run() = 0;
  virtual void terminate();
  virtual void signal();
  using KvObservable::display;
  virtual void display(KvOutputStream& stream) const;

  void fork();
  // Blocks the calling thread on this thread's event for at most ms.
  void wait(unsigned ms);

  State getState() const { return static_cast<State>(m_State.load()); }
  void setState(State state) { m_State.store(state); }
  unsigned getToken() const { return m_Token.load(); }

  static KvHandle<KvThread> sGetCurrent();
  static unsigned sGetCurrentThreadToken();
  static KvHandle<KvThread> sGetByToken(unsigned token);
  // Whether the calling thread is a stack thread told to end.
  static bool sCurrentIsExiting();
  static void sDisplayThreads(KvOutputStream& stream);
  static unsigned getThreadNum() { return sm_ThreadNum.load(); }
  static unsigned sThreadTableSize();

  static bool sShuttingDown() { return fs_bShutDown.load(); }
  static bool sIsShutdownCompleted() { return sThreadTableSize() == 0; }
  static void sAsyncShutdown();
  static void sShutdown();
  static bool sWaitUntilDone();

  static const char* const sDebugToken;

protected:
  static void sAddThread(KvThread* thread);
  static void sRemoveThread(KvThread* thread);

private:
  friend class KvProcess;

  // For the process object only.
  explicit KvThread(KvThread* processTag);
  void initialize();
  int main();
  static void* sStart(void* thread);

  std::atomic<int> m_State{DETACHED};
  std::atomic<unsigned> m_Token{0};
  KvSemaphore m_Event{0, 1, "CreateEvent", "SetEvent"};

  static std::atomic<unsigned> sm_ThreadNum;
  static std::atomic<bool> fs_bShutDown;
  static std::atomic<KvTokenTable*> sm_pThreadTable;
};
