#pragma once
// What the GlobalCall calls share: the thread's error and the start check.
#include <string>

#include "Board.h"
#include "ThreadState.h"
#include "dlgsim/gc.h"

namespace qsim::dlg::detail {

// Sets the thread's GlobalCall error; GC_ERROR, for the caller's result.
int gcFail(int error, const std::string& function, const std::string& device, int ccLibId = GC_NO_CCLIB,
           long ccValue = 0);
// Under the board's mutex: fails with EGC_SIM_NOTSTARTED before gc_Start.
bool gcStarted(Board& board, const std::string& function, const std::string& device);
// The call-control library of the lines of this release and protocol.
int ccLibOf(const std::string& protocol);
const char* ccLibName(int ccLibId);
// Under the board's mutex: closes a line with its own handles and listen.
void closeLine(Board& board, long line);
Event gcEvent(long line, long type, void* usrattr, int ccLibId, int value = 0);
// Under the mutex: the open line, or the thread's error set.
Handle* openLine(Board& board, LINEDEV line, const char* function);

}  // namespace qsim::dlg::detail
