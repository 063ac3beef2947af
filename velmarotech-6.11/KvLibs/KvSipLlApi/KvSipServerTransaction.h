// The server side of a SIP transaction: takes a request and its
// retransmissions from the transaction manager, checks Max-Forwards,
// answers a CANCEL of its INVITE, sends provisional, reliable provisional and
// final responses, retransmits a final response other than 2xx to an INVITE
// until the ACK comes, and reports to its user.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "KvAggregatedObserver.h"
#include "KvSipResponse.h"
#include "KvSipTransaction.h"

class KvSipServerTransaction : public KvSipTransaction {
public:
  // Builds and registers the transaction; the user must not be null.
  KvSipServerTransaction(KvHandle<KvSipRequest> request, KvSipServerTransactionInterface* user);
  ~KvSipServerTransaction() override;

  // A nil response sends 100; port and address are an optional explicit
  // destination. Before the request has reached the transaction, this and
  // sendReliableResponse throw and send nothing.
  void sendResponse(KvHandle<KvSipResponse> response, unsigned* port, KvInetAddress* address);
  void sendResponse(unsigned code, unsigned* port, KvInetAddress* address);
  void sendReliableResponse(KvHandle<KvSipResponse> response);
  // Once set, responses go out whatever the state and change nothing: the
  // user's answer after a time-out.
  void setOnTimeoutSendFinalResponse(bool flag) { m_OnTimeout = flag; }
  // Later callbacks go to the new user; one already under way keeps the
  // former user alive until it returns.
  void setInterface(KvSipServerTransactionInterface* user);

  // A Max-Forwards of 0, unless "quorvel.sip.ignoreMaxForwards" is true.
  static bool tooManyHops(const KvHandle<KvSipRequest>& request);
  // The same test without its log lines, for a look ahead at a request
  // whose transaction will then test it.
  static bool hopsSpent(const KvSipRequest& request);

  static KvHandle<KvSipServerTransaction> sCreateFrom(KvInputStream& stream, KvSipServerTransactionInterface* user);

  KvHandle<KvSipTransactionInterface> getInterface() override { return user(); }
  void onRemoved() override;
  // The request, a retransmission or the ACK, delivered by the manager.
  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;

  KvHandle<KvSipResponse> getResponse() const { return m_Response; }
  // The wait before the next retransmission of the final response.
  unsigned getRetransmissionInterval() const { return m_Interval.load(); }

  // The user of a CANCEL's own transaction: passes what it sent and heard to
  // the INVITE's user and hands the CANCEL to the INVITE's transaction.
  class ServerTransactionInterface : public KvSipServerTransactionInterface {
  public:
    explicit ServerTransactionInterface(KvSipServerTransaction* invite) : m_Invite(invite) {}
    void messageSent(const KvHandle<KvSipMessage>& message, unsigned* port, KvInetAddress* address) override;
    void messageReceived(const KvHandle<KvSipMessage>& message) override;
    void request(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request) override;

  private:
    KvHandle<KvSipServerTransaction> m_Invite;
  };

protected:
  KvSipServerTransaction(KvInputStream& stream, KvSipServerTransactionInterface* user);
  void serializeOwn(KvOutputStream& stream) const override;
  void onTimerT4();
  void onTimerTn();
  void onCancel(KvHandle<KvSipServerTransaction> cancelTransaction, KvHandle<KvSipCancelMessage> cancel);

private:
  class T4TimerObserver : public KvAggregatedObserver {
  public:
    explicit T4TimerObserver(KvSipServerTransaction* owner) : KvAggregatedObserver(owner) {}
    void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override;
  };
  class TnTimerObserver : public KvAggregatedObserver {
  public:
    explicit TnTimerObserver(KvSipServerTransaction* owner) : KvAggregatedObserver(owner) {}
    void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override;
  };
  class TracedLock;

  // The work is done; retransmissions are still absorbed, but reported to
  // nobody, so the user need not outlive its dialog.
  void letGoOfUser() { setInterface(new DummyKvSipServerTransactionInterface); }
  void onRequest(const KvHandle<KvSipRequest>& request);
  void onAck(const KvHandle<KvSipRequest>& ack);
  // Throws while the transaction has not had its request (state INITIAL):
  // a response then could not go out.
  void refuseBeforeTheRequest() const;
  // The state change of a final or provisional response, under the lock;
  // false when the response is not to go out. Sets finished when the
  // transaction has nothing left to report.
  bool acceptFinal(const KvHandle<KvSipResponse>& response, bool& finished);
  bool acceptProvisional(const KvHandle<KvSipResponse>& response);
  // Held for the call made through it: another thread may set a new user
  // meanwhile.
  KvHandle<KvSipServerTransactionInterface> user() const;

  mutable std::mutex m_InterfaceMutex;
  KvHandle<KvSipServerTransactionInterface> m_Interface;
  KvHandle<KvSipResponse> m_Response;
  std::atomic<unsigned> m_Interval;
  unsigned m_Count = 0;
  std::atomic<bool> m_OnTimeout{false};
  TnTimerObserver m_LifetimeTimer{this};
  std::atomic<long long> m_LifetimeTimerId{0};
  T4TimerObserver m_T4Timer{this};
  std::atomic<long long> m_T4TimerId{0};
};
