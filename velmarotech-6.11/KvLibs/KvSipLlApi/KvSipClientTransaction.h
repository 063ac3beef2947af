// The client side of a SIP transaction: sends the request, retransmits it
// over UDP, accepts provisional and final responses, acknowledges an INVITE
// answered with an error, sends CANCEL, and reports to its user.
#pragma once

#include <atomic>
#include <mutex>

#include "KvAggregatedObserver.h"
#include "KvSipAckMessage.h"
#include "KvSipCancelMessage.h"
#include "KvSipTransaction.h"

class KvSipClientTransaction : public KvSipTransaction {
public:
  // Builds and registers the transaction; a null interface reports nowhere.
  KvSipClientTransaction(KvHandle<KvSipRequest> request, KvSipClientTransactionInterface* user);

  // Starts the transaction; port and address are an optional explicit
  // destination of the first transmission.
  void sendRequest(unsigned* port, KvInetAddress* address);
  // A nil CANCEL is built from the request. Over UDP before any
  // provisional response it is held and sent with the first one; a final
  // response first drops it.
  void cancel(KvHandle<KvSipCancelMessage> cancelRequest);
  void setUserAgentHeader(const char* text);

  static KvHandle<KvSipClientTransaction> sCreateFrom(KvInputStream& stream, KvSipClientTransactionInterface* user);

  KvHandle<KvSipTransactionInterface> getInterface() override { return user(); }
  void onRemoved() override;
  // A response delivered by the transaction manager.
  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;

  KvHandle<KvSipAckMessage> getAck() const { return m_Ack; }
  // The wait before the next retransmission; read from any thread.
  unsigned getRetransmissionInterval() const { return m_Interval.load(); }

protected:
  KvSipClientTransaction(KvInputStream& stream, KvSipClientTransactionInterface* user);
  void serializeOwn(KvOutputStream& stream) const override;
  void onTimerT1();
  void onTimeOut();
  // Timer F (non-INVITE, every transport) or B (INVITE not over UDP),
  // 64*T1 after the request.
  void onTimerB();

private:
  class T1TimerObserver : public KvAggregatedObserver {
  public:
    explicit T1TimerObserver(KvSipClientTransaction* owner) : KvAggregatedObserver(owner) {}
    void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override;
  };
  class TnTimerObserver : public KvAggregatedObserver {
  public:
    explicit TnTimerObserver(KvSipClientTransaction* owner) : KvAggregatedObserver(owner) {}
    void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override;
  };
  class BTimerObserver : public KvAggregatedObserver {
  public:
    explicit BTimerObserver(KvSipClientTransaction* owner) : KvAggregatedObserver(owner) {}
    void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override;
  };
  class CancelInterface;

  void setUser(KvSipClientTransactionInterface* user);
  // After the final response nothing is reported any more: retransmissions
  // of it are absorbed without holding the user and its dialog.
  void letGoOfUser() { setUser(nullptr); }
  // Timer B/F, Timer C and the lifetime have nothing left to end.
  void stopWaitingForTheFinal();
  void addOptionTags();
  void onProvisional(KvSipTransactionLock& locked, const KvHandle<KvSipResponse>& response);
  void onFinal(KvSipTransactionLock& locked, const KvHandle<KvSipResponse>& response);
  void acknowledge(const KvHandle<KvSipResponse>& response);
  // The CANCEL and the ACK of an error response go where the request went
  // (its address, port and transport, so over TCP its connection), whatever
  // chose that place: the outbound proxy, a Route or the Request-URI. They
  // carry its top Via and its Route headers.
  void followTheRequest(KvSipRequest& sibling) const;
  // Under the mutex: sends the CANCEL now.
  void issueCancel(KvHandle<KvSipCancelMessage> cancelRequest);
  // Under the mutex: a final response after Timer C or the lifetime ended
  // the INVITE.
  void onFinalAfterTimeOut(const KvHandle<KvSipResponse>& response);
  void armT1();
  // Under the mutex: whether the T1 timer still retransmits.
  bool retransmitting() const;
  // Held for the call made through it: another thread may let the user go
  // meanwhile.
  KvHandle<KvSipClientTransactionInterface> user() const;

  mutable std::mutex m_InterfaceMutex;
  KvHandle<KvSipClientTransactionInterface> m_Interface;
  KvHandle<KvSipAckMessage> m_Ack;
  std::atomic<unsigned> m_Interval;
  unsigned m_T2;
  unsigned m_Count = 0;
  // A CANCEL asked for before any provisional response, and what it is.
  bool m_bCancelHeld = false;
  KvHandle<KvSipCancelMessage> m_HeldCancel;
  // Ended by Timer C or the lifetime, and still in the manager's table:
  // a late final response is acknowledged.
  bool m_bTimedOut = false;
  T1TimerObserver m_T1Timer{this};
  std::atomic<long long> m_T1TimerId{0};
  TnTimerObserver m_LifetimeTimer{this};
  std::atomic<long long> m_LifetimeTimerId{0};
  // Timer C: one per INVITE, restarted by each provisional response.
  TnTimerObserver m_CTimer{this};
  std::atomic<long long> m_CTimerId{0};
  BTimerObserver m_BTimer{this};
  std::atomic<long long> m_BTimerId{0};
};
