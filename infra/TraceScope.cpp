#include <quorvel/TraceScope>

namespace Quorvel {

TraceScope::TraceScope(const Logger& logger, const char* scope)
    : m_logger(logger), m_pScope(scope), m_bActive(logger.isEnabledFor(TRACE) && logger.getChainedNumAppender() != 0) {
  enter();
}

TraceScope::TraceScope(const Logger& logger, const char* scope, LogLevel known)
    : m_logger(logger),
      m_pScope(scope),
      m_bActive((known == NOT_SET ? logger.isEnabledFor(TRACE) : known <= TRACE) &&
                logger.getChainedNumAppender() != 0) {
  enter();
}

TraceScope::~TraceScope() {
  if (m_bActive) m_logger.forcedTrace((std::string("exiting ") + m_pScope).c_str());
}

void TraceScope::enter() {
  if (m_bActive) m_logger.forcedTrace((std::string("entering ") + m_pScope).c_str());
}

}  // namespace Quorvel
