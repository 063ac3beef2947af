// Server transactions made by a test factory for what the manager hears,
// answering a plain socket that stands in for the peer, with the timers
// scaled down.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <quorvel/RWGlobalConfig>
#include <quorvel-testing/CapturingAppender.h>

#include "KvSipLlTestSupport.h"
#include "KvSipRSeqHeader.h"
#include "KvSipServerTransaction.h"

using namespace KvSipLlTest;
using Quorvel::Testing::LogCapture;

namespace {

// Keeps what the server transactions report. Answers every new request
// with the codes it is given (100 through the nil response), and a CANCEL
// with an answer of the INVITE when it is given one.
class RecordingServer : public KvSipServerTransactionInterface {
public:
  // With the defaults the user answers nothing, so a test sends every response itself; a
  // cancelAnswer of 0 also switches off the storing of the INVITE in request().
  explicit RecordingServer(std::vector<unsigned> answers = {}, unsigned cancelAnswer = 0)
      : m_Answers(std::move(answers)), m_CancelAnswer(cancelAnswer) {}
  // keep() takes and releases m_Mutex by itself, so it has to run before the lock below:
  // std::mutex is not recursive, and nesting the two would deadlock.
  void messageSent(const KvHandle<KvSipMessage>& message, unsigned* port, KvInetAddress* address) override {
    keep(m_Sent, message);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A report without a port or an address still adds an entry, "?", so that m_Destinations has
    // one entry for each entry of m_Sent.
    m_Destinations.push_back(port == nullptr || address == nullptr
                                 ? "?"
                                 : address->getHostAddress() + (":" + std::to_string(*port)));
  }
  void messageReceived(const KvHandle<KvSipMessage>& message) override { keep(m_Received, message); }
  // Runs as a callback of the transaction and answers from inside it, in the order of m_Answers:
  // {100, 486} sends the nil response first and then the 486. The event is recorded before any
  // answer leaves, so the request precedes whatever the answers cause.
  void request(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request) override {
    event(std::string("request ") + request->getMethod());
    if (m_CancelAnswer != 0) {
      // The lock covers the assignment alone. The responses below are reported through
      // messageSent(), which locks the same mutex, so it must be free by then.
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Cancellable = transaction;
    }
    for (unsigned code : m_Answers) {
      if (code == 100) {
        transaction->sendResponse(KvHandle<KvSipResponse>(), nullptr, nullptr);
      } else {
        transaction->sendResponse(code, nullptr, nullptr);
      }
    }
  }
  void ack(KvHandle<KvSipServerTransaction>, KvHandle<KvSipAckMessage>) override { event("ack"); }
  // The transaction handed in here is the CANCEL's own, not the INVITE's, which is why the INVITE
  // has to be remembered in request() to be answered with m_CancelAnswer.
  void cancel(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipCancelMessage>) override {
    event("cancel");
    // The state is taken at the moment of the call, so a test can tell afterwards whether the
    // CANCEL had already been answered when the user was told.
    m_CancelState = transaction->getState();
    KvHandle<KvSipServerTransaction> invite;
    {
      // The transaction holds its user: keeping it longer would make a cycle.
      std::lock_guard<std::mutex> lock(m_Mutex);
      // The handle is moved to a local under the lock and used after it is released, since the
      // response comes back through messageSent(). A second CANCEL finds nil here and sends
      // nothing.
      invite = m_Cancellable;
      m_Cancellable = nullptr;
    }
    if (!invite.isNil()) invite->sendResponse(m_CancelAnswer, nullptr, nullptr);
  }
  void timeOut(KvHandle<KvSipServerTransaction>) override { event("timeOut"); }

  // This and the other getters return copies made under the lock, so a test can walk the list
  // while another thread goes on reporting.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events;
  }
  std::vector<KvHandle<KvSipMessage>> sent() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sent;
  }
  // The status codes of the responses sent.
  std::vector<unsigned> sentCodes() {
    std::vector<unsigned> codes;
    for (const KvHandle<KvSipMessage>& message : sent()) {
      // The list holds messages of the base type; one that is no response is expected to give a
      // nil handle here and is left out of the codes.
      const KvHandle<KvSipResponse> response(message);
      if (!response.isNil()) codes.push_back(response->getStatusCode());
    }
    return codes;
  }
  std::size_t received() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Received.size();
  }
  // What reached the user, in full: a failure shows where it came from.
  std::string receivedText() {
    std::string text;
    for (const KvHandle<KvSipMessage>& message : receivedMessages()) text += wire(*message) + "----\n";
    return text;
  }
  // Polls the whole record, so an event that came before the call counts as well. It returns false
  // once the bound has passed, which lets a test also check with a short bound that something did
  // not happen.
  bool waitForEvent(const std::string& name, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    return kvEventually(
        [&] {
          for (const std::string& e : events())
            if (e == name) return true;
          return false;
        },
        bound);
  }
  // Stays -1 until a CANCEL has been reported, then keeps the state seen at the latest one.
  int cancelState() const { return m_CancelState.load(); }
  // Where each message sent went, as its report said.
  std::vector<std::string> destinations() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Destinations;
  }

private:
  std::vector<KvHandle<KvSipMessage>> receivedMessages() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Received;
  }
  // Locks by itself, so no caller may hold m_Mutex. The list is passed by reference and touched
  // only once the lock is held.
  void keep(std::vector<KvHandle<KvSipMessage>>& list, const KvHandle<KvSipMessage>& message) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    list.push_back(message);
  }
  void event(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Events.push_back(name);
  }
  const std::vector<unsigned> m_Answers;
  const unsigned m_CancelAnswer;
  // Set only when m_CancelAnswer is not 0, and dropped at the first CANCEL. Without a CANCEL it
  // holds the transaction, and through it this object, so a test that sets the answer has to send
  // one.
  KvHandle<KvSipServerTransaction> m_Cancellable;
  std::atomic<int> m_CancelState{-1};
  // Guards the lists below and m_Cancellable; m_CancelState is atomic and needs no lock.
  std::mutex m_Mutex;
  std::vector<KvHandle<KvSipMessage>> m_Sent;
  std::vector<std::string> m_Destinations;
  std::vector<KvHandle<KvSipMessage>> m_Received;
  std::vector<std::string> m_Events;
};

