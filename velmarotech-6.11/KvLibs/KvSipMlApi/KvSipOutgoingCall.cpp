/*
 * Runs the calling side of a call that can have several dialogs at once, one for each target
 * tried. The constructors prepare the first INVITE, and tryCalling adds targets under the same
 * Call-ID and From tag. User operations go to the listed dialogs through forEachDialog. Events
 * come back through the handlers, which tell the user's interface and, where the event ends a
 * dialog, take it off the list; when the list is empty the call is reported terminated. Once the
 * call is running, changes to the tried list and the dialog list are made under the call's mutex.
 */
#include "KvSipOutgoingCall.h"

#include <cstdint>
#include <cstring>

#include <quorvel/CachedLLLogger>
#include <quorvel/TraceScope>

#include "KvErrorStream.h"
#include "KvException.h"
#include "KvSipAckMessage.h"
#include "KvSipByeMessage.h"
#include "KvSipCallIdHeader.h"
#include "KvSipCallManager.h"
#include "KvSipCallSupport.h"
#include "KvSipCallTrace.h"
#include "KvSipCallid.h"
#include "KvSipCancelMessage.h"
#include "KvSipContactHeader.h"
#include "KvSipDialog.h"
#include "KvSipFromHeader.h"
#include "KvSipMlException.h"
#include "KvSipMlStreamFormat.h"
#include "KvSipNotifyMessage.h"
#include "KvSipPrackMessage.h"
#include "KvSipReferMessage.h"
#include "KvSipServerTransaction.h"
#include "KvSipToHeader.h"
#include "KvSipURL.h"

namespace {

const char* const kOutgoingCallNoContact = "No Contact header provided for INVITE request in Outgoing Call constructor";

// The logger is built on first use, so it does not depend on the order in which static objects of
// different source files are initialised.
const Quorvel::CachedLLLogger& outgoingCallLogger() {
  static const Quorvel::CachedLLLogger logger("quorvel.kv.KvSipOutgoingCall");
  return logger;
}

void outgoingCallTrace(const char* operation, const char* suffix = "") {
  KvSipCallTrace::sOperation("KvSipOutgoingCall", operation, suffix);
}

[[noreturn]] void outgoingCallFails(const char* message, const char* operation) {
  KvSipMlException::sThrow(message, "KvSipOutgoingCall", operation);
}

// The From name-address of the user's INVITE; a nil INVITE fails before
// anything is read from it.
KvHandle<KvSipNameAddress> outgoingCallParticipant(const KvHandle<KvSipInviteMessage>& invite) {
  // This runs in the second constructor's initializer list, before the checks in its body, so the
  // nil test has to be made here.
  if (invite.isNil()) outgoingCallFails("INVITE message is not provided", "KvSipOutgoingCall()");
  if (invite->getFromHeader().isNil()) return {};
  return invite->getFromHeader()->getNameAddress();
}

// The stack keeps the first Contact any call is given as its default.
void outgoingCallAdoptDefaultContact(const KvHandle<KvSipNameAddress>& contact) {
  if (KvSipCall::m_ContactNameAddress != nullptr || contact.isNil()) return;
  // The static default outlives the call that supplied it, so it needs a reference of its own;
  // without one the name-address would go with its last handle.
  contact->AddRef();
  KvSipCall::m_ContactNameAddress = contact.get();
}

// The given Contact header, else one of the stack's default; nil with neither.
KvHandle<KvSipContactHeader> outgoingCallContact(const KvHandle<KvSipContactHeader>& given) {
  if (!given.isNil()) {
    // A contact given for one INVITE also becomes the default when none is set yet, so a later
    // call without a Contact can still go out.
    outgoingCallAdoptDefaultContact(given->getNameAddress());
    return given;
  }
  return KvSipCallSupport::sDefaultContact();
}

}  // namespace

