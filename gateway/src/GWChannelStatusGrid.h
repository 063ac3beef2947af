// The PSTN channel states of the status page: read from the text of the
// channel-status OM (one line per channel, such as "B1-T3 IDLE"), and
// written as the rows of an HTML table, one per board, one cell per
// channel, each cell of class Status_<code>.
#pragma once

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <quorvel/Logger>

namespace Quorvel {

class GWChannelStatusGrid {
 public:
  // Numbers past these are not boards or channels of this gateway: their
  // lines are ignored, so an odd line cannot make the grid huge.
  static constexpr std::size_t MAX_BOARD = 256;
  static constexpr std::size_t MAX_CHANNEL = 1024;

  // Replaces the states with those of `om`. Rows stay allocated from one
  // reading to the next; only their cells are emptied.
  void read(const std::string& om);

  // The header row ("01", "02" ... up to the highest channel read), then a
  // row per board that has states. A state not in the table is logged at
  // WARN on `logger` and shown as "?".
  void write(std::ostream& out, const Logger& logger) const;

  // The page's one-letter code of a state ("IDLE" gives "I"), or null.
  static const char* codeOf(const std::string& status);

 private:
  // Stores the state of a line that names a board and a channel.
  void readLine(const std::string& line);
  void writeRow(std::ostream& out, std::size_t board, const Logger& logger) const;

  std::vector<std::vector<std::string>> m_rows;  // [board - 1][channel - 1]
  std::size_t m_uiHighestChannel = 0;
  std::istringstream m_lines;
  std::istringstream m_line;
};

}  // namespace Quorvel
