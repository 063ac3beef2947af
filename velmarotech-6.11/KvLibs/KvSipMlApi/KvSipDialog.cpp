// The dialog model: construction, keys, route set, remote target, request
// building, sending, the call log and persistence.
#include "KvSipDialog.h"

#include <string>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KvByteArrayInputStream.h"
#include "KvByteArrayOutputStream.h"
#include "KvErrorStream.h"
#include "KvSipCSeqHeader.h"
#include "KvSipCall.h"
#include "KvSipCallIdHeader.h"
#include "KvSipCallManager.h"
#include "KvSipContentLengthHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipMaxForwardsHeader.h"
#include "KvSipMlStreamFormat.h"
#include "KvSipRAckHeader.h"
#include "KvSipRSeqHeader.h"
#include "KvSipRecordRouteHeader.h"
#include "KvSipRouteHeader.h"
#include "KvSipStreamOutput.h"
#include "KvSipSupportedHeader.h"
#include "KvSipToHeader.h"
#include "KvSipTransactionManager.h"
#include "KvSipURL.h"
#include "KvSipUnknownRequest.h"

// The session-timer settings; their accessors live with the session timer.
unsigned KvSipDialog::sm_MinSessionTime = 20;
bool KvSipDialog::sm_bSupportTimer = false;

namespace {

// The stored form's tags of a transaction slot.
enum KvSipDialogStoredTransaction : uint8_t { KV_DIALOG_NO_TRANSACTION = 0, KV_DIALOG_CLIENT = 1, KV_DIALOG_SERVER = 2 };

KvString kvDialogText(const KvString& text) { return text.empty() ? KvString("") : text; }

// The result is never taken from an empty text. Otherwise it comes from `text` itself, so it may
// be used only while that string lives; for a temporary argument that is the end of the full
// expression.
const char* kvDialogChars(const KvString& text) { return text.empty() ? "" : text.c_str(); }

// 0 for none, else the tag (by default the transaction's side) and the
// transaction's own stored form.
void kvDialogWriteTransaction(KvOutputStream& stream, const KvHandle<KvSipTransaction>& transaction,
                              KvSipDialogStoredTransaction tag = KV_DIALOG_NO_TRANSACTION) {
  if (transaction.isNil()) {
    stream.write(KV_DIALOG_NO_TRANSACTION);
    return;
  }
  // By default the transaction tells its own side, which the reader needs to choose the matching
  // factory. A tag passed by the caller wins, so serialize can store a server transaction under
  // tag 1 where the slot already fixes the side.
  if (tag == KV_DIALOG_NO_TRANSACTION) tag = transaction->isClient() ? KV_DIALOG_CLIENT : KV_DIALOG_SERVER;
  stream.write(tag);
  transaction->serialize(stream);
}

void kvDialogWriteMessage(KvOutputStream& stream, const KvHandle<KvSipResponse>& message) {
  if (message.isNil()) {
    KvSipMlStreamFormat::writeInt(stream, 0);
    return;
  }
  // The length goes in front of the text, so the message is first written to a buffer to learn it.
  // A nil message and one that yields no bytes both end up as length 0, and both are read back as
  // nil.
  KvByteArrayOutputStream text(0);
  message->serialize(text);
  const KvHandle<KvByteArray> bytes = text.toByteArray();
  const unsigned length = bytes.isNil() ? 0 : bytes->length();
  KvSipMlStreamFormat::writeInt(stream, length);
  if (length > 0) stream.write(bytes->getBytes(), length, 0);
}

// What kvDialogWriteTransaction wrote, given to a new user of the side read.
template <class ClientUser, class ServerUser>
KvHandle<KvSipTransaction> kvDialogReadTransaction(KvInputStream& stream, KvSipDialog* dialog) {
  // Only the tags 1 and 2 are followed by a transaction. With 0 or another value nothing beyond
  // this one byte is consumed and no user object is made.
  switch (stream.read()) {
    case KV_DIALOG_CLIENT: return KvSipClientTransaction::sCreateFrom(stream, new ClientUser(dialog));
    case KV_DIALOG_SERVER: return KvSipServerTransaction::sCreateFrom(stream, new ServerUser(dialog));
    default: return {};
  }
}

KvHandle<KvSipResponse> kvDialogReadResponse(KvInputStream& stream) {
  const uint32_t length = KvSipMlStreamFormat::readInt(stream);
  if (length == 0) return {};
  std::string text(length, '\0');
  const unsigned got = stream.read(text.data(), length, 0);
  // The parser gets just the bytes that arrived: with a length of 200 and 150 bytes read, the
  // array holds 150. The all-ones result of read counts as 0 bytes, not as a huge length.
  const KvHandle<KvByteArray> bytes = KvByteArray::sCreate(got == static_cast<unsigned>(-1) ? 0 : got, text.data());
  KvByteArrayInputStream input(bytes.get(), 0, bytes->length());
  const KvHandle<KvSipMessage> message = KvSipMessage::sConstructFrom(input);
  return message->isResponse() ? KvHandle<KvSipResponse>(message) : KvHandle<KvSipResponse>();
}

// The peer's fault: logged, and no alarm of the gateway's.
const Quorvel::Logger& inviteWithoutContactLogger() {
  static const Quorvel::Logger* const logger = new Quorvel::Logger("quorvel.peer.sip.InviteWithoutContact");
  return *logger;
}

}  // namespace

