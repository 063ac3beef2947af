// The one object between the transaction manager and the dialogs: the
// transaction factory and stray-message handler of the transaction manager,
// the table of live dialogs by key, and the decision of which interface
// serves each new request (an existing dialog, a new incoming call, an
// interface registered for the method, or the stray handler). An optional
// authentication component sees the requests that open something new.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "KvHandle.h"
#include "KvKeyTable.h"
#include "KvMutex.h"
#include "KvObject.h"
#include "KvSipCallStrayInterface.h"
#include "KvSipDialog.h"
#include "KvSipNewCallinterface.h"
#include "KvSipServerTransaction.h"
#include "KvStrayMessageInterface.h"
#include "KvString.h"
#include "KvTransactionFactoryInterface.h"

class KvAuthenticationInterface;

class KvSipCallManager : public KvObject {
public:
  // Installs itself in the transaction manager; a second manager raises
  // the stack's assertion failure.
  KvSipCallManager(KvSipNewCallinterface* newCallInterface, KvSipCallStrayInterface* strayInterface);
  ~KvSipCallManager() override;
  KvSipCallManager(const KvSipCallManager&) = delete;
  KvSipCallManager& operator=(const KvSipCallManager&) = delete;

  static KvSipCallManager& sGetCallManager();
  static KvAuthenticationInterface* sGetAuthInterface() { return smp_AuthInterface; }
  // True when the authentication component prepared the request again
  // (credentials added) for a new attempt after this response.
  static bool sCheckAuthentication(KvHandle<KvSipResponse> response, KvHandle<KvSipRequest> request);

  // For callers that walk the dialogs with DialogIterator.
  void lockDialogMap() { m_pDialogMapMutex->lock(); }
  void unlockDialogMap() { m_pDialogMapMutex->unlock(); }
  KvKeyTable::Iterator DialogIterator() const { return KvKeyTable::Iterator(m_DialogMap); }

  // The dialog of the request's Call-ID, To tag (local) and From tag.
  KvHandle<KvSipDialog> getDialog(KvHandle<KvSipRequest> request);
  // Ends every dialog and has its call let go of it; hangUp first sends
  // what hanging up sends.
  void clear(bool hangUp);
  // The interface of new requests of the method outside any dialog; the
  // first registration of a method stays.
  void setRequestInterface(const KvString& method, KvHandle<KvSipServerTransactionInterface> requestInterface);

  // For the dialogs and calls.
  static void sAddDialog(KvHandle<KvSipDialog> dialog);
  static void sRemoveDialog(KvHandle<KvSipDialog> dialog);
  static void sRemoveDialog(const KvString& key);
  // Also stores the dialog under newKey; the old entry stays, so that a
  // 2xx of another fork still finds it by its early key.
  static void sUpdateDialogKey(const KvString& oldKey, const KvString& newKey);

private:
  // The manager's two stray handlers are objects of their own: the
  // transaction manager and the transactions opened for stray requests may
  // outlive the manager, and then find it detached.
  class StrayMessageInterface : public KvStrayMessageInterface {
  public:
    explicit StrayMessageInterface(KvSipCallManager* owner) : m_pOwner(owner) {}
    void detach() { m_pOwner = nullptr; }
    void strayResponse(KvHandle<KvSipResponse> response) override;
    void strayAck(KvHandle<KvSipAckMessage> ack) override;
    void strayCancel(KvHandle<KvSipCancelMessage> cancel) override;
    void invalidMessage(KvHandle<KvSipMessage> message) override;
    void malFormedMessage(KvHandle<KvSipMessage> message) override;

  private:
    std::atomic<KvSipCallManager*> m_pOwner;
  };

  class StrayServerTransactionInterface : public KvSipServerTransactionInterface {
  public:
    explicit StrayServerTransactionInterface(KvSipCallManager* owner) : m_pOwner(owner) {}
    void detach() { m_pOwner = nullptr; }
    void messageSent(const KvHandle<KvSipMessage>&, unsigned*, KvInetAddress*) override {}
    void messageReceived(const KvHandle<KvSipMessage>&) override {}
    void request(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request) override;

