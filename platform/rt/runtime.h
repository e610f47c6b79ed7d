// The program run time: arguments, the exit-procedure chain, halting, and
// the checked-operation failure path ("Runtime error N").
//
// Layering: the run time stands on the shared error codes
// (platform/rt/error_codes.h) alone and knows nothing of drives or files. The
// DOS layer and the platform console stand on it (they poll its signals,
// end the program through it and add its shutdown hooks), never the other
// way round. The platform start (platform/start.h) starts the run time,
// then the drives and the fault settings, and hands the run time what it
// shows of the DOS side: the program's DOS path and the full DOS path of a
// path in the error line.
//
// Every program of the system starts through platform/start.h first thing
// in main; InitRuntime alone is for tests of the run time itself.
//
// The "Runtime error" line, its codes and the notes after it, as a user
// sees them: docs/runtime-errors.md.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/rt/error_codes.h"

namespace rt {

// The run-time error codes (RunErrorCode) are in platform/rt/error_codes.h.

// Takes argc/argv, installs the signal handlers and the allocation-failure
// handler. The program's path is its host path until SetProgramPath, and
// the error line shows a path as given until SetPathNamer.
void InitRuntime(int argc, char** argv);
// True once InitRuntime has run: the platform console checks it, so that a
// start in the wrong order stops at once.
bool Started();
// What ParamStr(0) gives from now on (the platform start's DOS path of the
// program, when it lies inside a mapped drive).
void SetProgramPath(std::string path);
// How the error line of RunError with a path shows that path (the platform
// start gives the DOS layer's full DOS path); nullptr: as given.
using PathNamer = std::string (*)(std::string_view dosPath);
void SetPathNamer(PathNamer namer);

// How the error line's DOS path is named on the host, in a line of its own
// after it ("Host path of C:\VELTAV\X.EXE: /home/x/c/VELTAV/X.EXE"); the
// platform start gives the DOS layer's host path. nullptr, or an empty
// result (a drive with no folder): no such line.
void SetHostNamer(PathNamer namer);

// Notes for the user of this machine: written to standard error once the
// program has ended and the terminal is given back (after the error line of
// a run-time error), one line each, each key once, in the order first
// noted. The platform names the host causes of the failures it returned
// here (platform/dos/host_causes.h). A note noted again under its key keeps its
// place and takes the newer text; at most 16 notes.
void AddExitNote(std::string_view key, std::string_view text);
// Takes the note of key back (the cause went away, the operation that
// failed succeeded since); nothing when there is none.
void DropExitNote(std::string_view key);
// True when a note of key is kept.
bool HasExitNote(std::string_view key);

// Number of program arguments (not counting the program itself).
int ParamCount();
// Argument i, 1-based, as typed; 0 gives the program's own path: a DOS path
// ("C:\TOOLS\INSTALL") when the executable lies inside a mapped drive,
// otherwise its host path. Out of range gives the empty text.
std::string ParamStr(int i);

// The exit-procedure chain. A procedure joins by keeping GetExitProc() and
// calling SetExitProc(itself); when it runs it puts the kept head back with
// SetExitProc, so that the chain goes on. Halt runs the chain to its end.
using ExitProc = void (*)();
ExitProc GetExitProc();
void SetExitProc(ExitProc proc);

// Runs the exit chain, then the platform shutdown hooks, then ends the
// process with the code. Never returns. Safe to call from an exit procedure
// (the chain is not run twice).
[[noreturn]] void Halt(int code);

// A failed checked operation: runs the exit chain and the shutdown hooks,
// writes "Runtime error <code>" to standard error and exits with <code>.
// Every line the run time writes goes through platform/rt/out_text.h, control
// bytes escaped.
[[noreturn]] void RunError(int code);

// The same with what failed and where: the line goes on with the DOS path,
// the meaning of the code and the operation, as in
//   Runtime error 5 at C:\VELTA\BIN\X.EXE: access denied (delete)
// operation names the service in a word or two, lower case ("open",
// "create", "read", "write", "close", "delete", "rename", "make directory",
// "remove directory", "find"). dosPath is shown through the path namer: after
// the platform start as a full DOS path (dos::FullDosPath: a path without a
// drive gets the current drive, a relative one the drive's current
// directory, "." and ".." are resolved and "/" becomes "\"; the names keep
// the caller's spelling).
[[noreturn]] void RunError(int code, std::string_view operation, std::string_view dosPath);

// Checked operation: does nothing for a clear code, else RunError with the
// code's value (DOS code or run-time code).
void Check(std::error_code ec);
// The same, naming the operation and the DOS path it worked on in the
// error line (see RunError above). Prefer this form wherever the path is
// known.
void Check(std::error_code ec, std::string_view operation, std::string_view dosPath);

// The exit code of the last Halt/RunError in progress, or 0.
int ExitCode();

// Test-only: a procedure that Halt and RunError call once the exit chain has
// run, in place of ending the process, with the exit code and whether it is
// a run-time error (the "Runtime error" line is then not written). A test or
// fuzzer that throws from it carries on after the program's end; if it
// returns, the process ends as it would without it. nullptr, the default,
// for none; InitRuntime leaves it as it is.
using EndHook = void (*)(int code, bool runError);
void SetEndHook(EndHook hook);

// Platform shutdown hooks run after the exit chain on every way out (also
// on a crash signal: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS, from the handler, where crashed is true), last registered first. The
// terminal presenter restores the terminal here. At most 8 hooks.
using ShutdownHook = void (*)(bool crashed);
void AddShutdownHook(ShutdownHook hook);

// A terminating signal only sets a flag; the program ends at the next
// platform call that polls it, through the exit chain and the shutdown hooks
// (the terminal given back). SIGTERM, SIGHUP and SIGINT end it as Halt does,
// with exit code 128 + the signal's number; every other signal whose default
// action ends the process (SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
// SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR, the real-time
// signals) is then raised again with its default action, so that the
// process ends by it; one that the program inherited as ignored stays
// ignored. The SIGXFSZ that the host raises at a write beyond the file-size
// limit is no such signal: that write fails, as on a full disk. Blocking
// waits of the platform poll the flag as they wake. Returns normally when no
// signal came.
void PollSignals();
// Whether a terminating signal waits for PollSignals. A call that skips the
// poll because it needs no host call (a read the read-ahead block holds)
// asks this first, so that the program still ends at that call.
namespace detail {
extern volatile std::sig_atomic_t PendingSignal;
}  // namespace detail
inline bool SignalWaiting() { return detail::PendingSignal != 0; }
// A procedure that PollSignals also calls, so that work which only makes
// platform calls still gets its periodic duties done (the terminal presenter
// shows the screen during long work). nullptr for none.
using TickHook = void (*)();
void SetTickHook(TickHook hook);
// A terminating signal taken as arrived, for a condition that means the
// same: the terminal of the keys hung up (SIGHUP), where the kernel sends
// the signal itself to the session's leader only, and to the program's
// group once that leader has ended. The program then ends as on the signal,
// at the next PollSignals.
void NoteSignal(int sig);

}  // namespace rt
