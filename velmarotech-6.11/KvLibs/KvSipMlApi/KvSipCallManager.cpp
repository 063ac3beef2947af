/*
 * Routes what the transaction layer receives to dialogs, new calls or the stray handler. A new
 * request enters at createServerTransaction, which looks for a dialog by Call-ID and both tags;
 * failing that, createOutsideDialog asks the authentication component and then picks
 * createForInvite, a registered interface or the stray one. Messages that have no transaction
 * enter through StrayMessageInterface, and responses and ACKs among them are still matched against
 * the dialog table. Look-ups drop the table's mutex before a dialog is called. A manager must
 * exist before dialogs use the static add, remove and update functions.
 */
#include "KvSipCallManager.h"

#include <cstring>
#include <set>
#include <vector>

#include <kvauthentication/KvAuthenticationInterface.h>
#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvAssertionFailure.h"
#include "KvErrorStream.h"
#include "KvSipCSeqHeader.h"
#include "KvSipCallIdHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipMlException.h"
#include "KvSipReplacesHeader.h"
#include "KvSipRequireHeader.h"
#include "KvSipToHeader.h"
#include "KvSipUnsupportedHeader.h"
#include "KvSipTransactionManager.h"

QUORVEL_FILE_LOGGER(callManagerLogger, "quorvel.kv.KvSipCallManager")

KvSipCallManager* KvSipCallManager::smp_TheSingleton = nullptr;
// Atomic because receiving threads read it while the constructor or destructor of a manager may be
// writing it.
std::atomic<KvAuthenticationInterface*> KvSipCallManager::smp_AuthInterface{nullptr};

namespace {

bool kvCallManagerIsMethod(const KvSipRequest& request, const char* method) {
  return std::strcmp(request.getMethod(), method) == 0;
}

// Gives the key builder a plain "" for an empty tag, so that the key does not depend on what c_str
// returns for an empty KvString.
const char* kvCallManagerTag(const KvString& tag) { return tag.empty() ? "" : tag.c_str(); }

// The extensions a new INVITE may require: reliable provisional responses,
// session timers and Replaces.
bool kvCallManagerSupports(const char* tag) {
  for (const char* supported : {"100rel", "timer", "replaces"}) {
    if (std::strcmp(tag, supported) == 0) return true;
  }
  return false;
}

}  // namespace

KvSipCallManager::KvSipCallManager(KvSipNewCallinterface* newCallInterface, KvSipCallStrayInterface* strayInterface)
    : m_hNewCallInterface(newCallInterface),
      m_StrayMessageInterface(new StrayMessageInterface(this)),
      m_StrayServerTransactionInterface(new StrayServerTransactionInterface(this)),
      m_hStrayInterface(strayInterface) {
  // The throw comes before any static is changed, so the first manager stays installed. The
  // destructor of this unfinished object does not run.
  if (smp_TheSingleton != nullptr)
    KvAssertionFailure::sThrow("There can be only one call manager", __FILE__, __LINE__, __DATE__ " " __TIME__);
  smp_TheSingleton = this;
  m_pDialogMapMutex = KvMutex::sAllocate();
  // Set before the factory is published: a request that arrives at once is
  // checked too.
  smp_AuthInterface = KvAuthenticationInterface::sm_AuthenticationInterface;
  KvSipTransactionManager& transactions = KvSipTransactionManager::sGetInstance();
  transactions.setStrayInterface(KvHandle<KvStrayMessageInterface>(m_StrayMessageInterface));
  // Installed last, since requests can be handed over from here on and their dialogs register
  // through the singleton set above. The factory holds a handle on this manager, unlike the two
  // stray handlers, which keep a plain pointer that detach clears.
  transactions.setTransactionFactoryInterface(new TransactionFactoryInterface(this));
}