const Quorvel::CachedLLLogger& KvSipDialog::sClassLogger() {
  // Never released: dialogs may outlive the library's static objects.
  static const Quorvel::CachedLLLogger* const logger = new Quorvel::CachedLLLogger("quorvel.kv.KvSipDialog");
  return *logger;
}

// ---------------------------------------------------------------- construction

KvSipDialog::KvSipDialog(OutgoingSide, KvSipCall* call, KvHandle<KvSipInviteMessage> invite)
    : ObjectWithLogger(sClassLogger()), m_hCall(call) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog ctor (1)", getLogger().getLogLevel());
  m_uiLocalCSeq = invite->getCSeqHeader()->getSeqNumber();
  m_hRemoteParticipant = invite->getToHeader()->getNameAddress();
  const KvHandle<KvSipSessionExpiresHeader> sessionExpires = invite->getSessionExpiresHeader();
  // This check runs before beginConstruction, so there is no reference or mutex to give back and
  // only the call handle is dropped. With the initial minimum of 20, an INVITE asking for 19 is
  // refused and one asking for 20 passes; an INVITE without a Session-Expires header is not
  // checked.
  if (!sessionExpires.isNil() && sessionExpires->getDeltaSeconds() < sm_MinSessionTime) {
    m_hCall = nullptr;
    KvException::sThrow("Session time too small");
  }
  beginConstruction();
  // The peer has not chosen a tag yet, so the last part of the key stays empty: call id "a1" and
  // local tag "x7" give "a1,x7,". The key must be set before sAddDialog registers the dialog.
  m_DialogKey = sBuildKey(kvDialogChars(call->getCallid()), kvDialogChars(call->getLocalTag()), "");
  m_State = KV_INVITING;
  // The header is added before the client transaction is made from the INVITE, and only when
  // session timers are switched on and the INVITE does not announce "timer" already.
  if (!invite->isSupported("timer") && sm_bSupportTimer)
    invite->addHeader(KvHandle<KvSipHeader>(new KvSipSupportedHeader("timer")), false);
  try {
    m_hInitialTransaction = new KvSipClientTransaction(invite, new InviteClientInterface(this));
    m_hLocalContactHeader = invite->getContactHeader();
    Quorvel::Assertion(!m_hLocalContactHeader.isNil(), "! m_hLocalContactHeader.isNil()", getLogger(), QUORVEL_FILE,
                       __LINE__);
    KvSipCallManager::sAddDialog(this);
  } catch (KvHandle<KvException>&) {
    abandonConstruction();
    throw;
  }
  // The call learns of the dialog only after the steps guarded by the try block have succeeded, so
  // a failure there leaves nothing to take out of the call again.
  call->addDialog(this);
  Release(false);
}

KvSipDialog::KvSipDialog(IncomingSide, KvSipCall* call, KvHandle<KvSipInviteMessage> invite)
    : ObjectWithLogger(sClassLogger()), m_hCall(call) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog ctor (2)", getLogger().getLogLevel());
  answerInvite(call->getCallid(), invite, nullptr);
}

// The copy takes over the handles listed here, among them the initial transaction, but gets a
// mutex of its own. The dialog key, the route set, and the BYE and re-INVITE transactions are not
// in the list and start with their defaults. The copy is not registered with the call manager
// here.
KvSipDialog::KvSipDialog(const KvSipDialog& other)
    : KvObserver(),
      ObjectWithLogger(other.getLogger()),
      m_SessionExpiryTime(other.m_SessionExpiryTime),
      m_SessionRefreshTime(other.m_SessionRefreshTime),
      m_hInitialTransaction(other.m_hInitialTransaction),
      m_hLocalContactHeader(other.m_hLocalContactHeader),
      m_hRemoteTarget(other.m_hRemoteTarget),
      m_State(other.m_State.load()),
      m_hCall(other.m_hCall),
      m_bSendFinalResponseOnTimeout(other.m_bSendFinalResponseOnTimeout),
      m_uiLocalCSeq(other.m_uiLocalCSeq),
      m_hRemoteParticipant(other.m_hRemoteParticipant),
      m_RemoteTag(other.m_RemoteTag),
      m_uiRemoteCSeq(other.m_uiRemoteCSeq),
      m_uiSessionInterval(other.m_uiSessionInterval),
      m_pMutex(KvMutex::sAllocate()) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog ctor (3)", getLogger().getLogLevel());
}

