/*
 * Holds what client and server transactions have in common. An event goes to switchState, which
 * looks it up in the table for the transaction's kind, moves the state and returns the action for
 * the derived class to carry out. Outgoing messages pass through send, which hands them to the
 * transport layer, keeps the connection used and tells the user. The number of ACKs still awaited
 * is shared by all transactions under one mutex, so that a shutdown can wait for it to reach zero.
 */
#include "KvSipTransaction.h"

#include <condition_variable>
#include <cstring>
#include <utility>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KvByteArrayInputStream.h"
#include "KvByteArrayOutputStream.h"
#include "KvErrorStream.h"
#include "KvException.h"
#include "KvMonitorThread.h"
#include "KvSipStreamOutput.h"
#include "KvSipTransactionManager.h"
#include "KvSipTransportLayer.h"
#include "KvSipViaHeader.h"

using namespace KvSipTransition;

QUORVEL_FILE_LOGGER(transactionLogger, "quorvel.kv.KvSipTransaction")

std::atomic<long> KvSipTransaction::sm_totalRetransmissions{0};

namespace {

// The exchanges whose ACK is still to come.
struct AckWaits {
  std::mutex mutex;
  std::condition_variable none;
  unsigned count = 0;
  bool givenUp = false;  // a kill: nobody waits any more
};

// Never destroyed: transactions may end after the statics at exit.
AckWaits& ackWaits() {
  static AckWaits& waits = *new AckWaits;
  return waits;
}

Kind kindFor(const KvSipRequest& request, bool isClient) {
  const bool invite = std::strcmp(request.getMethod(), "INVITE") == 0;
  if (isClient) return invite ? CLIENT_INVITE : CLIENT_NON_INVITE;
  return invite ? SERVER_INVITE : SERVER_NON_INVITE;
}

}  // namespace

KvSipTransaction::KvSipTransaction(KvHandle<KvSipRequest> request, bool isClient)
    : m_Request(request), m_Logger(transactionLogger()), m_pMutex(KvMutex::sAllocate()) {
  Quorvel::TraceScope scope(m_Logger, "KvSipTransaction ctor");
  m_Kind = kindFor(*request, isClient);
}

KvSipTransaction::KvSipTransaction(KvInputStream& stream)
    : m_Logger(transactionLogger()), m_pMutex(KvMutex::sAllocate()) {
  Quorvel::TraceScope scope(m_Logger, "KvSipTransaction ctor");
  m_State = static_cast<int>(sReadInt(stream));
  // The state is an index into the table in switchState, so a stored value outside its rows is
  // replaced by TERMINATED.
  if (m_State < KV_INITIAL || m_State >= ROWS) m_State = KV_TERMINATED;
  m_Request = KvHandle<KvSipRequest>(sReadMessage(stream));
  const int kind = stream.read();
  // A negative result from read, as at the end of the stream, is taken as kind 0.
  m_Kind = sKindOf(static_cast<uint8_t>(kind < 0 ? 0 : kind));
}

KvSipTransaction::~KvSipTransaction() {
  Quorvel::TraceScope scope(m_Logger, "KvSipTransaction dtor");
  // However the transaction ended, its ACK must stop counting here, or the shared count could
  // never return to zero.
  ackWaitOver();
  KvErrorStream& errors = KvErrorStream::sGetDefault();
  if (errors.getDebugLevel() > 4) errors << "KvSipTransaction::~KvSipTransaction()" << endl;
  KvMutex::sRecycle(m_pMutex);
}

bool KvSipTransaction::isClient() const { return m_Kind == CLIENT_INVITE || m_Kind == CLIENT_NON_INVITE; }

bool KvSipTransaction::isInvite() const { return m_Kind == CLIENT_INVITE || m_Kind == SERVER_INVITE; }

bool KvSipTransaction::viaTransportIs(KvSocketImpl::Transport transport) const {
  const KvHandle<KvSipViaHeader> via = m_Request->getViaHeader();
  return !via.isNil() && via->getTransportParam() == transport;
}

void KvSipTransaction::registerWithManager() {
  // A failed registration must not let the handle it made delete the
  // object being built.
  AddRef();
  try {
    KvSipTransactionManager::sAddTransaction(this);
  } catch (...) {
    Release(false);
    throw;
  }
  Release(false);
}

Action KvSipTransaction::switchState(Input input) {
  const Cell cell = sTable(m_Kind)[m_State][input];
  KvErrorStream& errors = KvErrorStream::sGetDefault();
  if (cell.action == KV_UNDEFINED) {
    errors.getDebugStream(5) << "Unknown input to state transition table\n";
  } else {
    // An undefined cell keeps the current state, so the next look-up stays
    // inside the table.
    m_State = cell.next;
  }
  if (errors.getDebugLevel() > 4)
    errors << sTableName(m_Kind) << " transitioning to state " << sStateName(m_State) << endl;
  // This may drop the manager's handle, so the caller needs one of its own to go on using the
  // object, as onNotification does in the server transaction.
  if (cell.action == KV_REMOVE) KvSipTransactionManager::sRemoveTransaction(this);
  return static_cast<Action>(cell.action);
}

// With the lock held, only one call can succeed: it leaves the state TERMINATED, and a later
// time-out or final response then finds nothing pending.
bool KvSipTransaction::endIfPending() {
  if (m_State != KV_CALLING && m_State != KV_PROCEEDING) return false;
  m_State = KV_TERMINATED;
  KvSipTransactionManager::sRemoveTransaction(this);
  return true;
}