// Counts the requests it hears in a counter that the users after it share.
class CountingServer : public KvSipServerTransactionInterface {
public:
  // The counter is shared and not a member value, because one server is replaced by the next while
  // the total has to go on and outlive them.
  explicit CountingServer(std::shared_ptr<std::atomic<int>> heard) : m_Heard(std::move(heard)) {}
  void messageSent(const KvHandle<KvSipMessage>&, unsigned*, KvInetAddress*) override {}
  void messageReceived(const KvHandle<KvSipMessage>&) override { ++*m_Heard; }
  void request(KvHandle<KvSipServerTransaction>, KvHandle<KvSipRequest>) override {}

private:
  std::shared_ptr<std::atomic<int>> m_Heard;
};

// Stands in for the call manager: one server transaction per new request,
// all reporting to one user.
class ServerFactory : public KvTransactionFactoryInterface {
public:
  // Takes a raw pointer but stores it in a counting handle, so the user lives at least as long as
  // the factory; it must therefore be a heap object that handles own.
  explicit ServerFactory(KvSipServerTransactionInterface* user) : m_User(user) {}
  KvHandle<KvSipServerTransaction> createServerTransaction(KvHandle<KvSipRequest> request) override {
    KvHandle<KvSipServerTransaction> made(new KvSipServerTransaction(request, m_User.get()));
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The manager gives the transaction no other way back to the test, so it is kept here. This
    // also holds a reference until the next new request replaces it, which matters to a test that
    // counts references.
    m_Last = made;
    return made;
  }
  // Nil until a first request has needed a new transaction; a request absorbed by a live one
  // leaves it as it was.
  KvHandle<KvSipServerTransaction> last() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Last;
  }

private:
  KvHandle<KvSipServerTransactionInterface> m_User;
  std::mutex m_Mutex;
  KvHandle<KvSipServerTransaction> m_Last;
};

// Sets a boolean setting for a scope.
class BoolSetting {
public:
  BoolSetting(const char* name, bool value) : m_Name(name) {
    EXPECT_TRUE(Quorvel::RWGlobalConfig::getInstance()->setBoolParameter(name, value));
  }
  // Sets false instead of putting back an earlier value, so the class suits settings that are
  // false outside the scope.
  ~BoolSetting() { Quorvel::RWGlobalConfig::getInstance()->setBoolParameter(m_Name, false); }

private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* m_Name;
};

// When the text has no line end, find() gives npos and substr() returns the whole text, so nothing
// is lost from a failure message.
std::string statusLine(const std::string& wireText) { return wireText.substr(0, wireText.find("\r\n")); }

// Whether a line at that level starts with the text.
bool logged(const LogCapture& log, Quorvel::LogLevel level, const std::string& start) {
  // rfind() with position 0 can match only at the start, so it tests the prefix without searching
  // the rest of a long line.
  for (const std::string& line : log.messages(level))
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

// Tests play both ends here: deliver() puts a request straight into the manager, while the
// responses travel through a real UDP socket to m_Peer, whose port the request's Via names. The
// manager is a singleton and its table may still hold transactions of earlier tests, so counts are
// compared with a value read at the start of the test.
class KvSipServerTransactionTest : public LoopbackListenTest {
protected:
  void SetUp() override {
    LoopbackListenTest::SetUp();
    // The manager outlives the test, so each test has to install its own factory; otherwise new
    // requests would still go to the factory and user of the test before.
    manager().setTransactionFactoryInterface(m_Factory);
    manager().setStrayInterface(new KvStrayMessageInterface);
  }
  static KvSipTransactionManager& manager() { return KvSipTransactionManager::sGetInstance(); }
  static unsigned serverTransactions() { return manager().getServerTransactionMapSize(); }

  // A request from the peer socket as the manager hears it.
  KvHandle<KvSipRequest> heard(const std::string& method, const std::string& branch, const std::string& extra) {
    // The response goes to the address in the Via, so the peer's own port has to stand here or
    // peerHears() would stay empty. The branch gets the z9hG4bK cookie, and equal branch names
    // therefore mean the same transaction for the same method.
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_Peer.port()) + ";branch=z9hG4bK" + branch + "\r\n";
    return request(requestText(method, "sip:gw@127.0.0.1", via + extra, branch));
  }
  // Calls the manager on the caller's thread with no network in between. The tests read states and
  // counters right after it, so they rely on the request having been handled when it returns.
  KvHandle<KvSipRequest> deliver(const std::string& method, const std::string& branch,
                                 const std::string& extra = "Max-Forwards: 70\r\n") {
    KvHandle<KvSipRequest> message = heard(method, branch, extra);
    manager().onNotification(nullptr, message);
    return message;
  }
  // The new transaction of a delivered request.
  KvHandle<KvSipServerTransaction> start(const std::string& method, const std::string& branch,
                                         const std::string& extra = "Max-Forwards: 70\r\n") {
    // Each call needs a branch not in use: a request that joins a live transaction makes no new
    // one, and last() would then give the one made before.
    deliver(method, branch, extra);
    return m_Factory->last();
  }
  // The status lines that reach the peer within the bound.
  std::vector<std::string> peerHears(int boundMs = 200) {
    std::vector<std::string> lines;
    // The bound applies to each wait, not to the whole: every message starts a new one, and the
    // loop ends after one silent wait. With 200 ms, three answers 100 ms apart are all returned,
    // about 200 ms after the last. It also empties the socket, which tests use to discard answers
    // they do not check.
    for (std::string got = m_Peer.receive(boundMs); !got.empty(); got = m_Peer.receive(boundMs))
      lines.push_back(statusLine(got));
    return lines;
  }

  PlainSocket m_Peer{SOCK_DGRAM};
  KvHandle<RecordingServer> m_User{new RecordingServer};
  // Declared after m_User because its initializer reads m_User.get(); members are built in the
  // order of their declaration.
  KvHandle<ServerFactory> m_Factory{new ServerFactory(m_User.get())};
};

