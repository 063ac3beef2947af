#include "KvSipTransactionManager.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include <quorvel/TraceScope>
#include <sip/Sip.h>

#include "KvException.h"
#include "KvSipCSeqHeader.h"
#include "KvSipMessageLoggers.h"
#include "KvSipStreamOutput.h"
#include "KvSipTransportLayer.h"
#include "KvSipViaHeader.h"

unsigned KvSipTransactionManager::m_T1 = 500;
unsigned KvSipTransactionManager::m_T2 = 4000;
unsigned KvSipTransactionManager::m_TimerC = 180000;
unsigned KvSipTransactionManager::m_MaxForward = 70;
unsigned KvSipTransactionManager::m_RetrasmissionCount_INV = 6;
unsigned KvSipTransactionManager::m_RetrasmissionCount_NONINV = 10;
unsigned KvSipTransactionManager::m_RetrasmissionCount_RESP = 6;
unsigned KvSipTransactionManager::m_Lifetime = 0;
std::atomic<KvSipTransactionManager*> KvSipTransactionManager::smp_TheSingleton{nullptr};

namespace {

constexpr unsigned kTableSize = 49157;
// Locks shared by stripes of buckets: a lock is held only for one look-up,
// addition or removal, so a few hundred keep contention negligible, and a
// lock per bucket cost two tables of 49,157 mutexes at every stack start.
constexpr unsigned kLockStripes = 509;
constexpr const char* kCookie = "z9hG4bK";
constexpr unsigned kCookieLength = 7;
constexpr const char* kCancel = "CANCEL";

bool isCancel(const char* method) { return method != nullptr && std::strcmp(method, kCancel) == 0; }

KvString withCancel(KvString key, bool cancel) {
  if (cancel) key.append(kCancel);
  return key;
}

bool hasCookie(const KvString& branch) {
  return !branch.empty() && std::strncmp(branch.c_str(), kCookie, kCookieLength) == 0;
}

KvHandle<KvSipViaHeader> topVia(const KvSipMessage& message) {
  KvHandle<KvSipViaHeader> via = message.getViaHeader();
  if (via.isNil()) KvException::sThrow("SIP message has no Via header");
  return via;
}

// A client transaction's key: the branch as it stands when it has the magic
// cookie (its text shared with the Via, not copied), else the message's own
// key; a CANCEL's has "CANCEL" after it.
KvString clientKey(KvSipMessage& message, bool cancel) {
  KvString key = topVia(message)->getBranch();
  if (!hasCookie(key)) key = message.createKey();
  return withCancel(std::move(key), cancel);
}

// A server transaction's key (RFC 3261 17.2.3): the branch after the magic
// cookie, the sent-by of the top Via and the method, an ACK's being its
// INVITE's, as "<branch>|<host>:<port>|<method>" (the host in lower case).
// A branch without the cookie keeps the message's own key, CANCEL apart.
KvString serverKey(KvSipMessage& request, const char* method) {
  const KvHandle<KvSipViaHeader> via = topVia(request);
  const KvString branch = via->getBranch();
  if (!hasCookie(branch)) return withCancel(request.createKey(), isCancel(method));
  const char* host = via->getHost() != nullptr ? via->getHost() : "";
  char port[16];
  const char* portEnd = std::to_chars(port, port + sizeof port, via->getPort() != 0 ? via->getPort() : 5060).ptr;
  const char* matched = std::strcmp(method, "ACK") == 0 ? "INVITE" : method;
  std::string text;
  text.reserve(branch.length() + std::strlen(host) + std::strlen(matched) + sizeof port);
  text.append(branch.c_str() + kCookieLength).append(1, '|');
  for (const char* c = host; *c != '\0'; ++c) text += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  text.append(1, ':').append(port, static_cast<std::size_t>(portEnd - port)).append(1, '|').append(matched);
  return KvString(text.c_str(), static_cast<unsigned>(text.size()));
}

KvString serverKey(KvSipRequest& request) { return serverKey(request, request.getMethod()); }

bool isIPv4Literal(const char* host, const KvInetAddress& address) {
  in_addr parsed{};
  return host != nullptr && ::inet_pton(AF_INET, host, &parsed) == 1 && KvInetAddress(host, 0) == address;
}

}  // namespace