void KvSipTransaction::cancelTimer(KvObserver& timer, std::atomic<long long>& key) {
  // The exchange gives the key to one caller and leaves 0 for the next, so two threads cannot
  // cancel the same timer twice. A timer never started has 0 as well.
  const long long taken = key.exchange(0);
  if (taken != 0) KvMonitorThread::sCancelTime(&timer, taken);
}

KvHandle<KvClientSocket> KvSipTransaction::getConnection() const {
  std::lock_guard<std::mutex> guard(m_ConnectionMutex);
  return m_Connection;
}

void KvSipTransaction::setConnection(KvHandle<KvClientSocket> connection) {
  {
    std::lock_guard<std::mutex> guard(m_ConnectionMutex);
    std::swap(connection, m_Connection);
  }
  // The one replaced is let go outside the lock.
}

void KvSipTransaction::send(const KvHandle<KvSipMessage>& message, unsigned* port, KvInetAddress* address) {
  Quorvel::TraceScope scope(m_Logger, "KvSipTransaction::send");
  // Where the message went, for the user's log line even when the caller
  // did not ask: a response's destination is known only once it is sent.
  unsigned sentPort = 0;
  KvInetAddress sentTo;
  try {
    setConnection(KvSipTransportLayer::send(message, &sentPort, &sentTo));
  } catch (const KvHandle<KvException>& failure) {
    QUORVEL_ERROR(m_Logger, "KvSipTransaction::send" << " : SIP stack failed to send message " << '\n'
                                                     << message << '\n'
                                                     << failure);
    KvErrorStream::sGetDefault().getDebugStream(3)
        << "Error when making TCP connection: " << failure->getMessageText() << endl;
    // Passed on after logging, so on failure the caller's port and address stay unwritten and the
    // user gets no messageSent.
    throw;
  }
  if (port != nullptr) *port = sentPort;
  if (address != nullptr) *address = sentTo;
  const KvHandle<KvSipTransactionInterface> user = getInterface();
  QUORVEL_ASSERT_LOG(!user.isNil(), m_Logger);
  if (!user.isNil()) user->messageSent(message, &sentPort, &sentTo);
}

// The reading constructor fixes this order: state, request, one byte for the kind, then what the
// derived class adds.
void KvSipTransaction::serialize(KvOutputStream& stream) const {
  sWriteInt(stream, static_cast<uint32_t>(m_State));
  sWriteMessage(stream, m_Request.get());
  stream.write(static_cast<int>(m_Kind));
  serializeOwn(stream);
}

// The bytes go out as they lie in memory, so only a machine of the same byte order reads the value
// back correctly.
void KvSipTransaction::sWriteInt(KvOutputStream& stream, uint32_t value) { stream.write(&value, sizeof value, 0); }

uint32_t KvSipTransaction::sReadInt(KvInputStream& stream) {
  uint32_t value = 0;
  if (stream.read(&value, sizeof value, 0) != sizeof value) KvException::sThrow("Truncated stored transaction");
  return value;
}

void KvSipTransaction::sWriteMessage(KvOutputStream& stream, const KvSipMessage* message) {
  if (message == nullptr) {
    sWriteInt(stream, 0);
    return;
  }
  KvByteArrayOutputStream text(0);
  message->serialize(text);
  // The length goes first because sReadMessage must know where the message ends; a length of 0
  // stands for no message.
  sWriteInt(stream, text.size());
  text.writeTo(&stream);
}

KvHandle<KvSipMessage> KvSipTransaction::sReadMessage(KvInputStream& stream) {
  const uint32_t length = sReadInt(stream);
  if (length == 0) return {};
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(length, nullptr);
  if (stream.read(bytes->getBytes(), length, 0) != length) KvException::sThrow("Truncated stored transaction");
  KvByteArrayInputStream text(bytes.get(), 0, length);
  return KvSipMessage::sConstructFrom(text);
}

bool KvSipTransaction::sWaitUntilNoAckAwaited(std::chrono::milliseconds bound) {
  AckWaits& waits = ackWaits();
  std::unique_lock<std::mutex> lock(waits.mutex);
  waits.none.wait_for(lock, bound, [&waits] { return waits.count == 0 || waits.givenUp; });
  // False after the bound has passed or the waits were given up, if ACKs are still missing.
  return waits.count == 0;
}

void KvSipTransaction::sGiveUpAckWaits() {
  AckWaits& waits = ackWaits();
  const std::lock_guard<std::mutex> guard(waits.mutex);
  // Nothing sets this back, so later waits return at once too.
  waits.givenUp = true;
  waits.none.notify_all();
}

unsigned KvSipTransaction::sAcksAwaited() {
  AckWaits& waits = ackWaits();
  const std::lock_guard<std::mutex> guard(waits.mutex);
  return waits.count;
}

void KvSipTransaction::awaitAck() {
  AckWaits& waits = ackWaits();
  const std::lock_guard<std::mutex> guard(waits.mutex);
  // The flag is tested under the shared mutex, so a transaction counts once however often this is
  // called.
  if (m_AwaitingAck) return;
  m_AwaitingAck = true;
  ++waits.count;
}

void KvSipTransaction::ackWaitOver() {
  AckWaits& waits = ackWaits();
  const std::lock_guard<std::mutex> guard(waits.mutex);
  // The ACK, the time-out, the removal and the destructor all lead here. Only the first lowers the
  // count; without this test the unsigned count could wrap below 0.
  if (!m_AwaitingAck) return;
  m_AwaitingAck = false;
  if (--waits.count == 0) waits.none.notify_all();
}