KvSipCallManager::~KvSipCallManager() {
  // After this, stray messages and stray transactions that come late load a null owner and go no
  // further.
  m_StrayMessageInterface->detach();
  m_StrayServerTransactionInterface->detach();
  // The slot is free again: a later stack set-up in the same process may
  // build its own manager.
  if (smp_TheSingleton == this) {
    smp_TheSingleton = nullptr;
    smp_AuthInterface = nullptr;
  }
  KvMutex::sRecycle(m_pDialogMapMutex);
}

// Valid only while a manager exists.
KvSipCallManager& KvSipCallManager::sGetCallManager() { return *smp_TheSingleton; }

bool KvSipCallManager::sCheckAuthentication(KvHandle<KvSipResponse> response, KvHandle<KvSipRequest> request) {
  // Read once into a local, so that the null test and the call use the same pointer even if the
  // destructor clears the static in between.
  KvAuthenticationInterface* const authentication = smp_AuthInterface;
  return authentication != nullptr && authentication->response(response, request);
}

// ---------------------------------------------------------------- the dialog table

KvHandle<KvSipDialog> KvSipCallManager::findDialog(const KvString& key) {
  // Other receiving threads add and remove dialogs meanwhile.
  KvMutexGuard guard(*m_pDialogMapMutex);
  // The handle is made while the mutex is still held, so the dialog is referenced before another
  // thread can take its entry out. An unknown key gives nil.
  return KvHandle<KvSipDialog>(m_DialogMap.get(key));
}

KvHandle<KvSipDialog> KvSipCallManager::getDialog(KvHandle<KvSipRequest> request) {
  return findDialog(sDialogKey(request));
}

void KvSipCallManager::addDialog(KvHandle<KvSipDialog> dialog) {
  KvMutexGuard guard(*m_pDialogMapMutex);
  m_DialogMap.put(dialog->getDialogKey(), dialog.get());
}

// Removes the entry under the dialog's present key only. An entry that updateDialogKey left under
// an older key has to be removed by passing that key.
void KvSipCallManager::removeDialog(KvHandle<KvSipDialog> dialog) { removeDialog(dialog->getDialogKey()); }

void KvSipCallManager::removeDialog(const KvString& key) {
  KvMutexGuard guard(*m_pDialogMapMutex);
  KvErrorStream& errors = KvErrorStream::sGetDefault();
  if (errors.getDebugLevel() > 4) errors << "### REMOVE dialog, KEY=" << key << endl;
  m_DialogMap.remove(key);
}

void KvSipCallManager::updateDialogKey(const KvString& oldKey, const KvString& newKey) {
  KvMutexGuard guard(*m_pDialogMapMutex);
  KvErrorStream& errors = KvErrorStream::sGetDefault();
  if (errors.getDebugLevel() > 4) {
    errors << "KvSipCallManager::updateDialogKey" << endl;
    errors << "Old Key = <" << oldKey << ">" << endl;
    errors << "New Key = <" << newKey << ">" << endl;
  }
  const KvHandle<KvObject> dialog = m_DialogMap.get(oldKey);
  // An unknown old key throws before the table is touched, and the guard unlocks on the way out.
  if (dialog.isNil()) KvSipMlException::sThrow("### Can't find dialog ###", "KvSipCallManager", "updateDialogKey()");
  m_DialogMap.put(newKey, dialog.get());
}

void KvSipCallManager::sAddDialog(KvHandle<KvSipDialog> dialog) { smp_TheSingleton->addDialog(dialog); }

void KvSipCallManager::sRemoveDialog(KvHandle<KvSipDialog> dialog) { smp_TheSingleton->removeDialog(dialog); }

void KvSipCallManager::sRemoveDialog(const KvString& key) { smp_TheSingleton->removeDialog(key); }

void KvSipCallManager::sUpdateDialogKey(const KvString& oldKey, const KvString& newKey) {
  smp_TheSingleton->updateDialogKey(oldKey, newKey);
}