// Only prepares the INVITE and keeps it in m_hFirstInvite; no dialog is built and nothing is sent
// here. The checks come before the INVITE is built, so a missing callee or contact fails with its
// own message.
KvSipOutgoingCall::KvSipOutgoingCall(KvHandle<KvSipURL> requestURI, KvHandle<KvSipNameAddress> callee,
                                     KvHandle<KvSipNameAddress> caller, KvHandle<KvSipNameAddress> contact,
                                     const char* contentType, const void* body, unsigned int bodyLength,
                                     KvSipOutgoingCallinterface* user)
    : KvSipCall(caller), m_hCallInterface(user) {
  KvSipCallTrace::sText("KvSipOutgoingCall::KvSipOutgoingCall(1)");
  if (user == nullptr) outgoingCallFails("NIL handle to Outgoing Call Interface", "KvSipOutgoingCall()");
  if (callee.isNil()) outgoingCallFails("Remote participant is not specified", "KvSipOutgoingCall()");
  if (contact.isNil() && m_ContactNameAddress == nullptr) outgoingCallFails(kOutgoingCallNoContact, "KvSipOutgoingCall()");
  if (contact.isNil())
    contact = m_ContactNameAddress;
  else
    outgoingCallAdoptDefaultContact(contact);
  m_CallId = KvSipCallid().getValue();
  // The request URI is cloned, so the INVITE does not share the caller's object.
  KvHandle<KvSipInviteMessage> invite =
      new KvSipInviteMessage(KvHandle<KvURI>(static_cast<KvURI*>(requestURI->clone())),
                             new KvSipFromHeader(m_hLocalParticipant, KvHandle<KvParameters>()),
                             new KvSipToHeader(callee, KvHandle<KvParameters>()), new KvSipContactHeader(contact),
                             m_CallId.c_str(), 0, contentType, body, bodyLength);
  // The From header is built without a tag. It must carry the call's local tag, because
  // removeDialog later builds the early key from m_CallId and m_LocalTag.
  invite->getFromHeader()->setTag(m_LocalTag.c_str());
  // Recorded at once, so that tryCalling refuses this target if the user is redirected back to it.
  m_TriedList.push_back(callee);
  m_hFirstInvite = invite;
}

// Takes over an INVITE the user has built and completes it in place: a missing Contact or From tag
// is added to the user's own message. The Call-ID is taken from the message instead of being
// generated.
KvSipOutgoingCall::KvSipOutgoingCall(KvHandle<KvSipInviteMessage> invite, KvSipOutgoingCallinterface* user)
    : KvSipCall(outgoingCallParticipant(invite)), m_hCallInterface(user) {
  KvSipCallTrace::sText("KvSipOutgoingCall::KvSipOutgoingCall(2)");
  if (user == nullptr) outgoingCallFails("NIL handle to Outgoing Call Interface", "KvSipOutgoingCall()");
  if (invite->getToHeader().isNil()) outgoingCallFails("Remote participant is not specified", "KvSipOutgoingCall()");
  if (invite->getContactHeader().isNil()) {
    const KvHandle<KvSipContactHeader> contact = outgoingCallContact({});
    if (contact.isNil()) outgoingCallFails(kOutgoingCallNoContact, "KvSipOutgoingCall()");
    invite->addHeader(contact, false);
  } else {
    outgoingCallAdoptDefaultContact(invite->getContactHeader()->getNameAddress());
  }
  m_CallId = invite->getCallIdHeader()->getCallId();
  const KvHandle<KvSipFromHeader> from = invite->getFromHeader();
  // Whichever side has the tag gives it to the other. The message and m_LocalTag must agree, both
  // for the early key and for the INVITEs that tryCalling builds later.
  if (from->isTagPresent())
    m_LocalTag = from->getTag();
  else
    from->setTag(m_LocalTag.c_str());
  KvHandle<KvSipNameAddress> target = invite->getNameAddress();
  target->setBrackets(true);
  // The entry comes from the INVITE's own name-address, not from its To header.
  m_TriedList.push_back(target);
  m_hFirstInvite = invite;
}

KvHandle<KvSipOutgoingCall> KvSipOutgoingCall::sCall(KvHandle<KvSipURL> requestURI, KvHandle<KvSipNameAddress> callee,
                                                     KvHandle<KvSipNameAddress> caller,
                                                     KvHandle<KvSipNameAddress> contact, const char* contentType,
                                                     const void* body, unsigned int bodyLength,
                                                     KvSipOutgoingCallinterface* user) {
  return sStart(new KvSipOutgoingCall(std::move(requestURI), std::move(callee), std::move(caller), std::move(contact),
                                      contentType, body, bodyLength, user));
}

