// The state of one fault being handled; the handler keeps it on its stack.
#pragma once

#include <csignal>
#include <ucontext.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include "FixedText.h"

struct CrashContext {
  CrashContext(int sig, siginfo_t* in_info, ucontext_t* in_context)
      : signal(sig), info(in_info), context(in_context) {}

  const int signal;
  siginfo_t* const info;
  ucontext_t* const context;

  bugslayer::FixedText<256> reason;
  bugslayer::FixedText<1024> registers;
  bugslayer::FixedText<1024> stackLine;
  unw_cursor_t cursor{};
  int nextFrame = -1;   // -1: the walk has ended or never started
};
