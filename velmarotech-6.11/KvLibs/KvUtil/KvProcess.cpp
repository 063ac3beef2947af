/*
 * Creates one KvThread-derived object on first request and returns that same pointer from then on;
 * its run holds the network library open for the length of one wait.
 */
#include "KvProcess.h"

#include <net/NetLibrary.h>

#include <mutex>

#include "KvAssertionFailure.h"

namespace {
std::atomic<KvProcess*> g_theOneAndOnly{nullptr};
}  // namespace

KvProcess::KvProcess() : KvThread(this) {
  // Passes during sGetCurrent, which stores the pointer only after construction.
  if (g_theOneAndOnly.load() != nullptr) KV_ASSERTION_FAILURE("There can only be one KvProcess object");
}

KvProcess* KvProcess::sGetCurrent() {
  static std::once_flag made;
  std::call_once(made, [] {
    auto* process = new KvProcess;
    process->AddRef();  // never deleted: ending threads signal it up to exit
    g_theOneAndOnly.store(process);
  });
  return g_theOneAndOnly.load();
}

void KvProcess::run() {
  Net::initializeLibrary();
  wait(INFINITE);
  Net::closeLibrary();
}