KvSipDialog::KvSipDialog(KvSipCall* call, KvHandle<KvSipInviteMessage> invite,
                         KvHandle<KvSipServerTransaction> transaction)
    : ObjectWithLogger(sClassLogger()), m_hCall(call) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog ctor (4)", getLogger().getLogLevel());
  // The state is set before answerInvite, because that method makes the dialog known to the
  // transaction and the call manager. The Call-ID for the key comes from the INVITE here, while
  // the constructor for a plain incoming INVITE takes it from the call.
  m_State = KV_CALLED;
  answerInvite(invite->getCallIdHeader()->getCallId(), invite, transaction);
}

KvSipDialog::KvSipDialog(KvSipCall* call, KvInputStream& stream)
    : ObjectWithLogger(sClassLogger()), m_hCall(call) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog ctor (5)", getLogger().getLogLevel());
  beginConstruction();
  try {
    restore(stream);
  } catch (KvHandle<KvException>&) {
    abandonConstruction();
    throw;
  }
  // Registration has to wait for restore, which rebuilds the dialog key from the stored remote tag
  // and the call.
  KvSipCallManager::sAddDialog(this);
  Release(false);
}

KvSipDialog::~KvSipDialog() {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog dtor");
  KvErrorStream& errors = KvErrorStream::sGetDefault();
  if (errors.getDebugLevel() > 4) errors << "KvSipDialog::~KvSipDialog() " << m_DialogKey << endl;
  KvMutex::sRecycle(m_pMutex);
}

void KvSipDialog::beginConstruction() {
  // Transactions and the call manager take handles on the dialog before
  // the caller has one: without this reference, one of them letting go
  // would delete the dialog under construction.
  AddRef();
  m_pMutex = KvMutex::sAllocate();
}

// This is for constructors that are about to throw. C++ does not run the destructor of an object
// whose constructor failed, so the mutex has to be recycled here, and the reference taken by
// beginConstruction is given back last.
void KvSipDialog::abandonConstruction() {
  m_hCall = nullptr;
  KvMutex::sRecycle(m_pMutex);
  m_pMutex = nullptr;
  Release(false);
}

void KvSipDialog::answerInvite(const KvString& callId, KvHandle<KvSipInviteMessage> invite,
                               KvHandle<KvSipServerTransaction> transaction) {
  const KvHandle<KvSipFromHeader> from = invite->getFromHeader();
  // Both counters start at the number of the INVITE. If that is 5, the first request of our own
  // that takes a new number, such as a BYE, goes out with 6.
  m_uiLocalCSeq = m_uiRemoteCSeq = invite->getCSeqHeader()->getSeqNumber();
  m_hRemoteParticipant = from->getNameAddress();
  m_RemoteTag = kvDialogText(from->getTag());
  beginConstruction();
  m_DialogKey = sBuildKey(kvDialogChars(callId), nullptr, kvDialogChars(m_RemoteTag));
  setRouteInfo(invite);
  try {
    // Without a transaction a new one is made for the INVITE. One that exists already is kept and
    // only gets a new user, so that its events reach this dialog from now on.
    if (transaction.isNil()) {
      transaction = new KvSipServerTransaction(invite, new InviteServerInterface(this));
    } else {
      transaction->setInterface(new InviteServerInterface(this));
    }
    m_hInitialTransaction = transaction;
    KvSipCallManager::sAddDialog(this);
  } catch (KvHandle<KvException>&) {
    abandonConstruction();
    throw;
  }
  // The dialog is registered in two steps: first without a local tag, as in "a1,,r9", then under
  // the full key "a1,x7,r9". The early key is saved because m_DialogKey is overwritten before
  // sUpdateDialogKey is told of both.
  const KvString earlyKey = m_DialogKey;
  m_DialogKey = sBuildKey(kvDialogChars(callId), kvDialogChars(m_hCall->getLocalTag()), kvDialogChars(m_RemoteTag));
  KvSipCallManager::sUpdateDialogKey(earlyKey, m_DialogKey);
  Release(false);
}

// ---------------------------------------------------------------- accessors and keys

KvString KvSipDialog::getCallID() const {
  // The nil test and the use of the call happen under one lock, so another holder of the mutex
  // cannot clear the handle between them. Without a call the result is an empty string.
  KvMutexGuard guard(*m_pMutex);
  return m_hCall.isNil() ? KvString() : m_hCall->getCallid();
}

