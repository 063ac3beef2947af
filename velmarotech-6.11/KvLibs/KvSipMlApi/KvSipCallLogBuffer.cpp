/*
 * Holds a call's log lines until its logger arrives, then passes later lines straight on. Both
 * logCallMessage overloads queue while m_bLoggerSet is false; setLogger replays the queue in order
 * through write, and from then on takes decides by level. One mutex covers flag, logger and queue,
 * so a line is either queued before the replay or logged after it.
 */
#include "KvSipCallLogBuffer.h"

#include <sstream>

#include "KvSipStreamOutput.h"
#include "KvSocketImpl.h"

KvSipCallLogBuffer::~KvSipCallLogBuffer() { delete m_pLogger; }

void KvSipCallLogBuffer::logCallMessage(const char* text, Quorvel::LogLevel level) {
  KvMutexGuard guard(m_Mutex);
  if (!m_bLoggerSet)
    m_Pending.emplace_back(level, KvString(text));
  else if (takes(level))
    m_pLogger->forcedLog(level, text != nullptr ? text : "", __FILE__, __LINE__);
}

void KvSipCallLogBuffer::logCallMessage(const KvHandle<KvSipMessage>& message, bool received,
                                        const KvInetAddress& peer, unsigned port, Quorvel::LogLevel level) {
  KvMutexGuard guard(m_Mutex);
  if (!m_bLoggerSet)
    m_Pending.emplace_back(level, MessageLine{message, received, peer, port});
  else if (takes(level))
    m_pLogger->forcedLog(level, textOf(MessageLine{message, received, peer, port}), __FILE__, __LINE__);
}

void KvSipCallLogBuffer::setLogger(Quorvel::Logger* logger) {
  KvMutexGuard guard(m_Mutex);
  if (m_bLoggerSet) {
    delete logger;
    return;
  }
  m_pLogger = logger;
  // The flag, not the pointer, marks the logger as given. A null logger therefore counts too: the
  // queue is emptied unwritten and later lines are dropped, because takes is then false.
  m_bLoggerSet = true;
  // Lines were queued whatever their level, so write filters them now.
  for (const auto& [level, line] : m_Pending) write(line, level);
  m_Pending.clear();
}

bool KvSipCallLogBuffer::loggerIsSet() const {
  KvMutexGuard guard(m_Mutex);
  return m_bLoggerSet;
}

bool KvSipCallLogBuffer::accepts(Quorvel::LogLevel level) const {
  KvMutexGuard guard(m_Mutex);
  return !m_bLoggerSet || takes(level);
}

bool KvSipCallLogBuffer::takes(Quorvel::LogLevel level) const {
  return m_pLogger != nullptr && m_pLogger->isEnabledFor(level);
}

std::string KvSipCallLogBuffer::textOf(const MessageLine& line) {
  std::ostringstream text;
  text << (line.received ? "RECEIVED" : "SENDING") << " SIP MESSAGE";
  if (!line.message.isNil()) {
    const KvSipMessage& message = *line.message;
    text << (message.isRequest() ? " (REQUEST)" : " (RESPONSE)");
    text << (message.getConnectionTransport() == KvSocketImpl::KV_TCP ? " via TCP" : " via UDP");
    // A request sent over TCP starts with "SENDING SIP MESSAGE (REQUEST) via TCP to peer:port :",
    // and the message itself follows on the next line.
    text << (line.received ? " from " : " to ") << line.peer.getHostAddress() << ":" << line.port << " :" << '\n'
         << line.message;
  }
  return text.str();
}

void KvSipCallLogBuffer::write(const Line& line, Quorvel::LogLevel level) const {
  if (!takes(level)) return;
  if (const auto* text = std::get_if<KvString>(&line)) {
    m_pLogger->forcedLog(level, text->empty() ? "" : text->c_str(), __FILE__, __LINE__);
  } else {
    m_pLogger->forcedLog(level, textOf(std::get<MessageLine>(line)), __FILE__, __LINE__);
  }
}
