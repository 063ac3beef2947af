// What the KeyTrunk simulation's tests share: a manual clock, a fixture
// that leaves every test with no board, and a log callback that keeps what
// the board said and on which thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ktsim/control.h"
#include "ktsim/ktapi.h"
#include "simmedia/Journal.h"

namespace qsim::kt::testing {

struct BoardLine {
  int level = 0;
  std::string text;
  std::string thread;
};

// The lines the board log callback heard, oldest first.
class BoardLog {
public:
  static BoardLog& instance();
  static void callback(int level, const char* text);
  std::vector<BoardLine> lines();
  // Waits for the nth line (1 for the first); false at a bound no loaded
  // machine reaches.
  bool waitFor(size_t count);
  void clear();

private:
  std::mutex m_mutex;
  std::condition_variable m_heard;
  std::vector<BoardLine> m_lines;
};

// A board-open record as the engine fills it: the version, the
// initialiser's defaults, BoardLog's callback and a small media image.
KTAPI_BOARD_OPEN_PARAMS openRecord();
// A board allocated and opened with the record, its instance; 0 when either failed.
KTAPI_HANDLE openBoard(KTAPI_BOARD_OPEN_PARAMS& record);

class KtSimTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A board allocated and opened with openRecord(), its instance.
  static KTAPI_HANDLE openBoard();
  // The latest journal entry of a function.
  JournalEntry last(const std::string& function);
  // Runs what the manual clock has due (log callbacks).
  void runDue();
};

}  // namespace qsim::kt::testing