KvHandle<KvSipNameAddress> KvSipDialog::getLocalParticipant() const {
  KvMutexGuard guard(*m_pMutex);
  return m_hCall.isNil() ? KvHandle<KvSipNameAddress>() : m_hCall->getLocalParticipant();
}

// Both commas are written even when a part is missing, so the position tells which part is which.
// A null pointer and an empty text give the same key: "a1", null and "r9" become "a1,,r9".
KvString KvSipDialog::sBuildKey(const char* callId, const char* localTag, const char* remoteTag) {
  std::string key;
  key.reserve(256);
  key.append(callId != nullptr ? callId : "").append(",");
  key.append(localTag != nullptr ? localTag : "").append(",");
  key.append(remoteTag != nullptr ? remoteTag : "");
  return KvString(key.c_str());
}

void KvSipDialog::setKey(const KvString& key) {
  KvMutexGuard guard(*m_pMutex);
  m_DialogKey = key;
}

// The dialog leaves the call manager before its key changes and enters again afterwards, so the
// key never changes here while the dialog is registered. The mutex is held only inside setKey, not
// across the calls to the manager.
void KvSipDialog::updateDialogKey(KvString, KvString newKey) {
  KvSipCallManager::sRemoveDialog(KvHandle<KvSipDialog>(this));
  setKey(newKey);
  KvSipCallManager::sAddDialog(this);
}

// ---------------------------------------------------------------- route set and remote target

void KvSipDialog::setRouteInfo(KvHandle<KvSipMessage> message) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::setRouteInfo");
  if (message.isNil()) return;
  // The set is replaced as a whole: a message without Record-Route headers leaves it empty, while
  // a nil message has already returned and keeps the old one.
  m_RouteSet.clear();
  // A response reverses the order: the callee's side lists the hops from
  // the caller on.
  const bool reversed = message->isResponse();
  for (KvHandle<KvSipHeader> header = message->getHeaderByID(RECORD_ROUTE_HEADER); !header.isNil();
       header = header->getNext()) {
    const auto* recordRoute = dynamic_cast<const KvSipRecordRouteHeader*>(header.get());
    if (recordRoute == nullptr) continue;
    const KvHandle<KvSipNameAddress> hop = recordRoute->getNameAddress();
    // Without angle brackets, a URI parameter such as lr would be read as a parameter of the Route
    // header and not of the hop's address.
    hop->setBrackets(true);
    // Inserting at the front does the reversing: the headers A, B, C of a response are stored as
    // C, B, A, while those of a request stay A, B, C.
    if (reversed)
      m_RouteSet.insert(m_RouteSet.begin(), hop);
    else
      m_RouteSet.push_back(hop);
  }
}

void KvSipDialog::addRouteInfoToRequest(KvHandle<KvSipRequest> request) const {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::addRouteInfoToRequest");
  // A request that already carries a Route header is left as it is, so the hops are not added a
  // second time or mixed with a route chosen elsewhere.
  if (m_RouteSet.empty() || !request->getHeaderByID(ROUTE_HEADER).isNil()) return;
  for (const KvHandle<KvSipNameAddress>& hop : m_RouteSet)
    request->addHeader(KvHandle<KvSipHeader>(new KvSipRouteHeader(hop)), false);
}

void KvSipDialog::setRemoteTargetURI(KvHandle<KvSipMessage> message) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::setRemoteTargetURI");
  if (message.isNil()) return;
  const KvHandle<KvSipContactHeader> contact = message->getContactHeader();
  // A message that lacks a Contact, or whose Contact has no SIP URL, leaves the present target in
  // force; it never clears it.
  if (contact.isNil()) return;
  const KvHandle<KvSipURL> url = contact->getURL();
  if (url.isNil()) return;
  const KvString headerTransport = contact->getParameter("transport");
  // A transport in the URL itself wins. Only when it has none is the header parameter moved over:
  // ";transport=tcp" behind the brackets becomes a parameter of the URL and leaves the header. The
  // message is logged before the change, so the log shows the Contact as it was found.
  if (url->getParameter("transport").empty() && !headerTransport.empty()) {
    const Quorvel::Logger interopLogger("quorvel.sip.UAInterop.TransportSetAsContactHeaderParam");
    QUORVEL_INFO(interopLogger, "The \"transport\" parameter is set as a Contact header parameter but should be "
                                "set as a URL parameter. Using transport parameter set in Contact header "
                                "parameter. Message: "
                                    << '\n'
                                    << message);
    url->setParameter("transport", headerTransport.c_str());
    contact->removeParameter("transport");
  }
  m_hRemoteTarget = KvHandle<KvURI>(url);
  QUORVEL_DEBUG(sClassLogger(), "New SIP Remote target URI : " << url->getString());
}

