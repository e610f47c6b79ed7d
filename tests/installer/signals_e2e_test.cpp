// SIGTERM, SIGHUP, SIGINT, Ctrl-C, the terminal hanging up and every other
// signal whose default action ends the process, while the installer runs in
// a real terminal (tmux): in the settings form, at a diskette prompt and in
// the middle of a large file. Every case ends as it should (SIGTERM, SIGHUP,
// SIGINT with exit code 128 + the signal's number, a hangup as SIGHUP;
// Ctrl-C 130, or with "nbr" nothing at all and the installation goes on to
// its end; any other signal by that signal itself, as its parent sees it),
// nothing on standard error, the terminal's modes as they were before the
// program started (stty -g), the cursor shown, the keypad back in its normal
// mode, the last screen kept, and on drive C the files completed so far plus
// at most the beginning of the one being written.
//
// In the middle of a file the program is held where it stands: the pane's
// terminal has its output stopped (as by XOFF, whatever the program's own
// modes), so that the program's next screen update during the copy blocks
// until the test lets the output go on. The signal or the key comes while
// it is held there, so no race with the copy's speed decides the case.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/installer/e2e_support.h"
#include "tests/support/archive.h"
#include "tests/support/host.h"

namespace {

using namespace installer_e2e;
using test_support::ArchiveEntry;
using test_support::EntryBytes;
using test_support::PatternBytes;

const std::string kTitle = "VELTA Installation Facility";
// A line of the settings screen that stays in view when the program has
// ended and the shell's lines have moved the screen up.
const std::string kLastField = "Type of Coprocessor:";

// --- The volume sets -----------------------------------------------------------

// A small file, the file in the middle of which the first volume ends, and
// one more small file.
const ArchiveEntry kReadme{"README.TXT", PatternBytes(100, 21)};
const ArchiveEntry kTool{"BIN\\TOOL.EXE", PatternBytes(700, 23)};
const std::string kMiddleName = "LIB\\DATA.DAT";
const std::string kMiddlePath = "VELTAV/LIB/DATA.DAT";
constexpr std::size_t kBlock = 32768;

// The stream in two volumes, the first ending `before` bytes into the
// middle file's data, past the end of its last whole block there: the
// prompt for diskette #2 comes while that file holds those whole blocks.
void WriteTwoVolumes(const fs::path& dir, const std::string& middle, std::size_t before) {
  const std::string head = EntryBytes(kReadme.Name, kReadme.Data) + EntryBytes(kMiddleName, "");
  std::string size;
  for (int i = 0; i < 4; ++i) size += static_cast<char>((middle.size() >> (8 * i)) & 0xFF);
  fs::create_directories(dir);
  std::ofstream first(dir / "VELTA.1", std::ios::binary);
  first << head.substr(0, head.size() - 4) << size;
  first.write(middle.data(), static_cast<std::streamsize>(before));
  std::ofstream second(dir / "VELTA.2", std::ios::binary);
  second.write(middle.data() + before, static_cast<std::streamsize>(middle.size() - before));
  second << EntryBytes(kTool.Name, kTool.Data) << '\0';
}

// For the form and the prompt: a middle file of two blocks and a bit, the
// prompt coming after its first block.
const std::string kSmallMiddle = PatternBytes(2 * kBlock + 100, 22);
constexpr std::size_t kSmallAtPrompt = kBlock;

// For the middle of a file: 128 MiB, the prompt after its first 32 blocks.
// Held at its first screen update after the prompt, the program has copied
// one frame's worth (at most a sixtieth of a second; some 40 MB on the
// development machine); the rest must still be to do then.
constexpr std::size_t kBigSize = std::size_t{128} << 20;
constexpr std::size_t kBigAtPrompt = 32 * kBlock;

struct BigVolumes {
  TempDir Dir{"velta-signals-big"};
  std::string Middle = PatternBytes(kBigSize, 22);
  BigVolumes() { WriteTwoVolumes(Dir.Path, Middle, kBigAtPrompt + 1000); }
};

// Made once per test program, and only when a case needs it.
const BigVolumes& Big() {
  static const BigVolumes volumes;
  return volumes;
}

// Drive C once the middle file holds its first `bytes`.
Tree MiddleSoFar(const std::string& middle, std::size_t bytes) {
  return Join(
      {kUserDisk,
       {{"VELTAV/", ""}, {"VELTAV/README.TXT", kReadme.Data}, {"VELTAV/LIB/", ""}, {kMiddlePath, middle.substr(0, bytes)}}});
}

// Drive C after the whole installation.
Tree Finished(const std::string& middle) {
  return Join({MiddleSoFar(middle, middle.size()),
               {{"VELTAV/BIN/", ""},
                {"VELTAV/BIN/TOOL.EXE", kTool.Data},
                {"VELTAV/LIB/VEPRINT.INI", kPrinterFile},
                {"AUTOEXEC.BAT", kNewAutoexec},
                {"AUTOEXEC.OLD", kUserAutoexec}}});
}

// --- The program's process and its terminal ----------------------------------

bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
}

