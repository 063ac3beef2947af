// Texts that describe a fault, and the crash report file made from them.
// Everything here may run in a signal handler: fixed buffers, system calls
// and the local unwinder only.
#include "bugslayer/BugslayerUtil.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "CrashContext.h"

namespace {

using bugslayer::FixedText;

// Deep or looping stacks of a damaged process are cut here.
constexpr int kMaxFrames = 128;

struct SignalName {
  int signal;
  const char* name;
};
constexpr SignalName kSignalNames[] = {
    {SIGSEGV, "SIGSEGV (segmentation fault)"},
    {SIGBUS, "SIGBUS (bus error)"},
    {SIGFPE, "SIGFPE (arithmetic exception)"},
    {SIGILL, "SIGILL (illegal instruction)"},
};

struct CodeText {
  int signal;
  int code;
  const char* text;
};
constexpr CodeText kCodeTexts[] = {
    {SIGSEGV, SEGV_MAPERR, "address not mapped"},
    {SIGSEGV, SEGV_ACCERR, "access not permitted"},
    {SIGBUS, BUS_ADRALN, "misaligned address"},
    {SIGBUS, BUS_ADRERR, "address beyond the object"},
    {SIGBUS, BUS_OBJERR, "hardware error"},
    {SIGFPE, FPE_INTDIV, "integer divide by zero"},
    {SIGFPE, FPE_INTOVF, "integer overflow"},
    {SIGFPE, FPE_FLTDIV, "floating-point divide by zero"},
    {SIGFPE, FPE_FLTOVF, "floating-point overflow"},
    {SIGFPE, FPE_FLTUND, "floating-point underflow"},
    {SIGFPE, FPE_FLTRES, "floating-point inexact result"},
    {SIGFPE, FPE_FLTINV, "invalid floating-point operation"},
    {SIGFPE, FPE_FLTSUB, "subscript out of range"},
    {SIGILL, ILL_ILLOPC, "illegal opcode"},
    {SIGILL, ILL_ILLOPN, "illegal operand"},
    {SIGILL, ILL_ILLADR, "illegal addressing mode"},
    {SIGILL, ILL_ILLTRP, "illegal trap"},
    {SIGILL, ILL_PRVOPC, "privileged opcode"},
    {SIGILL, ILL_PRVREG, "privileged register"},
    {SIGILL, ILL_COPROC, "coprocessor error"},
    {SIGILL, ILL_BADSTK, "internal stack error"},
};

// Falls back to the number for a signal missing from the table, so signal 6 becomes "signal 6".
template <std::size_t N>
void appendSignalName(FixedText<N>& text, int sig) {
  for (const auto& entry : kSignalNames) {
    if (entry.signal == sig) {
      text << entry.name;
      return;
    }
  }
  text << "signal ";
  text.decimal(sig);
}

// Both signal and code must match, because the code numbers start again for each signal:
// SEGV_MAPERR, BUS_ADRALN and FPE_INTDIV are all 1. Null means the pair is not in the table, and
// the caller then leaves the cause out.
const char* codeText(int sig, int code) {
  for (const auto& entry : kCodeTexts) {
    if (entry.signal == sig && entry.code == code) return entry.text;
  }
  return nullptr;
}

// The file name without its folders.
const char* baseName(const char* path) {
  // The name restarts after each slash, so "/usr/lib/libm.so.6" gives "libm.so.6", and a path
  // without a slash is returned whole.
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

#if defined(__x86_64__)
struct RegisterName {
  int index;
  const char* name;
};
// The table order is the print order. Its 20 entries make five lines of four, and the index picks
// the value out of the saved register array.
constexpr RegisterName kRegisters[] = {
    {REG_RAX, "RAX"}, {REG_RBX, "RBX"}, {REG_RCX, "RCX"}, {REG_RDX, "RDX"},
    {REG_RSI, "RSI"}, {REG_RDI, "RDI"}, {REG_RBP, "RBP"}, {REG_RSP, "RSP"},
    {REG_R8, "R8"},   {REG_R9, "R9"},   {REG_R10, "R10"}, {REG_R11, "R11"},
    {REG_R12, "R12"}, {REG_R13, "R13"}, {REG_R14, "R14"}, {REG_R15, "R15"},
    {REG_RIP, "RIP"}, {REG_EFL, "EFLAGS"}, {REG_ERR, "ERR"}, {REG_TRAPNO, "TRAPNO"},
};
constexpr int kRegistersPerLine = 4;
#endif

// Describes the frame under the cursor into the context's stack line.
void describeFrame(CrashContext* context) {
  unw_word_t pc = 0;
  unw_get_reg(&context->cursor, UNW_REG_IP, &pc);
  auto& line = context->stackLine;
  // Every frame reuses this one buffer, so the text of the previous frame is gone once the next is
  // described.
  line.clear();
  line << '#';
  line.decimal(context->nextFrame);
  line << ' ';
  line.hex(pc, 16);
  char symbol[512];
  unw_word_t offset = 0;
  const int found = unw_get_proc_name(&context->cursor, symbol, sizeof symbol, &offset);
  if (found == 0 || found == -UNW_ENOMEM) {   // a name too long comes cut
    line << ' ' << symbol << '+';
    line.hex(offset);
  } else {
    line << " ??";
  }
  Dl_info module{};
  if (dladdr(reinterpret_cast<void*>(pc), &module) != 0 && module.dli_fname != nullptr) {
    line << " (" << baseName(module.dli_fname) << '+';
    // The offset from the module's load address stays the same wherever the module is loaded. A pc
    // of 0x7f0000001234 in a module based at 0x7f0000000000 prints as +0x1234.
    line.hex(pc - reinterpret_cast<unw_word_t>(module.dli_fbase));
    line << ')';
  }
}

// Continues after a short write: if 4 of 10 bytes are taken, the next call writes the remaining 6.
// An interrupted call is repeated, and any other error ends the loop and is returned as its errno
// value.
int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

template <std::size_t N>
int writeText(int fd, const FixedText<N>& text) {
  return writeAll(fd, text.c_str(), text.size());
}

int writeLine(int fd, const char* line) {
  // Must hold the longest crash text and the newline. The largest context buffers are 1024 bytes,
  // so at most 1023 characters arrive here.
  FixedText<1100> text;
  text << line << '\n';
  return writeText(fd, text);
}

// Copies the process's memory map, so that addresses in the report can be
// matched to modules afterwards.
int copyMemoryMap(int fd) {
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return errno;
  char buffer[4096];
  int status = 0;
  for (;;) {
    const ssize_t n = read(maps, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = errno;
    // Zero is the end of the map and leaves the status at 0. A read error has already been stored
    // above, and both ways out still reach the close.
    if (n <= 0) break;
    if ((status = writeAll(fd, buffer, static_cast<std::size_t>(n))) != 0) break;
  }
  close(maps);
  return status;
}

// Each step runs only while the status is 0, so the first failed write skips the rest and its
// error is returned. The part written before it stays in the file.
int writeReport(int fd, pid_t threadId, CrashContext* context) {
  FixedText<128> header;
  header << "Crash report of process ";
  header.decimal(getpid());
  header << ", thread ";
  header.decimal(threadId);
  header << '\n';
  int status = writeText(fd, header);
  if (status == 0) status = writeLine(fd, GetFaultReason(context));
  if (status == 0) status = writeLine(fd, "--- Registers ---");
  if (status == 0) status = writeLine(fd, GetRegisterString(context));
  if (status == 0) status = writeLine(fd, "--- Call Stack ---");
  for (const char* line = GetFirstStackTraceString(context); status == 0 && line != nullptr;
       line = GetNextStackTraceString(context)) {
    status = writeLine(fd, line);
  }
  if (status == 0) status = writeLine(fd, "--- Memory Map ---");
  if (status == 0) status = copyMemoryMap(fd);
  return status;
}

}  // namespace

const char* GetFaultReason(CrashContext* context) {
  auto& text = context->reason;
  text.clear();
  appendSignalName(text, context->signal);
  const siginfo_t* info = context->info;
  if (info == nullptr) return text.c_str();
  // Codes of zero or below mark a signal sent by a process, as with kill or raise. It has no fault
  // address, and the sender's id shares storage with the address field, so only one of them can be
  // read.
  if (info->si_code <= 0) {
    text << ", sent by process ";
    text.decimal(info->si_pid);
    return text.c_str();
  }
  if (const char* why = codeText(context->signal, info->si_code)) text << ", " << why;
  text << ", at address ";
  text.hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  return text.c_str();
}

const char* GetRegisterString(CrashContext* context) {
  auto& text = context->registers;
  text.clear();
#if defined(__x86_64__)
  const greg_t* regs = context->context->uc_mcontext.gregs;
  int column = 0;
  for (const auto& reg : kRegisters) {
    // The break goes in before the fifth register, not after the fourth, so the text never ends in
    // a newline; writeLine adds that one.
    if (column == kRegistersPerLine) {
      text << '\n';
      column = 0;
    } else if (column > 0) {
      text << ' ';
    }
    text << reg.name << '=';
    text.hex(static_cast<std::uint64_t>(regs[reg.index]), 16);
    ++column;
  }
#else
  text << "registers are not decoded on this architecture";
#endif
  return text.c_str();
}

const char* GetFirstStackTraceString(CrashContext* context) {
  // Set before the unwinder starts, so that if its setup fails, GetNextStackTraceString returns
  // null and does not step an unusable cursor.
  context->nextFrame = -1;
  // On this platform the signal's ucontext is the unwinder's context.
  if (unw_init_local2(&context->cursor, reinterpret_cast<unw_context_t*>(context->context),
                      UNW_INIT_SIGNAL_FRAME) != 0) {
    return nullptr;
  }
  context->nextFrame = 0;
  describeFrame(context);
  return context->stackLine.c_str();
}

const char* GetNextStackTraceString(CrashContext* context) {
  if (context->nextFrame < 0) return nullptr;
  // Frames 0 to 127 can be reported: with 127 just described, 127 + 1 reaches the limit and the
  // walk ends. A step result of 0 means there is no outer frame, and a negative one is an unwinder
  // error; both end the walk too.
  if (context->nextFrame + 1 >= kMaxFrames || unw_step(&context->cursor) <= 0) {
    context->nextFrame = -1;
    return nullptr;
  }
  // Despite its name, the field holds the number of the frame now under the cursor, which
  // describeFrame prints.
  ++context->nextFrame;
  describeFrame(context);
  return context->stackLine.c_str();
}

int CreateCurrentProcessCrashDumpA(const char* file, pid_t threadId, CrashContext* context) {
  // A new file, so that an old one's owner and mode do not carry over, and
  // a link planted at the path is replaced rather than followed.
  if (unlink(file) != 0 && errno != ENOENT) return errno;
  // O_EXCL makes the open fail if something has appeared at the path again since the unlink.
  const int fd = open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int status = writeReport(fd, threadId, context);
  // Closing can report a late write error. It counts only when the report was otherwise complete,
  // so an earlier error is not overwritten.
  if (close(fd) != 0 && status == 0) status = errno;
  // The close may have changed errno, so it is set again to agree with the returned value.
  errno = status;
  return status;
}