KvHandle<KvSipOutgoingCall> KvSipOutgoingCall::sCall(KvHandle<KvSipInviteMessage> invite,
                                                     KvSipOutgoingCallinterface* user,
                                                     std::unique_ptr<Quorvel::Logger> logger) {
  return sStart(new KvSipOutgoingCall(std::move(invite), user), std::move(logger));
}

KvSipOutgoingCall::KvSipOutgoingCall(KvInputStream& stream, KvSipOutgoingCallinterface* user)
    : KvSipCall(stream), m_hCallInterface(user) {
  // The reads must follow the order of serialize: base part, tried list, dialogs, with a count
  // before each list.
  for (uint32_t count = KvSipMlStreamFormat::readInt(stream); count > 0; --count) {
    m_TriedList.push_back(KvSipMlStreamFormat::readNameAddress(stream));
  }
  // Each restored dialog holds a handle on the call: our own reference keeps
  // a failing one from deleting the call under construction.
  AddRef();
  try {
    for (uint32_t count = KvSipMlStreamFormat::readInt(stream); count > 0; --count)
      m_DialogList.emplace_back(new KvSipDialog(this, stream));
  } catch (...) {
    // The extra reference is given back on both ways out. The exception then goes on to the
    // caller, and C++ destroys the members already built, including the dialogs restored so far.
    Release(false);
    throw;
  }
  Release(false);
}

KvSipOutgoingCall::~KvSipOutgoingCall() { KvSipCallTrace::sText(" deleting KvSipOutgoingCall"); }

KvSipOutgoingCall* KvSipOutgoingCall::sCreateFrom(KvInputStream& stream, KvSipOutgoingCallinterface* user) {
  return new KvSipOutgoingCall(stream, user);
}

// The logger is set before the request goes out, so that it is in place for the sending. With
// release() the unique_ptr gives up ownership to the dialog.
KvHandle<KvSipDialog> KvSipOutgoingCall::callOn(KvHandle<KvSipInviteMessage> invite,
                                                std::unique_ptr<Quorvel::Logger> logger) {
  const KvHandle<KvSipDialog> dialog = new KvSipDialog(KvSipDialog::OutgoingSide{}, this, invite);
  if (logger != nullptr) dialog->setLogger(logger.release());
  dialog->sendInitialRequest();
  return dialog;
}

// Sends an INVITE to one more target and returns its dialog, or nil without sending when the
// target was tried before. An invalid address or a missing Contact throws. The user can call it
// from inside the redirect callback to keep the call going.
KvHandle<KvSipDialog> KvSipOutgoingCall::tryCalling(KvHandle<KvSipNameAddress> target, const char* contentType,
                                                    const void* body, unsigned int bodyLength,
                                                    KvHandle<KvSipContactHeader> contact) {
  outgoingCallTrace("tryCalling");
  if (target.isNil() || target->getURI().isNil()) outgoingCallFails("Address is Invalid !!!", "tryCalling()");
  if (tried(target)) {
    KvSipCallTrace::sText("already tried this name-addr");
    return {};
  }
  KvSipCallTrace::sText("haven't tried this name-addr yet");
  contact = outgoingCallContact(contact);
  if (contact.isNil()) outgoingCallFails(kOutgoingCallNoContact, "tryCalling()");
  // The request gets its own copy of the target, while the To header is built on the target
  // itself. Call-ID and From tag are those of the first INVITE, so all attempts belong to one
  // call.
  const KvHandle<KvSipInviteMessage> invite =
      new KvSipInviteMessage(KvHandle<KvSipNameAddress>(new KvSipNameAddress(*target)),
                             new KvSipFromHeader(m_hLocalParticipant, KvHandle<KvParameters>()),
                             new KvSipToHeader(target, KvHandle<KvParameters>()), contact, m_CallId.c_str(), 0,
                             contentType, body, bodyLength);
  invite->getFromHeader()->setTag(m_LocalTag.c_str());
  const KvHandle<KvSipDialog> dialog = new KvSipDialog(KvSipDialog::OutgoingSide{}, this, invite);
  dialog->sendInitialRequest();
  // Recorded only after the sending has returned: if building or sending throws, the target is not
  // marked and may be tried again.
  addTried(target);
  return dialog;
}

// Two targets count as the same when their URL strings are equal; the name-address objects
// themselves are not compared.
bool KvSipOutgoingCall::tried(const KvHandle<KvSipNameAddress>& target) {
  const KvString wanted = target->getURLString();
  KvMutexGuard guard(*m_pMutex);
  for (const KvHandle<KvSipNameAddress>& done : m_TriedList)
    if (done->getURLString().compareWith(wanted.c_str()) == 0) return true;
  return false;
}

