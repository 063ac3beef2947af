// The client side of a SIP transaction: sends the request, retransmits it
// over UDP, accepts provisional and final responses, acknowledges an INVITE
// answered with an error, sends CANCEL, and reports to its user.
#pragma once

#include <atomic>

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
  // A nil CANCEL is built from the request.
  void cancel(KvHandle<KvSipCancelMessage> cancelRequest);
  void setUserAgentHeader(const char* text);

  static KvHandle<KvSipClientTransaction> sCreateFrom(KvInputStream& stream, KvSipClientTransactionInterface* user);

  KvHandle<KvSipTransactionInterface> getInterface() override { return m_Interface; }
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
  // One per accepted provisional response to an INVITE; never cancelled.
  class TimerC : public KvObserver {
  public:
    explicit TimerC(KvSipClientTransaction* owner) : m_Owner(owner) {}
    void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override { m_Owner->onTimeOut(); }

  private:
    KvHandle<KvSipClientTransaction> m_Owner;
  };
  class CancelInterface;

  void setUser(KvSipClientTransactionInterface* user);
  void addOptionTags();
  void onProvisional(KvSipTransactionLock& locked, const KvHandle<KvSipResponse>& response);
  void onFinal(KvSipTransactionLock& locked, const KvHandle<KvSipResponse>& response);
  void acknowledge(const KvHandle<KvSipResponse>& response);
  void armT1();
  // Under the mutex: whether the T1 timer still retransmits.
  bool retransmitting() const;
  KvSipClientTransactionInterface& user() { return *m_Interface; }

  KvHandle<KvSipClientTransactionInterface> m_Interface;
  KvHandle<KvSipAckMessage> m_Ack;
  std::atomic<unsigned> m_Interval;
  unsigned m_T2;
  unsigned m_Count = 0;
  T1TimerObserver m_T1Timer{this};
  long long m_T1TimerId = 0;
  TnTimerObserver m_LifetimeTimer{this};
  BTimerObserver m_BTimer{this};
  long long m_BTimerId = 0;
};
