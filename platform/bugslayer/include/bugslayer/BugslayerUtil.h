// Crash support for Linux processes: a handler for the fatal fault signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL) that passes each fault to one filter,
// texts that describe the fault, a crash report file, and a core file of
// the running process taken with gdb's gcore.
//
// The handler and the crash texts are async-signal-safe: they allocate no
// memory and take no lock of the C library beyond the dynamic loader's.
#pragma once

#include <sys/types.h>

// One fault being handled: the signal, its details and the registers of the
// interrupted thread, with room for the texts below. Valid only while the
// filter runs.
struct CrashContext;

// Runs on the faulting thread, on the alternate signal stack of the thread
// that installed it (other threads use their own stack). Return 0: after
// the filter the signal's default action ends the process, so the system
// may still write its core.
using CrashHandlerFilter = int (*)(CrashContext* context);

// Installs the filter for the four fault signals, or with null removes it
// and gives the signals back to the handlers that were there before.
// Nonzero on success.
int SetCrashHandlerFilter(CrashHandlerFilter filter);

// Nonzero when crash reports can be written; they need nothing beyond this
// library on Linux.
int IsMiniDumpFunctionAvailable();

// Writes a core file of the running process to `file` (mode 0600) with
// gcore, which must be on the PATH. 0 on success, otherwise an errno value
// (also left in errno): ENOENT when gcore is missing, the error of the
// folder when it cannot be written, EIO when gcore failed.
int SnapCurrentProcessMiniDumpA(const char* file);

// Writes the crash report of the fault (process, thread, fault, registers,
// call stack, memory map) to `file`, replacing any file there with a new
// one of mode 0600. 0 on success, otherwise an errno value (also in errno).
int CreateCurrentProcessCrashDumpA(const char* file, pid_t threadId, CrashContext* context);

// One line: the signal, why it came and the faulting address.
const char* GetFaultReason(CrashContext* context);
// The general registers of the interrupted thread, several lines.
const char* GetRegisterString(CrashContext* context);
// The call stack of the interrupted thread, one frame per call, innermost
// first: "#<n> 0x<pc> <symbol>+0x<offset> (<module>+0x<offset>)". Null
// after the last frame. Symbol names are left mangled (demangling needs
// memory).
const char* GetFirstStackTraceString(CrashContext* context);
const char* GetNextStackTraceString(CrashContext* context);