// A 100 is not a reliable provisional response, so Require: 100rel must not stop it, while the
// same header makes a plain 180 throw.
TEST_F(KvSipServerTransactionTest, ANilResponseSendsTryingEvenWhen100relIsRequired) {
  // With T1 at 2000 ms the first repeat of a final response is far beyond the short listens below,
  // so whatever the peer hears was caused by the test's own calls.
  ScaledTimers timers(2000, 4000);
  for (const char* extra : {"Max-Forwards: 70\r\n", "Max-Forwards: 70\r\nRequire: 100rel\r\n"}) {
    // The plain header text has 18 characters and the one with Require has 35, so the limit of 20
    // tells them apart and gives each round its own branch.
    const std::string branch = std::string("trying-") + (std::strlen(extra) > 20 ? "rel" : "plain");
    KvHandle<KvSipServerTransaction> invite = start("INVITE", branch, extra);
    ASSERT_FALSE(invite.isNil());
    EXPECT_EQ(KvSipTransition::KV_CALLING, invite->getState());
    invite->sendResponse(KvHandle<KvSipResponse>(), nullptr, nullptr);
    EXPECT_EQ(KvSipTransition::KV_PROCEEDING, invite->getState()) << extra;
    EXPECT_EQ((std::vector<std::string>{"SIP/2.0 100 Trying"}), peerHears()) << extra;
    // A final error makes the INVITE wait for an ACK that never comes here, so the transaction is
    // removed by hand below, before its timers can repeat the 500 into the next round.
    invite->sendResponse(500, nullptr, nullptr);
    EXPECT_EQ(KvSipTransition::KV_FINAL_STATUS, invite->getState());
    // Takes the 500 off the socket, or the next round would read it before its own 100.
    peerHears(100);
    KvSipTransactionManager::sRemoveTransaction(invite);
  }
  KvHandle<KvSipServerTransaction> reliable = start("INVITE", "ringing-rel", "Max-Forwards: 70\r\nRequire: 100rel\r\n");
  EXPECT_EQ("Reliable provisional response is required !", kvThrown([&] { reliable->sendResponse(180, nullptr, nullptr); }));
  // The refusal comes before any change: the state is still the one from before the call and
  // nothing has gone out.
  EXPECT_EQ(KvSipTransition::KV_CALLING, reliable->getState());
  EXPECT_TRUE(peerHears(100).empty());
  KvSipTransactionManager::sRemoveTransaction(reliable);
}

// The copy of the request gets whatever was sent last: nothing at first, then the 180, then the
// 486.
TEST_F(KvSipServerTransactionTest, ARetransmittedRequestGetsTheStoredResponseAgain) {
  ScaledTimers timers(2000, 4000);
  KvHandle<KvSipServerTransaction> invite = start("INVITE", "again");
  deliver("INVITE", "again");
  EXPECT_TRUE(peerHears(100).empty()) << "nothing sent yet: the copy is absorbed";
  invite->sendResponse(180, nullptr, nullptr);
  deliver("INVITE", "again");
  EXPECT_EQ((std::vector<std::string>{"SIP/2.0 180 Ringing", "SIP/2.0 180 Ringing"}), peerHears());
  invite->sendResponse(486, nullptr, nullptr);
  // A second final response is dropped without an exception, and the stored 486 stays in place, as
  // the repeat below shows.
  invite->sendResponse(603, nullptr, nullptr);
  deliver("INVITE", "again");
  EXPECT_EQ((std::vector<std::string>{"SIP/2.0 486 Busy Here", "SIP/2.0 486 Busy Here"}), peerHears());
  // The user is asked once, though four INVITEs came in: the first and three copies. All four pass
  // through messageReceived(), hence the count of 4.
  EXPECT_EQ(std::vector<std::string>{"request INVITE"}, m_User->events());
  EXPECT_EQ(4u, m_User->received());
  KvSipTransactionManager::sRemoveTransaction(invite);
}

// The user hears where each response went, though the sender did not ask:
// its log line names the peer, not an address of nothing.
TEST_F(KvSipServerTransactionTest, TheUserHearsWhereEachResponseWent) {
  ScaledTimers timers(2000, 4000);
  KvHandle<KvSipServerTransaction> invite = start("INVITE", "where");
  invite->sendResponse(180, nullptr, nullptr);
  invite->sendResponse(486, nullptr, nullptr);
  EXPECT_EQ(2u, peerHears().size());
  const std::string peer = "127.0.0.1:" + std::to_string(m_Peer.port());
  // One entry for each of the two responses; a "?" here would mean that the report came without a
  // port or an address.
  EXPECT_EQ((std::vector<std::string>{peer, peer}), m_User->destinations());
  KvSipTransactionManager::sRemoveTransaction(invite);
}

// A dialog takes the transaction over (a repeated INVITE with Replaces)
// while a receiving thread reports a retransmission: the former user lives
// until that report returns, and each report reaches one user.
TEST_F(KvSipServerTransactionTest, ANewUserSetWhileAnotherThreadReportsLosesNoReport) {
  ScaledTimers timers(2000, 4000);
  constexpr int kRepeats = 300;
  const auto heard = std::make_shared<std::atomic<int>>(0);
  KvHandle<KvSipServerTransaction> invite = start("INVITE", "handover");
  // start() has already reported the first INVITE to m_User, so the shared counter sees the 300
  // repeats and nothing else.
  invite->setInterface(new CountingServer(heard));
  std::atomic<bool> delivered{false};
  // This thread reports while the main thread keeps replacing the user, so that a swap falls
  // between, before or during reports many times over.
  std::thread receiver([&] {
    for (int i = 0; i < kRepeats; ++i) deliver("INVITE", "handover");
    delivered = true;
  });
  while (!delivered) invite->setInterface(new CountingServer(heard));
  receiver.join();
  // An exact match shows both sides: a lost report would give fewer than 300, and one delivered to
  // the old and the new user would give more.
  EXPECT_EQ(kRepeats, heard->load());
  KvSipTransactionManager::sRemoveTransaction(invite);
}

// The peer repeats its request while the answer leaves on another thread:
// the answer goes out unlocked and the repeat gets the stored answer under
// the lock, and both note the connection they went on.
TEST_F(KvSipServerTransactionTest, ARequestRepeatedWhileTheAnswerLeavesGetsThatAnswer) {
  ScaledTimers timers(2000, 4000);
  // Whether the two threads meet depends on scheduling, so the race is tried ten times, each with
  // a branch of its own.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string branch = "repeat-while-answering-" + std::to_string(round);
    KvHandle<KvSipServerTransaction> options = start("OPTIONS", branch);
    options->setInterface(new CountingServer(std::make_shared<std::atomic<int>>(0)));
    std::thread peer([&] {
      // Copies that arrive before the 200 are absorbed and later ones are answered, so the peer
      // may hear between 1 and 21 lines. The checks below therefore ask only that there is one and
      // that all are the same 200.
      for (int i = 0; i < 20; ++i) deliver("OPTIONS", branch);
    });
    options->sendResponse(200, nullptr, nullptr);
    peer.join();
    const std::vector<std::string> heard = peerHears(100);
    ASSERT_FALSE(heard.empty());
    for (const std::string& line : heard) EXPECT_EQ("SIP/2.0 200 Ok", line);
    KvSipTransactionManager::sRemoveTransaction(options);
  }
}

