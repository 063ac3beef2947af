/*
 * Computes the edit distance between a string and a reference, with the script of operations
 * behind it. It fills a table whose cells hold a distance and the operation that led there, then
 * walks back from the last cell to the origin to collect the script. The table is a member reused
 * between calls, so one object must not run two calls at once.
 */
#include <quorvel/LevinsteinDistanceComputer>

#include <algorithm>
#include <cstring>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

LevinsteinDistanceComputer::LevinsteinDistanceComputer() : m_logger("quorvel.infra.LevinsteinDistance") {}

Fallible<unsigned int> LevinsteinDistanceComputer::operator()(const char* in_szStr, const char* in_szRef,
                                                              std::string& script, unsigned int maxDistance) {
  const TraceScope trace(m_logger, "LevinsteinDistanceComputer::operator()", m_logger.getLogLevel());
  QUORVEL_ASSERT_LOG(in_szStr != 0, m_logger);
  QUORVEL_ASSERT_LOG(in_szRef != 0, m_logger);
  if (in_szStr == nullptr || in_szRef == nullptr) return {};

  script.clear();
  const std::size_t uiStrLen = std::strlen(in_szStr);
  const std::size_t uiRefLen = std::strlen(in_szRef);
  if (m_vVState.size() < uiStrLen + 1) m_vVState.resize(uiStrLen + 1);
  // Cells left from an earlier call may remain here; each one is overwritten below before it is
  // read.
  for (std::size_t i = 0; i <= uiStrLen; ++i) m_vVState[i].resize(uiRefLen + 1);

  auto& state = m_vVState;
  state[0][0] = {' ', 0};
  // 'd' uses up a reference character and 'i' one of the string, so the borders are plain runs of
  // either.
  for (std::size_t j = 1; j <= uiRefLen; ++j) state[0][j] = {'d', static_cast<std::uint32_t>(j)};
  for (std::size_t i = 1; i <= uiStrLen; ++i) {
    state[i][0] = {'i', static_cast<std::uint32_t>(i)};
    std::uint32_t rowMinimum = state[i][0].m_uiDistance;
    for (std::size_t j = 1; j <= uiRefLen; ++j) {
      Cell& cell = state[i][j];
      if (in_szStr[i - 1] == in_szRef[j - 1]) {
        cell = {'-', state[i - 1][j - 1].m_uiDistance};
      } else {
        const std::uint32_t up = state[i - 1][j].m_uiDistance + 1;
        const std::uint32_t left = state[i][j - 1].m_uiDistance + 1;
        const std::uint32_t diag = state[i - 1][j - 1].m_uiDistance + 1;
        // Ties favour substitution, then 'i': for "a" against "b", up and left are 2 and diag is
        // 1, giving 's' at 1.
        if (up <= left) {
          cell = diag <= up ? Cell{'s', diag} : Cell{'i', up};
        } else {
          cell = diag <= left ? Cell{'s', diag} : Cell{'d', left};
        }
      }
      rowMinimum = std::min(rowMinimum, cell.m_uiDistance);
    }
    // Every path to the last cell crosses this row and distances never fall along a path, so the
    // final one must exceed the bound too.
    if (rowMinimum > maxDistance) return {};
  }

  if (m_bDebugMode) logTrellis(uiStrLen, uiRefLen);

  std::size_t i = uiStrLen;
  std::size_t j = uiRefLen;
  unsigned int uiDistance = 0;
  // Each step lowers i, j or both, so a sound table reaches the origin before the counter runs
  // out.
  for (std::size_t uiInfiniteLoopSafeguard = uiStrLen + uiRefLen + 1; i > 0 || j > 0; --uiInfiniteLoopSafeguard) {
    QUORVEL_ASSERT_LOG(uiInfiniteLoopSafeguard > 0, m_logger);
    if (uiInfiniteLoopSafeguard == 0) return {};
    const char operation = state[i][j].m_cOperation;
    script += operation;
    const bool diagonal = operation == '-' || operation == 's';
    // Both indices are unsigned: they are tested before the switch lowers them, as 0 would wrap.
    if (diagonal || operation == 'i') {
      QUORVEL_ASSERT_LOG(i > 0, m_logger);
      if (i == 0) return {};
    }
    if (diagonal || operation == 'd') {
      QUORVEL_ASSERT_LOG(j > 0, m_logger);
      if (j == 0) return {};
    }
    switch (operation) {
      case '-': --i, --j; break;
      case 's': ++uiDistance, --i, --j; break;
      case 'd': ++uiDistance, --j; break;
      case 'i': ++uiDistance, --i; break;
      default:
        Assertion::report("unknown edit operation", m_logger, QUORVEL_FILE, __LINE__);
        return {};
    }
  }
  QUORVEL_ASSERT_LOG(uiDistance == m_vVState[uiStrLen][uiRefLen].m_uiDistance, m_logger);
  if (uiDistance != m_vVState[uiStrLen][uiRefLen].m_uiDistance) return {};
  // The walk ran from the end: "ab" against "b" collects "-i", which becomes "i-", at distance 1.
  std::reverse(script.begin(), script.end());
  return uiDistance;
}

void LevinsteinDistanceComputer::logTrellis(std::size_t uiStrLen, std::size_t uiRefLen) const {
  if (!m_logger.isEnabledFor(DEBUG)) return;
  QUORVEL_DEBUG(m_logger, "LevinsteinDistanceComputer::operator()" << " : trellis" << '\n' << [&] {
    std::ostringstream os;
    for (std::size_t j = 0; j <= uiRefLen; ++j) {
      for (std::size_t i = 0; i <= uiStrLen; ++i) {
        os << '(' << m_vVState[i][j].m_uiDistance << ',' << m_vVState[i][j].m_cOperation << ") ";
      }
      os << '\n';
    }
    return os.str();
  }());
}

}  // namespace Quorvel
