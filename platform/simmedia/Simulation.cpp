/*
 * Builds the one simulation of the process on first use: clock, journal, bus and commands. Other
 * layers may hand in their commands before or after that moment, and both orders give the same
 * command set. Serving is a separate step that opens the control server and runs the start script,
 * at most once.
 */
#include "simmedia/Simulation.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "simmedia/Log.h"
#include "simmedia/PlatformCommands.h"

namespace qsim {
namespace {

std::unique_ptr<Bus> busFromEnvironment(Clock& clock, Journal& journal) {
  const BusOptions options{encodingFromEnvironment(), signalModeFromEnvironment(), &journal};
  const char* shared = std::getenv("QUORVEL_CTBUS");
  // A name in the variable attaches to a shared bus; otherwise the process makes its own.
  if (shared != nullptr && *shared != '\0') return Bus::attachShared(clock, shared, options);
  return std::make_unique<Bus>(clock, options);
}

// The layers' command adders, and the simulation once it is made.
struct LayerCommands {
  std::mutex mutex;
  std::vector<std::function<void(Commands&)>> adders;
  Commands* made = nullptr;
};

LayerCommands& layerCommands() {
  static LayerCommands layers;
  return layers;
}

}  // namespace

Simulation& Simulation::instance() {
  static Simulation simulation;
  return simulation;
}

// The adder runs at once if the simulation exists. It is called with the lock held, so it must not
// call addLayerCommands itself.
void Simulation::addLayerCommands(std::function<void(Commands&)> add) {
  LayerCommands& layers = layerCommands();
  std::lock_guard<std::mutex> guard(layers.mutex);
  if (layers.made != nullptr) add(*layers.made);
  layers.adders.push_back(std::move(add));
}

// The journal and the bus are built from m_clock, so it must be declared before them.
Simulation::Simulation()
    : m_clock(Clock::modeFromEnvironment()), m_journal(m_clock), m_bus(busFromEnvironment(m_clock, m_journal)) {
  addPlatformCommands(m_commands, *m_bus, m_clock, m_journal);
  LayerCommands& layers = layerCommands();
  std::lock_guard<std::mutex> guard(layers.mutex);
  for (const auto& add : layers.adders) add(m_commands);
  // Set under the same lock as the loop, so an adder arriving from another thread is run exactly
  // once, by the loop or by addLayerCommands.
  layers.made = &m_commands;
}

void Simulation::serve() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // There is a single attempt: after a failure, later calls throw the same text again without
  // retrying.
  if (m_served) {
    if (!m_serveError.empty()) throw std::runtime_error(m_serveError);
    return;
  }
  m_served = true;
  try {
    const char* path = std::getenv("QUORVEL_SIM_CONTROL");
    if (path != nullptr && *path != '\0') m_server = std::make_unique<ControlServer>(path, m_commands, m_journal);
    const char* script = std::getenv("QUORVEL_SIM_SCRIPT");
    // Runs after the server is made, so a script that fails leaves the server in place.
    if (script != nullptr && *script != '\0') m_commands.runScript(script);
  } catch (const std::exception& e) {
    m_serveError = e.what();
    throw std::runtime_error(m_serveError);
  }
}

// Gives callers the failure as text instead of an exception; an empty string means success.
std::string Simulation::serveFor(const std::string& caller) {
  try {
    serve();
    return {};
  } catch (const std::exception& e) {
    log(LogLevel::Error, caller + ": " + e.what());
    return e.what();
  }
}

}  // namespace qsim
