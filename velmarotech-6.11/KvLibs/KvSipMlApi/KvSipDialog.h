// A SIP dialog of one call (RFC 3261 section 12), on either side: its
// identifiers, CSeq counters, route set and remote target, the transactions
// of its INVITE, re-INVITE and BYE, the responses and ACK it may send again,
// the session timer and the per-call message log. It builds every in-dialog
// request, is known to the call manager under a key made of the Call-ID and
// the tags, and reports to its call.
//
// The data model, keys, request building, sending, logging and persistence
// are in KvSipDialog.cpp; the INVITE server and client sides, re-INVITE,
// BYE and other requests, and the session timer each have a
// KvSipDialog<Topic>.cpp of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <quorvel/CachedLLLogger>
#include <quorvel/Logger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/StaticMemAllocator>

#include "KvHandle.h"
#include "KvInetAddress.h"
#include "KvMutex.h"
#include "KvObserver.h"
#include "KvSipAckMessage.h"
#include "KvSipByeMessage.h"
#include "KvSipCallLogBuffer.h"
#include "KvSipCancelMessage.h"
#include "KvSipClientTransaction.h"
#include "KvSipContactHeader.h"
#include "KvSipInfoMessage.h"
#include "KvSipInviteMessage.h"
#include "KvSipNameAddress.h"
#include "KvSipNotifyMessage.h"
#include "KvSipPrackMessage.h"
#include "KvSipReferMessage.h"
#include "KvSipResponse.h"
#include "KvSipServerTransaction.h"
#include "KvSipSessionExpiresHeader.h"
#include "KvString.h"
#include "KvURI.h"

class KvInputStream;
class KvOutputStream;
class KvSipCall;
class KvSipIncomingCall;
class KvSipOutgoingCall;

class KvSipDialog : public KvObserver, public Quorvel::ObjectWithLogger<Quorvel::CachedLLLogger> {
public:
  // The numbers matter: a dialog is in a re-INVITE when its state lies
  // strictly between KV_ACTIVE and KV_DISCONNECTING, and has ended when one
  // of the three highest bits is set.
  enum State {
    KV_INITIAL = 0x0001,
    KV_INVITING = 0x0002,
    KV_CALLED = 0x0004,
    KV_PROCEEDING = 0x0008,
    KV_PROCEEDED = 0x0010,
    KV_SUCCEEDED = 0x0020,
    KV_ACTIVE = 0x0040,
    KV_REINVITING = 0x0080,
    KV_REINVITED = 0x0100,
    KV_REINVITE_PROCEEDING = 0x0200,
    KV_REINVITE_PROCEEDED = 0x0400,
    KV_REINVITE_SUCCEEDED = 0x0800,
    KV_REINVITE_FAILED = 0x1000,
    KV_DISCONNECTING = 0x2000,
    KV_FAILED = 0x4000,
    KV_ENDED = 0x8000,
  };

  QUORVEL_STATIC_MEM_ACCOUNT("KvSipDialog")

  ~KvSipDialog() override;
  KvSipDialog& operator=(const KvSipDialog&) = delete;

  // The scheduler's timers: 2xx and reliable 1xx retransmission, the retry
  // after a 491, session refresh and expiry.
  void onNotification(KvHandle<KvObservable> observable, KvHandle<KvObject> object) override;

  // Under the dialog mutex.
  KvString getCallID() const;
  KvHandle<KvSipNameAddress> getLocalParticipant() const;
  // Without a lock.
  KvHandle<KvSipNameAddress> getRemoteParticipant() const { return m_hRemoteParticipant; }
  const KvString& getRemoteTag() const { return m_RemoteTag; }
  const KvString& getDialogKey() const { return m_DialogKey; }
  KvHandle<KvSipCall> getCall() const { return m_hCall; }
  int getState() const { return m_State; }

  // Moves the dialog in the call manager from its current key to newKey;
  // oldKey is not used.
  void updateDialogKey(KvString oldKey, KvString newKey);

  // An in-dialog request with the dialog's identifiers, next CSeq, Contact
  // (the given one, else the dialog's, else the default), body, Max-Forwards
  // and route set; nil when it cannot be built.
  KvHandle<KvSipRequest> createRequest(KvString method, const char* contentType, const void* body,
                                       unsigned int bodyLength, KvHandle<KvSipContactHeader> contact);

  // The per-call message log.
  void logCallMessage(const char* text, Quorvel::LogLevel level);
  void setLogger(Quorvel::Logger* logger);
  bool loggerIsSet() const;

