// A real terminal emulator for a test: an X server of the test's own (Xvfb)
// with one emulator window of 80 x 25 cells on it (xterm or rxvt-unicode,
// in the 10 x 20 fixed font, so that cells are whole pixels and glyphs have
// no blended edges), keys typed through the XTEST extension (xdotool), and
// the window read back as pixels (xwd, xwdtopnm).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host.h"
#include "tests/support/tmux.h"

namespace test_support {

// The programs that the emulator tests need, from these Debian packages.
struct XTool {
  const char* Program;
  const char* Package;
};
inline const std::vector<XTool> kXTools = {
    {"Xvfb", "xvfb"},       {"xterm", "xterm"},  {"urxvt", "rxvt-unicode"},
    {"xdotool", "xdotool"}, {"xwd", "x11-apps"}, {"xwdtopnm", "netpbm"},
};
inline const char* kCellFont = "-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso10646-1";  // xfonts-base

// The programs missing here, one name after the other; empty when all are.
inline std::string MissingXTools() {
  std::string missing;
  for (const XTool& t : kXTools) {
    if (Shell(std::string("command -v ") + t.Program).empty())
      missing += std::string(missing.empty() ? "" : " ") + t.Program;
  }
  return missing;
}

// Where they are missing, tools/deps installs them (as root, or through a
// sudo that asks nothing), one test at a time; what is still missing then.
inline std::string InstallXTools(const std::string& sourceDir) {
  if (MissingXTools().empty()) return "";
  if (geteuid() == 0 || Shell("sudo -n true 2>/dev/null && echo yes") == "yes\n") {
    Shell("flock '" + (std::filesystem::temp_directory_path() / "velta-deps.lock").string() + "' '" + sourceDir +
          "/tools/deps' >/dev/null 2>&1");
  }
  return MissingXTools();
}

// A window's pixels, 8-bit red, green and blue.
struct Rgb {
  uint8_t R = 0, G = 0, B = 0;
  bool operator<(const Rgb& o) const { return (R << 16 | G << 8 | B) < (o.R << 16 | o.G << 8 | o.B); }
  bool operator==(const Rgb& o) const { return R == o.R && G == o.G && B == o.B; }
};

// The colour families a test tells apart, whichever palette the terminal
// gives the PC's colours.
inline std::string Family(Rgb c) {
  const int lo = std::min({c.R, c.G, c.B}), hi = std::max({c.R, c.G, c.B});
  if (hi <= 0x30) return "black";
  if (c.B >= 0x90 && c.R <= 0x60 && c.G <= 0x60) return c.R >= 0x40 ? "light blue" : "blue";
  if (c.R >= 0xc0 && c.G >= 0xc0 && c.B <= 0x80) return "yellow";
  if (hi - lo <= 0x20) return lo >= 0xf0 ? "white" : lo >= 0x90 ? "light grey" : "grey";
  return "other";
}

// One screen cell as it shows: its background (the colour most of its
// pixels have) and its ink (the other pixels: how many, and their colour
// most of them have).
struct CellLook {
  Rgb Background, Ink;
  int InkPixels = 0;
};

struct Shot {
  int Width = 0, Height = 0;
  std::vector<Rgb> Pixels;
  bool Ok() const { return Width > 0 && Width % 80 == 0 && Height % 25 == 0; }
  // Cell (column, row), from 1.
  CellLook Cell(int column, int row) const {
    const int cw = Width / 80, ch = Height / 25;
    std::map<Rgb, int> count;
    for (int y = (row - 1) * ch; y < row * ch; ++y) {
      for (int x = (column - 1) * cw; x < column * cw; ++x) ++count[Pixels[static_cast<std::size_t>(y * Width + x)]];
    }
    CellLook look;
    int most = 0;
    for (const auto& [c, n] : count) {
      if (n > most) most = n, look.Background = c;
    }
    int inkMost = 0;
    for (const auto& [c, n] : count) {
      if (c == look.Background) continue;
      look.InkPixels += n;
      if (n > inkMost) inkMost = n, look.Ink = c;
    }
    return look;
  }
  bool operator==(const Shot& o) const { return Width == o.Width && Height == o.Height && Pixels == o.Pixels; }
};

// A binary PPM (P6, maxval 255) as xwdtopnm writes it.
inline Shot ReadPpm(const std::string& bytes) {
  Shot shot;
  std::size_t at = 0;
  auto number = [&]() {
    while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
    int n = 0;
    while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at]))) n = n * 10 + (bytes[at++] - '0');
    return n;
  };
  if (bytes.compare(0, 2, "P6") != 0) return shot;
  at = 2;
  const int w = number(), h = number(), max = number();
  ++at;
  if (max != 255 || bytes.size() < at + static_cast<std::size_t>(w) * h * 3) return shot;
  shot.Width = w;
  shot.Height = h;
  shot.Pixels.resize(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < shot.Pixels.size(); ++i) {
    shot.Pixels[i] = {static_cast<uint8_t>(bytes[at + i * 3]), static_cast<uint8_t>(bytes[at + i * 3 + 1]),
                      static_cast<uint8_t>(bytes[at + i * 3 + 2])};
  }
  return shot;
}

