// The alarm calls: an alarm source's flow and the alarms it blocks. The
// simulation raises no alarm from them; it checks and journals them, so a
// test sees what the board layer asked for.
#include <string>

#include "GlobalCall.h"

using namespace qsim::dlg::detail;

namespace {

// Under the board's mutex: an injected failure of the call, as a result.
bool alarmFaulted(Board& board, const char* function, int& result) {
  const std::optional<qsim::dlg::Fault> fault = board.fault(function, "");
  if (!fault) return false;
  result = gcFail(fault->error, function, "");
  return true;
}

}  // namespace

int gc_SetAlarmFlow(unsigned long alarmSourceId, int flow) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  if (!gcStarted(board, "gc_SetAlarmFlow", "")) return GC_ERROR;
  if (int result = 0; alarmFaulted(board, "gc_SetAlarmFlow", result)) return result;
  if (flow < 0 || flow > 3) return gcFail(EGC_SIM_BADARG, "gc_SetAlarmFlow", "");
  record("gc_SetAlarmFlow", {{"aso", std::to_string(alarmSourceId)}, {"flow", std::to_string(flow)}});
  return 0;
}

int gc_SetAlarmConfiguration(LINEDEV linedev, unsigned long alarmSourceId, ALARM_LIST* list, int valueType) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  if (!gcStarted(board, "gc_SetAlarmConfiguration", "")) return GC_ERROR;
  if (int result = 0; alarmFaulted(board, "gc_SetAlarmConfiguration", result)) return result;
  if (list == nullptr || list->n_alarms < 0 || list->n_alarms > MAX_NUMBER_OF_ALARMS)
    return gcFail(EGC_SIM_BADARG, "gc_SetAlarmConfiguration", "");
  std::string alarms;
  for (int i = 0; i < list->n_alarms; ++i) {
    if (i > 0) alarms += ',';
    alarms += std::to_string(list->alarm_fields[i].alarm_number) + "=" +
              std::to_string(list->alarm_fields[i].alarm_data.intvalue);
  }
  record("gc_SetAlarmConfiguration", {{"linedev", std::to_string(linedev)},
                                      {"aso", std::to_string(alarmSourceId)},
                                      {"alarms", alarms},
                                      {"type", std::to_string(valueType)}});
  return 0;
}
