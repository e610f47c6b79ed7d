// What the installer's end-to-end tests share: trees of files on drive C,
// the user's disk and what an installation leaves on it, the drives below a
// temporary folder, and the installer in a tmux pane read as rows of cells.
// Test programs that include this define INSTALLER, the built program's path.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host.h"
#include "tests/support/tmux.h"

namespace installer_e2e {

namespace fs = std::filesystem;
using test_support::ReadHostFile;
using test_support::TempDir;
using test_support::WriteHostFile;

// --- Trees of files ---------------------------------------------------------

// The files below a folder: each path relative to it ("/" between parts)
// with its bytes; a directory is its path followed by "/", without bytes.
using Tree = std::map<std::string, std::string>;

inline Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory()) {
      tree[path + "/"] = "";
    } else {
      tree[path] = ReadHostFile(entry.path());
    }
  }
  return tree;
}

inline void WriteTree(const fs::path& root, const Tree& tree) {
  for (const auto& [path, bytes] : tree) {
    if (path.back() == '/') {
      fs::create_directories(root / path);
    } else {
      WriteHostFile(root / path, bytes);
    }
  }
}

// The parts laid over each other, a later part's file replacing an earlier one's.
inline Tree Join(std::initializer_list<Tree> parts) {
  Tree tree;
  for (const Tree& part : parts) {
    for (const auto& [path, bytes] : part) tree[path] = bytes;
  }
  return tree;
}

inline std::string Describe(const std::string& bytes) {
  bool printable = bytes.size() <= 120;
  for (char c : bytes) printable = printable && (c == '\r' || c == '\n' || (c >= ' ' && c < 127));
  return printable ? ::testing::PrintToString(bytes) : std::to_string(bytes.size()) + " bytes";
}

// What differs between the tree expected and the tree found, one line per
// file; empty when they are the same.
inline std::string TreeDifference(const Tree& want, const Tree& got) {
  std::string out;
  for (const auto& [path, bytes] : want) {
    const auto it = got.find(path);
    if (it == got.end()) {
      out += "missing " + path + "\n";
    } else if (it->second != bytes) {
      std::size_t at = 0;
      while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at]) ++at;
      out += path + ": " + Describe(it->second) + " instead of " + Describe(bytes) + ", first difference at byte " +
             std::to_string(at) + "\n";
    }
  }
  for (const auto& [path, bytes] : got) {
    if (want.count(path) == 0) out += "unexpected " + path + " (" + Describe(bytes) + ")\n";
  }
  return out;
}

// --- The user's disk and what an installation leaves on it -----------------

inline const std::string kUserAutoexec =
    "@ECHO OFF\r\nPROMPT $P$G\r\n   set   path=c:\\dos;c:\\tools\r\nSET TEMP=C:\\TMP\r\n";
inline const std::string kNewAutoexec =
    "@ECHO OFF\r\nPROMPT $P$G\r\n   set   path=c:\\dos;c:\\tools;C:\\VELTAV\\BIN\r\nSET VELTALIB=C:\\VELTAV\\LIB\r\n"
    "SET TEMP=C:\\TMP\r\n";
inline const std::string kPrinterFile = "epson9\r\nLPT1\r\n";
inline const Tree kUserDisk = {{"AUTOEXEC.BAT", kUserAutoexec}};

inline std::string DisketteText(int volume) {
  return "Please insert VELTA diskette #" + std::to_string(volume) + " in drive A and press Enter.";
}
inline const std::string kCompleted = "The installation was completed.  Please reboot your computer now.";

// --- Drives ----------------------------------------------------------------

// Drives A and B, the diskettes, and drive C, the hard disk, below one
// temporary folder; the program runs in that folder, outside all three, so
// its current drive is C at its root.
struct Drives {
  TempDir Root{"velta-install"};
  fs::path A = Root.Path / "a";
  fs::path B = Root.Path / "b";
  fs::path C = Root.Path / "c";
  Drives() {
    for (const fs::path& drive : {A, B, C}) fs::create_directories(drive);
  }
};

// --- In a terminal ---------------------------------------------------------

inline std::u32string FromUtf8(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += c;
    i += n;
  }
  return out;
}