  // Writes what the restore constructor reads back.
  void serialize(KvOutputStream& stream);

  // INVITE server side: answers to the initial INVITE. A nil response is a
  // plain 200.
  void sendResponse(KvHandle<KvSipResponse> response);
  void sendResponse(unsigned int statusCode, const void* body, const char* contentType, unsigned int bodyLength);
  void sendReliableProvisionalResponse(KvHandle<KvSipResponse> response);
  void sendReliableProvisionalResponse(unsigned int statusCode, const void* body, const char* contentType,
                                       unsigned int bodyLength);

  // INVITE client side; a nil message is built by the dialog.
  void ack(KvHandle<KvSipAckMessage> ackMessage);
  void cancel(KvHandle<KvSipCancelMessage> cancelMessage);
  void prack(KvHandle<KvSipPrackMessage> prackMessage);

  // Re-INVITE in both directions; nil messages are built by the dialog.
  void reinvite(KvHandle<KvSipInviteMessage> invite);
  void ackReinvite(KvHandle<KvSipAckMessage> ackMessage);
  void respondToReinvite(KvHandle<KvSipResponse> response);
  void respondToReinvite(unsigned statusCode, const void* body, const char* contentType, unsigned bodyLength);

  // Ending, and the other in-dialog requests; nil messages are built.
  virtual void hangup(KvHandle<KvSipByeMessage> bye);
  void respondToBye(KvHandle<KvSipResponse> response);
  void refer(KvHandle<KvSipReferMessage> request);
  void notify(KvHandle<KvSipNotifyMessage> request);
  void info(KvHandle<KvSipInfoMessage> request);

  // Session timer (RFC 4028).
  static void sSetMinSessionTimer(unsigned seconds);
  static unsigned sGetMinSessionTimer();
  static void sSupportTimer(bool on);
  unsigned getSessionTimeLeft();
  bool cancelSessionTimer();
  bool cancelSessionTimeout();

  // The wait before the next send of a 2xx awaiting its ACK (capped) or of
  // a reliable 1xx awaiting its PRACK, once `fired` of its timers have run:
  // T1, doubling, at most T2 for a 2xx; 0 once 64*T1 have passed since the
  // first send, when the dialog gives up.
  static unsigned sRetransmissionDelay(unsigned fired, bool capped);

  // Smallest session interval accepted, in seconds, and sent in Min-SE.
  static unsigned sm_MinSessionTime;
  // Whether this side offers and keeps the session timer.
  static bool sm_bSupportTimer;

private:
  // The operations through which the call manager and the transactions of
  // the manager's making reach a dialog are virtual: the call manager's
  // tests stand in for dialogs there.
  friend class KvSipCall;
  friend class KvSipIncomingCall;
  friend class KvSipOutgoingCall;
  friend class KvSipCallManager;
  friend class KvSipDialogTestAccess;

  // The constructors of the two sides of an initial INVITE: the calls pass
  // themselves; only their KvSipCall part is used.
  struct OutgoingSide {};
  struct IncomingSide {};

  // The callback classes: each passes a transaction's callbacks to its
  // dialog. This base logs every message its transaction sends or receives
  // in the call log.
  template <class TransactionInterface>
  class DialogInterface : public TransactionInterface {
  public:
    explicit DialogInterface(KvSipDialog* dialog) : m_hDialog(dialog) {}
    void messageSent(const KvHandle<KvSipMessage>& message, unsigned* port, KvInetAddress* address) override {
      m_hDialog->logCallMessageSent(message, port, address, Quorvel::INFO);
    }
    void messageReceived(const KvHandle<KvSipMessage>& message) override {
      m_hDialog->logCallMessageReceived(message, Quorvel::INFO);
    }

  protected:
    KvHandle<KvSipDialog> m_hDialog;
  };
  using ClientInterface = DialogInterface<KvSipClientTransactionInterface>;
  using ServerInterface = DialogInterface<KvSipServerTransactionInterface>;