TEST_F(KvSipServerTransactionTest, AnUnacknowledgedErrorIsRetransmittedThenTimesOut) {
  ScaledTimers timers(10, 4000);
  // Read before the request arrives, so the transaction counted at the end must have left the
  // table by itself; nothing in this test removes it.
  const unsigned before = serverTransactions();
  const long retransmissions = KvSipTransaction::getTotalRetransmissions();
  KvHandle<KvSipServerTransaction> invite = start("INVITE", "unacked");
  invite->sendResponse(486, nullptr, nullptr);
  ASSERT_TRUE(m_User->waitForEvent("timeOut"));
  // With T1 at 10 ms the wait doubles after each repeat: 10, 20, 40, 80, 160 and 320 ms put the
  // repeats at 10, 30, 70, 150, 310 and 630 ms. Together with the first answer that makes 7, and
  // the limit of 64 T1, 640 ms, comes before another is due.
  EXPECT_EQ(std::vector<std::string>(7, "SIP/2.0 486 Busy Here"), peerHears(100));
  // Six doublings of 10 ms: 10 x 2^6 = 640.
  EXPECT_EQ(640u, invite->getRetransmissionInterval());
  EXPECT_EQ(KvSipTransition::KV_FINAL_STATUS, invite->getState());
  EXPECT_EQ(before, serverTransactions());
  // The counter belongs to the whole process, and a transaction left from another test may add to
  // it, so only a lower limit of six is checked.
  EXPECT_GE(KvSipTransaction::getTotalRetransmissions() - retransmissions, 6);
}

TEST_F(KvSipServerTransactionTest, TheAckEndsTheRetransmissionsUnlessItMayGoNoFurther) {
  ScaledTimers timers(40, 4000);
  KvHandle<KvSipServerTransaction> invite = start("INVITE", "acked");
  invite->sendResponse(486, nullptr, nullptr);
  {
    LogCapture log("quorvel.kv.KvSipServerTransaction", Quorvel::WARN);
    // An ACK with no hops left is dropped before it can change the transaction, so the 486 goes on
    // being repeated until the good ACK further down.
    deliver("ACK", "acked", "Max-Forwards: 0\r\n");
    EXPECT_TRUE(logged(log, Quorvel::WARN,
                       "Received a SIP ACK with Max-Forwards header set to 0. Ignoring.\nACK sip:gw@127.0.0.1 SIP/2.0\n"))
        << testing::PrintToString(log.messages());
  }
  EXPECT_EQ(KvSipTransition::KV_FINAL_STATUS, invite->getState());
  // The answer and at least one repeat (a loaded machine may space them out).
  std::size_t heard = 0;
  // At T1 40 ms the answer is followed by repeats at about 40, 120, 280 and 600 ms, so one listen
  // normally collects enough. Twenty listens are the upper limit for a slow machine.
  for (int gaps = 0; heard < 2 && gaps < 20; ++gaps) heard += peerHears(500).size();
  EXPECT_GE(heard, 2u) << "still retransmitted";
  deliver("ACK", "acked");
  EXPECT_TRUE(m_User->waitForEvent("ack"));
  EXPECT_EQ(KvSipTransition::KV_COMPLETED, invite->getState());
  // A repeat decided just before the ACK may still leave; none is decided after it.
  const long decided = KvSipTransaction::getTotalRetransmissions();
  peerHears(static_cast<int>(invite->getRetransmissionInterval()) + 300);   // past the next repeat's time
  EXPECT_EQ(decided, KvSipTransaction::getTotalRetransmissions()) << "no retransmission after the ACK";
  // The 64 T1 limit has to be cancelled by the ACK as well; a timer left running would report a
  // timeout for a finished transaction.
  EXPECT_FALSE(m_User->waitForEvent("timeOut", std::chrono::milliseconds(50)));
}

TEST_F(KvSipServerTransactionTest, A2xxToAnInviteEndsTheTransactionAtOnce) {
  const unsigned before = serverTransactions();
  KvHandle<KvSipServerTransaction> invite = start("INVITE", "answered");
  EXPECT_EQ(before + 1, serverTransactions());
  // A 2xx to an INVITE is not repeated by its transaction and does not wait there for the ACK, so
  // state and table change within this call, unlike after a 486.
  invite->sendResponse(200, nullptr, nullptr);
  EXPECT_EQ(KvSipTransition::KV_TERMINATED, invite->getState());
  EXPECT_EQ(before, serverTransactions());
  EXPECT_EQ(std::vector<std::string>{"SIP/2.0 200 Ok"}, peerHears());
  // The handle still works after the transaction has left the table: the call is ignored, with no
  // exception and nothing on the wire.
  invite->sendResponse(200, nullptr, nullptr);
  EXPECT_TRUE(peerHears(100).empty()) << "a second final response is not sent";
}

// With the product's lifetime timer and the wheel's own tick: a transaction
// whose work is done lets its user (a dialog and its call) go at once, and
// once off the wheel no timer holds it. An INVITE answered 2xx keeps its
// user for the dialog, until the transaction itself goes.
TEST_F(KvSipServerTransactionTest, AFinishedTransactionKeepsNoUserAlive) {
  ScaledTimers timers(20, 160);
  ScaledSetting lifetime(KvSipTransactionManager::m_Lifetime, 180000);
  // The four ways to finish: a non-INVITE with a success and with an error, an INVITE with 2xx,
  // and an INVITE with an error, which is only finished once its ACK has come.
  const struct {
    const char* method;
    unsigned answer;
    bool acked;
  } cases[] = {{"OPTIONS", 200, false}, {"BYE", 481, false}, {"INVITE", 200, false}, {"INVITE", 486, true}};
  const KvLiveCount alive = std::make_shared<std::atomic<int>>(0);
  std::vector<KvHandle<KvSipServerTransaction>> finished;
  for (const auto& c : cases) {
    const std::string branch = std::string("freed-") + c.method + "-" + std::to_string(c.answer);
    SCOPED_TRACE(branch);
    // Taken anew for each case because the third, the INVITE answered 200, leaves its user alive:
    // the fourth starts from 1, not 0.
    const int before = alive->load();
    // Made directly and not through the factory, whose m_Last would hold a further reference and
    // whose user is shared. The manager then finds this transaction for the request with the same
    // key.
    KvHandle<KvSipServerTransaction> transaction(
        new KvSipServerTransaction(heard(c.method, branch, "Max-Forwards: 70\r\n"), new CountedUser<RecordingServer>(alive)));
    manager().onNotification(nullptr, heard(c.method, branch, "Max-Forwards: 70\r\n"));
    transaction->sendResponse(c.answer, nullptr, nullptr);
    if (c.acked) deliver("ACK", branch);
    const bool keepsItsUser = transaction->isInvite() && c.answer == 200;
    // The user may be let go on another thread, so the count is polled. It must fall back although
    // the test still holds the transaction itself.
    EXPECT_TRUE(kvEventually([&] { return alive->load() == before + (keepsItsUser ? 1 : 0); }));
    peerHears(50);
    finished.push_back(transaction);
    if (transaction->isInvite()) continue;
    // Still on the wheel: a repeated request gets the stored answer.
    deliver(c.method, branch);
    const std::vector<std::string> repeated = peerHears(100);
    ASSERT_FALSE(repeated.empty());
    // rfind() with position 0 gives 0 only when the line starts with the code. The answer comes
    // from the transaction, as its user is already gone.
    EXPECT_EQ(0u, repeated.back().rfind("SIP/2.0 " + std::to_string(c.answer), 0)) << repeated.back();
  }
  // Only the test's own handles are left once the wheel let them go.
  EXPECT_TRUE(turnTheWheelUntil([&] {
    // A count of 1 is the handle in this vector; the loop's local handle is gone by now, so
    // anything higher means that a timer or the table still holds the transaction.
    return std::all_of(finished.begin(), finished.end(), [](const auto& t) { return t->getRefCount() == 1; });
  }));
  // Destroys the transactions, and with the answered INVITE also the user it had kept, which
  // brings the count to 0.
  finished.clear();
  EXPECT_EQ(0, alive->load());
}

