/*
 * Turns the text of channel states into a board-by-channel grid and prints that grid as HTML table
 * rows. read empties the cells and feeds the text line by line to readLine, which stores the state
 * word under its board and channel and raises the highest channel seen; write then uses that
 * number as the width of the header and of the rows it prints. Lines that do not parse are skipped
 * without a message.
 */
#include "GWChannelStatusGrid.h"

#include <algorithm>
#include <cstdio>

#include "HtmlText.h"

namespace Quorvel {
namespace {

struct ChannelState {
  const char* status;
  const char* code;
};

const ChannelState s_channelStates[] = {
    {"INITIALIZING", "i"},
    {"ALARMED", "a"},
    {"IDLE", "I"},
    {"ANSWERING", "A"},
    {"CONNECTED", "C"},
    {"DIALING", "D"},
    {"RINGING", "R"},
    {"HANGING-UP", "H"},
    {"GOING-OUT-OF-SERVICE", "G"},
    {"OUT-OF-SERVICE", "O"},
    {"OUT-OF-SERVICE(FINAL)", "F"},
};

// A number from 1 to `max` read from `in`; 0 when there is none.
std::size_t readIndex(std::istream& in, std::size_t max) {
  // Read as signed, so "-1" is refused by the lower bound instead of wrapping to a huge index.
  long number = 0;
  if (!(in >> number) || number < 1 || static_cast<unsigned long>(number) > max) return 0;
  return static_cast<std::size_t>(number);
}

}  // namespace

const char* GWChannelStatusGrid::codeOf(const std::string& status) {
  for (const ChannelState& state : s_channelStates) {
    if (status == state.status) return state.code;
  }
  return nullptr;
}

void GWChannelStatusGrid::read(const std::string& om) {
  for (auto& row : m_rows) std::fill(row.begin(), row.end(), std::string());
  m_uiHighestChannel = 0;
  // str alone would leave the end-of-file state of the last reading in place, and getline would
  // then return nothing.
  m_lines.clear();
  m_lines.str(om);
  std::string line;
  while (std::getline(m_lines, line)) readLine(line);
}

void GWChannelStatusGrid::readLine(const std::string& line) {
  m_line.clear();
  m_line.str(line);
  char letter = 0;
  char separator = 0;
  char kind = 0;
  m_line >> std::ws;
  // For "B1-T3 IDLE" the pieces are board 1, separator '-', kind 'T', channel 3 and status IDLE,
  // stored in m_rows[0][2]. The separator may be any character.
  if (!m_line.get(letter) || letter != 'B') return;
  const std::size_t board = readIndex(m_line, MAX_BOARD);
  if (board == 0 || !m_line.get(separator) || !m_line.get(kind) || (kind != 'C' && kind != 'T')) return;
  const std::size_t channel = readIndex(m_line, MAX_CHANNEL);
  std::string status;
  if (channel == 0 || !(m_line >> status)) return;
  if (m_rows.size() < board) m_rows.resize(board);
  // Taken after the resize, which may move the rows.
  auto& row = m_rows[board - 1];
  if (row.size() < channel) row.resize(channel);
  row[channel - 1] = std::move(status);
  m_uiHighestChannel = std::max(m_uiHighestChannel, channel);
}

void GWChannelStatusGrid::write(std::ostream& out, const Logger& logger) const {
  out << "<tr><td>&nbsp;</td>";
  for (std::size_t channel = 1; channel <= m_uiHighestChannel; ++channel) {
    char number[24];
    std::snprintf(number, sizeof number, "%02zu", channel);
    out << "<td>" << number << "</td>";
  }
  out << "</tr>";
  for (std::size_t board = 0; board < m_rows.size(); ++board) {
    const auto& row = m_rows[board];
    if (std::any_of(row.begin(), row.end(), [](const std::string& cell) { return !cell.empty(); })) {
      writeRow(out, board, logger);
    }
  }
}

void GWChannelStatusGrid::writeRow(std::ostream& out, std::size_t board, const Logger& logger) const {
  const auto& row = m_rows[board];
  out << "<tr><td>&nbsp;B" << board + 1 << "&nbsp;</td>";
  for (std::size_t channel = 0; channel < m_uiHighestChannel; ++channel) {
    const std::string empty;
    // A board with fewer channels than the widest one gets empty cells up to the common width.
    const std::string& word = channel < row.size() ? row[channel] : empty;
    if (word.empty()) {
      out << "<td></td>";
      continue;
    }
    // "IDLE*" is looked up as IDLE: the cell gets class Status_I, shows "*" and keeps the full
    // word as its title.
    const bool starred = word.back() == '*';
    const char* code = codeOf(starred ? word.substr(0, word.size() - 1) : word);
    if (code == nullptr) {
      QUORVEL_WARN(logger, "GWWebServerRunnable::GetChannelStatusEsp::operator()"
                               << " : channel status " << word << "for board " << board << " channel " << channel
                               << "unknown.");
      out << "<td>?</td>";
      continue;
    }
    out << "<td class=\"Status_" << code << "\" title=\"" << escapeHtml(word) << "\">" << (starred ? "*" : code)
        << "</td>";
  }
  out << "</tr>";
}

}  // namespace Quorvel
