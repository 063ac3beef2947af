// The stack's table of live transactions. Observes the transport layer and
// routes each parsed message: responses to their client transaction,
// requests and ACKs to their server transaction, new requests to the
// factory, and the rest to the stray-message interface. Also holds the
// stack-wide timer and retransmission settings.
#pragma once

#include <atomic>
#include <vector>

#include <quorvel/CachedLLLogger>

#include "KvKeyTable.h"
#include "KvMutex.h"
#include "KvObserver.h"
#include "KvSipClientTransaction.h"
#include "KvStrayMessageInterface.h"
#include "KvTransactionFactoryInterface.h"

class KvSipTransactionManager : public KvObserver {
public:
  // In milliseconds or counts; written by the stack set-up before traffic.
  static unsigned m_T1;
  static unsigned m_T2;
  static unsigned m_TimerC;
  static unsigned m_MaxForward;
  static unsigned m_RetrasmissionCount_INV;
  static unsigned m_RetrasmissionCount_NONINV;
  static unsigned m_RetrasmissionCount_RESP;
  static unsigned m_Lifetime;

  static void sSetTimerT1(unsigned value) { m_T1 = value; }
  static unsigned sGetTimerT1() { return m_T1; }
  static void sSetTimerT2(unsigned value) { m_T2 = value; }
  static unsigned sGetTimerT2() { return m_T2; }
  static void sSetTimerC(unsigned value) { m_TimerC = value; }
  static unsigned sGetTimerC() { return m_TimerC; }
  static void sSetMaxForward(unsigned value) { m_MaxForward = value; }
  static unsigned sGetMaxForward() { return m_MaxForward; }
  static void sSetMaxRetransmissionCount_INV(unsigned value) { m_RetrasmissionCount_INV = value; }
  static unsigned sGetMaxRetransmissionCount_INV() { return m_RetrasmissionCount_INV; }
  static void sSetMaxRetransmissionCount_NONINV(unsigned value) { m_RetrasmissionCount_NONINV = value; }
  static unsigned sGetMaxRetransmissionCount_NONINV() { return m_RetrasmissionCount_NONINV; }
  static void sSetMaxRetransmissionCount_RESP(unsigned value) { m_RetrasmissionCount_RESP = value; }
  static unsigned sGetMaxRetransmissionCount_RESP() { return m_RetrasmissionCount_RESP; }
  static void sSetLifetimeTimer(unsigned value) { m_Lifetime = value; }
  static unsigned sGetLifetimeTimer() { return m_Lifetime; }

  static KvSipTransactionManager& sGetInstance();
  // Detaches from the transport layer and drops the stack's reference.
  static void sCloseInstance();

  ~KvSipTransactionManager() override;

  // A nil handle keeps the current one.
  void setTransactionFactoryInterface(KvHandle<KvTransactionFactoryInterface> factory);
  void setStrayInterface(KvHandle<KvStrayMessageInterface> stray);
  // Each tag becomes a Supported header of the client requests.
  void setOptionsTag(const char* tag);
  static const std::vector<KvString>& sGetOptionsTag();

  static void sAddTransaction(KvHandle<KvSipTransaction> transaction);
  static void sRemoveTransaction(KvHandle<KvSipTransaction> transaction);
  // The branch after "z9hG4bK", else the message's own key.
  static KvString sTransactionKey(KvHandle<KvSipMessage> message);

  unsigned getClientTransactionMapSize() const;
  unsigned getServerTransactionMapSize() const;
  const char* getMemAccountName() const { return "KvSipTransactionManager"; }

  // A parsed message from the transport layer.
  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;

protected:
  const Quorvel::CachedLLLogger& getLogger() const { return m_Logger; }
  void setLogger(const Quorvel::CachedLLLogger& logger) { m_Logger = logger; }

private:
  KvSipTransactionManager();

  void addTransaction(KvHandle<KvSipTransaction> transaction);
  void removeTransaction(KvHandle<KvSipTransaction> transaction);
  KvHandle<KvSipTransaction> getClientTransaction(const KvString& key);
  KvHandle<KvSipTransaction> getServerTransaction(const KvString& key);
  static KvHandle<KvSipTransaction> getTransaction(KvHandle<KvKeyTable>& table, const KvString& key);
  KvHandle<KvKeyTable>& tableOf(const KvSipTransaction& transaction);
  static KvString keyOf(const KvSipTransaction& transaction);
  void handleRequest(KvHandle<KvSipRequest> request);
  void handleResponse(const KvHandle<KvSipMessage>& response);
  void checkVia(KvSipRequest& request);
  void refuse(const KvHandle<KvSipMessage>& message, int status, const char* reason);
  void handleAck(KvHandle<KvSipRequest> ack);
  // Under the server mutex: the transaction that the request goes to.
  KvHandle<KvSipTransaction> findOrCreateServerTransaction(KvHandle<KvSipRequest> request);

  Quorvel::CachedLLLogger m_Logger;
  KvHandle<KvKeyTable> m_ClientTable;
  KvHandle<KvKeyTable> m_ServerTable;
  std::vector<KvString> m_OptionsTags;
  KvHandle<KvTransactionFactoryInterface> m_Factory;
  KvHandle<KvStrayMessageInterface> m_Stray;
  KvMutex* m_pMutexSrv;

  static std::atomic<KvSipTransactionManager*> smp_TheSingleton;
};
