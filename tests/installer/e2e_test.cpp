// The installer run for real without a terminal, with drive A mapped to a
// folder of volumes and drive C to a folder that plays the hard disk: the
// keys on standard input and the last screen from DOS_SCREEN_DUMP, where
// every way the installation can end early is one row of a table. The same
// in tmux is in e2e_tmux_test.cpp.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/installer/e2e_product.h"
#include "tests/installer/e2e_support.h"
#include "tests/support/archive.h"
#include "tests/support/host.h"

namespace {

using namespace installer_e2e;
using test_support::ArchiveBytes;
using test_support::ArchiveEntry;
using test_support::EntryBytes;
using test_support::OwnMountNamespace;
using test_support::PatternBytes;
using test_support::ReadHostFile;
using test_support::TempDir;
using test_support::WriteHostFile;
using test_support::WriteVolumes;

// --- Without a terminal ----------------------------------------------------

// Keys as a terminal sends them. A lone Esc is read as Esc when it is the
// last byte or another Esc follows; before "[" or "O" it would begin a key.
const std::string kF3 = "\033OR", kEsc = "\033", kEnter = "\r";

struct Outcome {
  int Exit = -1;
  std::string Err;
  std::string Screen;  // the last screen, from the dump
  Tree Disk;           // drive C afterwards
  std::string Beside;  // the names beside the drives' folders
};

// fileLimit: the largest file the program may write, in bytes (ulimit -f); 0 none.
Outcome RunUnattended(const Drives& drives, const std::string& keys, const std::string& fault = "",
                      const std::string& program = INSTALLER, std::size_t fileLimit = 0) {
  const fs::path dump = drives.Root.Path / "screen.txt";
  const test_support::RunResult run = test_support::RunProgram(program, {}, keys, [&] {
    if (fileLimit > 0) {
      struct rlimit limit {};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = fileLimit;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(126);
    }
    if (::chdir(drives.Root.Path.c_str()) != 0) std::_Exit(126);
    ::setenv("DOS_DRIVE_A", drives.A.c_str(), 1);
    ::setenv("DOS_DRIVE_B", drives.B.c_str(), 1);
    ::setenv("DOS_DRIVE_C", drives.C.c_str(), 1);
    ::setenv("DOS_SCREEN_DUMP", dump.c_str(), 1);
    if (fault.empty()) {
      ::unsetenv("DOS_FAULT");
    } else {
      ::setenv("DOS_FAULT", fault.c_str(), 1);
    }
  });
  std::string beside;
  for (const auto& entry : fs::directory_iterator(drives.Root.Path)) {
    const std::string name = entry.path().filename().string();
    if (name != "a" && name != "b" && name != "c") beside += name + " ";
  }
  return {run.Exit, run.Err, ReadHostFile(dump), ReadTree(drives.C), beside};
}

TEST(InstallerUnattended, DefaultInstallEndsWithTheSameFiles) {
  Drives drives;
  WriteProductVolumes(drives.A);
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  const Outcome run = RunUnattended(drives, kF3 + kEnter + kEnter + kEnter + kEnter + kEnter);
  EXPECT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(TreeDifference(Installed("387"), run.Disk), "");
}

// The target typed as C:\ (the field cleared with Ctrl-Backspace): every
// path below it, and the lines of AUTOEXEC.BAT, have one "\" after the root.
TEST(InstallerUnattended, TargetAtADrivesRoot) {
  Drives drives;
  ASSERT_EQ(WriteVolumes(drives.A, ArchiveBytes(kProduct), {}), 1);
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  const Outcome run = RunUnattended(drives, kEnter + "\bC:\\" + kF3 + kEnter);
  EXPECT_EQ(run.Exit, 0) << run.Err;
  Tree want;
  for (const auto& [path, bytes] : Installed("387")) {
    if (path.rfind("VELTAV/", 0) != 0) {
      want[path] = bytes;
    } else if (path != "VELTAV/") {
      want[path.substr(7)] = bytes;
    }
  }
  want["AUTOEXEC.BAT"] =
      "@ECHO OFF\r\nPROMPT $P$G\r\n   set   path=c:\\dos;c:\\tools;C:\\BIN\r\nSET VELTALIB=C:\\LIB\r\n"
      "SET TEMP=C:\\TMP\r\n";
  EXPECT_EQ(TreeDifference(want, run.Disk), "");
}

// A copy of the program on drive B takes its diskettes from B: the volumes
// are read there, and the prompt names that drive.
TEST(InstallerUnattended, ACopyStartedFromDriveBInstallsFromB) {
  // Each run on drives of its own, the program copied into B's folder.
  auto run = [](const std::string& keys) {
    Drives drives;
    const fs::path program = drives.B / "INSTALL";
    fs::copy_file(INSTALLER, program);
    WriteProductVolumes(drives.B);
    WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
    return RunUnattended(drives, keys, "", program.string());
  };
  const Outcome atPrompt = run(kF3);
  EXPECT_EQ(atPrompt.Exit, 230) << atPrompt.Err;
  EXPECT_NE(atPrompt.Screen.find("Please insert VELTA diskette #2 in drive B and press Enter."), std::string::npos)
      << atPrompt.Screen;
  const Outcome end = run(kF3 + kEnter + kEnter + kEnter + kEnter + kEnter);
  EXPECT_EQ(end.Exit, 0) << end.Err;
  EXPECT_EQ(TreeDifference(Installed("387"), end.Disk), "");
}

struct Mounted {
  fs::path At;
  bool Ok = false;
  Mounted(const fs::path& at, std::size_t pages, bool readOnly) : At(at) {
    const std::string options = "mode=0755,size=" + std::to_string(pages * 4096);
    Ok = ::mount("tmpfs", at.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
  }
  ~Mounted() {
    if (Ok) ::umount2(At.c_str(), MNT_DETACH);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
};

// The archive of the table: a small file, a file of two copy blocks and a
// bit (three writes: 32768, 32768, 100 bytes), and one more small file.
const ArchiveEntry kReadme{"README.TXT", PatternBytes(100, 11)};
const ArchiveEntry kBig{"LIB\\BIG.DAT", PatternBytes(2 * 32768 + 100, 12)};
const ArchiveEntry kTool{"BIN\\TOOL.EXE", PatternBytes(700, 13)};
const std::string kTableStream = ArchiveBytes({kReadme, kBig, kTool});

// An entry's name and a size field of any value, without data.
std::string EntryHead(const std::string& name, uint32_t size) {
  std::string bytes = EntryBytes(name, "");
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return bytes;
}

const Tree kReadmeDone = {{"VELTAV/", ""}, {"VELTAV/README.TXT", kReadme.Data}};
Tree BigSoFar(std::size_t bytes) { return {{"VELTAV/LIB/", ""}, {"VELTAV/LIB/BIG.DAT", kBig.Data.substr(0, bytes)}}; }
Tree ToolSoFar(std::size_t bytes) { return {{"VELTAV/BIN/", ""}, {"VELTAV/BIN/TOOL.EXE", kTool.Data.substr(0, bytes)}}; }
const Tree kAllFiles = Join({kReadmeDone, BigSoFar(kBig.Data.size()), ToolSoFar(kTool.Data.size())});
const Tree kFinished =
    Join({kAllFiles,
          {{"VELTAV/LIB/VEPRINT.INI", kPrinterFile}, {"AUTOEXEC.BAT", kNewAutoexec}, {"AUTOEXEC.OLD", kUserAutoexec}}});

std::vector<std::string> Join2(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// A message box as the user sees it: its lines ("\" breaks them) and the
// acknowledgement line.
std::vector<std::string> Box(const std::string& message) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = message.find('\\', start)) != std::string::npos; start = at + 1) {
    lines.push_back(message.substr(start, at - start));
  }
  lines.push_back(message.substr(start));
  lines.push_back("Press Esc to acknowledge.");
  return lines;
}

enum class Disk {
  Host,         // drive C on the host's file system
  Tmpfs,        // drive C on a file system of Pages pages
  ReadOnlyDir,  // C:\VELTAV an empty read-only file system
};

struct FailureRow {
  std::string Fault;
  std::string Stream = kTableStream;
  std::vector<std::size_t> Cuts = {};  // volume ends
  int MissingVolume = 0;               // a volume not on its diskette
  Tree Before = kUserDisk;             // drive C at the start
  std::vector<std::string> ReadOnly = {};
  std::string DosFault = "";
  std::size_t FileLimit = 0;     // ulimit -f, in bytes
  bool WriteProtectedB = false;  // drive B a diskette image, so nothing can be written there
  Disk On = Disk::Host;
  std::size_t Pages = 0;
  // Keys, after which the screen is read, then the keys that end the run.
  std::string Keys = kF3;
  std::string Then = kEsc;
  std::vector<std::string> Sees;  // on the screen, or on standard error
  std::string Error = "";         // the run-time error reported, if any
  int Exit = 1;
  Tree After;  // drive C at the end
};

const std::string kLongName = "LIB\\" + std::string(59, 'N');  // 63 characters

const std::vector<std::string> kDiskFull = Box("An error occurred while writing to\\the file.  The disk might be full.");

const std::vector<FailureRow> kFailures = {
    // A full disk. Directories take no pages; AUTOEXEC.BAT and README.TXT
    // one page each, BIG.DAT 17, TOOL.EXE one.
    {.Fault = "disk full at the first write of a file",
     .On = Disk::Tmpfs,
     .Pages = 4,
     .Sees = kDiskFull,
     .After = Join({kUserDisk, kReadmeDone, BigSoFar(8192)})},
    {.Fault = "disk full at a middle write of a file",
     .On = Disk::Tmpfs,
     .Pages = 12,
     .Sees = kDiskFull,
     .After = Join({kUserDisk, kReadmeDone, BigSoFar(40960)})},
    {.Fault = "disk full at the last write of a file",
     .On = Disk::Tmpfs,
     .Pages = 18,
     .Sees = kDiskFull,
     .After = Join({kUserDisk, kReadmeDone, BigSoFar(65536)})},
    {.Fault = "disk full while AUTOEXEC.BAT is written",
     .On = Disk::Tmpfs,
     .Pages = 20,
     .Sees = Box("Could not close new AUTOEXEC.BAT file."),
     .After = Join({kUserDisk, kAllFiles})},
    // A file-size limit is a full disk to the program: the same box at the
    // same write. The limit and the dump of the last screen (at most 6025
    // bytes) get on.
    {.Fault = "a file-size limit reached at the first write of a file",
     .FileLimit = 8192,
     .Sees = {"An error occurred while writing to", "the file.  The disk might be full.", "Press Esc to acknowledge.",
              "a file reached the file-size limit of this process (ulimit -f, 8192 bytes): raise the limit."},
     .After = Join({kUserDisk, kReadmeDone, BigSoFar(8192)})},
    {.Fault = "a file-size limit reached at a middle write of a file",
     .FileLimit = 40960,
     .Sees = kDiskFull,
     .After = Join({kUserDisk, kReadmeDone, BigSoFar(40960)})},
    {.Fault = "a file-size limit one byte below the largest file",
     .FileLimit = 2 * 32768 + 99,
     .Sees = kDiskFull,
     .After = Join({kUserDisk, kReadmeDone, BigSoFar(2 * 32768 + 99)})},
    {.Fault = "no fault: a file-size limit of the largest file's size",
     .FileLimit = 2 * 32768 + 100,
     .Then = kEnter,
     .Sees = {kCompleted},
     .Exit = 0,
     .After = kFinished},
    // Before the completion prompt everything is flushed to the disk, one
    // flush for drive C (the diskettes are only read).
    {.Fault = "a failed flush before the completion prompt",
     .DosFault = "sync:1:29",
     .Then = "",
     .Sees = {"Writing C:\\VELTAV\\LIB\\VEPRINT.INI"},
     .Error = "Runtime error 29 at C:\\: write fault (flush)",
     .Exit = 29,
     .After = kFinished},
    {.Fault = "no fault: no second flush (drive C alone was written)",
     .DosFault = "sync:2:29",
     .Then = kEnter,
     .Sees = {kCompleted},
     .Exit = 0,
     .After = kFinished},
    {.Fault = "a write cut short (DOS_FAULT)",
     .DosFault = "write:3:0:1000",
     .Sees = kDiskFull,
     .After = Join({kUserDisk, kReadmeDone, BigSoFar(32768 + 1000)})},
    {.Fault = "a directory that cannot be created",
     .Stream = ArchiveBytes({kBig, kReadme}),
     .On = Disk::ReadOnlyDir,
     .Sees = {"Creating C:\\VELTAV\\LIB...", "The directory could not be created.", "The disk might be full or read-only.",
              "Press Esc to acknowledge."},
     .After = Join({kUserDisk, {{"VELTAV/", ""}}})},
    {.Fault = "a read error on a volume",
     .DosFault = "read:8:30",  // the first block of BIG.DAT
     .Sees = Box("An error occurred while reading from the diskette."),
     .After = Join({kUserDisk, kReadmeDone, BigSoFar(0)})},
    {.Fault = "a close error on a volume",
     .Cuts = {EntryBytes(kReadme.Name, kReadme.Data).size()},
     .DosFault = "close:1:29",  // volume 1, closed as its last byte is read
     .Sees = Box("An error occurred while closing the archive input file."),
     .After = Join({kUserDisk, {{"VELTAV/", ""}, {"VELTAV/README.TXT", ""}}})},
    {.Fault = "the second diskette missing: the wrong-diskette box, then the prompt again",
     .Cuts = {EntryBytes(kReadme.Name, kReadme.Data).size(), EntryBytes(kReadme.Name, kReadme.Data).size() + 10},
     .MissingVolume = 2,
     .Keys = kF3 + kEnter + kEsc + kEnter,  // the prompt answered twice
     .Then = kEsc + kEsc + kEsc,            // the box, the prompt, the cancellation
     .Sees = Box("This diskette is not a Velta diskette, or is out of sequence, incorrectly\\inserted, or defective.  "
                 "Please correct the problem before proceeding."),
     .After = Join({kUserDisk, kReadmeDone})},
    {.Fault = "a close error on a target file",
     .DosFault = "close:1:29",
     .Sees = Box("An error occurred while closing the\\file.  The disk might be full."),
     .After = Join({kUserDisk, kReadmeDone})},
    {.Fault = "a read-only target file",
     .Before = Join({kUserDisk, {{"VELTAV/LIB/BIG.DAT", "old"}}}),
     .ReadOnly = {"VELTAV/LIB/BIG.DAT"},
     .Then = "",
     .Sees = {"Loading C:\\VELTAV\\LIB\\BIG.DAT"},
     .Error = "Runtime error 5",
     .Exit = 5,
     .After = Join({kUserDisk, kReadmeDone, {{"VELTAV/LIB/", ""}, {"VELTAV/LIB/BIG.DAT", "old"}}})},
    {.Fault = "a read-only target file for an empty entry",
     .Stream = ArchiveBytes({kReadme, {"LIB\\EMPTY.DAT", ""}, kTool}),
     .Before = Join({kUserDisk, {{"VELTAV/LIB/EMPTY.DAT", "old"}}}),
     .ReadOnly = {"VELTAV/LIB/EMPTY.DAT"},
     .Sees = Box("An error occurred while closing the\\file.  The disk might be full."),
     .After = Join({kUserDisk, kReadmeDone, {{"VELTAV/LIB/", ""}, {"VELTAV/LIB/EMPTY.DAT", "old"}}})},
    {.Fault = "a file where a directory must be",
     .Before = Join({kUserDisk, {{"VELTAV/LIB", "x"}}}),
     .Sees = Box("The directory could not be created since\\there is already a file with that name."),
     .After = Join({kUserDisk, kReadmeDone, {{"VELTAV/LIB", "x"}}})},
    {.Fault = "a read-only AUTOEXEC.OLD",
     .Before = Join({kUserDisk, {{"AUTOEXEC.OLD", "old"}}}),
     .ReadOnly = {"AUTOEXEC.OLD"},
     .Then = "",
     .Sees = {"Renaming AUTOEXEC.BAT to AUTOEXEC.OLD"},
     .Error = "Runtime error 5",
     .Exit = 5,
     .After = Join({kUserDisk, kAllFiles, {{"AUTOEXEC.OLD", "old"}}})},
    {.Fault = "a truncated archive",
     .Stream = kTableStream.substr(0, kTableStream.size() - 301),  // 300 bytes of TOOL.EXE and the end
     .Then = kEsc + kEsc,
     .Sees = {DisketteText(2)},
     .After = Join({kUserDisk, kReadmeDone, BigSoFar(kBig.Data.size()), ToolSoFar(0)})},
    {.Fault = "an entry leading out of the target: ..\\AUTOEXEC.BAT",
     .Stream = ArchiveBytes({kReadme, {"..\\AUTOEXEC.BAT", "ECHO GOTCHA\r\n"}, kTool}),
     .Sees = Box("The archive holds an entry that would be written outside\\the target directory:\\../AUTOEXEC.BAT"),
     .After = Join({kUserDisk, kReadmeDone})},
    {.Fault = "an entry leading out of the target: BIN\\..\\..\\X",
     .Stream = ArchiveBytes({kReadme, {"BIN\\..\\..\\X", "x"}, kTool}),
     .Sees = Box("The archive holds an entry that would be written outside\\the target directory:\\BIN/../../X"),
     .After = Join({kUserDisk, kReadmeDone})},
    {.Fault = "no fault: a name of 63 characters",
     .Stream = ArchiveBytes({kReadme, kBig, kTool, {kLongName, "63"}}),
     .Then = kEnter,
     .Sees = {kCompleted, "Loading C:\\VELTAV\\LIB\\" + std::string(41, 'N') + " "},  // the log line cut at 63
     .Exit = 0,
     .After = Join({kFinished, {{"VELTAV/LIB/" + std::string(59, 'N'), "63"}}})},
    {.Fault = "a name of 64 characters",
     .Stream = ArchiveBytes({kReadme, {kLongName + "N", "64"}, kTool}),
     .Sees = Box("The archive on the diskettes is damaged:\\an entry name is longer than 63 characters."),
     .After = Join({kUserDisk, kReadmeDone})},
    {.Fault = "a name of 255 characters",
     .Stream = ArchiveBytes({kReadme, {std::string(255, 'N'), "255"}, kTool}),
     .Sees = Box("The archive on the diskettes is damaged:\\an entry name is longer than 63 characters."),
     .After = Join({kUserDisk, kReadmeDone})},
    {.Fault = "a size of 2^31",
     .Stream = EntryBytes(kReadme.Name, kReadme.Data) + EntryHead("LIB\\HUGE.DAT", 0x80000000u) + "data",
     .Sees = Box("The archive on the diskettes is damaged:\\an entry size is 2 GB or more."),
     .After = Join({kUserDisk, kReadmeDone, {{"VELTAV/LIB/", ""}}})},
    {.Fault = "no fault: a size of 2^31 - 1, the stream ending in its data",
     .Stream = EntryBytes(kReadme.Name, kReadme.Data) + EntryHead("LIB\\HUGE.DAT", 0x7FFFFFFFu) + "data",
     .Then = kEsc + kEsc,
     .Sees = {DisketteText(2)},
     .After = Join({kUserDisk, kReadmeDone, {{"VELTAV/LIB/", ""}, {"VELTAV/LIB/HUGE.DAT", ""}}})},
    {.Fault = "Esc in the settings form", .Keys = kEsc, .Then = "", .Sees = {}, .After = kUserDisk},
    {.Fault = "no fault: Esc at the completion prompt", .Sees = {kCompleted}, .Exit = 0, .After = kFinished},
    {.Fault = "Esc at the diskette prompt",
     .Cuts = {EntryBytes(kReadme.Name, kReadme.Data).size()},
     .Keys = kF3 + kEsc,
     .Sees = Box("The installation was cancelled by the user."),
     .After = Join({kUserDisk, kReadmeDone})},
    {.Fault = "no fault: AUTOEXEC.BAT answered N",
     .Keys = kEnter + kEnter + kEnter + kEnter + "\bN" + kF3,
     .Then = kEnter,
     .Sees = {kCompleted, "Writing C:\\VELTAV\\LIB\\VEPRINT.INI"},
     .Exit = 0,
     .After = Join({kUserDisk, kAllFiles, {{"VELTAV/LIB/VEPRINT.INI", kPrinterFile}}})},
    {.Fault = "no fault: AUTOEXEC.BAT answered blank, refused, then N",
     .Keys = kEnter + kEnter + kEnter + kEnter + "\b" + kEnter,
     .Then = kEsc + "N" + kF3 + kEnter,
     .Sees = {"Please type either Y or N in this field."},
     .Exit = 0,
     .After = Join({kUserDisk, kAllFiles, {{"VELTAV/LIB/VEPRINT.INI", kPrinterFile}}})},
    {.Fault = "the new AUTOEXEC.BAT cannot be created (on a write-protected diskette)",
     .WriteProtectedB = true,
     .Keys = kEnter + kEnter + kEnter + kEnter + kEnter + "\bB" + kF3,
     .Sees = Join2({"Creating new AUTOEXEC.BAT"}, Box("Could not create new AUTOEXEC.BAT file.")),
     .After = Join({kUserDisk, kAllFiles})},
    {.Fault = "the printer configuration file cannot be created (a read-only one there)",
     .Before = Join({kUserDisk, {{"VELTAV/LIB/VEPRINT.INI", "old"}}}),
     .ReadOnly = {"VELTAV/LIB/VEPRINT.INI"},
     .Sees =
         Join2({"Writing C:\\VELTAV\\LIB\\VEPRINT.INI"}, Box("The Velta hardcopy configuration file could not be created.")),
     .After = Join({kFinished, {{"VELTAV/LIB/VEPRINT.INI", "old"}}})},
    {.Fault = "the printer configuration file cannot be created (a directory of its name there)",
     .Before = Join({kUserDisk, {{"VELTAV/LIB/VEPRINT.INI/", ""}}}),
     .Sees = Box("The Velta hardcopy configuration file could not be created."),
     .After =
         [] {
           Tree t = Join({kFinished, {{"VELTAV/LIB/VEPRINT.INI/", ""}}});
           t.erase("VELTAV/LIB/VEPRINT.INI");
           return t;
         }()},
};

// Lays out the row's drives afresh, runs the installer with keys and
// returns what came of it.
Outcome RunRow(const FailureRow& row, const std::string& keys) {
  Drives drives;
  std::optional<Mounted> mounted;
  if (row.On == Disk::Tmpfs) {
    mounted.emplace(drives.C, row.Pages, false);
  } else if (row.On == Disk::ReadOnlyDir) {
    fs::create_directories(drives.C / "VELTAV");
    mounted.emplace(drives.C / "VELTAV", 1, true);
  }
  if (mounted && !mounted->Ok) {
    ADD_FAILURE() << "mount failed";
    return {};
  }
  WriteTree(drives.C, row.Before);
  for (const std::string& path : row.ReadOnly) {
    fs::permissions(drives.C / path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  if (row.WriteProtectedB) {
    fs::remove(drives.B);
    const std::string make = "mkfs.fat -C '" + drives.B.string() + "' 360 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      ADD_FAILURE() << "mkfs.fat failed";
      return {};
    }
  }
  WriteVolumes(drives.A, row.Stream, row.Cuts);
  if (row.MissingVolume > 0) fs::remove(drives.A / ("VELTA." + std::to_string(row.MissingVolume)));
  return RunUnattended(drives, keys, row.DosFault, INSTALLER, row.FileLimit);
}

// A centred message box: its interior from screen row 4, its N lines
// there, the rule and the acknowledgement line below them, W wide (its
// longest line, at least 25) from column (80 - W) div 2 + 1; each of the
// row's box lines stands on it from that column.
void ExpectCentredBox(const FailureRow& row, const Cells& screen) {
  const std::string ack = "Press Esc to acknowledge.";
  int ackRow = 0;
  for (int y = 1; y <= 25 && ackRow == 0; ++y) {
    if (screen.At(1, y, 80).find(ack) != std::string::npos) ackRow = y;
  }
  ASSERT_GE(ackRow, 5) << screen.Text;
  const int n = ackRow - 5;
  std::size_t w = 25;
  for (std::size_t i = row.Sees.size() - 1 - static_cast<std::size_t>(n); i + 1 < row.Sees.size(); ++i) {
    w = std::max(w, row.Sees[i].size());
  }
  const int x = static_cast<int>((80 - w) / 2 + 1);
  EXPECT_EQ(screen.At(x - 2, 3, 1), "█") << "the top left corner\n" << screen.Text;
  EXPECT_EQ(screen.At(x + static_cast<int>(w) + 1, 3, 1), "█") << "the top right corner\n" << screen.Text;
  for (int i = 0; i < n; ++i) {
    const std::string& line = row.Sees[row.Sees.size() - 1 - static_cast<std::size_t>(n) + static_cast<std::size_t>(i)];
    EXPECT_EQ(screen.At(x, 4 + i, w), Padded(line, w)) << screen.Text;
  }
  EXPECT_EQ(screen.At(x, ackRow - 1, 1), "─") << screen.Text;
  EXPECT_EQ(screen.At(x + static_cast<int>((w - 25) / 2), ackRow, 25), ack) << screen.Text;
}

void ExpectSeen(const FailureRow& row, const Outcome& run) {
  for (const std::string& text : row.Sees) {
    EXPECT_TRUE(run.Screen.find(text) != std::string::npos || run.Err.find(text) != std::string::npos)
        << "not shown: " << text << "\n"
        << run.Screen << run.Err;
  }
  const Cells screen(run.Screen);
  if (!row.Sees.empty() && row.Sees.back() == "Press Esc to acknowledge.") ExpectCentredBox(row, screen);
  // The prompts' boxes: the completion prompt's corner at column 6, row 3;
  // a diskette prompt's at column (82 - length) div 2 - 2. The text two
  // columns and a row inside.
  for (const std::string& text : row.Sees) {
    if (text == kCompleted) {
      EXPECT_EQ(screen.At(8, 4, text.size()), text) << screen.Text;
    }
    for (int volume = 2; volume <= 9; ++volume) {
      if (text != DisketteText(volume)) continue;
      EXPECT_EQ(screen.At(static_cast<int>((82 - text.size()) / 2 - 2 + 2), 4, text.size()), text) << screen.Text;
    }
  }
}

// Each row: the fault, what the user sees, the exit code and drive C after.
// The screen is read from a run whose keys end where the user reads it (a
// message box waits for Esc), the end from a run with the keys that follow.
TEST(InstallerUnattended, FailureTable) {
  std::vector<std::string> skipped;
  for (const FailureRow& row : kFailures) {
    SCOPED_TRACE(row.Fault);
    if (row.On != Disk::Host && !OwnMountNamespace()) {
      skipped.push_back(row.Fault);
      continue;
    }
    if (!row.Then.empty()) {
      const Outcome seen = RunRow(row, row.Keys);
      EXPECT_EQ(seen.Exit, 230) << "the keys ran out while the program waited\n" << seen.Err;
      ExpectSeen(row, seen);
    }
    const Outcome end = RunRow(row, row.Keys + row.Then);
    if (row.Then.empty()) ExpectSeen(row, end);
    EXPECT_EQ(end.Exit, row.Exit) << end.Err;
    if (row.Error.empty()) {
      EXPECT_EQ(end.Err.find("Runtime error"), std::string::npos) << end.Err;
    } else {
      EXPECT_NE(end.Err.find(row.Error), std::string::npos) << end.Err;
    }
    EXPECT_EQ(TreeDifference(row.After, end.Disk), "");
    EXPECT_EQ(end.Beside, "screen.txt ");  // nothing written outside the drives
  }
  if (!skipped.empty()) {
    std::string list;
    for (const std::string& fault : skipped) list += "\n  " + fault;
    GTEST_SKIP() << "no file system can be mounted here; rows not run:" << list;
  }
}

}  // namespace
