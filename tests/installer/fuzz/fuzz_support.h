// What the installer's fuzz targets share: the program's start-up on the
// headless console for each input, with the program's end made catchable
// and the fuzzer's own signal handling kept, and a way to stop with a
// message when an invariant breaks.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "console/console.h"
#include "installer/installer.h"
#include "platform/pc/pc.h"
#include "platform/rt/runtime.h"
#include "platform/start.h"
#include "tests/support/program_end.h"

namespace installer_fuzz {

using test_support::ProgramEnd;

// An invariant broke: the message on standard error, then the crash that
// makes the fuzzer keep the input.
[[noreturn]] inline void Broken(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("INVARIANT BROKEN: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

// The run time, the headless platform and the console, dialogs and forms
// layers in the program's start-up order. The run time's signal and
// termination handlers are taken back out again, so that the sanitizers'
// and the fuzzer's own reports still come. mono: on the monochrome adapter.
// False where the start ended the program.
inline bool StartInstaller(bool mono = false) {
  // The fuzzer's own too: SIGALRM its time-outs, SIGUSR1 and SIGUSR2 its
  // graceful stop, SIGXFSZ its file-size limit.
  static const int kSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGSEGV,   SIGBUS,  SIGFPE,    SIGILL,
                                 SIGABRT, SIGTRAP, SIGSYS,  SIGQUIT,   SIGPIPE, SIGUSR1,   SIGUSR2,
                                 SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR};
  struct sigaction kept[sizeof kSignals / sizeof kSignals[0]];
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], nullptr, &kept[i]);
  const std::terminate_handler keptTerminate = std::get_terminate();
  // Held back on this thread while the run time's handlers are in place:
  // the fuzzer's time-out alarm comes every second, and one taken by the
  // run time's handler would end the program at its next call.
  sigset_t held, before;
  sigemptyset(&held);
  for (int s : kSignals) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &before);

  static char arg0[] = "installer";
  static char* argv[] = {arg0, nullptr};
  platform::StartWithConsole(1, argv, pc::Backend::Headless);

  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &kept[i], nullptr);
  std::set_terminate(keptTerminate);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  static test_support::CatchProgramEnd catching;  // for the whole fuzzing run

  pc::SetMonoActive(mono);
  // The alarm can still reach the run time's handler on another of the
  // fuzzer's threads (its memory watch) while that handler is in place, and
  // the program then ends at its next platform call: no finding of the
  // input, which is passed over. The flag is looked at here, now that the
  // fuzzer's handlers are back, so that such a signal cannot end the run
  // later, in the middle of the input.
  try {
    rt::PollSignals();
    installer::StartUserInterface();
  } catch (const ProgramEnd& end) {
    std::fprintf(stderr, "the start ended with code %d (a signal at the start): input passed over\n", end.Code);
    return false;
  }
  return true;
}

// Windows open above the base window.
inline int OpenWindows() {
  int n = 0;
  for (const console::Window* w = &console::TopWindow(); w->Beneath != nullptr; w = w->Beneath.get()) ++n;
  return n;
}

}  // namespace installer_fuzz
