// libFuzzer target: the status page's reading of the channel-status OM on
// any text. The table it writes is well formed whatever the text: a header
// row and rows of as many cells, no markup but its own, and a reading
// that does not depend on what the grid read before.
#include <sstream>
#include <string>

#include "FuzzerSupport.h"
#include "GWChannelStatusGrid.h"

using Quorvel::GWChannelStatusGrid;
using Quorvel::Fuzzing::check;

namespace {

const char* const SEEDS[] = {
    "B1-T1 IDLE\nB1-T2 CONNECTED\n  B1-T3 IDLE*\nB2-T2 DIALING\n",
    "B1-C1 INITIALIZING\nB1-C2 ALARMED\nB1-C3 ANSWERING\nB1-C4 RINGING\nB1-C5 HANGING-UP\n",
    "B2-T24 GOING-OUT-OF-SERVICE*\nB2-T23 OUT-OF-SERVICE\nB2-T22 OUT-OF-SERVICE(FINAL)\n",
    "B256-C1024 IDLE\nB1-C1 <b>\"odd\"&*\nB0-C1 IDLE\nB1xT1\tIDLE\r\n",
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t found = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

std::string table(GWChannelStatusGrid& grid, const std::string& om) {
  grid.read(om);
  std::ostringstream out;
  grid.write(out, Quorvel::Logger("quorvel.fuzz.ChannelStatusGrid"));
  return out.str();
}

void checkTable(const std::string& html) {
  check(html.compare(0, 19, "<tr><td>&nbsp;</td>") == 0);
  // Every "<" opens one of the table's own tags.
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    check(html.compare(at, 4, "<tr>") == 0 || html.compare(at, 5, "</tr>") == 0 || html.compare(at, 3, "<td") == 0 ||
          html.compare(at, 5, "</td>") == 0);
  }
  // Rows of as many cells as the header.
  std::size_t cells = std::string::npos;
  std::size_t numRows = 0;
  std::size_t start = 0;
  for (std::size_t end = html.find("</tr>"); end != std::string::npos; end = html.find("</tr>", start)) {
    const std::size_t inRow = count(html.substr(start, end - start), "<td");
    check(cells == std::string::npos || inRow == cells);
    cells = inRow;
    ++numRows;
    start = end + 5;
  }
  check(start == html.size());
  check(numRows >= 1 && numRows <= GWChannelStatusGrid::MAX_BOARD + 1);
  check(cells >= 1 && cells <= GWChannelStatusGrid::MAX_CHANNEL + 1);
}

void runOne(const char* text) {
  GWChannelStatusGrid grid;
  const std::string first = table(grid, text);
  checkTable(first);
  // What the grid read before leaves no trace.
  table(grid, SEEDS[0]);
  check(table(grid, text) == first);
}

}  // namespace

QUORVEL_FUZZ_TEXTS(SEEDS, runOne)