KvString KvSipCallManager::sKeyOf(const KvSipMessage& message, const KvString& localTag, const KvString& remoteTag) {
  const KvHandle<KvSipCallIdHeader> callId = message.getCallIdHeader();
  // A message without a Call-ID is looked up with an empty one instead of failing here.
  return KvSipDialog::sBuildKey(callId.isNil() ? "" : callId->getCallId(), kvCallManagerTag(localTag), kvCallManagerTag(remoteTag));
}

KvString KvSipCallManager::sDialogKey(KvHandle<KvSipRequest> request) {
  const KvHandle<KvSipToHeader> to = request->getToHeader();
  const KvHandle<KvSipFromHeader> from = request->getFromHeader();
  // In a request from the peer, To names this side and From the peer. With Call-ID "c1", To tag
  // "a" and From tag "b", the key is built from c1, a, b in that order. A new INVITE has no To
  // tag, so its local part is empty.
  return sKeyOf(*request, to.isNil() ? KvString() : to->getTag(), from.isNil() ? KvString() : from->getTag());
}

void KvSipCallManager::clear(bool hangUp) {
  // A dialog is stored under its early and its full key alike: each one is
  // ended once. The handles keep the ended ones, so that no new dialog takes
  // the address of one ended here.
  std::set<KvSipDialog*> endedAt;
  std::vector<KvHandle<KvSipDialog>> ended;
  // Each round searches the table from the start, because it may have changed while it was
  // unlocked. One dialog stored under two keys takes two rounds: the first ends it, the second
  // finds its address already in endedAt at both entries and stops the loop.
  for (;;) {
    KvHandle<KvSipDialog> dialog;
    {
      // The lock and the iterator last only for the search; hanging up and letting go of the call
      // happen with the table unlocked.
      KvMutexGuard guard(*m_pDialogMapMutex);
      KvKeyTable::Iterator entries(m_DialogMap);
      while (KvKeyTableEntry* entry = entries.next()) {
        KvHandle<KvSipDialog> candidate(static_cast<const KvObject*>(entry->value));
        // insert reports true only for an address not met before, which makes this the test for a
        // dialog still to be ended.
        if (endedAt.insert(candidate.get()).second) {
          dialog = candidate;
          break;
        }
      }
    }
    if (dialog.isNil()) break;
    ended.push_back(dialog);
    if (hangUp) dialog->hangup(nullptr);
    KvHandle<KvSipCall> call;
    {
      // The dialog's own mutex covers ending it and reading its call. The call is copied into a
      // local handle, so that removeDialog runs after this mutex is released and the call lives on
      // until it returns.
      KvMutexGuard dialogGuard(*dialog->m_pMutex);
      dialog->terminating();
      call = dialog->m_hCall;
    }
    // The call and its dialog hold each other: an ended dialog no exchange
    // will finish (a refusal whose ACK never came) would keep both.
    if (!call.isNil()) call->removeDialog(dialog);
  }
  // Drops the entries still left, such as the second key of a dialog that was ended above.
  m_DialogMap.clear();
}

void KvSipCallManager::setRequestInterface(const KvString& method,
                                           KvHandle<KvSipServerTransactionInterface> requestInterface) {
  // emplace leaves an existing entry alone, where assignment by index would replace it.
  m_RequestInterfaces.emplace(method.empty() ? "" : method.c_str(), requestInterface);
}

// ---------------------------------------------------------------- new requests

KvHandle<KvSipServerTransaction> KvSipCallManager::createServerTransaction(KvHandle<KvSipRequest> request) {
  // The dialog look-up comes first, so a request inside a known dialog does not pass through the
  // authentication step of createOutsideDialog.
  const KvHandle<KvSipDialog> dialog = findDialog(sDialogKey(request));
  if (dialog.isNil()) return createOutsideDialog(request);
  // For an INVITE the dialog supplies the transaction itself. For the other methods the
  // transaction is made below, with an interface object bound to the dialog that fits the method.
  if (kvCallManagerIsMethod(*request, KvSipInviteMessage::sMethodName))
    return dialog->inviteRequest(KvHandle<KvSipInviteMessage>(request));
  KvSipServerTransactionInterface* dialogInterface = nullptr;
  if (kvCallManagerIsMethod(*request, KvSipByeMessage::sMethodName))
    dialogInterface = new KvSipDialog::ByeServerInterface(dialog.get());
  else if (kvCallManagerIsMethod(*request, KvSipPrackMessage::sMethodName))
    dialogInterface = new KvSipDialog::PrackServerInterface(dialog.get());
  else
    dialogInterface = new KvSipDialog::UnknownRequestServerInterface(dialog.get());
  return new KvSipServerTransaction(request, dialogInterface);
}