void KvSipOutgoingCall::addTried(const KvHandle<KvSipNameAddress>& target) {
  KvMutexGuard guard(*m_pMutex);
  m_TriedList.push_back(target);
}

// A dialog counts until removeDialog takes it off the list, even if its state is already KV_ENDED.
bool KvSipOutgoingCall::allDialogsTerminated() const {
  KvMutexGuard guard(*m_pMutex);
  return m_DialogList.empty();
}

// Serves the dialogs one after another with the mutex held throughout. The mutex must let its own
// thread lock it again, since a served dialog may come back into addDialog or removeDialog. A
// KvException from one dialog is logged and does not stop the rest: if the second of three fails
// to hang up, the third is still hung up. The caller therefore does not learn of such failures.
void KvSipOutgoingCall::forEachDialog(const char* operation, const std::function<void(KvSipDialog&)>& serve) {
  KvMutexGuard guard(*m_pMutex);
  // A copy: a dialog served here may add or remove dialogs on this thread.
  const DialogList dialogs = m_DialogList;
  for (const KvHandle<KvSipDialog>& dialog : dialogs) {
    try {
      serve(*dialog);
    } catch (const KvHandle<KvException>& failure) {
      KvErrorStream::sGetDefault().getDebugStream(KvException::sDebugToken, 0)
          << "catch exception in KvSipOutgoingCall::" << operation << "(): " << failure->getMessageText() << endl;
    }
  }
}

void KvSipOutgoingCall::prack(KvHandle<KvSipPrackMessage> prack) {
  outgoingCallTrace("prack");
  forEachDialog("prack", [&](KvSipDialog& dialog) { dialog.prack(prack); });
}

void KvSipOutgoingCall::ack(KvHandle<KvSipAckMessage> ack) {
  outgoingCallTrace("ack");
  forEachDialog("ack", [&](KvSipDialog& dialog) { dialog.ack(ack); });
}

void KvSipOutgoingCall::hangup() {
  outgoingCallTrace("hangup");
  // With a nil BYE no message is shared between the dialogs; each one ends in the way its own
  // state requires.
  forEachDialog("hangup", [](KvSipDialog& dialog) { dialog.hangup(KvHandle<KvSipByeMessage>()); });
}

void KvSipOutgoingCall::reinvite(const void* body, const char* contentType, unsigned int bodyLength,
                                 KvHandle<KvSipContactHeader> contact) {
  outgoingCallTrace("reinvite");
  // Settled once, before the loop, so that an exception from it reaches the caller instead of
  // being logged by forEachDialog.
  contact = KvSipCallSupport::sReinviteContact(contact, "KvSipOutgoingCall");
  forEachDialog("reinvite", [&](KvSipDialog& dialog) {
    // Each dialog creates its own INVITE, because tags, CSeq and route set belong to the dialog
    // and one message could not serve them all.
    dialog.reinvite(dialog.createRequest(KvSipInviteMessage::sMethodName, contentType, body, bodyLength, contact));
  });
}

void KvSipOutgoingCall::respondToReinvite(unsigned int statusCode, const void* body, const char* contentType,
                                          unsigned int bodyLength) {
  forEachDialog("respondToReinvite",
                [&](KvSipDialog& dialog) { dialog.respondToReinvite(statusCode, body, contentType, bodyLength); });
}

void KvSipOutgoingCall::respondToReinvite(KvHandle<KvSipResponse> response) {
  forEachDialog("respondToReinvite", [&](KvSipDialog& dialog) { dialog.respondToReinvite(response); });
}

void KvSipOutgoingCall::ackReinvite(KvHandle<KvSipAckMessage> ack) {
  forEachDialog("ackReinvite", [&](KvSipDialog& dialog) { dialog.ackReinvite(ack); });
}

bool KvSipOutgoingCall::cancelSessionTimer() {
  forEachDialog("cancelSessionTimer", [](KvSipDialog& dialog) { dialog.cancelSessionTimer(); });
  // The result is true even when the list is empty or a dialog has failed, so it says nothing
  // about whether a timer was stopped.
  return true;
}

