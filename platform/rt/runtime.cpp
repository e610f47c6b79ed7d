#include "platform/rt/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/rt/error_codes.h"
#include "platform/rt/out_text.h"
#include "runtime_internal.h"

namespace rt {

volatile std::sig_atomic_t detail::PendingSignal = 0;

namespace {

// The run time's state: InitRuntime resets it in one step.
struct RunState {
  std::vector<std::string> Args;
  std::string ProgramPath;
  PathNamer NamePath = nullptr;
  PathNamer NameHost = nullptr;
  ExitProc ExitHead = nullptr;
  int ExitCode = 0;
  bool Halting = false;
  std::string ErrorContext;  // what the error line says after the number
  std::string ErrorHost;     // the line after it: the host path of its DOS path
  bool Composing = false;    // the error line is being made: no signal ends it midway
  std::array<ShutdownHook, 8> Hooks{};
  int HookCount = 0;
  bool Started = false;
};
RunState State;

// Outside the record, for the signal handlers: whether the shutdown hooks
// have run (also from a crash), the signal that came, and the pipe that
// wakes the waits for it (made once, kept across starts).
std::atomic<bool> HooksDone{false};
using detail::PendingSignal;
int SignalPipe[2] = {-1, -1};

// Test and platform hooks that InitRuntime leaves as they are.
TickHook Tick = nullptr;
EndHook End = nullptr;

void RunShutdownHooks(bool crashed) {
  if (HooksDone.exchange(true)) return;
  for (int i = State.HookCount - 1; i >= 0; --i) State.Hooks[static_cast<std::size_t>(i)](crashed);
}

// Runs what is left of the exit chain. An exit procedure that halts again
// re-enters here and finishes the chain itself.
void RunExitChain() {
  while (State.ExitHead != nullptr) {
    ExitProc proc = State.ExitHead;
    State.ExitHead = nullptr;
    proc();
  }
}

// The way out of Halt and RunError, and of a signal that ends the program
// by itself (endSignal): after the exit chain and the shutdown hooks, the
// signal is raised again with its default action.
[[noreturn]] void Finish(bool reportError, int endSignal = 0) {
  State.Halting = true;
  RunExitChain();
  if (End != nullptr) End(State.ExitCode, reportError);
  std::fflush(nullptr);
  RunShutdownHooks(false);
  if (reportError) {
    out::Line(stderr, "Runtime error " + std::to_string(State.ExitCode) + State.ErrorContext);
    if (!State.ErrorHost.empty()) out::Line(stderr, State.ErrorHost);
  }
  detail::WriteExitNotes();
  std::fflush(nullptr);
  if (endSignal != 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(endSignal, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, endSignal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(endSignal);
  }
  _exit(State.ExitCode & 0xFF);
}

// The signals that end the program the DOS way, through the exit chain with
// exit code 128 + the number (the PC's Ctrl-Break, a terminal closed).
constexpr int kHaltingSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Faults of the program itself: the terminal is given back at once, from
// the handler, then the signal takes its default action.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Every other signal whose default action ends the process: the program
// ends as on SIGTERM (the exit chain, the terminal given back) and then by
// the signal itself, so that its parent sees what ended it. SIGIO is the
// DOS layer's (the read-ahead's change notices); the real-time signals are
// added at the start. One the program inherited as ignored stays ignored.
constexpr int kEndingSignals[] = {SIGQUIT, SIGPIPE,   SIGUSR1, SIGUSR2,   SIGALRM, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR};

bool EndsBySignal(int sig) {
  for (int s : kHaltingSignals)
    if (s == sig) return false;
  return true;
}

void OnTerminatingSignal(int sig) {
  const int savedErrno = errno;  // the interrupted code may be about to read it
  NoteSignal(sig);
  errno = savedErrno;
}

// A file-size limit (ulimit -f): the host raises SIGXFSZ in the process at
// the write that it refuses for size, and that write then fails with EFBIG,
// which the DOS layer reports as a full disk. Only a SIGXFSZ sent by
// another process ends the program.
void OnEndingSignal(int sig, siginfo_t* info, void*) {
  if (sig == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid()) return;
  OnTerminatingSignal(sig);
}

void CatchEndingSignal(int sig) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_sigaction = OnEndingSignal;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void OnCrashSignal(int sig) {
  // Best effort: give the terminal back before the default action.
  RunShutdownHooks(true);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void OnTerminate() {
  RunShutdownHooks(true);
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void OnNewFailure() { RunError(reHeapOverflow); }

void OnNormalExit() {
  // main returned or exit() was called: the chain still runs.
  if (State.Halting) return;
  State.Halting = true;
  RunExitChain();
  std::fflush(nullptr);
  RunShutdownHooks(false);
  detail::WriteExitNotes();
  std::fflush(nullptr);
}

std::string FindProgramPath(const char* argv0) {
  std::array<char, PATH_MAX> buf{};
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string(argv0 != nullptr ? argv0 : "");
}

// Standard input, output or error closed at start: /dev/null in their place,
// so that no descriptor opened later (the change queue, a file) is taken
// for the keyboard, the screen or the error line.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

}  // namespace

void InitRuntime(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  State = {};
  for (int i = 1; i < argc; ++i) State.Args.emplace_back(argv[i]);
  State.ProgramPath = FindProgramPath(argc > 0 ? argv[0] : nullptr);
  detail::ClearExitNotes();
  HooksDone = false;
  PendingSignal = 0;

  if (SignalPipe[0] < 0 && pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    SignalPipe[0] = SignalPipe[1] = -1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnTerminatingSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kHaltingSignals) sigaction(sig, &sa, nullptr);
  for (int sig : kEndingSignals) CatchEndingSignal(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) CatchEndingSignal(sig);
  struct sigaction crash {};
  crash.sa_handler = OnCrashSignal;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND;
  for (int sig : kCrashSignals) sigaction(sig, &crash, nullptr);
  std::set_terminate(OnTerminate);
  std::set_new_handler(OnNewFailure);
  static bool atexitDone = false;
  if (!atexitDone) {
    std::atexit(OnNormalExit);
    atexitDone = true;
  }
  State.Started = true;
}

bool Started() { return State.Started; }

void SetProgramPath(std::string path) { State.ProgramPath = std::move(path); }

void SetPathNamer(PathNamer namer) { State.NamePath = namer; }

void SetHostNamer(PathNamer namer) { State.NameHost = namer; }

int ParamCount() { return static_cast<int>(State.Args.size()); }

std::string ParamStr(int i) {
  if (i == 0) return State.ProgramPath;
  if (i < 0 || i > ParamCount()) return {};
  return State.Args[static_cast<std::size_t>(i - 1)];
}

ExitProc GetExitProc() { return State.ExitHead; }
void SetExitProc(ExitProc proc) { State.ExitHead = proc; }

void Halt(int code) {
  State.ExitCode = code;
  Finish(false);
}

void RunError(int code) {
  State.ExitCode = code;
  Finish(true);
}

void RunError(int code, std::string_view operation, std::string_view dosPath) {
  // Made before the exit chain runs, while the drives are as the failed
  // operation saw them.
  State.Composing = true;
  const std::string shown = State.NamePath != nullptr ? State.NamePath(dosPath) : std::string(dosPath);
  State.ErrorContext = " at " + shown + ": " + dos::DosCategory().message(code) + " (" + std::string(operation) + ")";
  const std::string host = State.NameHost != nullptr ? State.NameHost(dosPath) : std::string();
  if (!host.empty()) State.ErrorHost = "Host path of " + shown + ": " + host;
  State.Composing = false;
  RunError(code);
}

void Check(std::error_code ec) {
  if (ec) RunError(ec.value());
}

void Check(std::error_code ec, std::string_view operation, std::string_view dosPath) {
  if (ec) RunError(ec.value(), operation, dosPath);
}

int ExitCode() { return State.ExitCode; }

void AddShutdownHook(ShutdownHook hook) {
  if (State.HookCount < static_cast<int>(State.Hooks.size()))
    State.Hooks[static_cast<std::size_t>(State.HookCount++)] = hook;
}

void SetTickHook(TickHook hook) { Tick = hook; }

void SetEndHook(EndHook hook) { End = hook; }

namespace {

// Out of PollSignals' way: that one runs at every platform call.
[[noreturn]] __attribute__((noinline)) void EndBySignal() {
  const int sig = PendingSignal;
  PendingSignal = 0;
  if (SignalPipe[0] >= 0) {
    char drain[16];
    while (read(SignalPipe[0], drain, sizeof drain) > 0) {
    }
  }
  State.ExitCode = 128 + sig;
  Finish(false, EndsBySignal(sig) ? sig : 0);
}

}  // namespace

void PollSignals() {
  if (State.Composing) return;
  if (Tick != nullptr) Tick();
  if (PendingSignal != 0) EndBySignal();
}

void NoteSignal(int sig) {
  // Also called from the signal handler: a flag and a byte down the pipe.
  PendingSignal = sig;
  if (SignalPipe[1] >= 0) {
    char c = 1;
    ssize_t r = write(SignalPipe[1], &c, 1);
    (void)r;
  }
}

namespace detail {
int SignalFd() { return SignalPipe[0]; }
}  // namespace detail

}  // namespace rt