TEST_F(KvSipServerTransactionTest, MaxForwardsZeroGets483UnlessTheSettingIgnoresIt) {
  {
    LogCapture log("quorvel.kv.KvSipServerTransaction", Quorvel::INFO);
    // The transaction answers by itself here; m_User is built without answers, so the 483 can only
    // have come from the stack.
    start("OPTIONS", "hops-zero", "Max-Forwards: 0\r\n");
    EXPECT_EQ(std::vector<std::string>{"SIP/2.0 483 Too Many Hops"}, peerHears());
    EXPECT_TRUE(m_User->events().empty()) << "the user never hears of it";
    EXPECT_TRUE(log.contains(Quorvel::INFO, "Got request with Max-Forwards set to 0"));
  }
  {
    // The setting is global to the process, so the inner scope matters: it is switched off again
    // before the last part of the test.
    BoolSetting ignore("quorvel.sip.ignoreMaxForwards", true);
    LogCapture log("quorvel.kv.KvSipServerTransaction", Quorvel::INFO);
    KvHandle<KvSipServerTransaction> ignored = start("OPTIONS", "hops-ignored", "Max-Forwards: 0\r\n");
    EXPECT_EQ(std::vector<std::string>{"request OPTIONS"}, m_User->events());
    EXPECT_TRUE(log.contains(Quorvel::INFO, "Got request with Max-Forwards set to 0: ignoring it since "
                                            "quorvel.sip.ignoreMaxForwards parameter is set"));
    KvSipTransactionManager::sRemoveTransaction(ignored);
  }
  LogCapture interop("quorvel.sip.UAInterop.MaxForwards", Quorvel::INFO);
  // A missing header is not the same as a zero one: the request reaches the user as usual and only
  // a log entry notes it.
  KvHandle<KvSipServerTransaction> none = start("OPTIONS", "hops-none", "");
  EXPECT_EQ("request OPTIONS", m_User->events().back());
  EXPECT_TRUE(logged(interop, Quorvel::INFO,
                     "Received a SIP request with no Max-Forwards header. Set quorvel.sip.UAInterop.MaxForwards logger "
                     "to ERROR level to mute this warning. Request:\nOPTIONS sip:gw@127.0.0.1 SIP/2.0\n"));
  KvSipTransactionManager::sRemoveTransaction(none);
}

// One situation in which a CANCEL finds its INVITE, with what the INVITE's user should hear of it.
struct CancelCase {
  const char* branch;
  unsigned answeredBefore;  // 0: nothing sent yet
  bool userTold;
};

TEST_F(KvSipServerTransactionTest, ACancelGets200AndAPendingInviteItsUserTold) {
  // The 486 in the last case must not be repeated by its timer during the listens, or the peer
  // would hear more than the one answer to the CANCEL.
  ScaledTimers timers(2000, 4000);
  const CancelCase cases[] = {
      {"cancel-calling", 0, true},
      {"cancel-proceeding", 180, true},
      {"cancel-final", 486, false},
  };
  for (const CancelCase& c : cases) {
    KvHandle<KvSipServerTransaction> invite = start("INVITE", c.branch);
    if (c.answeredBefore != 0) invite->sendResponse(c.answeredBefore, nullptr, nullptr);
    // Takes the INVITE's earlier answer off the socket, so the next listen holds only what the
    // CANCEL brings.
    peerHears(100);
    const int state = invite->getState();
    // m_User collects events over all three cases, so the position is noted and only what was
    // added after it is compared.
    const std::size_t events = m_User->events().size();
    deliver("CANCEL", c.branch);
    EXPECT_EQ(std::vector<std::string>{"SIP/2.0 200 Ok"}, peerHears()) << c.branch;
    const std::vector<std::string> after = m_User->events();
    EXPECT_EQ(c.userTold ? std::vector<std::string>{"cancel"} : std::vector<std::string>{},
              std::vector<std::string>(after.begin() + static_cast<long>(events), after.end()))
        << c.branch;
    // Checked only when the user was told: cancelState() keeps its last value, so in the final
    // case it would still show the case before.
    if (c.userTold) EXPECT_EQ(KvSipTransition::KV_COMPLETED, m_User->cancelState()) << "told after the 200";
    // The CANCEL is answered by itself and leaves the INVITE open; since m_User has no cancel
    // answer, the state must be the same as before.
    EXPECT_EQ(state, invite->getState()) << "the INVITE's user answers it";
    KvSipTransactionManager::sRemoveTransaction(invite);
  }
}

