// The process's simulation platform, made on first use from the
// environment: one clock (QUORVEL_SIM_CLOCK), one journal, one bus
// (QUORVEL_CTBUS=/quorvel-ctbus-<tag> attaches that shared segment, else a
// private bus; QUORVEL_SIM_ENCODING, QUORVEL_SIM_SIGNALS) and the control
// commands. A board layer adds its commands as its library loads
// (addLayerCommands); its first board call then calls serve(), which opens
// QUORVEL_SIM_CONTROL and runs QUORVEL_SIM_SCRIPT once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "simmedia/Bus.h"
#include "simmedia/Clock.h"
#include "simmedia/Commands.h"
#include "simmedia/ControlServer.h"
#include "simmedia/Journal.h"

namespace qsim {

class Simulation {
public:
  // Throws std::runtime_error when the environment names a bus that cannot be attached.
  static Simulation& instance();

  Clock& clock() { return m_clock; }
  Journal& journal() { return m_journal; }
  Bus& bus() { return *m_bus; }
  Commands& commands() { return m_commands; }
  // A board layer's commands, added as its library loads: to the process's
  // simulation when it is made, at once when it exists. Loading makes no
  // simulation, so the process's environment is read when the process has
  // set it; and whichever layer serves the socket, every loaded layer's
  // commands are there. The adder's library must stay loaded for good.
  static void addLayerCommands(std::function<void(Commands&)> add);
  // Serves QUORVEL_SIM_CONTROL and runs QUORVEL_SIM_SCRIPT, once. Throws
  // std::runtime_error when the socket cannot be served, the script cannot
  // be read or one of its lines fails (Commands::runScript); every later
  // call throws the same error, so a process never runs on half a set-up.
  void serve();
  // serve() for a board library's start: a failure is logged at ERROR after
  // the caller's name; its text, empty when serving succeeded.
  std::string serveFor(const std::string& caller);

private:
  Simulation();

  Clock m_clock;
  Journal m_journal;
  std::unique_ptr<Bus> m_bus;
  Commands m_commands;
  std::mutex m_mutex;
  bool m_served = false;
  std::string m_serveError;   // why serving failed; empty: it did not
  std::unique_ptr<ControlServer> m_server;
};

}  // namespace qsim
