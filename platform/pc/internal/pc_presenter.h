// Inside the platform console's terminal side: the presenter, which draws
// the active video buffer on the terminal through ncursesw, follows the
// terminal's size, stops and continues with it, and gives it back; in three
// parts (screen_open.cpp, frame.cpp, job_control.cpp) that share the record
// of pc_screen.h. The terminal side's start and way out (terminal.cpp) and
// the key source use it. Not for use outside platform/pc/.
#pragma once

#ifndef VELTA_PC_INTERNAL
#error "platform/pc/internal/ belongs to the platform console: link platform_pc_internal to reach it"
#endif

#include <csignal>
#include <cstddef>
#include <string>

#include "pc_internal.h"

namespace pc::detail {

// Resets the presenter and, when outFd is a terminal, opens the screen on it
// (inFd completes the library's start; it reads nothing there); termType
// nullptr takes TERM. Nothing to say, or why no screen can be drawn.
NoScreen StartPresenter(int inFd, int outFd, const char* termType);
// A screen is drawn.
bool Presenting();
// Decides the active adapter (DOS_ADAPTER, else NO_COLOR, else the
// terminal's colours); with a screen, its look and colours, and clears it.
void ChooseAdapter();

// Shows what changed (only while Presenting()).
void Draw();
// During long work: a frame when a sixtieth of a second has passed since the
// last one; true then.
bool NextFrame();
void Bell();

// The terminal is too small for the screen: a notice is shown instead.
bool NoticeShown();

// A resize, stop or continue that waits: EventFd() turns readable (-1 when no
// screen is drawn), HandleEvents() acts on them.
int EventFd();
extern volatile std::sig_atomic_t WinchPending;
extern volatile std::sig_atomic_t StopPending;
extern volatile std::sig_atomic_t ContPending;
inline bool EventsPending() { return WinchPending || StopPending || ContPending; }
void HandleEvents();

// The terminal's screen given back, its last screen kept in view; crashed:
// with only the strings and modes found at the start (no library calls).
void RestoreScreen(bool crashed);
// After RestoreScreen: the library's screen closed, SIGTSTP and SIGCONT
// given back to the system.
void StopPresenter();

// A terminfo capability of the terminal's description by its name, nullptr
// where it has none.
const char* Capability(const char* name);

// What the presenter has to say after the restore (the terminal type it took
// instead of one without a description here), written to fd.
void WriteNote(int fd);
// All of s to fd, through interruptions; gives up on an error.
void WriteAll(int fd, const char* s, std::size_t len);

}  // namespace pc::detail