KvHandle<KvSipServerTransaction> KvSipCallManager::createOutsideDialog(KvHandle<KvSipRequest> request) {
  // A BYE skips the authentication component and goes on to the interface registered for it, or to
  // the stray one.
  const bool bye = kvCallManagerIsMethod(*request, KvSipByeMessage::sMethodName);
  if (KvAuthenticationInterface* const authentication = smp_AuthInterface; !bye && authentication != nullptr) {
    const KvHandle<KvSipResponse> answer = authentication->request(request);
    // A nil answer lets the request go on. Otherwise the answer is all the request gets:
    // AnswerInterface sends it, and no call or registered interface hears of the request.
    if (!answer.isNil()) return new KvSipServerTransaction(request, new AnswerInterface(answer));
  }
  if (kvCallManagerIsMethod(*request, KvSipInviteMessage::sMethodName))
    return createForInvite(KvHandle<KvSipInviteMessage>(request));
  // INVITE has already left by the branch above, so an interface registered under that name is not
  // consulted here.
  const auto registered = m_RequestInterfaces.find(request->getMethod());
  KvSipServerTransactionInterface* requestInterface =
      registered != m_RequestInterfaces.end() ? registered->second.get() : m_StrayServerTransactionInterface.get();
  return new KvSipServerTransaction(request, requestInterface);
}

// The checks run in order and the first that fails decides: spent hops, then the session interval,
// then the required extensions.
KvHandle<KvSipResponse> KvSipCallManager::sRefusalOf(const KvHandle<KvSipInviteMessage>& invite) {
  const KvHandle<KvSipRequest> request(invite);
  // The transaction answers it 483 itself, before its user hears of it.
  if (KvSipServerTransaction::hopsSpent(*request)) return new KvSipResponse(483, request, nullptr, nullptr, 0);
  if (KvSipDialog::sAsksTooSmallSession(*invite)) return KvSipDialog::sTooSmallSessionResponse(request);
  KvHandle<KvSipResponse> badExtension;
  const KvHandle<KvSipHeader> required = invite->getHeader(KvSipRequireHeader::sToken);
  // Walks the chain of Require headers and gathers every unknown tag in a single 420. With
  // "timer", "foo" and "bar" required, the answer carries Unsupported headers for foo and bar;
  // with "100rel" and "timer" no response is made and the result is nil.
  for (const KvSipHeader* header = required.get(); header != nullptr; header = header->getNext()) {
    const auto* tagged = dynamic_cast<const KvSipOptionTagHeader*>(header);
    const char* tag = tagged == nullptr ? nullptr : tagged->getOptionTag();
    // A header without a readable option tag is passed over and does not cause a refusal.
    if (tag == nullptr || kvCallManagerSupports(tag)) continue;
    if (badExtension.isNil()) badExtension = new KvSipResponse(420, request, nullptr, nullptr, 0);
    badExtension->addHeader(new KvSipUnsupportedHeader(tag), false);
  }
  return badExtension;
}