// Xvfb on a display number of its own choosing, and the emulator; both go
// with the object.
class XDisplay {
 public:
  explicit XDisplay(const std::filesystem::path& dir) : dir_(dir) {
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
      const std::string fdFile = (dir_ / "display").string();
      std::string pid = Shell("Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>'" + fdFile + "' >'" +
                              (dir_ / "xvfb.log").string() + "' 2>&1 & echo $!");
      serverPid_ = std::atoi(pid.c_str());
      for (int i = 0; i < 200 && display_.empty(); ++i) {
        std::string n = ReadHostFile(fdFile);
        if (!n.empty() && n.back() == '\n') display_ = ":" + n.substr(0, n.size() - 1);
        if (display_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (display_.empty()) Stop(serverPid_);
    }
  }
  ~XDisplay() {
    Stop(terminalPid_);
    Stop(serverPid_);
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool Ok() const { return !display_.empty(); }
  std::string Display() const { return display_; }

  // A command run with this display (each of them bounded in time, so that
  // a server gone wrong fails the test instead of hanging it).
  std::string X(const std::string& command) const { return Shell("DISPLAY=" + display_ + " " + command + " 2>/dev/null"); }

  // Starts "sh script" in the emulator ("xterm" or "urxvt") with its own
  // colours and terminal type (or termType), in a UTF-8 locale; waits for
  // its window, and starts it again where none came up within 10 s.
  bool StartTerminal(const std::string& emulator, const std::string& script, const std::string& termType = "") {
    std::string options = emulator == "xterm" ? "-b 0" : "+sb -b 0 -w 0";
    if (!termType.empty()) options += " -tn " + termType;
    for (int attempt = 0; attempt < 3 && window_.empty(); ++attempt) {
      Stop(terminalPid_);
      terminalPid_ =
          std::atoi(X("env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + emulator + " " + options + " -geometry 80x25+0+0 -fn '" +
                      kCellFont + "' -e sh '" + script + "' >/dev/null 2>&1 & echo $!")
                        .c_str());
      for (int i = 0; i < 400 && window_.empty(); ++i) {
        std::string w = X("timeout 10 xdotool search --onlyvisible --pid " + std::to_string(terminalPid_));
        if (w.empty())
          w = X(std::string("timeout 10 xdotool search --onlyvisible --class ") + (emulator == "xterm" ? "XTerm" : "URxvt"));
        if (!w.empty()) window_ = w.substr(0, w.find('\n'));
        if (window_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    if (window_.empty()) return false;
    X("timeout 10 xdotool windowfocus --sync " + window_);
    return true;
  }

  // Keys by their X names (F3, Return), typed to the window with the focus.
  void Keys(const std::string& names) const { X("timeout 20 xdotool key --delay 50 " + names); }

  Shot Screenshot() const {
    return ReadPpm(X("timeout 20 sh -c \"xwd -silent -nobdrs -display " + display_ + " -id " + window_ + " | xwdtopnm\""));
  }
  // The window as a PNG file.
  void SavePng(const std::filesystem::path& file) const {
    X("timeout 20 sh -c \"xwd -silent -nobdrs -display " + display_ + " -id " + window_ + " | xwdtopnm | pnmtopng > '" +
      file.string() + "'\"");
  }

  // The window once ready(shot) holds and the picture has stayed the same
  // over three looks 100 ms apart; within 20 s, else the last one taken.
  Shot Settled(const std::function<bool(const Shot&)>& ready) const {
    Shot last = Screenshot();
    for (int same = 0, i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Shot now = Screenshot();
      same = now.Ok() && now == last && ready(now) ? same + 1 : 0;
      last = now;
      if (same >= 2) break;
    }
    return last;
  }

 private:
  static void Stop(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGKILL);
  }
  std::filesystem::path dir_;
  std::string display_, window_;
  int serverPid_ = 0, terminalPid_ = 0;
};

}  // namespace test_support
