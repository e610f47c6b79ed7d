// The installer run for real where the cause of a failure lies on the host
// (a drive variable unset or naming the wrong folder, the descriptor limit,
// a file system without space or inodes, a host permission): the program's
// own messages stay those of the system, and once the terminal is given back
// standard error names the host cause, once, in one line. A run without
// such a cause writes what it always did. And a name from the archive that
// holds terminal control bytes reaches standard error escaped.
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/archive.h"
#include "tests/support/host.h"
#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;
using test_support::ArchiveBytes;
using test_support::ArchiveEntry;
using test_support::OwnMountNamespace;
using test_support::PatternBytes;
using test_support::ReadHostFile;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::TempDir;
using test_support::WriteHostFile;
using test_support::WriteVolumes;

const std::string kF3 = "\033OR", kEsc = "\033", kEnter = "\r";

const std::vector<ArchiveEntry> kProduct = {
    {"BIN\\VELTA387.EXE", PatternBytes(3000, 1)},
    {"BIN\\TROV387.EXE", PatternBytes(2000, 2)},
    {"LIB\\FONTS\\ROMAN.FNT", PatternBytes(5000, 3)},
    {"README.TXT", "VELTA\r\n"},
};
const std::string kAutoexec = "@ECHO OFF\r\nPATH C:\\DOS\r\n";

// Drives A and C below one temporary folder, the program started in it.
struct Drives {
  TempDir Root{"velta-causes"};
  fs::path A = Root.Path / "a";
  fs::path C = Root.Path / "c";
  Drives() {
    fs::create_directories(A);
    fs::create_directories(C);
    WriteVolumes(A, ArchiveBytes(kProduct), {});
    WriteHostFile(C / "AUTOEXEC.BAT", kAutoexec);
  }
};

// How a run differs from a plain one.
struct Setting {
  std::map<std::string, std::string> Env;  // set; an empty value unsets
  int Descriptors = 0;                     // ulimit -n, when not 0
  uid_t User = 0;                          // run as this user, when not 0
};

RunResult RunInstaller(const Drives& d, const std::string& keys, const Setting& s = {}) {
  return RunProgram(INSTALLER, {}, keys, [&] {
    if (::chdir(d.Root.Path.c_str()) != 0) std::_Exit(126);
    ::unsetenv("DOS_FAULT");
    ::unsetenv("DOS_SCREEN_DUMP");
    ::setenv("DOS_DRIVE_A", d.A.c_str(), 1);
    ::setenv("DOS_DRIVE_C", d.C.c_str(), 1);
    for (const auto& [name, value] : s.Env) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    if (s.User != 0 && (::setgid(s.User) != 0 || ::setuid(s.User) != 0)) std::_Exit(125);
    if (s.Descriptors > 0) {
      // Only the standard three open, as a shell starts a program.
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      const rlimit lim{static_cast<rlim_t>(s.Descriptors), static_cast<rlim_t>(s.Descriptors)};
      if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) std::_Exit(124);
    }
  });
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The install that the drives allow: F3, Enter at the completion prompt.
const std::string kInstall = kF3 + kEnter;

TEST(HostCauses, APlainRunWritesNothingMore) {
  Drives d;
  const RunResult r = RunInstaller(d, kInstall);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "");
}