KvHandle<KvSipServerTransaction> KvSipCallManager::createForInvite(KvHandle<KvSipInviteMessage> invite) {
  const KvString toTag = invite->getToHeader()->getTag();
  // A To tag means that the sender believes a dialog exists, yet the look-up has already failed.
  // Going on would open a new call for a request meant for an old one.
  if (!toTag.empty()) {
    QUORVEL_DEBUG(callManagerLogger(), "SIP To header tag (" << toTag << ") associated with unknown dialog");
    return new KvSipServerTransaction(KvHandle<KvSipRequest>(invite), m_StrayServerTransactionInterface.get());
  }
  const auto* replaces = dynamic_cast<const KvSipReplacesHeader*>(invite->getHeader(KvSipReplacesHeader::sToken).get());
  // The cast gives null both for a missing header and for one of another type; either way the
  // INVITE is treated as an ordinary one.
  if (replaces != nullptr) {
    // The Replaces to-tag names the dialog's local tag.
    const KvHandle<KvSipDialog> replaced = findDialog(
        KvSipDialog::sBuildKey(replaces->getCallID(), replaces->getToTag(), replaces->getFromTag()));
    // When the named dialog is gone, the stray interface serves the INVITE. The cast gives both
    // branches one common pointer type.
    KvSipServerTransactionInterface* replacesInterface =
        replaced.isNil() ? static_cast<KvSipServerTransactionInterface*>(m_StrayServerTransactionInterface.get())
                         : new KvSipDialog::ReplacesinviteServerInterface(replaced.get());
    return new KvSipServerTransaction(KvHandle<KvSipRequest>(invite), replacesInterface);
  }
  // Has to stay ahead of newCall, so that a refused INVITE leaves no call behind.
  if (const KvHandle<KvSipResponse> refusal = sRefusalOf(invite); !refusal.isNil())
    return new KvSipServerTransaction(KvHandle<KvSipRequest>(invite), new AnswerInterface(refusal));
  // newCall must have registered the dialog by the time it returns, since the look-up below relies
  // on it. No call, or no dialog under the early key, gives the caller a nil transaction.
  const KvHandle<KvSipIncomingCall> call = m_hNewCallInterface->newCall(invite);
  if (call.isNil()) return {};
  // The call's dialog made the INVITE's transaction and registered itself
  // under the INVITE's early key (Call-ID, no local tag, From tag).
  const KvHandle<KvSipFromHeader> from = invite->getFromHeader();
  const KvHandle<KvSipDialog> dialog = findDialog(sKeyOf(*invite, KvString(), from.isNil() ? KvString() : from->getTag()));
  if (dialog.isNil()) return {};
  // Hands back the transaction the dialog already made; a second one for the same INVITE would
  // have no link to the call.
  return KvHandle<KvSipServerTransaction>(dialog->m_hInitialTransaction);
}

void KvSipCallManager::StrayServerTransactionInterface::request(KvHandle<KvSipServerTransaction> transaction,
                                                                KvHandle<KvSipRequest> request) {
  // The owner is loaded once, so the test and the call see the same pointer. The handlers below do
  // likewise.
  if (KvSipCallManager* owner = m_pOwner.load()) owner->strayRequest(transaction, request);
}

void KvSipCallManager::StrayMessageInterface::strayResponse(KvHandle<KvSipResponse> response) {
  if (KvSipCallManager* owner = m_pOwner.load()) owner->strayResponse(response);
}

void KvSipCallManager::StrayMessageInterface::strayAck(KvHandle<KvSipAckMessage> ack) {
  if (KvSipCallManager* owner = m_pOwner.load()) owner->strayAck(ack);
}

void KvSipCallManager::StrayMessageInterface::strayCancel(KvHandle<KvSipCancelMessage> cancel) {
  if (KvSipCallManager* owner = m_pOwner.load()) owner->strayCancel(cancel);
}

void KvSipCallManager::StrayMessageInterface::invalidMessage(KvHandle<KvSipMessage> message) {
  if (KvSipCallManager* owner = m_pOwner.load()) owner->invalidMessage(message);
}

void KvSipCallManager::StrayMessageInterface::malFormedMessage(KvHandle<KvSipMessage> message) {
  if (KvSipCallManager* owner = m_pOwner.load()) owner->malFormedMessage(message);
}

void KvSipCallManager::AnswerInterface::request(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest>) {
  transaction->sendResponse(m_hAnswer, nullptr, nullptr);
}