  class InviteServerInterface : public ServerInterface {
  public:
    using ServerInterface::ServerInterface;
    void request(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request) override;
    void ack(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipAckMessage> ack) override;
    void cancel(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipCancelMessage> cancel) override;
    void timeOut(KvHandle<KvSipServerTransaction> transaction) override;
  };
  // Client callbacks that go, slot by slot, to four dialog operations.
  template <void (KvSipDialog::*Provisional)(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse>),
            void (KvSipDialog::*Final)(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse>),
            void (KvSipDialog::*TimedOut)(KvHandle<KvSipTransaction>),
            void (KvSipDialog::*Reliable)(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse>)>
  class ClientCallbacks : public ClientInterface {
  public:
    using ClientInterface::ClientInterface;
    void provisionalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response) override {
      (m_hDialog.get()->*Provisional)(transaction, response);
    }
    void finalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response) override {
      (m_hDialog.get()->*Final)(transaction, response);
    }
    void timeOut(KvHandle<KvSipClientTransaction> transaction) override { (m_hDialog.get()->*TimedOut)(transaction); }
    void reliableProvisionalResponse(KvHandle<KvSipClientTransaction> transaction,
                                     KvHandle<KvSipResponse> response) override {
      (m_hDialog.get()->*Reliable)(transaction, response);
    }
  };
  // Server callbacks whose request, taken as a Message, goes to one dialog
  // operation; the other slots keep the base's defaults.
  template <class Message, void (KvSipDialog::*Request)(KvHandle<KvSipServerTransaction>, KvHandle<Message>)>
  class RequestCallbacks : public ServerInterface {
  public:
    using ServerInterface::ServerInterface;
    void request(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request) override {
      (m_hDialog.get()->*Request)(transaction, KvHandle<Message>(request));
    }
  };
  // The server callbacks of a re-INVITE (or an INVITE with Replaces): the
  // ACK and CANCEL go to the re-INVITE's handlers.
  template <void (KvSipDialog::*Request)(KvHandle<KvSipServerTransaction>, KvHandle<KvSipInviteMessage>)>
  class ReinviteCallbacks : public RequestCallbacks<KvSipInviteMessage, Request> {
  public:
    using RequestCallbacks<KvSipInviteMessage, Request>::RequestCallbacks;
    void ack(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipAckMessage> ack) override {
      this->m_hDialog->onReinviteAckRequest(transaction, ack);
    }
    void cancel(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipCancelMessage> cancel) override {
      this->m_hDialog->onReinviteCancelRequest(transaction, cancel);
    }
  };
  // Responses to a PRACK are ignored: the base's empty slots stay.
  class PrackClientInterface : public ClientInterface {
  public:
    using ClientInterface::ClientInterface;
  };
  // Construction (the trace scope names count them 1 to 5).
  KvSipDialog(OutgoingSide, KvSipCall* call, KvHandle<KvSipInviteMessage> invite);
  KvSipDialog(IncomingSide, KvSipCall* call, KvHandle<KvSipInviteMessage> invite);
  // A further 2xx from another branch of a forked INVITE; the caller keys
  // and registers the copy.
  KvSipDialog(const KvSipDialog& other);
  // An INVITE with Replaces: takes over the INVITE's server transaction.
  KvSipDialog(KvSipCall* call, KvHandle<KvSipInviteMessage> invite, KvHandle<KvSipServerTransaction> transaction);
  // Restores what serialize wrote.
  KvSipDialog(KvSipCall* call, KvInputStream& stream);

  // The reference the dialog holds on itself while it is being built, and
  // its mutex; abandoning gives both back and drops the call.
  void beginConstruction();
  void abandonConstruction();
  // The answering side's construction: peer, tags, CSeq, route set and
  // keys from the INVITE; a nil transaction is made for it.
  void answerInvite(const KvString& callId, KvHandle<KvSipInviteMessage> invite,
                    KvHandle<KvSipServerTransaction> transaction);
  // Reads what serialize wrote.
  void restore(KvInputStream& stream);

  // Keys: Call-ID "," local tag "," remote tag; null parts count as empty.
  static KvString sBuildKey(const char* callId, const char* localTag, const char* remoteTag);
  void setKey(const KvString& key);

  // Route set and remote target.
  void setRouteInfo(KvHandle<KvSipMessage> message);
  void addRouteInfoToRequest(KvHandle<KvSipRequest> request) const;
  void setRemoteTargetURI(KvHandle<KvSipMessage> message);
  void updateRemoteTargetURI(KvHandle<KvSipResponse> response);
  void updateRemoteTargetURI(KvHandle<KvSipInviteMessage> invite);

  // createRequest without the lock: the caller holds the dialog mutex.
  KvHandle<KvSipRequest> CreateRequest(const KvString& method, const char* contentType, const void* body,
                                       unsigned int bodyLength, KvHandle<KvSipContactHeader> contact);
  // The RAck of a PRACK for the stored reliable response.
  void addRAck(const KvHandle<KvSipRequest>& prack);

  // Sending.
  bool sendInitialRequest();
  void sendAndLogRequest(KvHandle<KvSipClientTransaction> transaction, Quorvel::LogLevel level);
  void sendAndLogResponse(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipResponse> response,
                          Quorvel::LogLevel level);
  void sendAndLogResponse(KvHandle<KvSipServerTransaction> transaction, unsigned int statusCode,
                          Quorvel::LogLevel level);

  // A message line of the call log; port and address, when given, name the
  // peer instead of the message's own connection data.
  void logCallMessage(KvHandle<KvSipMessage> message, bool received, unsigned int* port, KvInetAddress* address,
                      Quorvel::LogLevel level) const;
  void logCallMessageSent(KvHandle<KvSipMessage> message, unsigned int* port, KvInetAddress* address,
                          Quorvel::LogLevel level) const;
  void logCallMessageReceived(KvHandle<KvSipMessage> message, Quorvel::LogLevel level) const;

  // INVITE server side.
  void onInviteRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipInviteMessage> invite);
  // A nil transaction for the ACK of a 2xx, which matches no transaction.
  virtual void onAckRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipAckMessage> ack);
  void onCancelRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipCancelMessage> cancel);
  virtual void onPrackRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipPrackMessage> prack);
  // The INVITE transaction's time-out, on either side.
  void onTimeOut(KvHandle<KvSipTransaction> transaction);
  // The server transaction of an INVITE that matches this dialog; nil when
  // none is wanted.
  virtual KvHandle<KvSipServerTransaction> inviteRequest(KvHandle<KvSipInviteMessage> invite);
  void modifyResponse(KvHandle<KvSipResponse> response, KvHandle<KvSipInviteMessage> invite);
  // The user has the call before its INVITE reaches the transaction: an
  // answer given meanwhile waits here and goes out, in order, once the
  // INVITE has arrived. Both under the dialog mutex.
  void holdResponse(const KvHandle<KvSipResponse>& response, bool reliable);
  void sendHeldResponses();
  // A hang-up in the same window: dropped after a held refusal, else
  // carried out once the held answers have gone.
  void holdHangup(const KvHandle<KvSipByeMessage>& bye);
  // A hang-up after our 2xx and before its ACK: the BYE may not leave yet
  // (RFC 3261 section 15), so it waits for the ACK or for the 2xx's
  // retransmissions to give up. Both under the dialog mutex.
  void holdByeUntilAck(const KvHandle<KvSipByeMessage>& bye);
  void sendByeHeldForAck();

  // INVITE client side; a nil transaction when the call manager routes a
  // response that matches no transaction.
  virtual void onProvisionalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response);
  void onReliableProvisionalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response);
  virtual void onFinalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response);
  // A retransmitted final response after the ACK.
  virtual void onFinalResponse(KvHandle<KvSipResponse> response);
  // The ACK of a 2xx, a request of the dialog on a branch of its own (the
  // INVITE's transaction acknowledges an error response).
  bool createSendAckMsg(KvHandle<KvSipResponse> response, KvHandle<KvSipAckMessage>& ackMessage);

  // Re-INVITE.
  void onReinviteProvisionalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response);
  void onReinviteReliableProvisionalResponse(KvHandle<KvSipClientTransaction> transaction,
                                             KvHandle<KvSipResponse> response);
  void onReinviteFinalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response);
  void onReinviteTimeOut(KvHandle<KvSipTransaction> transaction);
  void onReinviteRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipInviteMessage> invite);
  virtual void onReplacesinviteRequest(KvHandle<KvSipServerTransaction> transaction,
                                       KvHandle<KvSipInviteMessage> invite);
  // Also the ACK and CANCEL of an INVITE with Replaces.
  void onReinviteAckRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipAckMessage> ack);
  void onReinviteCancelRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipCancelMessage> cancel);
  void onReinvitePrackRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipPrackMessage> prack);
  void onReplacesinvitePrackRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipPrackMessage> prack);

  // BYE and the other in-dialog requests.
  virtual void onByeRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipByeMessage> bye);
  void onByeFinalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response);
  void onByeTimeOut(KvHandle<KvSipTransaction> transaction);
  void onByeProvisionalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response);
  void onByeReliableProvisionalResponse(KvHandle<KvSipClientTransaction> transaction,
                                        KvHandle<KvSipResponse> response);
  void onByePrackRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipPrackMessage> prack);
  virtual void onUnknownRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request);
  // Provisional and final responses alike.
  void onUnknownFinalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response);
  void onUnknownReliableProvisionalResponse(KvHandle<KvSipClientTransaction> transaction,
                                            KvHandle<KvSipResponse> response);
  void onUnknownTimeOut(KvHandle<KvSipTransaction> transaction);
  void onUnknownPrackRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipPrackMessage> prack);
  // Ends the dialog: KV_ENDED, no transaction, no timer, out of the call
  // manager. Called with the dialog mutex held; harmless twice.
  virtual void terminating();

  // The time-out slots that trace before they pass on.
  void onInviteTimeOutSlot(KvHandle<KvSipTransaction> transaction);
  void onUnknownTimeOutSlot(KvHandle<KvSipTransaction> transaction);

  // The callback classes that only pass callbacks on (declared here, after
  // the operations they name).
  using InviteClientInterface =
      ClientCallbacks<&KvSipDialog::onProvisionalResponse, &KvSipDialog::onFinalResponse,
                      &KvSipDialog::onInviteTimeOutSlot, &KvSipDialog::onReliableProvisionalResponse>;
  // Provisional and final responses go to the one handler.
  using UnknownRequestClientInterface =
      ClientCallbacks<&KvSipDialog::onUnknownFinalResponse, &KvSipDialog::onUnknownFinalResponse,
                      &KvSipDialog::onUnknownTimeOutSlot, &KvSipDialog::onUnknownReliableProvisionalResponse>;
  using ReinviteClientInterface =
      ClientCallbacks<&KvSipDialog::onReinviteProvisionalResponse, &KvSipDialog::onReinviteFinalResponse,
                      &KvSipDialog::onReinviteTimeOut, &KvSipDialog::onReinviteReliableProvisionalResponse>;
  using ByeClientInterface = ClientCallbacks<&KvSipDialog::onByeProvisionalResponse, &KvSipDialog::onByeFinalResponse,
                                             &KvSipDialog::onByeTimeOut, &KvSipDialog::onByeReliableProvisionalResponse>;
  using ReinviteServerInterface = ReinviteCallbacks<&KvSipDialog::onReinviteRequest>;
  using ReplacesinviteServerInterface = ReinviteCallbacks<&KvSipDialog::onReplacesinviteRequest>;
  using ByeServerInterface = RequestCallbacks<KvSipByeMessage, &KvSipDialog::onByeRequest>;
  using UnknownRequestServerInterface = RequestCallbacks<KvSipRequest, &KvSipDialog::onUnknownRequest>;
  using PrackServerInterface = RequestCallbacks<KvSipPrackMessage, &KvSipDialog::onPrackRequest>;

  // Session timer.
  void resetTimer(unsigned interval);
  int64_t getElapsedTime();
  int64_t getTimeLeft();
  void handleSessionTime(KvHandle<KvSipResponse> response, KvHandle<KvSipSessionExpiresHeader> sessionExpires);
  void resetSessionTime(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response,
                        bool reinvite);

  // The class logger "quorvel.kv.KvSipDialog".
  static const Quorvel::CachedLLLogger& sClassLogger();

  // Shared by the behaviour files (INVITE server and client sides,
  // re-INVITE, BYE and other requests, session timer).
  bool isInReinvite() const { return m_State > KV_ACTIVE && m_State < KV_DISCONNECTING; }
  bool isEnding() const { return (m_State & (KV_DISCONNECTING | KV_FAILED | KV_ENDED)) != 0; }
  // The call as its side's class; null for a call of the other side.
  KvSipIncomingCall* incomingCall() const;
  KvSipOutgoingCall* outgoingCall() const;
  // The INVITE's transaction as its side's class; nil for the other side.
  KvHandle<KvSipServerTransaction> initialServerTransaction() const;
  KvHandle<KvSipClientTransaction> initialClientTransaction() const;
  // 422 with Min-SE for a request whose Session-Expires is below the minimum.
  static bool sAsksTooSmallSession(const KvSipMessage& message);
  static KvHandle<KvSipResponse> sTooSmallSessionResponse(const KvHandle<KvSipRequest>& request);
  // A response to the INVITE while its transaction lasts; nil afterwards.
  KvHandle<KvSipResponse> responseToInvite(unsigned int statusCode, const void* body, const char* contentType,
                                           unsigned int bodyLength);
  // The default Contact for a response that has none.
  void addDefaultContact(const KvHandle<KvSipResponse>& response);
  // One repeat timer at a time: scheduling cancels the one pending.
  void scheduleRetransmission(unsigned delayMs);
  void scheduleNextRetransmission(unsigned delayMs);
  // No more repeats: lets go of the response and cancels its timer.
  void stopRetransmission();
  // Straight through the transport layer, logged as sent to where it went.
  void sendWithoutTransaction(const KvHandle<KvSipMessage>& message);
  // Takes the remote tag and moves the dialog to the key it gives.
  void rekey(const KvString& remoteTag);
  void takeProvisionalResponse(const KvHandle<KvSipResponse>& response, bool reliable);
  void takeInviteFinalResponse(std::unique_lock<KvMutex>& lock, const KvHandle<KvSipClientTransaction>& transaction,
                               const KvHandle<KvSipResponse>& response);
  void forkDialog(std::unique_lock<KvMutex>& lock, const KvHandle<KvSipResponse>& response, const KvString& tag);
  // A new dialog of the same call sends the INVITE; called without the lock.
  void replaceInitialInvite(const KvHandle<KvSipInviteMessage>& invite);
  // A copy of a request with the next CSeq and no Via, to be sent anew.
  KvHandle<KvSipRequest> nextAttempt(const KvHandle<KvSipRequest>& request);
  void sendReinviteAttempt(const KvHandle<KvSipInviteMessage>& invite);
  void takeReinviteProvisional(const KvHandle<KvSipResponse>& response, bool reliable);
  // The random wait before a re-INVITE that got 491 goes again, in ms.
  unsigned reinviteRetryDelay() const;
  void startBye(KvHandle<KvSipByeMessage> bye);
  void sendInDialogRequest(KvHandle<KvSipRequest> request, const char* method);
  // The expiry timer, and the refresh timer when this side refreshes.
  void scheduleSessionTimers(bool refresh);
  // The timer events.
  void retryReinvite(const KvHandle<KvSipInviteMessage>& invite);
  void retransmitResponse(const KvHandle<KvSipResponse>& response);
  void onSessionTimer(long long key);

  // Session timer bookkeeping, in microseconds; the two due times are also
  // the scheduler keys of their timers.
  int64_t m_SessionStartTime = 0;
  int64_t m_SessionExpiryTime = 0;
  int64_t m_SessionRefreshTime = 0;
  KvHandle<KvSipTransaction> m_hInitialTransaction;
  KvHandle<KvSipContactHeader> m_hLocalContactHeader;
  KvHandle<KvURI> m_hRemoteTarget;
  KvHandle<KvSipTransaction> m_hByeTransaction;
  KvHandle<KvSipClientTransaction> m_hReinviteClientTransaction;
  KvHandle<KvSipServerTransaction> m_hReinviteServerTransaction;
  // The 2xx or reliable 1xx this side keeps sending until acknowledged.
  KvHandle<KvSipResponse> m_hRetransmittedResponse;
  // The key of its pending repeat timer; 0 when none.
  int64_t m_RetransmissionTime = 0;
  // The reliable 1xx a PRACK answers, or the 2xx an ACK answers.
  KvHandle<KvSipResponse> m_hInResponse;
  // The ACK this side sent for the 2xx, sent again with a retransmitted 2xx.
  KvHandle<KvSipAckMessage> m_hAck;
  uint8_t m_uiRetransmitCount = 0;
  struct HeldResponse {
    KvHandle<KvSipResponse> response;
    bool reliable;
  };
  std::vector<HeldResponse> m_HeldResponses;
  // A hang-up waiting for the INVITE (KV_INITIAL) or for the ACK of our
  // 2xx (KV_SUCCEEDED).
  bool m_bHangupHeld = false;
  KvHandle<KvSipByeMessage> m_hHeldBye;
  // Read by other threads (getState) while the dialog's own threads move it.
  std::atomic<int> m_State{KV_INITIAL};
  KvHandle<KvSipCall> m_hCall;
  KvString m_DialogKey;
  bool m_bSendFinalResponseOnTimeout = false;
  unsigned m_uiLocalCSeq = 0;
  unsigned m_uiLocalRSeq = 0;
  KvHandle<KvSipNameAddress> m_hRemoteParticipant;
  KvString m_RemoteTag;
  unsigned m_uiRemoteCSeq = 0;
  std::vector<KvHandle<KvSipNameAddress>> m_RouteSet;
  unsigned m_uiSessionInterval = 0;
  mutable KvSipCallLogBuffer m_CallLog;
  KvMutex* m_pMutex = nullptr;
};