KvSipTransactionManager::KvSipTransactionManager()
    : m_Logger("quorvel.kv.KvSipTransactionManager"),
      m_ClientTable(new KvKeyTable(kTableSize, kLockStripes)),
      m_ServerTable(new KvKeyTable(kTableSize, kLockStripes)),
      m_Stray(new KvStrayMessageInterface) {
  Quorvel::TraceScope scope(m_Logger, "KvSipTransactionManager ctor");
  KvSipTransactionManager* none = nullptr;
  if (!smp_TheSingleton.compare_exchange_strong(none, this))
    KvException::sThrow("There can only be one transaction manager");
  m_pMutexSrv = KvMutex::sAllocate();
  KvSipTransportLayer::sGetInstance().attachObserver(this);
}

KvSipTransactionManager::~KvSipTransactionManager() {
  Quorvel::TraceScope scope(m_Logger, "KvSipTransactionManager dtor");
  KvMutex::sRecycle(m_pMutexSrv);
  KvSipTransactionManager* self = this;
  smp_TheSingleton.compare_exchange_strong(self, nullptr);
}

KvSipTransactionManager& KvSipTransactionManager::sGetInstance() {
  KvSipTransactionManager* manager = smp_TheSingleton.load();
  if (manager == nullptr) {
    manager = new KvSipTransactionManager;
    manager->AddRef();
  }
  return *manager;
}

void KvSipTransactionManager::sCloseInstance() {
  KvSipTransactionManager* manager = smp_TheSingleton.exchange(nullptr);
  if (manager == nullptr) return;
  KvSipTransportLayer::sGetInstance().detachObserver(manager);
  manager->Release(true);
}

// Taken under the server mutex, which the receiving threads hold when they
// call the factory: what the factory was built with is then visible to them.
void KvSipTransactionManager::setTransactionFactoryInterface(KvHandle<KvTransactionFactoryInterface> factory) {
  if (factory.isNil()) return;
  KvMutexGuard guard(*m_pMutexSrv);
  m_Factory = factory;
}

void KvSipTransactionManager::setStrayInterface(KvHandle<KvStrayMessageInterface> stray) {
  if (!stray.isNil()) m_Stray = stray;
}

void KvSipTransactionManager::setOptionsTag(const char* tag) {
  if (tag != nullptr) m_OptionsTags.emplace_back(tag);
}

const std::vector<KvString>& KvSipTransactionManager::sGetOptionsTag() { return sGetInstance().m_OptionsTags; }

KvString KvSipTransactionManager::sTransactionKey(KvHandle<KvSipMessage> message) {
  const KvString branch = topVia(*message)->getBranch();
  if (hasCookie(branch)) return KvString(branch.c_str() + kCookieLength);
  return message->createKey();
}

void KvSipTransactionManager::sAddTransaction(KvHandle<KvSipTransaction> transaction) {
  sGetInstance().addTransaction(transaction);
}

void KvSipTransactionManager::sRemoveTransaction(KvHandle<KvSipTransaction> transaction) {
  sGetInstance().removeTransaction(transaction);
}

KvHandle<KvKeyTable>& KvSipTransactionManager::tableOf(const KvSipTransaction& transaction) {
  return transaction.isClient() ? m_ClientTable : m_ServerTable;
}

KvString KvSipTransactionManager::keyOf(const KvSipTransaction& transaction) {
  const KvHandle<KvSipRequest> request = transaction.getRequest();
  if (!transaction.isClient()) return serverKey(*request);
  return clientKey(*request, isCancel(request->getMethod()));
}

