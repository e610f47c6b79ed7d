// Inside the platform console's terminal side: how a cell of the video
// buffer becomes a cell of the terminal, in the look, the colours and the
// glyphs that the terminal has. The presenter sets the look when it opens
// the screen and draws with these. Not for use outside platform/pc/ (its
// tests excepted).
#pragma once

#ifndef VELTA_PC_INTERNAL
#error "platform/pc/internal/ belongs to the platform console: link platform_pc_internal to reach it"
#endif

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <cstdint>

namespace pc::detail {

enum class Look { Color, Grey, Mono };  // how attributes become terminal renditions

struct CellLook {
  detail::Look Look = detail::Look::Color;
  bool Unicode = true;       // the locale shows the PC's glyphs
  bool FrameGlyphs = false;  // no block glyph: block frames drawn with lines
  int TermColors = 0;        // 256, 16 or 8 colours in use
};
extern CellLook Cells;

// The library's colour pairs for every foreground on every background of
// the palette in use (after its colours have started).
void SetUpColors();
// An attribute whose characters do not show in the look in use.
bool Invisible(uint8_t attr);
// The terminal cell for the PC cell at col of a screen line (160 bytes).
void MakeCell(cchar_t& cell, const uint8_t* line, int col);

}  // namespace pc::detail
