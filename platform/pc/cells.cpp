// The PC's cells: a video buffer cell (character and attribute) as the
// terminal's cell, in the look, colours and glyphs that the terminal has.
#include "pc_cells.h"

#include <array>
#include <cstddef>

#include "pc_internal.h"

namespace pc::detail {

CellLook Cells;

namespace {

// --- Colours -------------------------------------------------------------

// The PC's colour numbers as the terminal's: the 256-colour cube and grey
// ramp entries nearest to the PC's own palette, or the 16/8 basic colours.
constexpr std::array<short, 16> kPc256 = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
constexpr std::array<short, 8> kPcToAnsi = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                            COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

int PaletteSize() { return Cells.TermColors >= 16 ? 16 : 8; }

short TermColor(int pc) {
  if (Cells.TermColors >= 256) return kPc256[static_cast<std::size_t>(pc)];
  if (Cells.TermColors >= 16) return static_cast<short>(kPcToAnsi[static_cast<std::size_t>(pc & 7)] + (pc & 8));
  return kPcToAnsi[static_cast<std::size_t>(pc & 7)];
}

// Pair of foreground f and background b (palette indices). With 16 colours
// f != b. With 8, f == b too (see MakeCell); there white on black is the
// library's pair 0, so that 63 pairs do.
short PairNumber(int f, int b) {
  int n = PaletteSize();
  if (n == 8) {
    int i = b * 8 + f;
    return static_cast<short>(i < 7 ? i + 1 : i == 7 ? 0 : i);
  }
  return static_cast<short>(1 + b * (n - 1) + (f < b ? f : f - 1));
}

}  // namespace

void SetUpColors() {
  int n = PaletteSize();
  for (int b = 0; b < n; ++b) {
    for (int f = 0; f < n; ++f) {
      if (n == 8 ? PairNumber(f, b) != 0 : f != b) init_pair(PairNumber(f, b), TermColor(f), TermColor(b));
    }
  }
}

namespace {

// --- Glyphs ----------------------------------------------------------------

// Where the locale cannot show the PC glyphs: the terminal's line-drawing
// set for lines and blocks, plain letters for accented ones.
const cchar_t* AltCharsetGlyph(uint8_t c) {
  switch (c) {
    case 179:
    case 186: return WACS_VLINE;
    case 196:
    case 205: return WACS_HLINE;
    case 218:
    case 201:
    case 213:
    case 214: return WACS_ULCORNER;
    case 191:
    case 187:
    case 183:
    case 184: return WACS_URCORNER;
    case 192:
    case 200:
    case 211:
    case 212: return WACS_LLCORNER;
    case 217:
    case 188:
    case 189:
    case 190: return WACS_LRCORNER;
    case 195:
    case 204:
    case 198:
    case 199: return WACS_LTEE;
    case 180:
    case 185:
    case 181:
    case 182: return WACS_RTEE;
    case 194:
    case 203:
    case 209:
    case 210: return WACS_TTEE;
    case 193:
    case 202:
    case 207:
    case 208: return WACS_BTEE;
    case 197:
    case 206:
    case 215:
    case 216: return WACS_PLUS;
    case 176:
    case 177:
    case 178: return WACS_CKBOARD;
    case 219:
    case 220:
    case 221:
    case 222:
    case 223: return WACS_BLOCK;
    case 16: return WACS_RARROW;
    case 17: return WACS_LARROW;
    case 24:
    case 30: return WACS_UARROW;
    case 25:
    case 31: return WACS_DARROW;
    case 7:
    case 249:
    case 250:
    case 254: return WACS_BULLET;
    case 4: return WACS_DIAMOND;
    case 248: return WACS_DEGREE;
    case 241: return WACS_PLMINUS;
    case 242: return WACS_GEQUAL;
    case 243: return WACS_LEQUAL;
    case 227: return WACS_PI;
    case 156: return WACS_STERLING;
    default: return nullptr;
  }
}

// A terminal whose line-drawing set has no block: the block frame of the
// windows (full blocks at the sides and corners, half blocks along the top
// and bottom) is drawn as a frame of lines, its corners told by the half
// blocks beside them.
const cchar_t* FrameGlyph(const uint8_t* line, int col) {
  uint8_t c = line[col * 2];
  if (c == 223 || c == 220) return WACS_HLINE;
  if (c == 221 || c == 222) return WACS_VLINE;
  if (c != 219) return nullptr;
  uint8_t left = col > 0 ? line[(col - 1) * 2] : 0;
  uint8_t right = col < 79 ? line[(col + 1) * 2] : 0;
  if (right == 223) return WACS_ULCORNER;
  if (right == 220) return WACS_LLCORNER;
  if (left == 223) return WACS_URCORNER;
  if (left == 220) return WACS_LRCORNER;
  return WACS_VLINE;
}

wchar_t AsciiGlyph(uint8_t c) {
  static const char kAccented[] = "CueaaaaceeeiiiAAEaAooouuyOU";  // 128..154
  static const char kAccented2[] = "aiounN";                      // 160..165
  if (c >= 32 && c < 127) return c;
  if (c >= 128 && c <= 154) return kAccented[c - 128];
  if (c >= 160 && c <= 165) return kAccented2[c - 160];
  if (c == 0 || c == 255) return ' ';
  return '?';
}

}  // namespace

// An attribute whose characters do not show in the look in use.
bool Invisible(uint8_t attr) {
  switch (Cells.Look) {
    case Look::Mono: return (attr & 0x77) == 0;
    case Look::Grey: return kColorBrightness[attr & 15] == kColorBrightness[attr >> 4];
    case Look::Color: return (attr & 15) == (attr >> 4);
  }
  return false;
}

// The terminal cell for the PC cell at col of a screen line.
void MakeCell(cchar_t& cell, const uint8_t* line, int col) {
  uint8_t ch = line[col * 2];
  const uint8_t attr = line[col * 2 + 1];
  attr_t a = A_NORMAL;
  short pair = 0;
  bool blank = Invisible(attr);
  switch (Cells.Look) {
    case Look::Mono:
      // The monochrome display: invisible, inverse, underline, normal and
      // bright; the background bits other than inverse and blinking show nothing.
      if ((attr & 0x77) == 0x70) {
        a = A_REVERSE;
      } else if (!blank) {
        if ((attr & 0x07) == 0x01) a |= A_UNDERLINE;
        if (attr & 0x08) a |= A_BOLD;
      }
      break;
    case Look::Grey: {
      int d = kColorBrightness[attr & 15] - kColorBrightness[attr >> 4];
      if (d < 0) a = A_REVERSE;
      else if (d >= 14)
        a = A_BOLD;
      break;
    }
    case Look::Color: {
      int f = attr & 15, b = attr >> 4;
      if (blank) f = b == 0 ? 1 : 0;  // only the background shows
      if (PaletteSize() == 8) {
        // Eight colours: a light colour is bold. On its own base colour
        // (light blue on blue) it would vanish where bold is not drawn
        // brighter: there it takes light grey (black on light grey).
        if (!blank && (f & 8)) {
          a |= A_BOLD;
          if ((f & 7) == (b & 7)) f = (b & 7) == 7 ? 0 : 7;
        }
        f &= 7;
        b &= 7;
      }
      pair = PairNumber(f, b);
      break;
    }
  }
  if (blank) ch = ' ';
  if (Cells.Unicode) {
    wchar_t w[2] = {static_cast<wchar_t>(Cp437Glyph(ch)), 0};
    setcchar(&cell, w, a, pair, nullptr);
    return;
  }
  const cchar_t* acs = Cells.FrameGlyphs && !blank ? FrameGlyph(line, col) : nullptr;
  if (acs == nullptr) acs = AltCharsetGlyph(ch);
  if (acs != nullptr) {
    wchar_t w[CCHARW_MAX + 1] = {};
    attr_t acsAttr = 0;
    short acsPair = 0;
    getcchar(acs, w, &acsAttr, &acsPair, nullptr);
    setcchar(&cell, w, a | acsAttr, pair, nullptr);
    return;
  }
  wchar_t w[2] = {AsciiGlyph(ch), 0};
  setcchar(&cell, w, a, pair, nullptr);
}

}  // namespace pc::detail