void KvSipTransactionManager::addTransaction(KvHandle<KvSipTransaction> transaction) {
  const KvString key = keyOf(*transaction);
  KvHandle<KvKeyTable>& table = tableOf(*transaction);
  if (table->containsKey(key)) KvException::sThrow("Transaction already exists");
  table->put(key, transaction.get());
}

void KvSipTransactionManager::removeTransaction(KvHandle<KvSipTransaction> transaction) {
  tableOf(*transaction)->remove(keyOf(*transaction));
  transaction->onRemoved();
}

unsigned KvSipTransactionManager::getClientTransactionMapSize() const { return m_ClientTable->size(); }

unsigned KvSipTransactionManager::getServerTransactionMapSize() const { return m_ServerTable->size(); }

// The tables hold transactions only, so the type is not checked again.
KvHandle<KvSipTransaction> KvSipTransactionManager::getTransaction(KvHandle<KvKeyTable>& table, const KvString& key) {
  return static_cast<KvSipTransaction*>(table->get(key).get());
}

KvHandle<KvSipTransaction> KvSipTransactionManager::getClientTransaction(const KvString& key) {
  return getTransaction(m_ClientTable, key);
}

KvHandle<KvSipTransaction> KvSipTransactionManager::getServerTransaction(const KvString& key) {
  return getTransaction(m_ServerTable, key);
}

void KvSipTransactionManager::onNotification(KvHandle<KvObservable>, KvHandle<KvObject> data) {
  const KvHandle<KvSipMessage> message(data);
  if (message.isNil()) return;
  switch (message->getStatus()) {
    case KvSipMessage::KV_VALID:
      if (message->isResponse()) {
        handleResponse(message);
      } else {
        handleRequest(static_cast<KvSipRequest*>(message.get()));
      }
      break;
    case KvSipMessage::KV_MALFORMED: m_Stray->malFormedMessage(message); break;
    case KvSipMessage::KV_INVALID:
      refuse(message, 400, message->getFaultText());
      m_Stray->invalidMessage(message);
      break;
    case KvSipMessage::KV_REQUEST_URI_TOO_LARGE: refuse(message, 414, nullptr); break;
    case KvSipMessage::KV_UNSUPPORTED_URI_SCHEME: refuse(message, 416, nullptr); break;
    case KvSipMessage::KV_SIP_VERSION_NOT_SUPPORTED: refuse(message, 505, nullptr); break;
    default: break;
  }
}

void KvSipTransactionManager::refuse(const KvHandle<KvSipMessage>& message, int status, const char* reason) {
  if (!KvStrayMessageInterface::sAnswerable(*message)) return;
  try {
    KvStrayMessageInterface::sAnswerWithoutTransaction(status, KvHandle<KvSipRequest>(message), reason);
  } catch (const KvHandle<KvException>& failure) {
    QUORVEL_WARN(m_Logger, "Failed to refuse a request with " << status << ": " << failure->getMessageText());
  }
}

// The message is a response (the caller asked); it is not checked again.
void KvSipTransactionManager::handleResponse(const KvHandle<KvSipMessage>& response) {
  const KvHandle<KvSipCSeqHeader> cseq = response->getCSeqHeader();
  const bool cancel = !cseq.isNil() && isCancel(cseq->getMethod());
  const KvHandle<KvSipTransaction> transaction = getClientTransaction(clientKey(*response, cancel));
  if (!transaction.isNil()) {
    transaction->onNotification(nullptr, response);
    return;
  }
  QUORVEL_INFO(KvSipMessageLoggers::stray(), "RECEIVED SIP MESSAGE (STRAY):" << '\n' << response);
  m_Stray->strayResponse(static_cast<KvSipResponse*>(response.get()));
}