inline std::string ToUtf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A captured screen as rows of 80 cells.
struct Cells {
  std::string Text;  // as captured
  std::vector<std::u32string> Rows;
  explicit Cells(const std::string& captured) : Text(captured) {
    std::istringstream in(captured);
    for (std::string line; std::getline(in, line);) {
      std::u32string row = FromUtf8(line);
      row.resize(80, U' ');
      Rows.push_back(row);
    }
    Rows.resize(25, std::u32string(80, U' '));
  }
  // length cells from screen column and row (from 1), as UTF-8.
  std::string At(int column, int row, std::size_t length) const {
    return ToUtf8(Rows[static_cast<std::size_t>(row - 1)].substr(static_cast<std::size_t>(column - 1), length));
  }
};

class InstallerInTmux : public ::testing::Test {
 protected:
  Drives drives;
  std::unique_ptr<test_support::TmuxServer> tmux;

  void SetUp() override {
    if (!test_support::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    fs::create_directories(drives.Root.Path / "tmux");
  }

  // Starts the installer on a terminal of type term with the given number of
  // lines; when it has ended the pane shows "exit=" and its exit code. Every
  // bell the terminal rings adds a line to a file.
  void Start(const std::string& term, int lines = 25) { StartCommand(term, lines, "'" INSTALLER "'"); }

  // The same with the installer started by a shell command of the caller's
  // (its exit code is the one shown), drive A on the folder volumes.
  void StartCommand(const std::string& term, int lines, const std::string& command, const fs::path& volumes = {}) {
    const fs::path dir = drives.Root.Path / "tmux";
    tmux = std::make_unique<test_support::TmuxServer>(
        dir, term, "set-hook -g alert-bell 'run-shell \"echo >> " + (dir / "bells").string() + "\"'\n");
    const std::string script = (dir / "run.sh").string();
    std::ofstream(script) << "#!/bin/sh\nunset DOS_FAULT DOS_SCREEN_DUMP\ncd '" << drives.Root.Path.string()
                          << "'\nexport DOS_DRIVE_A='" << (volumes.empty() ? drives.A : volumes).string()
                          << "' DOS_DRIVE_C='" << drives.C.string() << "'\n"
                          << command << "\necho \"exit=$?\"\nexec sleep 60\n";
    tmux->StartSession(script, lines);
  }

  void Keys(const std::string& names) { tmux->Command("send-keys -t demo " + names); }
  void Type(const std::string& text) { tmux->Command("send-keys -t demo -l '" + text + "'"); }

  // The screen once text shows on it and it has stayed the same for a while
  // (three reads 40 ms apart): the program waits for a key.
  Cells Settled(const std::string& text) {
    EXPECT_TRUE(tmux->WaitFor(text)) << "never shown: " << text << "\n" << tmux->Screen();
    std::string last = tmux->Screen();
    for (int same = 0, i = 0; same < 2 && i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      std::string now = tmux->Screen();
      same = now == last ? same + 1 : 0;
      last = now;
    }
    return Cells(last);
  }

  // Waits for text to be gone from the screen.
  Cells Without(const std::string& text) {
    for (int i = 0; i < 400 && tmux->Screen().find(text) != std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return Settled("");
  }

  int ExitCode() {
    if (!tmux->WaitFor("exit=")) return -1;
    const std::string s = tmux->Screen();
    return std::atoi(s.c_str() + s.find("exit=") + 5);
  }

  // The cursor's screen column and row (from 1), and whether it is shown.
  std::string Cursor() {
    std::istringstream in(tmux->Command("display -p -t demo '#{cursor_x} #{cursor_y} #{cursor_flag}'"));
    int x = -1, y = -1, shown = -1;
    in >> x >> y >> shown;
    return std::to_string(x + 1) + "," + std::to_string(y + 1) + (shown == 1 ? " shown" : " hidden");
  }

  // The bells rung so far, once there are at least atLeast of them.
  int Bells(int atLeast) {
    int n = 0;
    for (int i = 0; i < 400; ++i) {
      const std::string s = ReadHostFile(drives.Root.Path / "tmux" / "bells");
      n = static_cast<int>(std::count(s.begin(), s.end(), '\n'));
      if (n >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return n;
  }
};

}  // namespace installer_e2e
