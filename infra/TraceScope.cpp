/*
 * Logs a line with the scope's name on entering and on leaving it.
 */
#include <quorvel/TraceScope>

#include <string>

namespace Quorvel {

void TraceScope::enter() const { m_logger.forcedTrace((std::string("entering ") + m_pScope).c_str()); }

void TraceScope::leave() const { m_logger.forcedTrace((std::string("exiting ") + m_pScope).c_str()); }

}  // namespace Quorvel