KvSipOutgoingCall::DialogList KvSipOutgoingCall::getDialog() const {
  KvMutexGuard guard(*m_pMutex);
  // The user gets a copy, which stays valid while the call changes its list. Its handles keep the
  // dialogs alive, so it may hold dialogs the call has since dropped.
  return m_DialogList;
}

void KvSipOutgoingCall::acceptReplaces() {
  KvMutexGuard guard(*m_pMutex);
  // Added before the old one is removed: a call with one dialog goes to two and back to one. In
  // the other order the list would be empty for a moment, and removeDialog would take the early
  // key from the call manager. The base comes last, once both handles have been used.
  addDialog(m_hReplacingDialog);
  removeDialog(m_hReplacedDialog);
  KvSipCall::acceptReplaces();
}

void KvSipOutgoingCall::serialize(KvOutputStream& stream) {
  // The restoring constructor reads exactly this order. Two tried targets and one dialog are
  // stored as the base part, 2, two name-addresses, 1 and the dialog, so a change here needs the
  // same change there.
  KvSipCall::serialize(stream);
  KvSipMlStreamFormat::writeInt(stream, static_cast<uint32_t>(m_TriedList.size()));
  for (const KvHandle<KvSipNameAddress>& target : m_TriedList) KvSipMlStreamFormat::writeNameAddress(stream, target);
  KvSipMlStreamFormat::writeInt(stream, static_cast<uint32_t>(m_DialogList.size()));
  for (const KvHandle<KvSipDialog>& dialog : m_DialogList) dialog->serialize(stream);
}

void KvSipOutgoingCall::addDialog(KvHandle<KvSipDialog> dialog) {
  KvMutexGuard guard(*m_pMutex);
  m_DialogList.push_back(dialog);
}

void KvSipOutgoingCall::removeDialog(KvHandle<KvSipDialog> dialog) {
  Quorvel::TraceScope scope(outgoingCallLogger(), "KvSipOutgoingCall::removeDialog");
  KvMutexGuard guard(*m_pMutex);
  // Dialogs are matched by object, not by content. Removing one that is no longer listed changes
  // nothing, so a handler may call this after a callback has already removed the dialog. The
  // parameter is a handle of its own and keeps the dialog alive until the method returns.
  m_DialogList.remove_if([&](const KvHandle<KvSipDialog>& held) { return held.get() == dialog.get(); });
  // The early key, under which the call's first dialog registered.
  if (m_DialogList.empty())
    KvSipCallManager::sRemoveDialog(KvSipDialog::sBuildKey(m_CallId.c_str(), m_LocalTag.c_str(), nullptr));
}

// The mutex is released again before the callback is made. The message is the one that ended the
// last dialog and may be nil, as after a time-out.
void KvSipOutgoingCall::terminatedIfLast(const KvHandle<KvSipMessage>& message) {
  if (allDialogsTerminated()) m_hCallInterface->terminated(self(), message);
}

// The order matters: while the dialog is still listed, the call could not be seen as ended.
void KvSipOutgoingCall::dropDialog(const KvHandle<KvSipDialog>& dialog, const KvHandle<KvSipMessage>& message) {
  removeDialog(dialog);
  terminatedIfLast(message);
}

// Cancels the listed dialogs except the spared one; a nil handle spares none. Unless endedToo is
// set, dialogs in state KV_ENDED are passed over as well. Failures are only logged, so the
// handlers go on to their callbacks.
void KvSipOutgoingCall::cancelAll(const char* operation, const KvHandle<KvSipDialog>& spared, bool endedToo) {
  forEachDialog(operation, [&](KvSipDialog& dialog) {
    if (&dialog == spared.get()) return;
    if (!endedToo && dialog.getState() == KvSipDialog::KV_ENDED) return;
    dialog.cancel(KvHandle<KvSipCancelMessage>());
  });
}

void KvSipOutgoingCall::onProvisionalResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) {
  outgoingCallTrace("onProvisionalResponse", " ");
  m_hCallInterface->provisionalResponse(self(), dialog, response);
}

void KvSipOutgoingCall::onReliableProvisionalResponse(KvHandle<KvSipDialog> dialog,
                                                      KvHandle<KvSipResponse> response) {
  outgoingCallTrace("onReliableProvisionalResponse", " ");
  m_hCallInterface->reliableProvisionalResponse(self(), dialog, response);
}

