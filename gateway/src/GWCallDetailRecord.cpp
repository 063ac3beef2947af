/*
 * Formats call detail record lines and hands them to the logger passed in; the leg's headers come
 * from its parameter trie.
 */
#include "GWCallDetailRecord.h"

#include <quorvel/ParameterTrie>

namespace Quorvel::GW {

CallLogger newCdrLogger() { return CallLogger("quorvel.cdr"); }

std::string cdrTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buffer[256];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%c", &local);
  // strftime gives 0 when the text does not fit, which makes an empty string.
  return std::string(buffer, length);
}

void writeTimedCdrLine(const CallLogger& logger, const char* prefix) {
  QUORVEL_INFO(logger, prefix << cdrTime(std::time(nullptr)));
}

void writeCdrHeaders(const CallLogger& logger, const CallLegInfo& legInfo) {
  const auto* parameters = dynamic_cast<const ParameterTrie*>(&legInfo.getConfiguration());
  if (parameters == nullptr) return;
  const ParameterTrie::TrieType* cdr = parameters->fastFind("gateway.out.cdr");
  if (cdr == nullptr) return;
  // Visits one level: with only "gateway.out.cdr.a.b" set, "a" has no value and is skipped, and
  // "b" is not reached.
  for (auto edge = cdr->edge_begin(); edge != cdr->edge_end(); ++edge) {
    // An entry that only leads to longer names has no value to show.
    if (!edge.child()->data().defined()) continue;
    QUORVEL_INFO(logger, "CDR Header: " << edge.key() << " Value: " << edge.child()->data());
  }
}

}  // namespace Quorvel::GW