// Each cause a user meets, the keys that lead there, what the program shows
// of it as before, and the line that names the cause.
TEST(HostCauses, EachCauseNamedOnceAfterTheProgramsOwnLines) {
  struct Row {
    const char* What;
    std::map<std::string, std::string> Env;  // "@" stands for the drives' folder
    std::string Keys;
    int Exit;
    std::string Before;  // the last line the program wrote before the cause
    std::string Cause;
  };
  const std::vector<Row> rows = {
      // The wrong-diskette box waits for ever: the keys run out (230).
      {"DOS_DRIVE_A unset",
       {{"DOS_DRIVE_A", ""}},
       kF3 + kEsc + kEsc,
       230,
       "Runtime error 230\n",
       "Drive A: is not mapped: set DOS_DRIVE_A to the folder of the diskettes.\n"},
      {"DOS_DRIVE_A naming a folder without the volumes",
       {{"DOS_DRIVE_A", "@"}},
       kF3 + kEsc + kEsc,
       230,
       "Runtime error 230\n",
       "A:\\VELTA.1 is not in @, the folder of drive A: (DOS_DRIVE_A): put the diskettes' files there, or set "
       "DOS_DRIVE_A to their folder.\n"},
      {"DOS_DRIVE_A naming a folder that is not there",
       {{"DOS_DRIVE_A", "@/nowhere"}},
       kF3 + kEsc,
       230,
       "Runtime error 230\n",
       "Drive A: is mapped to @/nowhere, which does not exist: set DOS_DRIVE_A to the folder of the diskettes.\n"},
      // "The directory could not be created since there is already a file
      // with that name.", Esc: exit code 1, no line of the program's own.
      {"DOS_DRIVE_C unset",
       {{"DOS_DRIVE_C", ""}},
       kF3 + kEsc,
       1,
       "",
       "Drive C: is not mapped: set DOS_DRIVE_C to the folder that plays the hard disk.\n"},
      {"the target typed as X:\\VELTAV",
       {},
       kEnter + "\bX:\\VELTAV" + kF3 + kEsc,
       1,
       "",
       "Drive X: is not mapped: set DOS_DRIVE_X to a folder for drive X: (or choose a drive that is mapped).\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    Drives d;
    Setting s;
    const std::string at = d.Root.Path.string();
    auto place = [&](std::string text) {
      for (std::size_t i; (i = text.find('@')) != std::string::npos;) text.replace(i, 1, at);
      return text;
    };
    for (const auto& [name, value] : row.Env) s.Env[name] = place(value);
    const RunResult r = RunInstaller(d, row.Keys, s);
    EXPECT_EQ(r.Exit, row.Exit) << r.Err;
    EXPECT_EQ(r.Err.substr(r.Err.size() - std::min(r.Err.size(), place(row.Cause).size())), place(row.Cause)) << r.Err;
    EXPECT_EQ(Count(r.Err, place(row.Cause)), 1u) << r.Err;
    const std::string before = r.Err.substr(0, r.Err.size() - place(row.Cause).size());
    EXPECT_TRUE(before.size() >= row.Before.size() &&
                before.compare(before.size() - row.Before.size(), row.Before.size(), row.Before) == 0)
        << r.Err;
  }
}

// The descriptor limit at every value from far too low to enough: either
// the install goes through whole with nothing on standard error, or the
// limit is named, once. (Near the limit a failure may pass unseen by the
// program itself: AUTOEXEC.BAT found neither there nor missing is taken as
// there, and then cannot be read; its cause is named all the same.)
TEST(HostCauses, TheDescriptorLimitAtEveryValue) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks take descriptors too (a pipe to probe
  // memory): short of them, they report the program's first virtual call
  // as a fault of theirs.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  const std::string cause = "Out of file descriptors (ulimit -n is ";
  int failed = 0;
  for (int n = 4; n <= 24; ++n) {
    SCOPED_TRACE("ulimit -n " + std::to_string(n));
    Drives d;
    Setting s;
    s.Descriptors = n;
    const RunResult r = RunInstaller(d, kInstall + kEsc + kEsc + kEsc, s);
    if (r.Err.empty()) {
      EXPECT_EQ(r.Exit, 0);
      EXPECT_EQ(ReadHostFile(d.C / "VELTAV" / "README.TXT"), "VELTA\r\n");
      EXPECT_EQ(ReadHostFile(d.C / "AUTOEXEC.BAT"),
                "@ECHO OFF\r\nPATH C:\\DOS;C:\\VELTAV\\BIN\r\nSET VELTALIB=C:\\VELTAV\\LIB\r\n");
      continue;
    }
    ++failed;
    EXPECT_EQ(Count(r.Err, cause + std::to_string(n) + "): raise the limit to 64 or more.\n"), 1u) << r.Err;
  }
  EXPECT_GT(failed, 0) << "no limit was low enough to fail";
  // Well below what the program needs, and enough.
  Drives low, enough;
  EXPECT_NE(RunInstaller(low, kInstall + kEsc, Setting{{}, 6, 0}).Exit, 0);
  const RunResult r = RunInstaller(enough, kInstall, Setting{{}, 64, 0});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
}

TEST(HostCauses, NoSpaceAndNoInodes) {
  if (!OwnMountNamespace()) GTEST_SKIP() << "no file system can be mounted here";
  struct Row {
    const char* What;
    std::string Options;
    std::string Cause;
  } rows[] = {
      // The root, AUTOEXEC.BAT, VELTAV and BIN: the first file has none left.
      {"no inodes", "size=4m,nr_inodes=4",
       " has no inodes left: delete files there, or use a file system with more inodes.\n"},
      {"no space", "size=8k", " has no space left: free some space there.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    Drives d;
    ASSERT_EQ(::mount("tmpfs", d.C.c_str(), "tmpfs", 0, ("mode=0755," + row.Options).c_str()), 0);
    WriteHostFile(d.C / "AUTOEXEC.BAT", kAutoexec);
    const RunResult r = RunInstaller(d, kInstall + kEsc + kEsc);
    ::umount2(d.C.c_str(), MNT_DETACH);
    EXPECT_NE(r.Exit, 0) << r.Err;
    EXPECT_EQ(Count(r.Err, "Drive C: (" + fs::canonical(d.C).string() + ")" + row.Cause), 1u) << r.Err;
  }
}

// A folder the user may not write, and a run-time error: the error line,
// the host path of its DOS path, the cause.
TEST(HostCauses, HostPermissionAndTheHostPathOfTheErrorLine) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root, to run the installer as another user";
  Drives d;
  fs::permissions(d.Root.Path, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::create_directories(d.C / "VELTAV");
  // VELTAV is open to all, as /tmp is (sticky: no deleting others' files);
  // its README.TXT is root's, and this user may not write it.
  ASSERT_EQ(::chown(d.C.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chown((d.C / "AUTOEXEC.BAT").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  fs::permissions(d.C / "VELTAV", fs::perms::all | fs::perms::sticky_bit);
  WriteHostFile(d.C / "VELTAV" / "README.TXT", "root's");
  fs::permissions(d.C / "VELTAV" / "README.TXT", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  Setting s;
  s.User = nobody->pw_uid;
  const RunResult r = RunInstaller(d, kInstall + kEsc, s);
  const std::string host = fs::canonical(d.C).string();
  EXPECT_EQ(r.Exit, 5) << r.Err;
  EXPECT_EQ(r.Err,
            "Runtime error 5 at C:\\VELTAV\\README.TXT: access denied (create)\n"
            "Host path of C:\\VELTAV\\README.TXT: " +
                host +
                "/VELTAV/README.TXT\n"
                "Drive C: (" +
                host + "): permission denied: let this user read and write the folder and below.\n");
}

// An archive name holding ESC, BEL, a C1 control and a byte that is no
// UTF-8 reaches the error line escaped; the rest of the line as it is.
TEST(OutputEscaping, AnArchiveNameWithControlBytesReachesStandardErrorEscaped) {
  Drives d;
  const std::string name = "\033]2;OWNED\007\033[2J\302\233\377\303\251.TXT";
  WriteVolumes(d.A, ArchiveBytes({{"README.TXT", "x"}, {"SUB\\" + name, "y"}}), {});
  fs::create_directories(d.C / "VELTAV" / "SUB" / name);  // a directory where the file goes: access denied
  const RunResult r = RunInstaller(d, kInstall + kEsc);
  EXPECT_EQ(r.Exit, 5) << r.Err;
  const std::string shown = "\\x1B]2;OWNED\\x07\\x1B[2J\\xC2\\x9B\\xFF\303\251.TXT";
  EXPECT_EQ(r.Err, "Runtime error 5 at C:\\VELTAV\\SUB\\" + shown +
                       ": access denied (create)\n"
                       "Host path of C:\\VELTAV\\SUB\\" +
                       shown + ": " + fs::canonical(d.C).string() + "/VELTAV/SUB/" + shown + "\n");
  for (char c : r.Err) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << r.Err;
}

// On a terminal: the line comes after the screen is given back, where the
// user reads it. Ctrl-C out of the wrong-diskette box that DOS_DRIVE_A unset
// leads to; and the descriptor limit at the values where the terminal's
// own start runs short ("No terminal description is available ...").
TEST(HostCausesInTmux, NamedOnTheTerminalOnceItIsGivenBack) {
  if (!test_support::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  struct Row {
    const char* What;
    std::string Prefix;  // shell words before the program
    std::string Keys;    // tmux key names; empty: none
    std::string Cause;   // on the screen once the program has ended; empty: none
  };
  const std::vector<Row> rows = {
      {"DOS_DRIVE_A unset, Ctrl-C", "unset DOS_DRIVE_A;", "F3 C-c",
       "Drive A: is not mapped: set DOS_DRIVE_A to the folder of the diskettes."},
      {"ulimit -n 8", "ulimit -n 8;", "", "Out of file descriptors (ulimit -n is 8): raise the limit to 64 or more."},
      {"ulimit -n 10", "ulimit -n 10;", "", "Out of file descriptors (ulimit -n is 10): raise the limit to 64 or more."},
      {"ulimit -n 11", "ulimit -n 11;", "", "Out of file descriptors (ulimit -n is 11): raise the limit to 64 or more."},
      {"ulimit -n 12", "ulimit -n 12;", "", "Out of file descriptors (ulimit -n is 12): raise the limit to 64 or more."},
      {"ulimit -n 64, Esc in the form", "ulimit -n 64;", "Escape", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    Drives d;
    const fs::path dir = d.Root.Path / "tmux";
    fs::create_directories(dir);
    test_support::TmuxServer tmux(dir, "xterm-256color");
    const std::string script = (dir / "run.sh").string();
    std::ofstream(script) << "#!/bin/sh\nunset DOS_FAULT DOS_SCREEN_DUMP\ncd '" << d.Root.Path.string()
                          << "'\nexport DOS_DRIVE_A='" << d.A.string() << "' DOS_DRIVE_C='" << d.C.string() << "'\n"
                          << row.Prefix << " '" INSTALLER "'\necho \"exit=$?\"\nexec sleep 60\n";
    tmux.StartSession(script);
    if (!row.Keys.empty()) {
      // The form first; then the keys, each once the program has taken the
      // one before.
      ASSERT_TRUE(tmux.WaitFor("VELTA")) << tmux.Screen();
      for (std::size_t at = 0; at < row.Keys.size();) {
        std::size_t end = row.Keys.find(' ', at);
        if (end == std::string::npos) end = row.Keys.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        tmux.Command("send-keys -t demo " + row.Keys.substr(at, end - at));
        at = end + 1;
      }
    }
    ASSERT_TRUE(tmux.WaitFor("exit=")) << tmux.Screen();
    const std::string screen = tmux.Screen();
    if (row.Cause.empty()) {
      EXPECT_EQ(screen.find("limit of open files"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("is not mapped"), std::string::npos) << screen;
    } else {
      EXPECT_EQ(Count(screen, row.Cause), 1u) << screen;
    }
  }
}

// A terminal type from the environment holding control bytes: the note
// that names it, written once the terminal is given back, shows them
// escaped (tmux would take them raw for a new window title).
TEST(OutputEscapingInTmux, ATerminalTypeWithControlBytes) {
  if (!test_support::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  Drives d;
  const fs::path dir = d.Root.Path / "tmux";
  fs::create_directories(dir);
  test_support::TmuxServer tmux(dir, "xterm-256color");
  const std::string script = (dir / "run.sh").string();
  std::ofstream(script) << "#!/bin/sh\ncd '" << d.Root.Path.string() << "'\nexport DOS_DRIVE_A='" << d.A.string()
                        << "' DOS_DRIVE_C='" << d.C.string() << "'\nTERM=$(printf 'x\\033]2;T\\007') '" INSTALLER
                        << "'\necho \"exit=$?\"\nexec sleep 60\n";
  tmux.StartSession(script);
  ASSERT_TRUE(tmux.WaitFor("VELTA")) << tmux.Screen();
  tmux.Command("send-keys -t demo Escape");
  ASSERT_TRUE(tmux.WaitFor("exit=1")) << tmux.Screen();
  const std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("The terminal type \"x\\x1B]2;T\\x07\" has no description on this system."), std::string::npos)
      << screen;
}

}  // namespace
