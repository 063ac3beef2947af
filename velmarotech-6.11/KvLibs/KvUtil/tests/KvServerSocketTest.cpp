#include <gtest/gtest.h>
#include <sys/socket.h>

#include "KvMonitorThread.h"
#include "KvRuntimeSupport.h"
#include "KvServerSocket.h"
#include "quorvel-testing/CapturingAppender.h"

namespace {

TEST(KvServerSocket, FailingAcceptOnAnOpenSocketWaitsBetweenTries) {
  // Kept to the exit: the watching thread may still be writing its last line
  // when the test ends, and is joined only by the stack's shutdown.
  static Quorvel::Testing::LogCapture capture("quorvel.kv.KvServerSocket", Quorvel::WARN);
  KvHandle<KvServerSocket> server = new KvServerSocket(0, KvInetAddress("127.0.0.1", 0));
  KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  server->attachObserver(observer);
  // No longer listening, yet open: every accept fails at once, as when the
  // process has run out of descriptors.
  ASSERT_EQ(0, ::shutdown(static_cast<int>(server->getFd()), SHUT_RD));
  KvMonitorThread::sMonitorObservable(server.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t failures = capture.messages(Quorvel::WARN).size();
  server->close();
  // 300 ms hold about six pauses of 50 ms; a spinning loop logs thousands.
  EXPECT_GE(failures, 2u);
  EXPECT_LE(failures, 20u);
  EXPECT_EQ(0u, observer->count()) << "a failed accept hands out no connection";
  server->detachObserver(observer);
}

}  // namespace