void KvSipOutgoingCall::onSuccessfulResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) {
  // The call keeps the dialog that answered. With three targets ringing and the second answering
  // 200, the first and third are cancelled before the user hears of the success.
  cancelAll("onSuccessfulResponse", dialog, true);
  m_hCallInterface->succeeded(self(), dialog, response);
}

void KvSipOutgoingCall::onRedirectResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) {
  // The user may try another target from inside redirect: the call then
  // lives on with that dialog.
  m_hCallInterface->redirect(self(), dialog, response);
  removeDialog(dialog);
  // Tested once and kept, so that the trace and the decision agree. If the user tried a new target
  // in the callback, its dialog is still listed and the call is not reported terminated.
  const bool last = allDialogsTerminated();
  KvSipCallTrace::sText(last ? " redirect(3XX) zero" : " redirect(3XX) (non-zero)");
  if (last) m_hCallInterface->terminated(self(), KvHandle<KvSipMessage>(response));
}

void KvSipOutgoingCall::onFailureResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) {
  KvSipCallTrace::sText(" final failure (non-zero)");
  // A nil response counts as status 0, which is reported as a failure to connect and cancels
  // nothing.
  const unsigned status = response.isNil() ? 0 : response->getStatusCode();
  // 487 is the answer to an INVITE that was cancelled, so it is reported as the end of the dialog
  // and not as a failed attempt. By contrast 486 gives failedToConnect, and 603 gives that and
  // cancels the other dialogs too.
  if (status == 487) {
    m_hCallInterface->dialogTerminated(self(), dialog, KvHandle<KvSipMessage>(response));
  } else {
    m_hCallInterface->failedToConnect(self(), dialog, response);
    // A global failure: no other target will do better.
    if (status >= 600) cancelAll("onFailureResponse", KvHandle<KvSipDialog>(), false);
  }
  dropDialog(dialog, KvHandle<KvSipMessage>(response));
}

void KvSipOutgoingCall::onMultipleFinalResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) {
  outgoingCallTrace("onMultipleFinalResponse");
  m_hCallInterface->multipleResponse(self(), dialog, response);
}

void KvSipOutgoingCall::onTimeOut(KvHandle<KvSipDialog> dialog) {
  outgoingCallTrace("onTimeOut");
  // The nil response tells the user that no answer came, as opposed to a refusal.
  m_hCallInterface->failedToConnect(self(), dialog, KvHandle<KvSipResponse>());
  dropDialog(dialog, KvHandle<KvSipMessage>());
}

void KvSipOutgoingCall::onByeRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipByeMessage> bye) {
  outgoingCallTrace("onByeRequest");
  // The default answer of dialogTerminated ends and removes the dialog, so
  // the test below finds the list empty after the last one.
  m_hCallInterface->dialogTerminated(self(), dialog, KvHandle<KvSipMessage>(bye));
  // Only tests the list, unlike dropDialog. If an override has not answered the BYE yet, the
  // dialog stays listed for the later answer and the call is not reported terminated here.
  terminatedIfLast(KvHandle<KvSipMessage>(bye));
}

void KvSipOutgoingCall::onByeResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) {
  outgoingCallTrace("onByeResponse");
  m_hCallInterface->dialogTerminated(self(), dialog, KvHandle<KvSipMessage>(response));
  dropDialog(dialog, KvHandle<KvSipMessage>(response));
}

void KvSipOutgoingCall::onByeTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipByeMessage> bye) {
  outgoingCallTrace("onByeTimeOut");
  // The dialog's end is reported with nil, since no answer came, while the final terminated gets
  // the BYE that went unanswered.
  m_hCallInterface->dialogTerminated(self(), dialog, KvHandle<KvSipMessage>());
  dropDialog(dialog, KvHandle<KvSipMessage>(bye));
}

void KvSipOutgoingCall::onUnknownRequestTimeOut(KvHandle<KvSipDialog> dialog,
                                                KvHandle<KvSipTransaction> transaction) {
  // The user is told which request went unanswered, or gets nil without a transaction. Such a
  // time-out ends the dialog, not just the request.
  const KvHandle<KvSipMessage> request(transaction.isNil() ? nullptr : transaction->getRequest().get());
  m_hCallInterface->dialogTerminated(self(), dialog, request);
  dropDialog(dialog, request);
}

