// The call detail record lines: INFO lines on "quorvel.cdr", written into
// the call's own log file as well. The call machine writes the start, the
// inbound engine and the end; each out-leg establishment writes the out
// engine, the routed leg's CDR headers and the connection.
#pragma once

#include <ctime>
#include <string>

#include <quorvel/CallLegInfo>
#include <quorvel/CallLogger>

namespace Quorvel::GW {

// The logger of the CDR lines, "quorvel.cdr".
CallLogger newCdrLogger();
// strftime's "%c" of the local time.
std::string cdrTime(std::time_t when);
// "<prefix><the current local time>" at INFO.
void writeTimedCdrLine(const CallLogger& logger, const char* prefix);
// One "CDR Header: <word> Value: <value>" line for each value directly
// below "gateway.out.cdr" in the leg's parameters.
void writeCdrHeaders(const CallLogger& logger, const CallLegInfo& legInfo);

}  // namespace Quorvel::GW