void KvSipDialog::updateRemoteTargetURI(KvHandle<KvSipResponse> response) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::updateRemoteTargetURI (1)");
  const KvHandle<KvSipCSeqHeader> cseq = response->getCSeqHeader();
  // Only a response to an INVITE may move the target. A 200 to a BYE or PRACK passes through here
  // without effect, even if it has a Contact.
  if (!cseq.isNil() && KvString(cseq->getMethod()) == KvSipInviteMessage::sMethodName)
    setRemoteTargetURI(KvHandle<KvSipMessage>(response));
}

void KvSipDialog::updateRemoteTargetURI(KvHandle<KvSipInviteMessage> invite) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::updateRemoteTargetURI (2)");
  if (invite.isNil()) return;
  Quorvel::TraceScope inner(getLogger(), "KvSipDialog::updateRemoteTargetURI::(! in_hInviteMessage.isNil())");
  // The dialog goes on with the target it had, since a missing Contact is no reason to fail here.
  if (invite->getContactHeader().isNil()) {
    QUORVEL_WARN(inviteWithoutContactLogger(), "Received a SIP INVITE with no Contact");
    return;
  }
  setRemoteTargetURI(KvHandle<KvSipMessage>(invite));
}

// ---------------------------------------------------------------- requests

KvHandle<KvSipRequest> KvSipDialog::createRequest(KvString method, const char* contentType, const void* body,
                                                  unsigned int bodyLength, KvHandle<KvSipContactHeader> contact) {
  // CreateRequest takes no lock itself although it advances the local sequence number, so code
  // that already holds the mutex can call it directly. This entry is for callers that do not hold
  // it.
  KvMutexGuard guard(*m_pMutex);
  return CreateRequest(method, contentType, body, bodyLength, contact);
}

