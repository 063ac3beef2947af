/*
 * Turns channel-status text into HTML table rows and compares them character by character. The
 * tests go through table(), which calls read() to take in the lines and then write() to produce a
 * header row and one row for each board named. The grid keeps its states between those two calls,
 * and a new reading replaces them. Unknown states come out as question marks and are logged
 * through the logger handed to write().
 */
#include "GWChannelStatusGrid.h"

#include <sstream>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

using Quorvel::GWChannelStatusGrid;
using Quorvel::Logger;
using Quorvel::WARN;
using Quorvel::Testing::LogCapture;

namespace {

// Both table() and the capture of the warning test use this name; if they differed, the capture
// would stay empty.
const char* const kGridLogger = "quorvel.gw.test.ChannelStatusGrid";

// The grid comes from the caller, so a test can read twice into the same one and see whether old
// states linger.
std::string table(GWChannelStatusGrid& grid, const std::string& om) {
  grid.read(om);
  std::ostringstream out;
  grid.write(out, Logger(kGridLogger));
  return out.str();
}

// Builds the expected first row, numbered from 1 and padded to two digits below 10: header(2) ends
// in the cells 01 and 02. header(0) is the corner cell alone, which is what an empty reading
// gives.
std::string header(int channels) {
  std::string row = "<tr><td>&nbsp;</td>";
  for (int channel = 1; channel <= channels; ++channel)
    row += "<td>" + std::string(channel < 10 ? "0" : "") + std::to_string(channel) + "</td>";
  return row + "</tr>";
}

// INITIALIZING and IDLE differ only by the case of their letter, "i" against "I". A trailing star
// replaces the letter in the cell, but the class keeps the state's code and the title keeps the
// full text.
TEST(GWChannelStatusGrid, EachStateHasItsCode) {
  const std::pair<const char*, const char*> states[] = {{"INITIALIZING", "i"},
                                                        {"ALARMED", "a"},
                                                        {"IDLE", "I"},
                                                        {"ANSWERING", "A"},
                                                        {"CONNECTED", "C"},
                                                        {"DIALING", "D"},
                                                        {"RINGING", "R"},
                                                        {"HANGING-UP", "H"},
                                                        {"GOING-OUT-OF-SERVICE", "G"},
                                                        {"OUT-OF-SERVICE", "O"},
                                                        {"OUT-OF-SERVICE(FINAL)", "F"}};
  GWChannelStatusGrid grid;
  for (const auto& [status, code] : states) {
    SCOPED_TRACE(status);
    EXPECT_EQ(table(grid, std::string("B1-C1 ") + status), header(1) +
                                                               "<tr><td>&nbsp;B1&nbsp;</td><td class=\"Status_" + code +
                                                               "\" title=\"" + status + "\">" + code + "</td></tr>");
    EXPECT_EQ(table(grid, std::string("B1-C1 ") + status + "*"), header(1) +
                                                                     "<tr><td>&nbsp;B1&nbsp;</td><td class=\"Status_" +
                                                                     code + "\" title=\"" + status + "*\">*</td></tr>");
  }
  // The lookup is case-sensitive and answers null for a name it does not hold, so a caller has to
  // test the result before using it.
  EXPECT_EQ(GWChannelStatusGrid::codeOf("idle"), nullptr);
}

TEST(GWChannelStatusGrid, OnlyLinesThatNameABoardAndAChannelCount) {
  struct Case {
    const char* om;
    std::string table;
  };
  const std::string idleB1C1 = "<tr><td>&nbsp;B1&nbsp;</td><td class=\"Status_I\" title=\"IDLE\">I</td></tr>";
  // Both C and T name a channel, one character of any of the tried kinds separates board and
  // channel, and the blank before the state may be missing. The header is as wide as the highest
  // channel, gaps become empty cells, boards without a line get no row, and a repeated channel
  // takes its last state. Numbers run from 1 to 256 for boards and to 1024 for channels; zero,
  // negative and overlong numbers drop the line.
  const Case cases[] = {
      {"", header(0)},
      {"B1-T1 IDLE", header(1) + idleB1C1},
      {"\t  B1xC1\tIDLE   \r\n", header(1) + idleB1C1},
      {"B1-C1IDLE", header(1) + idleB1C1},
      {"B2-C3 IDLE",
       header(3) + "<tr><td>&nbsp;B2&nbsp;</td><td></td><td></td><td class=\"Status_I\" title=\"IDLE\">I</td></tr>"},
      {"B1-C1 IDLE\nB1-C1 DIALING",
       header(1) + "<tr><td>&nbsp;B1&nbsp;</td><td class=\"Status_D\" title=\"DIALING\">D</td></tr>"},
      {"B1-C1 IDLE\nB3-C2 IDLE",
       header(2) + "<tr><td>&nbsp;B1&nbsp;</td><td class=\"Status_I\" title=\"IDLE\">I</td><td></td></tr>"
                   "<tr><td>&nbsp;B3&nbsp;</td><td></td><td class=\"Status_I\" title=\"IDLE\">I</td></tr>"},
      // Not a channel line.
      {"A1-C1 IDLE\nB0-C1 IDLE\nB1-C0 IDLE\nB1-X1 IDLE\nB1C1 IDLE\nB1-C1\nB-1-C1 IDLE\nB1--C1 IDLE\nB1-C-2 IDLE",
       header(0)},
      {"B1-C1025 IDLE\nB257-C1 IDLE\nB99999999999999999999999-C1 IDLE\nB1-C99999999999999999999999 IDLE", header(0)},
      {"B256-C1024 IDLE", header(1024) + "<tr><td>&nbsp;B256&nbsp;</td>" +
                              [] {
                                std::string cells;
                                // Stops before 1024: the 1023 empty cells stand in front of the
                                // single filled one.
                                for (int i = 1; i < 1024; ++i) cells += "<td></td>";
                                return cells;
                              }() +
                              "<td class=\"Status_I\" title=\"IDLE\">I</td></tr>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.om);
    GWChannelStatusGrid grid;
    EXPECT_EQ(table(grid, c.om), c.table);
  }
}

// The first reading reaches board 3 and channel 5. The second must shrink the table to two columns
// and one row, and an empty text must clear it altogether.
TEST(GWChannelStatusGrid, AReadingForgetsTheStatesOfTheLastOne) {
  GWChannelStatusGrid grid;
  table(grid, "B1-T1 IDLE\nB1-T5 CONNECTED\nB3-T2 RINGING\n");
  EXPECT_EQ(table(grid, "B2-T2 IDLE\n"),
            header(2) + "<tr><td>&nbsp;B2&nbsp;</td><td></td><td class=\"Status_I\" title=\"IDLE\">I</td></tr>");
  EXPECT_EQ(table(grid, ""), header(0));
}

TEST(GWChannelStatusGrid, AnUnknownStateIsAQuestionMarkAndAWarning) {
  LogCapture capture(kGridLogger, WARN);
  GWChannelStatusGrid grid;
  // Channel 2 of board 2 comes first in the text, yet its warning comes second: the warnings
  // follow the order of the cells as they are written. They count from zero, so B2-C1 is board 1
  // channel 0. A star without a state is unknown too, the markup in the odd state does not reach
  // the page, and the absent B1-C2 is an empty cell without a warning.
  EXPECT_EQ(table(grid, "B1-C1 IDLE\nB2-C2 <b>\"odd\"*\nB2-C1 *"),
            header(2) +
                "<tr><td>&nbsp;B1&nbsp;</td><td class=\"Status_I\" title=\"IDLE\">I</td><td></td></tr>"
                "<tr><td>&nbsp;B2&nbsp;</td><td>?</td><td>?</td></tr>");
  EXPECT_EQ(capture.messages(WARN),
            (std::vector<std::string>{
                "GWWebServerRunnable::GetChannelStatusEsp::operator() : channel status *for board 1 channel 0unknown.",
                "GWWebServerRunnable::GetChannelStatusEsp::operator() : channel status <b>\"odd\"*for board 1 channel "
                "1unknown."}));
}

}  // namespace
