/*
 * Runs RTPReactorTask, RTPReactorHandler and LocalRTPPorts against real UDP sockets on this
 * machine. In the task tests the test thread sends datagrams, and the task's thread reads them and
 * calls the registered handler, so results cross threads through a mutex, atomics or a Gate.
 * Handlers and sockets are locals of the test body and are gone before TearDown stops the task, so
 * a test has to remove its registration first. The handler test calls handle_input itself, without
 * a task. The port tests share a static search position, which their fixture resets.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/HeldDescriptors.h>

#include "LocalRTPPorts.h"
#include "RTPPacketHandler.h"
#include "RTPReactorHandler.h"
#include "RTPReactorTask.h"
#include "RtpTestSupport.h"
#include "TaskTestSupport.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;
using Testing::PacketSpec;

// A UDP socket bound to a port of 127.0.0.1 (0: any free one).
class UdpSocket {
public:
  // A failed bind is only kept for bound(), which a test asserts before it relies on the port.
  // With port 0 the system chooses, so the real number has to be read back with getsockname.
  explicit UdpSocket(int port = 0) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    m_bBound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_iPort = ntohs(address.sin_port);
  }
  ~UdpSocket() { ::close(m_fd); }
  // A copy would close the same descriptor a second time.
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int fd() const { return m_fd; }
  int port() const { return m_iPort; }
  bool bound() const { return m_bBound; }

  void sendTo(int port, const std::vector<char>& datagram) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // ASSERT_EQ returns from this function only: a failed send fails the test, but the caller goes
    // on.
    ASSERT_EQ(::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address),
              static_cast<ssize_t>(datagram.size()));
  }

private:
  int m_fd;
  int m_iPort = 0;
  bool m_bBound = false;
};

std::vector<char> datagramOf(unsigned short seq, unsigned char version = 2) {
  PacketSpec spec;
  spec.seq = seq;
  std::vector<char> datagram = Testing::makeDatagram(spec);
  // Replaces the whole first byte, so no CSRC entry, extension or padding is announced: version 2
  // gives 0x80 and version 1 gives 0x40.
  datagram[0] = static_cast<char>(version << 6);
  return datagram;
}

// Keeps the sequence numbers it is given and the threads (kernel ids) it
// runs on.
class RecordingPacketHandler : public RTPPacketHandler {
public:
  bool handlePacket(const RTPPacket& packet) override {
    // The task's thread writes while the test thread reads. Both lists grow under one lock, and
    // the readers return copies.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_seqNumbers.push_back(packet.getSeqNumber());
    m_threads.push_back(static_cast<unsigned long>(::gettid()));
    m_received.notify_all();
    return true;
  }
  bool waitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before the first wait, so packets that came earlier count. False
    // means that the 20 seconds ran out.
    return m_received.wait_for(lock, std::chrono::seconds(20), [&] { return m_seqNumbers.size() >= count; });
  }
  std::vector<unsigned short> seqNumbers() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_seqNumbers;
  }
  std::vector<unsigned long> threads() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_received;
  std::vector<unsigned short> m_seqNumbers;
  std::vector<unsigned long> m_threads;
};

class RTPReactorTaskTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_task.start());
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A true from start() is not taken to mean that the thread runs yet, so the state is polled.
    while (!m_task.isRunning() && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(m_task.isRunning());
  }
  void TearDown() override {
    // The thread has to end before m_task is destroyed together with the fixture.
    m_task.stop();
    m_task.waitUntilDone();
  }

  RTPReactorTask m_task;
};

TEST_F(RTPReactorTaskTest, HandsValidPacketsToTheHandlerOnTheTaskThread) {
  EXPECT_STREQ(m_task.getTaskName(), "RTPReactorTask");
  UdpSocket receiver;
  UdpSocket sender;
  ASSERT_TRUE(receiver.bound());
  RecordingPacketHandler handler;
  ASSERT_TRUE(m_task.registerRTPHandler(receiver.fd(), handler));
  sender.sendTo(receiver.port(), datagramOf(1));
  // Version 1: dropped without a call to the handler, and the packets behind it still arrive.
  sender.sendTo(receiver.port(), datagramOf(2, 1));
  sender.sendTo(receiver.port(), datagramOf(3));
  sender.sendTo(receiver.port(), datagramOf(4));
  ASSERT_TRUE(handler.waitForCount(3));
  EXPECT_EQ(handler.seqNumbers(), (std::vector<unsigned short>{1, 3, 4}));
  const Fallible<unsigned long> taskThread = m_task.getThreadT(0);
  ASSERT_TRUE(taskThread.valid());
  EXPECT_EQ(handler.threads(), std::vector<unsigned long>(3, taskThread.getValue()));
  EXPECT_TRUE(m_task.removeRTPHandler(receiver.fd()));

  // Removed: datagrams stay unread.
  sender.sendTo(receiver.port(), datagramOf(5));
  // Datagram 5 waited in the socket's receive queue while nothing was registered, and the new
  // registration delivers it.
  ASSERT_TRUE(m_task.registerRTPHandler(receiver.fd(), handler));
  ASSERT_TRUE(handler.waitForCount(4));
  EXPECT_EQ(handler.seqNumbers().back(), 5);
  EXPECT_TRUE(m_task.removeRTPHandler(receiver.fd()));
}

// Holds its first call until the test has begun a removal, and a while
// longer, as a call on a busy task's thread may last; counts its calls.
class RemovalRacingHandler : public RTPPacketHandler {
public:
  // The first call reports that it has begun, waits for removing() and then yields 1000 times
  // more, so that the removal meets a call still in progress. m_bInCall is true for as long as a
  // call lasts. The 20-second bound lets the call end even if no removal comes.
  bool handlePacket(const RTPPacket&) override {
    m_bInCall = true;
    if (++m_iCalls == 1) {
      {
        // Set under the mutex that waitEntered holds for its check, so the notification cannot
        // slip in between that check and the wait.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bEntered = true;
      }
      m_entered.notify_all();
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!m_bRemoving && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
      for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    }
    m_bInCall = false;
    return true;
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_entered.wait_for(lock, std::chrono::seconds(20), [this] { return m_bEntered; });
  }
  void removing() { m_bRemoving = true; }
  bool inCall() const { return m_bInCall; }
  int calls() const { return m_iCalls; }

private:
  std::mutex m_mutex;
  std::condition_variable m_entered;
  bool m_bEntered = false;
  std::atomic<bool> m_bRemoving{false};
  std::atomic<bool> m_bInCall{false};
  std::atomic<int> m_iCalls{0};
};

// "Both may be called from any thread": a removal on another thread while
// the task's thread is in the handler returns once that call is over, so
// that the handler may go, and nothing reaches the handler after it.
TEST_F(RTPReactorTaskTest, ARemovalOnAnotherThreadWaitsForTheCallUnderWay) {
  UdpSocket receiver;
  UdpSocket sender;
  ASSERT_TRUE(receiver.bound());
  RemovalRacingHandler handler;
  ASSERT_TRUE(m_task.registerRTPHandler(receiver.fd(), handler));
  sender.sendTo(receiver.port(), datagramOf(1));
  sender.sendTo(receiver.port(), datagramOf(2));
  ASSERT_TRUE(handler.waitEntered());
  // Has to come before the removal: the removal waits for the call, and the call would otherwise
  // hold out until its 20-second bound.
  handler.removing();
  EXPECT_TRUE(m_task.removeRTPHandler(receiver.fd()));
  EXPECT_FALSE(handler.inCall()) << "the removal returned while the task's thread was in the handler";
  // May be 1 or 2, as the second packet can still get in before the removal takes hold. Only a
  // call after this point fails the test.
  const int calls = handler.calls();
  sender.sendTo(receiver.port(), datagramOf(3));
  // A request queued now runs after anything the reactor had under way.
  Testing::Gate done;
  ASSERT_TRUE(m_task.enqueue(Testing::newMO([&done] { done.open(); }), "after the removal"));
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(calls, handler.calls());
}

// A handler that removes its own socket in its call: the removal neither
// waits for that call nor lets a packet after it through.
TEST_F(RTPReactorTaskTest, ARemovalFromTheHandlersOwnCallStopsThePacketsAfterIt) {
  UdpSocket receiver;
  UdpSocket sender;
  ASSERT_TRUE(receiver.bound());
  struct SelfRemovingHandler : RTPPacketHandler {
    SelfRemovingHandler(RTPReactorTask& task, int socket) : task(task), socket(socket) {}
    bool handlePacket(const RTPPacket&) override {
      // Runs on the task's own thread, where waiting for the call under way would mean waiting for
      // itself. Only the first call removes, so a packet let through afterwards shows as a second
      // call.
      if (++calls == 1) removed = task.removeRTPHandler(socket);
      return true;
    }
    RTPReactorTask& task;
    const int socket;
    std::atomic<int> calls{0};
    std::atomic<bool> removed{false};
  } handler(m_task, receiver.fd());
  ASSERT_TRUE(m_task.registerRTPHandler(receiver.fd(), handler));
  sender.sendTo(receiver.port(), datagramOf(1));
  sender.sendTo(receiver.port(), datagramOf(2));
  Testing::Gate done;
  // The request is queued only once the call has begun. The task's thread gets to it after that
  // call, so removed has its final value when the gate opens.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (handler.calls == 0 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  ASSERT_TRUE(m_task.enqueue(Testing::newMO([&done] { done.open(); }), "after the call"));
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(handler.removed);
  EXPECT_EQ(1, handler.calls);
}

// Descriptors held from before the task is made, so that its own and the
// sockets' are numbered past FD_SETSIZE (1,024), as in a gateway with many
// calls.
struct DescriptorsHeldFirst {
  Testing::HeldDescriptors m_held;
};

// Base classes are constructed in the order listed, so the descriptors are taken before
// RTPReactorTaskTest makes its task. With the order swapped the task would get its own descriptors
// first, with low numbers.
class RTPReactorTaskPastFdSetSize : public DescriptorsHeldFirst, public RTPReactorTaskTest {
protected:
  void SetUp() override {
    // googletest calls TearDown after a skip too, so stop and waitUntilDone then run on a task
    // that was never started.
    if (!m_held.holding()) GTEST_SKIP() << "the open-file limit leaves no room for the descriptors held";
    RTPReactorTaskTest::SetUp();
  }
};

TEST_F(RTPReactorTaskPastFdSetSize, HandsThePacketsOfASocketPastFdSetSize) {
  UdpSocket receiver;
  UdpSocket sender;
  ASSERT_TRUE(receiver.bound());
  // Checks the premise: with a lower number the test would pass without showing anything about
  // large descriptors.
  EXPECT_GT(receiver.fd(), 1024);
  RecordingPacketHandler handler;
  ASSERT_TRUE(m_task.registerRTPHandler(receiver.fd(), handler));
  sender.sendTo(receiver.port(), datagramOf(1));
  sender.sendTo(receiver.port(), datagramOf(2));
  ASSERT_TRUE(handler.waitForCount(2));
  EXPECT_EQ(handler.seqNumbers(), (std::vector<unsigned short>{1, 2}));
  EXPECT_TRUE(m_task.removeRTPHandler(receiver.fd()));
}

TEST_F(RTPReactorTaskTest, RemovingTwiceFails) {
  UdpSocket receiver;
  RecordingPacketHandler handler;
  ASSERT_TRUE(m_task.registerRTPHandler(receiver.fd(), handler));
  ASSERT_TRUE(m_task.removeRTPHandler(receiver.fd()));
  // Opened after the first removal, so the one error expected belongs to the second.
  LogCapture capture("quorvel.rtp.ReactorTask", DEBUG);
  EXPECT_FALSE(m_task.removeRTPHandler(receiver.fd()));
  const std::vector<std::string> errors = capture.messages(ERROR);
  ASSERT_EQ(errors.size(), 1U);
  const std::string ending = ". Maybe the handler is already removed (earlier error?).";
  ASSERT_GE(errors[0].size(), ending.size());
  EXPECT_EQ(errors[0].substr(errors[0].size() - ending.size()), ending);
  std::ostringstream handle;
  // The message gives the socket in hexadecimal. Its ending is fixed, while the text before this
  // part is left open.
  handle << ". Failed to remove RTP handler for socket " << std::hex << receiver.fd() << ending;
  EXPECT_NE(errors[0].find(handle.str()), std::string::npos);
}

TEST_F(RTPReactorTaskTest, AFailedRegistrationLeavesNothingBehind) {
  RecordingPacketHandler handler;
  LogCapture capture("quorvel.rtp.ReactorTask", DEBUG);
  EXPECT_FALSE(m_task.registerRTPHandler(ACE_INVALID_HANDLE, handler));
  const std::vector<std::string> errors = capture.messages(ERROR);
  ASSERT_EQ(errors.size(), 1U);
  // rfind from position 0 tests for a prefix, so the error that follows can be whatever the system
  // reports.
  EXPECT_EQ(errors[0].rfind("Internal error RTPReactorTask::registerRTPHandler : register_handler failed with error ", 0),
            0U);
}

// Reads on demand, so that each reactor call can be seen.
class ManualReactorHandler : public RTPReactorHandler {
public:
  explicit ManualReactorHandler(ACE_HANDLE socket) : RTPReactorHandler(socket, true) {}
  bool handleRTPPacket(ACE_HANDLE, const RTPPacket& packet) override {
    m_seqNumbers.push_back(packet.getSeqNumber());
    return true;
  }
  std::vector<unsigned short> m_seqNumbers;
};

// One handle_input reads until the socket is empty or a datagram is invalid. The first call takes
// 1 and stops at the version 1 datagram, which is used up; the second takes 3. Each returns 0,
// which in ACE keeps a handler registered, where -1 would have it closed.
TEST(RTPReactorHandler, AnInvalidDatagramEndsOneRead) {
  UdpSocket receiver;
  UdpSocket sender;
  sender.sendTo(receiver.port(), datagramOf(1));
  sender.sendTo(receiver.port(), datagramOf(2, 1));
  sender.sendTo(receiver.port(), datagramOf(3));
  auto* handler = new ManualReactorHandler(receiver.fd());
  EXPECT_EQ(handler->handle_input(receiver.fd()), 0);
  EXPECT_EQ(handler->m_seqNumbers, std::vector<unsigned short>{1});
  EXPECT_EQ(handler->handle_input(receiver.fd()), 0);
  EXPECT_EQ(handler->m_seqNumbers, (std::vector<unsigned short>{1, 3}));
  EXPECT_EQ(handler->handle_input(receiver.fd()), 0);  // nothing left, and no wait
  EXPECT_EQ(handler->m_seqNumbers.size(), 2U);

  LogCapture capture("quorvel.rtp.RTPReactorHandler", DEBUG);
  // A handler stays with the socket it was made for. The change of handle is refused, and so is
  // input for the other descriptor, so datagram 4 stays unread and two errors are logged.
  handler->set_handle(receiver.fd() + 1);
  EXPECT_EQ(handler->get_handle(), receiver.fd());
  sender.sendTo(receiver.port(), datagramOf(4));
  EXPECT_EQ(handler->handle_input(receiver.fd() + 1), 0);  // another socket: refused
  EXPECT_EQ(handler->m_seqNumbers.size(), 2U);
  EXPECT_EQ(capture.messages(ERROR).size(), 2U);
  // The handler was made with new and gets no delete here. This is the last use of the pointer.
  handler->handle_close(receiver.fd(), ACE_Event_Handler::READ_MASK);
}

// Whether a UDP port is free on every local address.
bool portFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // Binding to INADDR_ANY fails when the port is taken on any one address. The answer holds for
  // the moment only, since the socket is closed again at once.
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// The search starts where it would in a fresh process; the ports it is
// expected to give must be free on this machine.
class LocalRTPPortsTest : public ::testing::Test {
protected:
  // The hint is static and outlives a test. Resetting it on both sides keeps a test from depending
  // on the ones before it.
  void SetUp() override { LocalRTPPorts::setNextPortHint(0); }
  void TearDown() override { LocalRTPPorts::setNextPortHint(0); }

  static std::string busyPort(std::initializer_list<int> ports) {
    for (const int port : ports) {
      if (!portFree(port)) return "UDP port " + std::to_string(port) + " is held by another process";
    }
    return "";
  }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body.
#define SKIP_UNLESS_FREE(...)                                           \
  do {                                                                  \
    const std::string busy = busyPort({__VA_ARGS__});                   \
    if (!busy.empty()) GTEST_SKIP() << busy;                            \
  } while (0)

TEST_F(LocalRTPPortsTest, SuccessiveBindsMoveOnThroughTheRange) {
  SKIP_UNLESS_FREE(9000, 9001, 9002, 9003);
  LocalRTPPorts first;
  ASSERT_TRUE(first.bind());
  EXPECT_EQ(first.m_RtpPort.getValue(), 9000);
  EXPECT_EQ(first.m_RtcpPort.getValue(), 9001);
  LocalRTPPorts second;
  ASSERT_TRUE(second.bind());
  EXPECT_EQ(second.m_RtpPort.getValue(), 9002);
  EXPECT_EQ(second.m_RtcpPort.getValue(), 9003);
  EXPECT_FALSE(portFree(9000));
  EXPECT_FALSE(portFree(9003));
  second.close();
  // After close() the port reads as failed and the handle as invalid, so a closed pair cannot pass
  // for a bound one.
  EXPECT_TRUE(second.m_RtpPort.failed());
  EXPECT_EQ(second.m_RtpSocket, ACE_INVALID_HANDLE);
  EXPECT_TRUE(portFree(9002));
}

TEST_F(LocalRTPPortsTest, ATakenRtcpPortMovesThePair) {
  SKIP_UNLESS_FREE(9000, 9001, 9002, 9003);
  UdpSocket taken(9001);
  ASSERT_TRUE(taken.bound());
  LocalRTPPorts ports;
  ASSERT_TRUE(ports.bind());
  EXPECT_EQ(ports.m_RtpPort.getValue(), 9002);
  EXPECT_EQ(ports.m_RtcpPort.getValue(), 9003);
  // 9000 was free but of no use without 9001. The pair moves on as a whole, and 9000 must not stay
  // bound.
  EXPECT_TRUE(portFree(9000));
}

TEST_F(LocalRTPPortsTest, TheSearchWrapsFromTheTopOfTheRange) {
  SKIP_UNLESS_FREE(49000, 49001, 9000, 9001);
  LocalRTPPorts::setNextPortHint(49000);
  LocalRTPPorts top;
  ASSERT_TRUE(top.bind());
  EXPECT_EQ(top.m_RtpPort.getValue(), 49000);
  // 49000 and 49001 were the last pair of the range, so this search goes on from 9000.
  LocalRTPPorts wrapped;
  ASSERT_TRUE(wrapped.bind());
  EXPECT_EQ(wrapped.m_RtpPort.getValue(), 9000);
  EXPECT_EQ(wrapped.m_RtcpPort.getValue(), 9001);
}

TEST_F(LocalRTPPortsTest, OneOwnerClosesTheSockets) {
  // Needs no check for free ports, because the test reads back whichever pair the search finds
  // from here on.
  LocalRTPPorts::setNextPortHint(20000);
  LocalRTPPorts original;
  ASSERT_TRUE(original.bind());
  const int rtpPort = original.m_RtpPort.getValue();
  const ACE_HANDLE rtpSocket = original.m_RtpSocket;
  LocalRTPPorts moved(std::move(original));
  EXPECT_EQ(original.m_RtpSocket, ACE_INVALID_HANDLE);
  EXPECT_TRUE(original.m_RtpPort.failed());
  // The move left nothing in original, so this close must not touch the socket that moved now
  // owns. If both kept the handle, the port would be closed under the new owner.
  original.close();
  EXPECT_EQ(moved.m_RtpSocket, rtpSocket);
  EXPECT_FALSE(portFree(rtpPort));
  LocalRTPPorts assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.m_RtpPort.getValue(), rtpPort);
  assigned.close();
  EXPECT_TRUE(portFree(rtpPort));
}

}  // namespace
}  // namespace Quorvel