KvHandle<KvSipRequest> KvSipDialog::CreateRequest(const KvString& method, const char* contentType, const void* body,
                                                  unsigned int bodyLength, KvHandle<KvSipContactHeader> contact) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::CreateRequest");
  const char* const methodName = kvDialogChars(method);
  KvHandle<KvSipMessage> made(KvSipMessage::sCreateEmpty(methodName));
  KvHandle<KvSipRequest> request(dynamic_cast<KvSipRequest*>(made.get()));
  // A method for which the factory yields no request object still gets one here, carrying the
  // method name as given.
  if (request.isNil()) request = new KvSipUnknownRequest(methodName);

  // Each request gets its own copy of the target: a PRACK adds a parameter.
  KvHandle<KvURI> target = m_hRemoteTarget;
  if (target.isNil()) {
    target = m_hRemoteParticipant->getURI();
    QUORVEL_WARN(getLogger(), "Sending a SIP request : remote target URI not known (no Contact ?). Using From field : "
                                  << target->getString());
  }
  request->setURI(KvHandle<KvURI>(static_cast<KvURI*>(target->clone())));

  // The number depends on the method. After an INVITE with 5, its ACK and its CANCEL repeat 5,
  // because the peer matches them to that INVITE, while a following BYE takes 6.
  unsigned cseq = 0;
  if (method == KvSipAckMessage::sMethodName) {
    Quorvel::Assertion(!m_hInResponse.isNil(), "! m_hInResponse.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
    if (m_hInResponse.isNil()) return {};
    cseq = m_hInResponse->getCSeqHeader()->getSeqNumber();
  } else if (method == KvSipCancelMessage::sMethodName) {
    // The initial INVITE is preferred, and the re-INVITE is used only when that handle is nil. A
    // CANCEL meant for a re-INVITE therefore depends on the initial transaction having been
    // dropped.
    const KvHandle<KvSipTransaction> invite =
        !m_hInitialTransaction.isNil() ? m_hInitialTransaction : KvHandle<KvSipTransaction>(m_hReinviteClientTransaction);
    Quorvel::Assertion(!invite.isNil(), "0", getLogger(), QUORVEL_FILE, __LINE__);
    if (invite.isNil()) return {};
    const KvHandle<KvSipRequest> hInitialRequest = invite->getRequest();
    Quorvel::Assertion(!hInitialRequest.isNil(), "! hInitialRequest.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
    if (hInitialRequest.isNil()) return {};
    cseq = hInitialRequest->getCSeqHeader()->getSeqNumber();
  } else {
    // The number is used up at this point. If the method later returns nil or throws, the next
    // request skips it, which SIP permits because the numbers only have to grow.
    cseq = ++m_uiLocalCSeq;
  }

  const KvHandle<KvSipFromHeader> from = new KvSipFromHeader(m_hCall->getLocalParticipant(), nullptr);
  from->setTag(kvDialogChars(m_hCall->getLocalTag()));
  request->addHeader(KvHandle<KvSipHeader>(from), false);
  const KvHandle<KvSipToHeader> to = new KvSipToHeader(m_hRemoteParticipant, nullptr);
  // While the peer's tag is unknown, the To header goes out without one.
  if (!m_RemoteTag.empty()) to->setTag(m_RemoteTag.c_str());
  request->addHeader(KvHandle<KvSipHeader>(to), false);
  // The Contact is looked for in three places: the argument, then the dialog's own, then the
  // stack's default.
  if (contact.isNil()) contact = m_hLocalContactHeader;
  if (contact.isNil()) {
    QUORVEL_DEBUG(getLogger(), "KvSipDialog::CreateRequest" << " : using the default Contact header");
    contact = new KvSipContactHeader(KvHandle<KvSipNameAddress>(KvSipCall::m_ContactNameAddress));
  }
  // A copy: the dialog's own Contact goes into many requests.
  request->addSingleHeader(KvHandle<KvSipHeader>(contact), false);
  request->addHeader(KvHandle<KvSipHeader>(new KvSipCallIdHeader(kvDialogChars(m_hCall->getCallid()))), false);
  request->addHeader(KvHandle<KvSipHeader>(new KvSipCSeqHeader(cseq, methodName)), false);
  // setBody is not called for an empty body, so the length of 0 is stated explicitly; on a stream
  // transport the peer needs it to find the end of the message.
  if (bodyLength > 0)
    request->setBody(body, contentType, bodyLength);
  else
    request->addHeader(KvHandle<KvSipHeader>(new KvSipContentLengthHeader(0)), false);

  if (method == KvSipPrackMessage::sMethodName && !m_hInResponse.isNil()) addRAck(request);

  if (request->getHeaderByID(MAX_FORWARDS_HEADER).isNil()) {
    QUORVEL_ASSERT(KvSipTransactionManager::sGetMaxForward());
    // A limit of 0 would not let the request pass any hop, so no request is made. Callers have to
    // expect nil from this method, as they do for an ACK without a stored response.
    if (KvSipTransactionManager::sGetMaxForward() == 0) return {};
    request->addHeader(KvHandle<KvSipHeader>(new KvSipMaxForwardsHeader(KvSipTransactionManager::m_MaxForward)),
                       false);
  }
  addRouteInfoToRequest(request);
  return request;
}

// The caller must have made sure that m_hInResponse is set. RAck names the response being
// acknowledged by its RSeq and CSeq: RSeq 1 on a response to INVITE number 5 gives "1 5 INVITE". A
// response without RSeq cannot be named in this way, so the method throws.
void KvSipDialog::addRAck(const KvHandle<KvSipRequest>& prack) {
  const auto* rseq = dynamic_cast<const KvSipRSeqHeader*>(m_hInResponse->getHeaderByID(RSEQ_HEADER).get());
  if (rseq == nullptr) KvException::sThrow("Can not send Prack message without RSeq header");
  const KvHandle<KvSipCSeqHeader> cseq = m_hInResponse->getCSeqHeader();
  prack->addHeader(
      KvHandle<KvSipHeader>(new KvSipRAckHeader(rseq->getResponseNumber(), cseq->getSeqNumber(), cseq->getMethod())),
      false);
  // The PRACK goes back the way the reliable response came.
  const KvHandle<KvSipURL> url = prack->getURL();
  if (!url.isNil()) url->setTransportParam(m_hInResponse->getConnectionTransport());
}

// ---------------------------------------------------------------- sending

bool KvSipDialog::sendInitialRequest() {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::sendInitialRequest");
  // The cast yields nil on the called side, where the initial transaction is a server transaction,
  // and also after the handle was dropped. In both cases false tells the caller that nothing was
  // sent.
  const KvHandle<KvSipClientTransaction> transaction(dynamic_cast<KvSipClientTransaction*>(m_hInitialTransaction.get()));
  if (transaction.isNil()) return false;
  const KvHandle<KvSipRequest> invite = transaction->getRequest();
  Quorvel::Assertion(!invite.isNil(), "! m_hInitialTransaction-> getInitialRequest().isNil()", getLogger(),
                     QUORVEL_FILE, __LINE__);
  if (invite.isNil()) return false;
  m_hLocalContactHeader = invite->getContactHeader();
  Quorvel::Assertion(!m_hLocalContactHeader.isNil(), "! m_hLocalContactHeader.isNil()", getLogger(), QUORVEL_FILE,
                     __LINE__);
  if (m_hLocalContactHeader.isNil()) return false;
  // Until a Contact from the peer is known, the address the INVITE is sent to serves as the target
  // for later requests.
  if (m_hRemoteTarget.isNil()) m_hRemoteTarget = invite->getURI();
  try {
    sendAndLogRequest(transaction, Quorvel::INFO);
  } catch (KvHandle<KvException>&) {
    // A failed send undoes the registrations before the exception goes on: the transaction is
    // removed while its handle is still held, then the dialog leaves the call manager and the
    // call. After an exception the dialog is thus no longer listed, unlike after a result of
    // false.
    KvSipTransactionManager::sRemoveTransaction(m_hInitialTransaction);
    m_hInitialTransaction = nullptr;
    m_hLocalContactHeader = nullptr;
    KvSipCallManager::sRemoveDialog(KvHandle<KvSipDialog>(this));
    m_hCall->removeDialog(this);
    throw;
  }
  return true;
}

void KvSipDialog::sendAndLogRequest(KvHandle<KvSipClientTransaction> transaction, Quorvel::LogLevel) {
  // The transaction's message-sent callback writes the call log.
  if (!transaction.isNil()) transaction->sendRequest(nullptr, nullptr);
}

void KvSipDialog::sendAndLogResponse(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipResponse> response,
                                     Quorvel::LogLevel) {
  if (transaction.isNil()) return;
  // The setting is handed over ahead of each response, here and in the overload for a status code,
  // so the transaction works with the dialog's present value even if it changed since the last
  // response.
  transaction->setOnTimeoutSendFinalResponse(m_bSendFinalResponseOnTimeout);
  transaction->sendResponse(response, nullptr, nullptr);
}

void KvSipDialog::sendAndLogResponse(KvHandle<KvSipServerTransaction> transaction, unsigned int statusCode,
                                     Quorvel::LogLevel) {
  if (transaction.isNil()) return;
  transaction->setOnTimeoutSendFinalResponse(m_bSendFinalResponseOnTimeout);
  transaction->sendResponse(statusCode, nullptr, nullptr);
}

// ---------------------------------------------------------------- call log

void KvSipDialog::logCallMessage(KvHandle<KvSipMessage> message, bool received, unsigned int* port,
                                 KvInetAddress* address, Quorvel::LogLevel level) const {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::logCallMessage");
  // A nil message has no connection to ask, so it is logged with an empty address and port 0.
  if (message.isNil()) {
    m_CallLog.logCallMessage(message, received, KvInetAddress(), 0, level);
    return;
  }
  // Address and port are replaced separately: a pointer that is given wins, and a null one falls
  // back on the message's connection. logCallMessageReceived passes null for both.
  m_CallLog.logCallMessage(message, received, address != nullptr ? *address : message->getConnectionAddress(),
                           port != nullptr ? *port : message->getConnectionPort(), level);
}

void KvSipDialog::logCallMessageSent(KvHandle<KvSipMessage> message, unsigned int* port, KvInetAddress* address,
                                     Quorvel::LogLevel level) const {
  logCallMessage(message, false, port, address, level);
}

void KvSipDialog::logCallMessageReceived(KvHandle<KvSipMessage> message, Quorvel::LogLevel level) const {
  logCallMessage(message, true, nullptr, nullptr, level);
}

void KvSipDialog::logCallMessage(const char* text, Quorvel::LogLevel level) { m_CallLog.logCallMessage(text, level); }

void KvSipDialog::setLogger(Quorvel::Logger* logger) { m_CallLog.setLogger(logger); }

bool KvSipDialog::loggerIsSet() const { return m_CallLog.loggerIsSet(); }

// ---------------------------------------------------------------- persistence

void KvSipDialog::serialize(KvOutputStream& stream) {
  KvMutexGuard guard(*m_pMutex);
  // The stored form has no field names, so restore must read the same values in the same order and
  // widths; change the two methods together. The retransmit count is widened to 32 bits here and
  // narrowed again there. The dialog key is not stored, because it can be rebuilt.
  for (uint32_t value : {static_cast<uint32_t>(m_State), static_cast<uint32_t>(m_uiRetransmitCount), m_uiLocalCSeq,
                         m_uiRemoteCSeq, m_uiLocalRSeq, m_uiSessionInterval})
    KvSipMlStreamFormat::writeInt(stream, value);
  KvSipMlStreamFormat::writeText(stream, m_RemoteTag);
  KvSipMlStreamFormat::writeNameAddress(stream, m_hRemoteParticipant);
  KvSipMlStreamFormat::writeInt(stream, static_cast<uint32_t>(m_RouteSet.size()));
  for (const KvHandle<KvSipNameAddress>& hop : m_RouteSet) KvSipMlStreamFormat::writeNameAddress(stream, hop);
  kvDialogWriteTransaction(stream, m_hInitialTransaction);
  kvDialogWriteTransaction(stream, m_hByeTransaction);
  // The re-INVITE slots each hold one kind: 1 stands for present.
  kvDialogWriteTransaction(stream, m_hReinviteClientTransaction, KV_DIALOG_CLIENT);
  kvDialogWriteTransaction(stream, m_hReinviteServerTransaction, KV_DIALOG_CLIENT);
  kvDialogWriteMessage(stream, m_hInResponse);
  kvDialogWriteMessage(stream, m_hRetransmittedResponse);
}

void KvSipDialog::restore(KvInputStream& stream) {
  m_State = static_cast<int>(KvSipMlStreamFormat::readInt(stream));
  m_uiRetransmitCount = static_cast<uint8_t>(KvSipMlStreamFormat::readInt(stream));
  m_uiLocalCSeq = KvSipMlStreamFormat::readInt(stream);
  m_uiRemoteCSeq = KvSipMlStreamFormat::readInt(stream);
  m_uiLocalRSeq = KvSipMlStreamFormat::readInt(stream);
  m_uiSessionInterval = KvSipMlStreamFormat::readInt(stream);
  m_RemoteTag = KvSipMlStreamFormat::readText(stream);
  m_hRemoteParticipant = KvSipMlStreamFormat::readNameAddress(stream);
  // This needs the remote tag read just above and the call that the constructor has set; the
  // transactions read below are then given a dialog that already has its key.
  m_DialogKey = sBuildKey(kvDialogChars(m_hCall->getCallid()), kvDialogChars(m_hCall->getLocalTag()),
                          kvDialogChars(m_RemoteTag));
  const uint32_t hops = KvSipMlStreamFormat::readInt(stream);
  for (uint32_t hop = 0; hop < hops; ++hop) m_RouteSet.push_back(KvSipMlStreamFormat::readNameAddress(stream));

  // The tag in the stream picks the user: the first template argument for a client transaction,
  // the second for a server one. Both are tied to this dialog, so events of restored transactions
  // reach it again.
  m_hInitialTransaction = kvDialogReadTransaction<InviteClientInterface, InviteServerInterface>(stream, this);
  m_hByeTransaction = kvDialogReadTransaction<ByeClientInterface, ByeServerInterface>(stream, this);
  if (stream.read() == KV_DIALOG_CLIENT)
    m_hReinviteClientTransaction = KvSipClientTransaction::sCreateFrom(stream, new ReinviteClientInterface(this));
  if (stream.read() == KV_DIALOG_CLIENT)
    m_hReinviteServerTransaction = KvSipServerTransaction::sCreateFrom(stream, new ReinviteServerInterface(this));
  m_hInResponse = kvDialogReadResponse(stream);
  m_hRetransmittedResponse = kvDialogReadResponse(stream);

  // What the restored state no longer needs.
  if (m_State >= KV_ACTIVE) m_hInitialTransaction = nullptr;
  // The transactions are dropped only now because their bytes had to be read to reach the fields
  // behind them. The tests rest on the numeric order of the states: one strictly between KV_ACTIVE
  // and KV_REINVITE_FAILED keeps its re-INVITE transactions.
  if (m_State == KV_ACTIVE || m_State >= KV_REINVITE_FAILED) {
    m_hReinviteClientTransaction = nullptr;
    m_hReinviteServerTransaction = nullptr;
  }
  if (m_State == KV_ENDED) m_hByeTransaction = nullptr;
}

// ---------------------------------------------------------------- transaction callbacks

// The INVITE's time-out is one slot for both sides, under one name.
void KvSipDialog::onInviteTimeOutSlot(KvHandle<KvSipTransaction> transaction) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::InviteServerInterface::timeOut");
  onTimeOut(transaction);
}