// The installer's process as the kernel shows it.
struct Process {
  pid_t Pid = -1;

  // The read system calls it has made so far; -1 when not known. Waiting
  // for a key it makes none: one more is the key it took.
  long long Reads() const {
    std::ifstream in("/proc/" + std::to_string(Pid) + "/io");
    for (std::string name; in >> name;) {
      long long value = -1;
      in >> value;
      if (name == "syscr:") return value;
    }
    return -1;
  }
  // R running, S asleep until something wakes it (a key, the terminal), D
  // waiting for the disk.
  char State() const {
    const std::string stat = ReadHostFile("/proc/" + std::to_string(Pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
  }
};

// The pane's terminal with its output stopped: a write of the program to it
// blocks until Release. Standard input still takes the keys tmux sends.
class OutputStopped {
 public:
  explicit OutputStopped(const std::string& tty) : fd_(::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    stopped_ = fd_ >= 0 && ::tcflow(fd_, TCOOFF) == 0;
  }
  ~OutputStopped() { Release(); }
  OutputStopped(const OutputStopped&) = delete;
  OutputStopped& operator=(const OutputStopped&) = delete;

  bool Stopped() const { return stopped_; }
  // Bytes typed and not yet read by the program.
  int Unread() const {
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
  }
  void Release() {
    if (fd_ < 0) return;
    ::tcflow(fd_, TCOON);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool stopped_ = false;
};

// --- The cases -------------------------------------------------------------------

enum class Where { Form, Prompt, File };
enum class By {
  Term,
  Hup,
  Int,     // kill
  CtrlC,   // typed
  HangUp,  // the pane closed: its terminal is gone; the shell that
           // started the program ignores SIGHUP, so that only the
           // terminal tells the program
  Kill,    // kill with the case's Signal, which ends the program by itself
};

struct SignalCase {
  const char* Name;
  Where At;
  By Stop;
  bool NoBreak;  // started with "nbr"
  const char* Term;
  int Lines;
  int Exit;        // 0: nothing happened, and the installation is taken to its end
  int Signal = 0;  // By::Kill: the signal sent, which ends the program
};

const SignalCase kCases[] = {
    {"FormTerm", Where::Form, By::Term, false, "tmux-256color", 25, 143},
    {"FormHup", Where::Form, By::Hup, false, "xterm-256color", 24, 129},
    {"FormCtrlC", Where::Form, By::CtrlC, false, "screen", 25, 130},
    {"FormCtrlCWithNbr", Where::Form, By::CtrlC, true, "tmux-256color", 24, 0},
    {"FormSigintWithNbr", Where::Form, By::Int, true, "xterm-256color", 25, 130},  // nbr is about the key alone
    {"FormHangUp", Where::Form, By::HangUp, false, "screen", 25, 129},
    {"PromptTerm", Where::Prompt, By::Term, false, "screen", 24, 143},
    {"PromptHup", Where::Prompt, By::Hup, false, "tmux-256color", 25, 129},
    {"PromptCtrlC", Where::Prompt, By::CtrlC, false, "xterm-256color", 24, 130},
    {"PromptCtrlCWithNbr", Where::Prompt, By::CtrlC, true, "screen", 25, 0},
    {"FileTerm", Where::File, By::Term, false, "xterm-256color", 25, 143},
    {"FileHup", Where::File, By::Hup, false, "screen", 24, 129},
    {"FileCtrlC", Where::File, By::CtrlC, false, "tmux-256color", 25, 130},
    {"FileCtrlCWithNbr", Where::File, By::CtrlC, true, "xterm-256color", 24, 0},
    {"FileHangUp", Where::File, By::HangUp, false, "tmux-256color", 24, 129},
    {"FormQuit", Where::Form, By::Kill, false, "tmux-256color", 25, 128 + SIGQUIT, SIGQUIT},
    {"FormPipe", Where::Form, By::Kill, false, "xterm-256color", 24, 128 + SIGPIPE, SIGPIPE},
    {"FormUsr1", Where::Form, By::Kill, false, "screen", 25, 128 + SIGUSR1, SIGUSR1},
    {"FormUsr2", Where::Form, By::Kill, true, "tmux-256color", 24, 128 + SIGUSR2, SIGUSR2},
    {"FormAlrm", Where::Form, By::Kill, false, "xterm-256color", 25, 128 + SIGALRM, SIGALRM},
    {"FormXcpu", Where::Form, By::Kill, false, "screen", 24, 128 + SIGXCPU, SIGXCPU},
    {"FormXfsz", Where::Form, By::Kill, false, "tmux-256color", 25, 128 + SIGXFSZ, SIGXFSZ},  // from another process
    {"FormVtalrm", Where::Form, By::Kill, false, "xterm-256color", 24, 128 + SIGVTALRM, SIGVTALRM},
    {"FormProf", Where::Form, By::Kill, false, "screen", 25, 128 + SIGPROF, SIGPROF},
    {"FormPwr", Where::Form, By::Kill, false, "tmux-256color", 24, 128 + SIGPWR, SIGPWR},
    {"FormRealTime", Where::Form, By::Kill, false, "xterm-256color", 25, 128 + SIGRTMIN + 2, SIGRTMIN + 2},
    {"PromptQuit", Where::Prompt, By::Kill, false, "screen", 24, 128 + SIGQUIT, SIGQUIT},
    {"PromptXfsz", Where::Prompt, By::Kill, false, "xterm-256color", 25, 128 + SIGXFSZ, SIGXFSZ},
    {"FileUsr1", Where::File, By::Kill, false, "tmux-256color", 24, 128 + SIGUSR1, SIGUSR1},
    {"FileXfsz", Where::File, By::Kill, false, "screen", 25, 128 + SIGXFSZ, SIGXFSZ},
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.Name << " on " << c.Term << ", " << c.Lines << " lines"; }

class SignalsInTmux : public InstallerInTmux, public ::testing::WithParamInterface<SignalCase> {
 protected:
  fs::path Own(const std::string& name) const { return drives.Root.Path / "tmux" / name; }

  // The installer started with its process number in a file, standard error
  // in another, the terminal's modes read before and after it ran, its exit
  // code and how it ended (ended_by) in files too, without core dumps; once
  // the terminal is gone the shell ends.
  void StartInstaller(const SignalCase& c, const fs::path& volumes) {
    const std::string command = "trap '' HUP\nulimit -c 0\nstty -g >'" + Own("modes.before").string() + "'\n'" + ENDED_BY +
                                "' '" + Own("ended").string() + "' sh -c 'echo $$ >\"$0\"; exec \"$@\"' '" +
                                Own("pid").string() + "' '" + INSTALLER + "'" + (c.NoBreak ? " nbr" : "") + " 2>'" +
                                Own("stderr").string() + "'\ncode=$?\ntrap - HUP\necho $code >'" + Own("exit").string() +
                                "'\nstty -g >'" + Own("modes.after").string() + "' 2>/dev/null || exit\n(exit $code)";
    StartCommand(c.Term, c.Lines, command, volumes);
  }

  // The keypad's modes as the pane's terminal has them: "application" while
  // the program runs (cursor keys and keypad both), "normal" before and after.
  std::string Keypad() {
    const std::string flags = tmux->Command("display -p -t demo '#{keypad_cursor_flag}#{keypad_flag}'");
    return flags.rfind("11", 0) == 0 ? "application" : flags.rfind("00", 0) == 0 ? "normal" : "mixed: " + flags;
  }

  // How the program ended, as its parent saw it.
  std::string Ended(const SignalCase& c) const {
    return c.Stop == By::Kill ? "signal " + std::to_string(c.Signal) + "\n" : "exit " + std::to_string(c.Exit) + "\n";
  }

  std::string PaneTty() {
    std::string tty = tmux->Command("display -p -t demo '#{pane_tty}'");
    while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) tty.pop_back();
    return tty;
  }
};

TEST_P(SignalsInTmux, EndsAsTheProgramSays) {
  const SignalCase& c = GetParam();
  const BigVolumes* big = c.At == Where::File ? &Big() : nullptr;
  const std::string& middle = big != nullptr ? big->Middle : kSmallMiddle;
  if (big == nullptr) WriteTwoVolumes(drives.A, kSmallMiddle, kSmallAtPrompt + 1000);
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  StartInstaller(c, big != nullptr ? big->Dir.Path : fs::path());
  Settled(kTitle);

  Process program;
  ASSERT_TRUE(Eventually([&] { return (program.Pid = std::atoi(ReadHostFile(Own("pid")).c_str())) > 0; }));
  if (program.Reads() < 0) GTEST_SKIP() << "the kernel does not show a process's read calls (/proc/PID/io)";

  Tree expected = kUserDisk;
  if (c.At != Where::Form) {
    Keys("F3");
    Settled(DisketteText(2));
    expected = MiddleSoFar(middle, big != nullptr ? kBigAtPrompt : kSmallAtPrompt);
  }

  // In the middle of the file: the prompt answered with the terminal's
  // output stopped, the key taken, the program held at its next screen
  // update, at most a frame's time into the rest of the file.
  std::optional<OutputStopped> output;
  if (c.At == Where::File) {
    output.emplace(PaneTty());
    ASSERT_TRUE(output->Stopped()) << PaneTty();
    const long long reads = program.Reads();
    Keys("Enter");
    ASSERT_TRUE(Eventually([&] { return program.Reads() > reads; })) << "the Enter was never read";
    std::uintmax_t held = 0;
    ASSERT_TRUE(Eventually([&] {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(drives.C / kMiddlePath, ec);
      const bool still = program.State() == 'S' && size == held;
      held = size;
      return still;
    })) << "the program was never held";
    // Held at once when the program lost the processor for a frame's time
    // right after the key; else some of the rest copied.
    ASSERT_GE(held, kBigAtPrompt);
    ASSERT_LT(held, kBigSize) << "the rest of the file was copied within one frame: the file is too small here";
    expected = MiddleSoFar(middle, held);
  }

  const std::string screenBefore = tmux->Screen();
  const std::string cursorBefore = Cursor();
  EXPECT_EQ(Keypad(), "application");
  const long long readsBefore = program.Reads();
  switch (c.Stop) {
    case By::Term: ASSERT_EQ(::kill(program.Pid, SIGTERM), 0); break;
    case By::Hup: ASSERT_EQ(::kill(program.Pid, SIGHUP), 0); break;
    case By::Int: ASSERT_EQ(::kill(program.Pid, SIGINT), 0); break;
    case By::CtrlC: Keys("C-c"); break;
    case By::HangUp: tmux->Command("kill-pane -t demo"); break;
    case By::Kill: ASSERT_EQ(::kill(program.Pid, c.Signal), 0); break;
  }
  if (output) {
    if (c.Stop == By::CtrlC) {
      ASSERT_TRUE(Eventually([&] { return output->Unread() > 0; })) << "Ctrl-C never arrived";
    }
    output->Release();
  }

  if (c.Stop == By::HangUp) {
    // Nothing to see: the program's exit code, its standard error, the disk.
    ASSERT_TRUE(Eventually([&] { return !ReadHostFile(Own("exit")).empty(); })) << "the program never ended";
    EXPECT_EQ(ReadHostFile(Own("exit")), std::to_string(c.Exit) + "\n");
    EXPECT_EQ(ReadHostFile(Own("ended")), Ended(c));
    EXPECT_EQ(ReadHostFile(Own("stderr")), "");
    EXPECT_EQ(TreeDifference(expected, ReadTree(drives.C)), "");
    return;
  }
  if (c.Exit != 0) {
    EXPECT_EQ(ExitCode(), c.Exit) << tmux->Screen();
    EXPECT_NE(tmux->Screen().find(kLastField), std::string::npos) << "the last screen is gone\n" << tmux->Screen();
  } else {
    if (c.At != Where::File) {
      // The key was read, and nothing changed.
      ASSERT_TRUE(Eventually([&] { return program.Reads() > readsBefore; })) << "Ctrl-C was never read";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(tmux->Screen(), screenBefore);
      EXPECT_EQ(Cursor(), cursorBefore);
    }
    if (c.At == Where::Form) {
      Keys("F3");
      Settled(DisketteText(2));
    }
    if (c.At != Where::File) Keys("Enter");
    Settled(kCompleted);
    Keys("Enter");
    EXPECT_EQ(ExitCode(), 0) << tmux->Screen();
    expected = Finished(middle);
  }
  EXPECT_EQ(ReadHostFile(Own("ended")), Ended(c));
  EXPECT_EQ(ReadHostFile(Own("stderr")), "");
  EXPECT_EQ(Keypad(), "normal");
  const std::string modes = ReadHostFile(Own("modes.before"));
  EXPECT_NE(modes, "");
  EXPECT_EQ(ReadHostFile(Own("modes.after")), modes);
  EXPECT_EQ(Cursor().substr(Cursor().find(' ')), " shown");
  EXPECT_EQ(TreeDifference(expected, ReadTree(drives.C)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalsInTmux, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