// Replies go back to where a request came from: "received" names the source
// whenever the sent-by is not that address written as an IPv4 literal, and
// a "received" the sender wrote itself never stands. Nothing is looked up.
void KvSipTransactionManager::checkVia(KvSipRequest& request) {
  const KvHandle<KvSipViaHeader> via = request.getViaHeader();
  if (via.isNil()) return;
  const KvInetAddress& source = request.getConnectionAddress();
  if (source == KvInetAddress()) return;
  if (isIPv4Literal(via->getHost(), source)) {
    via->removeReceived();
  } else {
    QUORVEL_INFO(Quorvel::Sip::getUAInteropLogger(),
                 "The Via header in the following request contains a IP address different from where the message "
                 "came from. Will reply to "
                     << source.getHostAddress() << " : " << '\n'
                     << KvHandle<KvSipMessage>(&request) << '\n');
    via->setReceived(source.getHostAddress());
  }
  if (via->isRPortPresent() && via->getTransportParam() == KvSocketImpl::UDP)
    via->setParameter("rport", std::to_string(request.getConnectionPort()).c_str());
}

void KvSipTransactionManager::handleAck(KvHandle<KvSipRequest> ack) {
  const KvHandle<KvSipTransaction> transaction = getServerTransaction(serverKey(*ack));
  if (!transaction.isNil()) {
    transaction->onNotification(nullptr, ack);
    return;
  }
  if (KvSipServerTransaction::tooManyHops(ack)) {
    QUORVEL_WARN(KvSipMessageLoggers::stray(),
                 "IGNORING RECEIVED SIP MESSAGE (STRAY); ACK with Max-Forwards header set to 0." << '\n'
                                                                                                  << KvHandle<KvSipMessage>(ack));
    return;
  }
  // The stray interface logs it unless a dialog takes it.
  m_Stray->strayAck(KvHandle<KvSipAckMessage>(ack));
}

KvHandle<KvSipTransaction> KvSipTransactionManager::findOrCreateServerTransaction(KvHandle<KvSipRequest> request) {
  KvHandle<KvSipTransaction> transaction = getServerTransaction(serverKey(*request));
  if (!transaction.isNil()) return transaction;
  if (isCancel(request->getMethod())) {
    // The CANCEL gets a transaction of its own, bound to the INVITE's.
    const KvHandle<KvSipServerTransaction> invite(getServerTransaction(serverKey(*request, "INVITE")));
    if (invite.isNil()) return {};
    return new KvSipServerTransaction(request, new KvSipServerTransaction::ServerTransactionInterface(invite.get()));
  }
  // Before the call manager sets its factory a new request is dropped.
  if (m_Factory.isNil()) return {};
  return m_Factory->createServerTransaction(request);
}

void KvSipTransactionManager::handleRequest(KvHandle<KvSipRequest> request) {
  checkVia(*request);
  if (std::strcmp(request->getMethod(), "ACK") == 0) {
    handleAck(request);
    return;
  }
  // The level is tested once for the three lines.
  const bool tracing = m_Logger.isEnabledFor(Quorvel::TRACE);
  if (tracing) QUORVEL_TRACE(m_Logger, "Acquiring lock for m_pMutexSrv");
  KvHandle<KvSipTransaction> transaction;
  {
    KvMutexGuard guard(*m_pMutexSrv);
    if (tracing) QUORVEL_TRACE(m_Logger, "Lock acquired for m_pMutexSrv");
    transaction = findOrCreateServerTransaction(request);
  }
  if (tracing) QUORVEL_TRACE(m_Logger, "Lock released for m_pMutexSrv");
  if (!transaction.isNil()) {
    transaction->onNotification(nullptr, request);
    return;
  }
  if (isCancel(request->getMethod())) {
    QUORVEL_INFO(KvSipMessageLoggers::stray(), "RECEIVED SIP MESSAGE (STRAY):" << '\n' << KvHandle<KvSipMessage>(request));
    m_Stray->strayCancel(KvHandle<KvSipCancelMessage>(request));
  }
}