void KvSipDialog::onUnknownTimeOutSlot(KvHandle<KvSipTransaction> transaction) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::UnknownRequestClientInterface::timeOut");
  onUnknownTimeOut(transaction);
}

// The interface objects decide nothing themselves. They pass each event to the dialog they were
// made for, here after narrowing the request handle to an INVITE.
void KvSipDialog::InviteServerInterface::request(KvHandle<KvSipServerTransaction> transaction,
                                                 KvHandle<KvSipRequest> request) {
  m_hDialog->onInviteRequest(transaction, KvHandle<KvSipInviteMessage>(request));
}

void KvSipDialog::InviteServerInterface::ack(KvHandle<KvSipServerTransaction> transaction,
                                             KvHandle<KvSipAckMessage> ack) {
  Quorvel::TraceScope scope(m_hDialog->getLogger(), "KvSipDialog::InviteServerInterface::ack");
  m_hDialog->onAckRequest(transaction, ack);
}

void KvSipDialog::InviteServerInterface::cancel(KvHandle<KvSipServerTransaction> transaction,
                                                KvHandle<KvSipCancelMessage> cancel) {
  m_hDialog->onCancelRequest(transaction, cancel);
}

void KvSipDialog::InviteServerInterface::timeOut(KvHandle<KvSipServerTransaction> transaction) {
  // This goes through the slot rather than straight to onTimeOut, so that the time-out is traced
  // before it is handled.
  m_hDialog->onInviteTimeOutSlot(transaction);
}
