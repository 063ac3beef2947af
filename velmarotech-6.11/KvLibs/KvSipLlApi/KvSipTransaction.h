// The common base of the SIP transactions: the request that started one,
// its state in one of the four transition tables, its mutex, the TCP
// connection of its last transmission, and the transmission routine that
// reports every sent message to the transaction's user.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include <quorvel/CachedLLLogger>

#include "KvClientSocket.h"
#include "KvHandle.h"
#include "KvMutex.h"
#include "KvObserver.h"
#include "KvSipRequest.h"
#include "KvSipTransactionInterface.h"
#include "KvSipTransitionTable.h"

class KvInputStream;
class KvOutputStream;

class KvSipTransaction : public KvObserver {
public:
  ~KvSipTransaction() override;

  void serialize(KvOutputStream& stream) const;
  virtual KvHandle<KvSipTransactionInterface> getInterface() = 0;
  // Out of the manager's table: none of its timers has work left, and a
  // scheduled timer would keep it, its user and the user's call alive.
  virtual void onRemoved() {}

  KvHandle<KvSipRequest> getRequest() const { return m_Request; }
  int getState() const { return m_State; }
  bool isClient() const;
  bool isInvite() const;
  // Sends go out without the transaction's lock, from several threads.
  KvHandle<KvClientSocket> getConnection() const;
  void setConnection(KvHandle<KvClientSocket> connection);

  void lock() { m_pMutex->lock(); }
  void unlock() { m_pMutex->unlock(); }

  static long getTotalRetransmissions() { return sm_totalRetransmissions.load(); }

  // The exchanges whose ACK is still to come: an INVITE answered here with
  // a failure waits for the caller's, an INVITE cancelled here waits for
  // the final response that its own ACK answers. A stack shut down before
  // would lose the ACK, and the peer would repeat its message for 32 s.
  // Blocks until none is left, the bound has passed or the waits were
  // given up; true when none is left.
  static bool sWaitUntilNoAckAwaited(std::chrono::milliseconds bound);
  // From any thread, for good: a wait under way and every later one end at
  // once (a kill must not wait for a peer).
  static void sGiveUpAckWaits();
  static unsigned sAcksAwaited();

protected:
  KvSipTransaction(KvHandle<KvSipRequest> request, bool isClient);
  // Reads the state, the request and the table kind of the stored form.
  explicit KvSipTransaction(KvInputStream& stream);

  // Puts the transaction, still under construction, into the manager's
  // table.
  void registerWithManager();
  KvSipTransition::Action switchState(KvSipTransition::Input input);
  // Under the lock: a transaction still waiting for its final response
  // ends and leaves the manager; false when it had moved on.
  bool endIfPending();
  void setState(KvSipTransition::State state) { m_State = state; }
  void send(const KvHandle<KvSipMessage>& message, unsigned* port, KvInetAddress* address);
  void send(const KvHandle<KvSipMessage>& message) { send(message, nullptr, nullptr); }
  // Takes the key, so each timer is cancelled once; removal runs on several
  // threads, some without the transaction's lock.
  static void cancelTimer(KvObserver& timer, std::atomic<long long>& key);
  // Whether the request's top Via names that transport.
  bool viaTransportIs(KvSocketImpl::Transport transport) const;
  virtual void serializeOwn(KvOutputStream& stream) const = 0;
  // Counted among the exchanges whose ACK is still to come, and no longer.
  void awaitAck();
  void ackWaitOver();

  const Quorvel::CachedLLLogger& getLogger() const { return m_Logger; }
  void setLogger(const Quorvel::CachedLLLogger& logger) { m_Logger = logger; }

  static void sCountRetransmission() { ++sm_totalRetransmissions; }
  static void sWriteMessage(KvOutputStream& stream, const KvSipMessage* message);
  static KvHandle<KvSipMessage> sReadMessage(KvInputStream& stream);
  static void sWriteInt(KvOutputStream& stream, uint32_t value);
  static uint32_t sReadInt(KvInputStream& stream);

  KvHandle<KvSipRequest> m_Request;

private:
  Quorvel::CachedLLLogger m_Logger;
  int m_State = KvSipTransition::KV_INITIAL;
  KvSipTransition::Kind m_Kind;
  mutable std::mutex m_ConnectionMutex;
  KvHandle<KvClientSocket> m_Connection;
  KvMutex* m_pMutex;
  bool m_AwaitingAck = false;  // under the waits' mutex
  static std::atomic<long> sm_totalRetransmissions;
};

// Holds a transaction's mutex for a scope, whichever way the scope ends.
class KvSipTransactionLock {
public:
  explicit KvSipTransactionLock(KvSipTransaction& transaction) : m_Transaction(&transaction) { transaction.lock(); }
  ~KvSipTransactionLock() { release(); }
  KvSipTransactionLock(const KvSipTransactionLock&) = delete;
  KvSipTransactionLock& operator=(const KvSipTransactionLock&) = delete;
  // Unlocks early, before the user is called back.
  void release() {
    if (m_Transaction != nullptr) m_Transaction->unlock();
    m_Transaction = nullptr;
  }

private:
  KvSipTransaction* m_Transaction;
};