// A request joins a live transaction only with its branch, its sent-by and
// its method (an ACK's being its INVITE's); anything else is a new request.
TEST_F(KvSipServerTransactionTest, ARequestJoinsATransactionByBranchSentByAndMethod) {
  ScaledTimers timers(2000, 4000);
  const std::string branch = "z9hG4bKshared";
  // Builds the Via by itself because heard() always uses the peer's address, while these cases
  // need other sent-by values with the same branch.
  const auto from = [&](const std::string& method, const std::string& sentBy) {
    return request(requestText(method, "sip:gw@127.0.0.1", "Via: SIP/2.0/UDP " + sentBy + ";branch=" + branch +
                                                              "\r\nMax-Forwards: 70\r\n",
                               "matching"));
  };
  const std::string peer = "127.0.0.1:" + std::to_string(m_Peer.port());
  manager().onNotification(nullptr, from("INVITE", peer));
  const KvHandle<KvSipServerTransaction> invite = m_Factory->last();
  ASSERT_FALSE(invite.isNil());
  // Every row but the first changes exactly one part of the key, the sent-by or the method, so a
  // wrong match points to the part that was ignored.
  const struct {
    const char* method;
    std::string sentBy;
    bool joins;
  } cases[] = {
      {"INVITE", peer, true},                 // a retransmission
      {"INVITE", "Peer.Example:5070", false},  // another client's branch
      {"INVITE", "127.0.0.1:5999", false},
      {"BYE", peer, false},
      {"INFO", peer, false},
  };
  for (const auto& c : cases) {
    const std::size_t received = m_User->received();
    manager().onNotification(nullptr, from(c.method, c.sentBy));
    const KvHandle<KvSipServerTransaction> last = m_Factory->last();
    // The factory is asked only for a request that matches nothing, so an unchanged last() means
    // that the request joined the INVITE.
    EXPECT_EQ(c.joins, last.get() == invite.get()) << c.method << " from " << c.sentBy;
    if (!c.joins) {
      // Also shows that the new transaction was made for this very request, before it is removed
      // to leave only the INVITE for the next row.
      EXPECT_STREQ(c.method, last->getRequest()->getMethod());
      KvSipTransactionManager::sRemoveTransaction(last);
    } else {
      EXPECT_EQ(received + 1, m_User->received()) << "absorbed by the INVITE";
    }
  }
  // An ACK is matched here after an error response, since a 2xx would have ended the transaction
  // and left nothing for it to find.
  invite->sendResponse(486, nullptr, nullptr);
  peerHears(100);
  manager().onNotification(nullptr, from("ACK", peer));
  EXPECT_EQ(KvSipTransition::KV_COMPLETED, invite->getState()) << "the ACK found its INVITE";
  KvSipTransactionManager::sRemoveTransaction(invite);
}

// A retransmission names its sent-by in any case of the host and with 5060
// written or left out; a branch that is the bare cookie, or has none, still
// keys a transaction that the retransmission joins.
TEST_F(KvSipServerTransactionTest, ARetransmissionJoinsWhateverTheSpellingOfItsSentBy) {
  // The hosts differ in case, 5060 equals no port, but 5061 is another sent-by. The last two rows
  // have branches that need not be unique by the cookie rule, yet an exact repeat still has to
  // match.
  const struct {
    const char* branch;
    const char* sentBy;
    const char* again;
    bool joins;
  } cases[] = {
      {"z9hG4bKcase", "Peer.Example", "peer.example:5060", true},
      {"z9hG4bKcase2", "PEER.example:5060", "peer.EXAMPLE", true},
      {"z9hG4bKport", "peer.example", "peer.example:5061", false},
      {"z9hG4bK", "127.0.0.1:5070", "127.0.0.1:5070", true},
      {"plain", "127.0.0.1:5070", "127.0.0.1:5070", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.branch) + " from " + c.sentBy + " then " + c.again);
    const auto from = [&](const std::string& sentBy) {
      return request(requestText("OPTIONS", "sip:gw@127.0.0.1",
                                 "Via: SIP/2.0/UDP " + sentBy + ";branch=" + c.branch + "\r\nMax-Forwards: 70\r\n",
                                 std::string("spelling-") + c.branch));
    };
    const KvHandle<KvSipServerTransaction> before = m_Factory->last();
    manager().onNotification(nullptr, from(c.sentBy));
    const KvHandle<KvSipServerTransaction> first = m_Factory->last();
    // Without this check a request that wrongly joined an older transaction would make the
    // comparisons below meaningless.
    ASSERT_NE(before.get(), first.get()) << "a new transaction";
    const std::size_t received = m_User->received();
    manager().onNotification(nullptr, from(c.again));
    const KvHandle<KvSipServerTransaction> last = m_Factory->last();
    EXPECT_EQ(c.joins, last.get() == first.get());
    if (c.joins) EXPECT_EQ(received + 1, m_User->received()) << "absorbed by the first";
    KvSipTransactionManager::sRemoveTransaction(first);
    // Only the row that does not join has made a second transaction; in the others both handles
    // are the same and it has been removed already.
    if (last.get() != first.get()) KvSipTransactionManager::sRemoveTransaction(last);
  }
}

TEST_F(KvSipServerTransactionTest, TheDefaultStrayHandlingAnswersACancel481AndABrokenRequest400) {
  // No INVITE with this branch is live, so there is nothing to cancel and the stray handler gives
  // the answer.
  deliver("CANCEL", "cancel-stray");
  EXPECT_EQ(std::vector<std::string>{"SIP/2.0 481 Call/Transaction Does Not Exist"}, peerHears());
  // The extra CSeq line has no number in it, so the request cannot be used, but its Via is intact
  // and the 400 still finds the peer.
  deliver("OPTIONS", "broken", "Max-Forwards: 70\r\nCSeq: x\r\n");
  EXPECT_EQ(std::vector<std::string>{"SIP/2.0 400 Bad Request"}, peerHears());
  EXPECT_TRUE(m_User->events().empty());
}

// Three conditions in turn: the client must offer 100rel, the response must carry an RSeq, and
// then it goes out without being stored for repeats.
TEST_F(KvSipServerTransactionTest, AReliableProvisionalResponseNeeds100relAndRSeq) {
  KvHandle<KvSipServerTransaction> plain = start("INVITE", "rel-unsupported");
  EXPECT_EQ("100rel is not supported by the client", kvThrown([&] {
              plain->sendReliableResponse(new KvSipResponse(183, plain->getRequest(), nullptr, nullptr, 0));
            }));
  EXPECT_EQ(KvSipTransition::KV_CALLING, plain->getState());
  KvSipTransactionManager::sRemoveTransaction(plain);

  KvHandle<KvSipServerTransaction> invite = start("INVITE", "rel-supported", "Max-Forwards: 70\r\nSupported: 100rel\r\n");
  KvHandle<KvSipResponse> progress(new KvSipResponse(183, invite->getRequest(), nullptr, nullptr, 0));
  EXPECT_EQ("RSeq Header is required for a reliable provisional response",
            kvThrown([&] { invite->sendReliableResponse(progress); }));
  // Unlike the refusal for a missing 100rel, this one leaves the transaction in PROCEEDING
  // although nothing went out. Sending again from that state has to work, as the next lines check.
  EXPECT_EQ(KvSipTransition::KV_PROCEEDING, invite->getState());
  // The same response object is completed and sent again; the refused attempt has not used it up.
  progress->addHeader(new KvSipRSeqHeader(1), false);
  invite->sendReliableResponse(progress);
  EXPECT_EQ(std::vector<std::string>{"SIP/2.0 183 Session Progress"}, peerHears());
  EXPECT_TRUE(invite->getResponse().isNil()) << "not stored: the dialog retransmits it";
  // With no stored response a repeated INVITE is absorbed in silence, in contrast to one that
  // follows a plain 180.
  deliver("INVITE", "rel-supported");
  EXPECT_TRUE(peerHears(100).empty());
  KvSipTransactionManager::sRemoveTransaction(invite);
}