// ---------------------------------------------------------------- strays

void KvSipCallManager::strayRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request) {
  // Two kinds of INVITE arrive here, those with a To tag of no known dialog and those whose
  // Replaces names none. Both are reported through strayReplacesInvite.
  if (kvCallManagerIsMethod(*request, KvSipInviteMessage::sMethodName))
    m_hStrayInterface->strayReplacesInvite(KvHandle<KvSipInviteMessage>(request), transaction);
  else if (kvCallManagerIsMethod(*request, KvSipByeMessage::sMethodName))
    m_hStrayInterface->strayBye(KvHandle<KvSipByeMessage>(request), transaction);
  else
    m_hStrayInterface->strayUnknownRequest(request, transaction);
}

void KvSipCallManager::strayResponse(KvHandle<KvSipResponse> response) {
  Quorvel::TraceScope scope(callManagerLogger(), "KvSipCallManager::strayResponse");
  const KvHandle<KvSipFromHeader> from = response->getFromHeader();
  const KvHandle<KvSipToHeader> to = response->getToHeader();
  const KvString fromTag = from.isNil() ? KvString() : from->getTag();
  const unsigned status = response->getStatusCode();
  // A response repeats the From of the request this side sent, so here the From tag is the local
  // one, the reverse of sDialogKey.
  if (const KvHandle<KvSipDialog> dialog = findDialog(sKeyOf(*response, fromTag, to.isNil() ? KvString() : to->getTag()));
      !dialog.isNil()) {
    // Status 100 to 199 is provisional, the rest final. The null stands for the client
    // transaction, which a stray response does not have.
    if (status >= 100 && status <= 199)
      dialog->onProvisionalResponse(nullptr, response);
    else
      dialog->onFinalResponse(response);
    return;
  }
  // Say this side's INVITE had From tag "a" and two forks answer with To tags "b" and "c". If only
  // the dialog a, b is known, the response from "c" fails the full look-up and is found here by
  // the key with an empty remote tag.
  if (const KvHandle<KvSipDialog> early = findDialog(sKeyOf(*response, fromTag, KvString())); !early.isNil()) {
    // Only the 2xx of another fork matters to the early dialog.
    if (status >= 200 && status <= 299) early->onFinalResponse(nullptr, response);
    // Other statuses end here as well: they reach neither the early dialog nor the stray
    // interface.
    return;
  }
  m_hStrayInterface->strayResponse(response);
}

void KvSipCallManager::strayAck(KvHandle<KvSipAckMessage> ack) {
  Quorvel::TraceScope scope(callManagerLogger(), "KvSipCallManager::strayAck");
  // The ACK to a 2xx is a transaction of its own in SIP, so it can arrive here although its dialog
  // is alive. Only an ACK without a dialog is passed on as stray.
  const KvHandle<KvSipDialog> dialog = findDialog(sDialogKey(KvHandle<KvSipRequest>(ack)));
  if (dialog.isNil()) {
    KvStrayMessageInterface::sLogIgnoredAck(ack);
    m_hStrayInterface->strayAck(ack);
    return;
  }
  dialog->logCallMessageReceived(KvHandle<KvSipMessage>(ack), Quorvel::INFO);
  // The null takes the place of a server transaction, since none matched this ACK.
  dialog->onAckRequest(nullptr, ack);
}

// Unlike responses and ACKs, a CANCEL is passed on without a dialog look-up, as are the messages
// below.
void KvSipCallManager::strayCancel(KvHandle<KvSipCancelMessage> cancel) { m_hStrayInterface->strayCancel(cancel); }

void KvSipCallManager::strayPrack(KvHandle<KvSipPrackMessage> prack) { m_hStrayInterface->strayPrack(prack); }

void KvSipCallManager::invalidMessage(KvHandle<KvSipMessage> message) { m_hStrayInterface->invalidMessage(message); }

void KvSipCallManager::malFormedMessage(KvHandle<KvSipMessage> message) {
  m_hStrayInterface->malFormedMessage(message);
}
