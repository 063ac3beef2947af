#include "simmedia/Simulation.h"

#include <cstdlib>

#include "simmedia/Log.h"
#include "simmedia/PlatformCommands.h"

namespace qsim {
namespace {

std::unique_ptr<Bus> busFromEnvironment(Clock& clock, Journal& journal) {
  const BusOptions options{encodingFromEnvironment(), signalModeFromEnvironment(), &journal};
  const char* shared = std::getenv("QUORVEL_CTBUS");
  if (shared != nullptr && *shared != '\0') return Bus::attachShared(clock, shared, options);
  return std::make_unique<Bus>(clock, options);
}

}  // namespace

Simulation& Simulation::instance() {
  static Simulation simulation;
  return simulation;
}

Simulation::Simulation()
    : m_clock(Clock::modeFromEnvironment()), m_journal(m_clock), m_bus(busFromEnvironment(m_clock, m_journal)) {
  addPlatformCommands(m_commands, *m_bus, m_clock, m_journal);
}

void Simulation::serve() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_served) return;
  m_served = true;
  const char* path = std::getenv("QUORVEL_SIM_CONTROL");
  if (path != nullptr && *path != '\0') m_server = std::make_unique<ControlServer>(path, m_commands, m_journal);
  const char* script = std::getenv("QUORVEL_SIM_SCRIPT");
  if (script != nullptr && *script != '\0') {
    const size_t failed = m_commands.runScript(script);
    if (failed != 0) log(LogLevel::Warn, std::string(script) + ": " + std::to_string(failed) + " lines failed");
  }
}

}  // namespace qsim
