/*
 * Routes the simulation's log into the test program's logger for the whole run, and builds the
 * fixture's bus anew for each test.
 */
#include "SimTestSupport.h"

#include <quorvel/Logger>

#include "simmedia/Log.h"

namespace qsim::testing {
namespace {

class SimLogToLog4cplus : public ::testing::Environment {
public:
  void SetUp() override {
    setLogSink([](LogLevel level, const std::string& text) {
      static const Quorvel::Logger logger("quorvel.sim");
      // Indexed by the simulation's level, so the order must follow its enumerators.
      static constexpr Quorvel::LogLevel levels[] = {Quorvel::DEBUG, Quorvel::INFO, Quorvel::WARN, Quorvel::ERROR};
      logger.log(levels[static_cast<int>(level)], text, __FILE__, __LINE__);
    });
  }
  void TearDown() override { setLogSink({}); }
};

// Registered during static initialisation, before the tests run; GoogleTest owns and deletes the
// environment.
[[maybe_unused]] ::testing::Environment* const simLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new SimLogToLog4cplus);

}  // namespace

void SimTest::SetUp() {
  // The bus gets a pointer to the fixture's journal, which is declared before it and so outlives
  // it.
  m_options.journal = &journal;
  bus = std::make_unique<Bus>(clock, m_options);
}

// A frame that differs from every other a test writes: its bytes count up
// from `first`.
Frame SimTest::frameOf(uint8_t first) const {
  Frame frame;
  // The cast wraps past 255: from 250 the bytes run to 255 and go on at 0.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(first + i);
  return frame;
}

}  // namespace qsim::testing
