// What the simulation's tests share: the simulation's log goes to
// log4cplus ("quorvel.sim"), and a fixture gives each test a manual clock,
// a journal and a private bus.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "simmedia/Bus.h"
#include "simmedia/Clock.h"
#include "simmedia/Journal.h"

namespace qsim::testing {

class SimTest : public ::testing::Test {
protected:
  explicit SimTest(BusOptions options = {}) : m_options(options) {}
  void SetUp() override;

  Frame frameOf(uint8_t first) const;

  Clock clock{Clock::Mode::Manual};
  Journal journal{clock};
  std::unique_ptr<Bus> bus;

private:
  BusOptions m_options;
};

}  // namespace qsim::testing