// A transaction is made before the manager hands it its request (its user
// may hold it then): a response sent meanwhile could not go out, so it is
// refused, and the transaction answers normally once it has the request.
TEST_F(KvSipServerTransactionTest, AResponseBeforeTheRequestIsRefusedAndLosesNothingAfter) {
  ScaledTimers timers(2000, 4000);
  const KvHandle<KvSipRequest> invite = heard("INVITE", "before-request", "Max-Forwards: 70\r\nSupported: 100rel\r\n");
  // Made by hand, outside the manager's callback, to hold the transaction in the stage between its
  // construction and the arrival of its request.
  const KvHandle<KvSipServerTransaction> early(new KvSipServerTransaction(invite, m_User.get()));
  KvHandle<KvSipResponse> reliable(new KvSipResponse(183, invite, nullptr, nullptr, 0));
  reliable->addHeader(new KvSipRSeqHeader(1), false);
  // Covers the nil response, a provisional, a final and a reliable one, so that each way of
  // sending is refused in this stage. The reliable one has its RSeq and 100rel, so the early stage
  // is the only reason left.
  const std::function<void()> sends[] = {
      [&] { early->sendResponse(KvHandle<KvSipResponse>(), nullptr, nullptr); },
      [&] { early->sendResponse(180, nullptr, nullptr); },
      [&] { early->sendResponse(486, nullptr, nullptr); },
      [&] { early->sendReliableResponse(reliable); },
  };
  for (const auto& send : sends) {
    EXPECT_EQ("The request has not reached its transaction yet", kvThrown(send));
    // The state must not move on a refusal; had the 486 set a final state here, the one sent later
    // would be dropped as a second final response.
    EXPECT_EQ(KvSipTransition::KV_INITIAL, early->getState());
  }
  EXPECT_TRUE(peerHears(100).empty());
  // The manager finds the waiting transaction for this request, and the user set at its
  // construction hears of it for the first time.
  manager().onNotification(nullptr, invite);
  EXPECT_EQ(std::vector<std::string>{"request INVITE"}, m_User->events());
  early->sendResponse(486, nullptr, nullptr);
  EXPECT_EQ(std::vector<std::string>{"SIP/2.0 486 Busy Here"}, peerHears());
  KvSipTransactionManager::sRemoveTransaction(early);
}

TEST_F(KvSipServerTransactionTest, TheLifetimeEndsAnUnansweredRequestAndTheOnTimeOutFlagStillAnswers) {
  // 50 ms in place of the normal lifetime, so that an INVITE nobody answers runs out within the
  // test.
  ScaledSetting lifetime(KvSipTransactionManager::m_Lifetime, 50);
  const unsigned before = serverTransactions();
  KvHandle<KvSipServerTransaction> invite = start("INVITE", "lifetime");
  ASSERT_TRUE(m_User->waitForEvent("timeOut"));
  EXPECT_EQ(KvSipTransition::KV_TERMINATED, invite->getState());
  EXPECT_EQ(before, serverTransactions());
  // After the timeout a final response is dropped silently, as for any terminated transaction.
  invite->sendResponse(486, nullptr, nullptr);
  EXPECT_TRUE(peerHears(100).empty());
  // The flag opens the way for a final response after the end, so that the peer can still be told.
  // It does not bring the transaction back: the state stays TERMINATED.
  invite->setOnTimeoutSendFinalResponse(true);
  invite->sendResponse(408, nullptr, nullptr);
  EXPECT_EQ(std::vector<std::string>{"SIP/2.0 408 Request Timeout"}, peerHears());
  EXPECT_EQ(KvSipTransition::KV_TERMINATED, invite->getState());
}

TEST_F(KvSipServerTransactionTest, ANonInviteFinalResponseIsKeptForRetransmissions) {
  const unsigned before = serverTransactions();
  KvHandle<KvSipServerTransaction> options = start("OPTIONS", "options-final");
  options->sendResponse(200, nullptr, nullptr);
  EXPECT_EQ(KvSipTransition::KV_COMPLETED, options->getState());
  // Dropped, since the 200 is already the final response; the repeat below is answered with the
  // 200 and not with this.
  options->sendResponse(500, nullptr, nullptr);
  deliver("OPTIONS", "options-final");
  // The first line is the answer itself and the second the one to the repeat; the 500 is missing
  // from between them.
  EXPECT_EQ((std::vector<std::string>{"SIP/2.0 200 Ok", "SIP/2.0 200 Ok"}), peerHears());
  EXPECT_EQ(before + 1, serverTransactions()) << "the wheel removes it later";
}

TEST_F(KvSipServerTransactionTest, TheStoredFormRestoresTheTransaction) {
  ScaledTimers timers(2000, 4000);
  KvHandle<KvSipServerTransaction> original = start("INVITE", "stored");
  original->sendResponse(486, nullptr, nullptr);
  peerHears(100);
  KvByteArrayOutputStream stored(0);
  original->serialize(stored);
  // Takes the first transaction out of the table, so that the repeated INVITE at the end can only
  // be answered by the restored one.
  KvSipTransactionManager::sRemoveTransaction(original);
  const KvHandle<KvByteArray> bytes = stored.toByteArray();
  // The stream is given a bare pointer to the array, so the handle above has to stay alive while
  // it is read.
  KvByteArrayInputStream in(bytes.get(), 0, bytes->length());
  // The user is not part of the stored bytes and has to be supplied again.
  KvHandle<KvSipServerTransaction> restored = KvSipServerTransaction::sCreateFrom(in, m_User.get());
  EXPECT_EQ(KvSipTransition::KV_FINAL_STATUS, restored->getState());
  EXPECT_TRUE(restored->isInvite());
  EXPECT_FALSE(restored->isClient());
  ASSERT_FALSE(restored->getResponse().isNil());
  EXPECT_EQ(wire(*original->getResponse()), wire(*restored->getResponse()));
  KvByteArrayOutputStream again(0);
  restored->serialize(again);
  const KvHandle<KvByteArray> rewritten = again.toByteArray();
  // Writing the restored transaction again must give the same bytes, which would show a field that
  // was lost or changed on the way, even one without a getter checked above.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length()),
            std::string(reinterpret_cast<const char*>(rewritten->getBytes()), rewritten->length()));
  // Had the restored transaction not entered the table, the factory would have made a new one, and
  // m_User, which has no answers, would have left the peer without a response.
  deliver("INVITE", "stored");
  EXPECT_EQ(std::vector<std::string>{"SIP/2.0 486 Busy Here"}, peerHears()) << "the restored one answers";
  KvSipTransactionManager::sRemoveTransaction(restored);
}

