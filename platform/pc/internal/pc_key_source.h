// Inside the platform console's terminal side: the key source, which reads
// the terminal's keyboard (or standard input when it is no terminal) and
// feeds the key decoder. The terminal side's start and way out
// (terminal.cpp) and the presenter use it; TermWaitInput and
// TermDrainInput (pc_internal.h) are its reads. Not for use outside
// platform/pc/ (its tests excepted).
#pragma once

#ifndef VELTA_PC_INTERNAL
#error "platform/pc/internal/ belongs to the platform console: link platform_pc_internal to reach it"
#endif

namespace pc::detail {

// Takes fd as the key source: whether it is a terminal, and its modes as
// they are before the screen is started.
void OpenKeySource(int fd);
// A terminal there in the program's modes: its bytes unechoed, one by one,
// its erase character Backspace. keyboard: the screen is drawn on it, so its
// bytes are typed keys: its description's sequences, and Alt as Esc sent
// together with a key.
void StartKeySource(bool keyboard);
// The terminal in the program's modes (true) or in those found at the start
// (false); nothing when the key source is no terminal.
void KeySourceModes(bool program);
void StopKeySource();

}  // namespace pc::detail