void KvSipOutgoingCall::onReinviteTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) {
  outgoingCallTrace("onReinviteTimeOut");
  // The user hears of this dialog's end through reinviteTimeOut alone; dialogTerminated is not
  // called. If it was the last dialog, terminated follows with the same INVITE.
  m_hCallInterface->reinviteTimeOut(self(), dialog, invite);
  dropDialog(dialog, KvHandle<KvSipMessage>(invite));
}

void KvSipOutgoingCall::onReinviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) {
  outgoingCallTrace("onReinviteRequest");
  m_hCallInterface->reinviteRequest(self(), dialog, invite);
}

void KvSipOutgoingCall::onCancelReinviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipCancelMessage> cancel) {
  outgoingCallTrace("onCancelReinviteRequest");
  m_hCallInterface->reinviteCancel(self(), dialog, KvHandle<KvSipRequest>(cancel));
}

void KvSipOutgoingCall::onReinviteResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) {
  outgoingCallTrace("onReinviteResponse");
  m_hCallInterface->reinviteResponse(self(), dialog, response);
}

void KvSipOutgoingCall::onReinviteAck(KvHandle<KvSipDialog> dialog, KvHandle<KvSipAckMessage> ack) {
  outgoingCallTrace("onReinviteAck");
  m_hCallInterface->reinviteAck(self(), dialog, ack);
}

void KvSipOutgoingCall::onUnknownRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipServerTransaction> transaction,
                                         KvHandle<KvSipRequest> request) {
  outgoingCallTrace("onUnknownRequest");
  const char* method = request->getMethod();
  KvHandle<KvSipReferMessage> refer;
  KvHandle<KvSipNotifyMessage> notify;
  // Both the method name and the typed handle must fit. A request that names REFER or NOTIFY but
  // leaves its handle nil goes to unknownRequest, so the typed callbacks are not given a nil
  // message.
  if (std::strcmp(method, KvSipReferMessage::sMethodName) == 0 && !(refer = request).isNil())
    m_hCallInterface->referRequest(self(), dialog, transaction, refer);
  else if (std::strcmp(method, KvSipNotifyMessage::sMethodName) == 0 && !(notify = request).isNil())
    m_hCallInterface->notifyRequest(self(), dialog, transaction, notify);
  else
    m_hCallInterface->unknownRequest(self(), dialog, transaction, request);
}

void KvSipOutgoingCall::onUnknownResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) {
  // A response names its request only in the CSeq header. Responses to methods other than REFER
  // and NOTIFY, such as INFO, are dropped without a callback.
  const char* method = response->getCSeqHeader()->getMethod();
  if (std::strcmp(method, KvSipReferMessage::sMethodName) == 0)
    m_hCallInterface->referResponse(self(), dialog, response);
  else if (std::strcmp(method, KvSipNotifyMessage::sMethodName) == 0)
    m_hCallInterface->notifyResponse(self(), dialog, response);
}

void KvSipOutgoingCall::onSessionTimeOut(KvHandle<KvSipDialog> dialog) {
  outgoingCallTrace("onSessionTimeOut");
  m_hCallInterface->onSessionTimeOut(self(), dialog);
}

void KvSipOutgoingCall::onSessionRefreshTime(KvHandle<KvSipDialog> dialog) {
  outgoingCallTrace("onSessionRefreshTime");
  m_hCallInterface->onSessionRefreshTime(self(), dialog);
}

// This side sent the opening INVITE itself, so receiving one here is an error; INVITEs within a
// dialog arrive through onReinviteRequest.
void KvSipOutgoingCall::onInviteRequest(KvHandle<KvSipDialog>, KvHandle<KvSipInviteMessage>) {
  KvException::sThrow("Call Waiting ???");
}

void KvSipOutgoingCall::onReplacesInvite(KvHandle<KvSipDialog> replaced, KvHandle<KvSipInviteMessage> invite,
                                         KvHandle<KvSipServerTransaction> transaction) {
  KvMutexGuard guard(*m_pMutex);
  // The base handler goes first, because the callback below passes on m_hReplacingDialog, which is
  // not set in this method. The mutex stays held during the callback, so the user must not wait
  // there for another thread that needs this call.
  KvSipCall::onReplacesInvite(replaced, invite, transaction);
  m_hCallInterface->replacesDialog(self(), m_hReplacingDialog, replaced, invite);
}