// The flows against sipp as the caller, over both transports.
class KvSipServerPeerTest : public LoopbackListenTest, public testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    // Comes before the base class sets anything up; the skip returns from SetUp() and the test
    // body does not run.
    if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    LoopbackListenTest::SetUp();
    // TCP listens on the same port number as m_Port, so call() can use one target address for both
    // transports.
    ASSERT_TRUE(layer().addListenPort(m_Port, KvSocketImpl::KV_TCP, kLoopback));
    // What earlier tests left on the wheel goes now, not while this test
    // counts the table.
    ASSERT_TRUE(turnTheWheelUntil([] { return KvTimerThread::sGetSharedSize() == 0; }));
  }
  static unsigned serverTransactions() { return KvSipTransactionManager::sGetInstance().getServerTransactionMapSize(); }
  bool tcp() const { return GetParam(); }

  // Runs the caller's scenario against a user; true when sipp passed. sipp
  // repeats nothing by itself and lets pass what comes during its pauses, so
  // that what the tests count is the stack's doing, however slow the machine.
  bool call(const char* scenario, RecordingServer* user) {
    // The factory takes its own handle on the user, and the manager keeps the factory after the
    // call, so late reports still find a live user.
    KvSipTransactionManager::sGetInstance().setTransactionFactoryInterface(new ServerFactory(user));
    const unsigned sippPort = Quorvel::Testing::freeLoopbackPort();
    // get() waits until sipp has ended. The stack may still be handling sipp's last message then,
    // so the tests wait for the ACK event before they compare anything.
    const auto result = startSipp(scenario, tcp(), sippPort, "127.0.0.1:" + std::to_string(m_Port), {"-nr", "-pause_msg_ign"}).get();
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
    // Returned as well as expected, so that the caller can stop with ASSERT_TRUE instead of
    // comparing the records of a failed run.
    return result.exited && result.exitCode == 0;
  }
};

TEST_P(KvSipServerPeerTest, A486IsRetransmittedUntilTheAck) {
  // Over TCP nothing is repeated and the ACK comes after sipp's five seconds
  // of waiting for a repeat: the stack waits for it 64 T1, which at the 20 ms
  // that makes the repeats over UDP come quickly would be 1.28 s.
  ScaledTimers timers(tcp() ? 2000 : 20, 4000);
  const unsigned before = serverTransactions();
  KvHandle<RecordingServer> user(new RecordingServer({100, 486}));
  ASSERT_TRUE(call("ll_busy_uac.xml", user.get()));
  ASSERT_TRUE(user->waitForEvent("ack"));
  EXPECT_EQ((std::vector<std::string>{"request INVITE", "ack"}), user->events());
  const std::vector<unsigned> codes = user->sentCodes();
  // Makes sure that front() and the range from begin() + 1 below are valid and that at least one
  // 486 was sent.
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(100u, codes.front());
  // Everything after the 100 has to be a 486, however many there are: codes of 100, 486, 486, 486
  // are compared with three times 486.
  EXPECT_EQ(std::vector<unsigned>(codes.size() - 1, 486), std::vector<unsigned>(codes.begin() + 1, codes.end()));
  if (tcp()) {
    EXPECT_EQ(1u, codes.size() - 1) << "no retransmission over TCP";
    EXPECT_EQ(before, serverTransactions()) << "removed at the ACK";
  } else {
    EXPECT_GE(codes.size() - 1, 3u) << "retransmitted during sipp's pause";
    EXPECT_EQ(before + 1, serverTransactions()) << "the wheel removes it later";
  }
}

TEST_P(KvSipServerPeerTest, ARetransmittedInviteGetsTheStored486) {
  // A T1 of 2000 ms keeps the timer's own repeat out of the count, so the second 486 is the answer
  // to sipp's second INVITE.
  ScaledTimers timers(2000, 4000);
  KvHandle<RecordingServer> user(new RecordingServer({486}));
  ASSERT_TRUE(call("ll_repeat_uac.xml", user.get()));
  ASSERT_TRUE(user->waitForEvent("ack"));
  EXPECT_EQ((std::vector<unsigned>{486, 486}), user->sentCodes());
  EXPECT_EQ((std::vector<std::string>{"request INVITE", "ack"}), user->events());
}

TEST_P(KvSipServerPeerTest, ACancelBeforeAnyAnswerGets200AndTheUserAnswers487) {
  ScaledTimers timers(2000, 4000);
  // No answers to the INVITE, so it is still pending when the CANCEL comes; the 487 is then sent
  // from inside cancel().
  KvHandle<RecordingServer> user(new RecordingServer({}, 487));
  ASSERT_TRUE(call("ll_cancel_uac.xml", user.get()));
  ASSERT_TRUE(user->waitForEvent("ack"));
  EXPECT_EQ((std::vector<std::string>{"request INVITE", "cancel", "ack"}), user->events());
  // The order matters: 200 belongs to the CANCEL and goes first, because the user is told of the
  // CANCEL only after that answer, and its 487 for the INVITE follows.
  EXPECT_EQ((std::vector<unsigned>{200, 487}), user->sentCodes());
}

TEST_P(KvSipServerPeerTest, MaxForwardsZeroGets483AndItsAckIsDropped) {
  ScaledTimers timers(2000, 4000);
  // The user would answer 180 if it were asked, so a request that wrongly got through would show
  // up in the sent codes as well as in the events.
  KvHandle<RecordingServer> user(new RecordingServer({180}));
  ASSERT_TRUE(call("ll_hops_uac.xml", user.get()));
  // events() is empty although messageReceived() did hear the INVITE: the transaction reports the
  // message but does not pass it on through request().
  EXPECT_TRUE(user->events().empty()) << user->receivedText();
  EXPECT_EQ(std::vector<unsigned>{483}, user->sentCodes());
  // The ACK went before it reached the transaction (its WARN line is shown
  // in process above).
  EXPECT_EQ(1u, user->received());
}

// Bool() runs every test with false and then true; the names turn these into the suffixes Udp and
// Tcp.
INSTANTIATE_TEST_SUITE_P(Transports, KvSipServerPeerTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace
