// The control commands of the platform layer itself:
//   show routes          ok routes=<n> <slot>:<pid>/<device>><listener>,... ("-": none)
//   show counters        ok ticks=.. dropped=.. written=.. read=.. overruns=.. underruns=.. posted=.. delivered=..
//   journal [n] [fn=f]   the latest n entries (20 by default, at most 1000), of function f only
//   bus unlink <name>    removes the name of a shared bus segment
// ("subscribe" is the server's own.)
#pragma once

namespace qsim {

class Bus;
class Clock;
class Commands;
class Journal;

void addPlatformCommands(Commands& commands, Bus& bus, const Clock& clock, const Journal& journal);

}  // namespace qsim