  private:
    std::atomic<KvSipCallManager*> m_pOwner;
  };

  class TransactionFactoryInterface : public KvTransactionFactoryInterface {
  public:
    explicit TransactionFactoryInterface(KvSipCallManager* owner) : m_hOwner(owner) {}
    KvHandle<KvSipServerTransaction> createServerTransaction(KvHandle<KvSipRequest> request) override {
      return m_hOwner->createServerTransaction(request);
    }

  private:
    KvHandle<KvSipCallManager> m_hOwner;
  };

  // Sends an answer made before the request reached its transaction (the
  // authentication component's, or the stack's own refusal of a new
  // INVITE) to the request it was made for.
  class AnswerInterface : public KvSipServerTransactionInterface {
  public:
    explicit AnswerInterface(KvHandle<KvSipResponse> answer) : m_hAnswer(answer) {}
    void messageSent(const KvHandle<KvSipMessage>&, unsigned*, KvInetAddress*) override {}
    void messageReceived(const KvHandle<KvSipMessage>&) override {}
    void request(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request) override;

  private:
    KvHandle<KvSipResponse> m_hAnswer;
  };

  void addDialog(KvHandle<KvSipDialog> dialog);
  void removeDialog(KvHandle<KvSipDialog> dialog);
  void removeDialog(const KvString& key);
  void updateDialogKey(const KvString& oldKey, const KvString& newKey);
  static KvString sDialogKey(KvHandle<KvSipRequest> request);
  // The key of a message seen from this side: Call-ID, local tag, remote tag.
  static KvString sKeyOf(const KvSipMessage& message, const KvString& localTag, const KvString& remoteTag);
  KvHandle<KvSipDialog> findDialog(const KvString& key);

  KvHandle<KvSipServerTransaction> createServerTransaction(KvHandle<KvSipRequest> request);
  KvHandle<KvSipServerTransaction> createOutsideDialog(KvHandle<KvSipRequest> request);
  // The answer the stack gives a new INVITE by itself, before any call is
  // made for it (spent Max-Forwards, an extension it lacks, a session
  // interval below the minimum); nil when the INVITE may become a call. A
  // call made first would never hear of the refusal and stay open for good.
  static KvHandle<KvSipResponse> sRefusalOf(const KvHandle<KvSipInviteMessage>& invite);
  KvHandle<KvSipServerTransaction> createForInvite(KvHandle<KvSipInviteMessage> invite);
  void strayRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request);
  void strayResponse(KvHandle<KvSipResponse> response);
  void strayAck(KvHandle<KvSipAckMessage> ack);
  void strayCancel(KvHandle<KvSipCancelMessage> cancel);
  void strayPrack(KvHandle<KvSipPrackMessage> prack);
  void invalidMessage(KvHandle<KvSipMessage> message);
  void malFormedMessage(KvHandle<KvSipMessage> message);

  // Every dialog of the process, two per call: ten thousand with 5,000
  // calls open, where the default 101 buckets made each look-up, under the
  // map's one mutex, walk a chain of a hundred keys.
  static constexpr unsigned kDialogTableSize = 49157;
  KvKeyTable m_DialogMap{kDialogTableSize, 1};
  KvHandle<KvSipNewCallinterface> m_hNewCallInterface;
  KvHandle<StrayMessageInterface> m_StrayMessageInterface;
  KvHandle<StrayServerTransactionInterface> m_StrayServerTransactionInterface;
  KvHandle<KvSipCallStrayInterface> m_hStrayInterface;
  // By method name, in byte order.
  std::map<std::string, KvHandle<KvSipServerTransactionInterface>> m_RequestInterfaces;
  KvMutex* m_pDialogMapMutex = nullptr;

  static KvSipCallManager* smp_TheSingleton;
  static std::atomic<KvAuthenticationInterface*> smp_AuthInterface;
};
