// The user's AUTOEXEC.BAT through everything that can go wrong with its
// update, the built installer run without a terminal: a fault at every read,
// write, close, flush and replace of an installation, a disk that fills at
// each step, the process killed at each of those calls, each followed by a
// clean second run; installing again into the same or another directory;
// and a second installer started while the first one is at each step.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/installer/e2e_support.h"
#include "tests/support/archive.h"
#include "tests/support/host.h"

namespace {

using namespace installer_e2e;
using test_support::ArchiveBytes;
using test_support::ArchiveEntry;
using test_support::OwnMountNamespace;
using test_support::PatternBytes;
using test_support::ReadHostFile;
using test_support::WriteHostFile;
using test_support::WriteVolumes;

const std::string kF3 = "\033OR", kEsc = "\033", kEnter = "\r";
// The form accepted; Esc then ends the run wherever it stops: the
// completion prompt (exit 0) or a message box (exit 1).
const std::string kInstall = kF3 + kEsc;
// The same into another target directory, typed over the default.
std::string InstallInto(const std::string& dir) { return kEnter + "\b" + dir + kF3 + kEsc; }

const std::vector<ArchiveEntry> kSmallProduct = {{"README.TXT", "VELTA\r\n"}, {"BIN\\TOOL.EXE", PatternBytes(700, 3)}};
const char* const kTemporaries[] = {"AUTOEXEC.NE$", "AUTOEXEC.OL$"};

struct RunEnd {
  int Exit = -1;
  std::string Err;
  std::string Screen;
};

// Starts the installer on the drives with keys and DOS_FAULT; drive D on
// the folder d below the drives' root.
pid_t StartInstaller(const Drives& drives, const std::string& keys, const std::string& fault, const std::string& tag) {
  const fs::path in = drives.Root.Path / ("keys-" + tag), err = drives.Root.Path / ("err-" + tag);
  const fs::path dump = drives.Root.Path / ("screen-" + tag);
  WriteHostFile(in, keys);
  fs::create_directories(drives.Root.Path / "d");
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own: a stopped child in the test's group would be sent
    // SIGHUP and SIGCONT when another process's exit leaves that group
    // orphaned (the test runner's groups often are).
    ::setpgid(0, 0);
    ::dup2(::open(in.c_str(), O_RDONLY), 0);
    ::dup2(::open("/dev/null", O_WRONLY), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    if (::chdir(drives.Root.Path.c_str()) != 0) ::_exit(126);
    ::setenv("DOS_DRIVE_A", drives.A.c_str(), 1);
    ::setenv("DOS_DRIVE_C", drives.C.c_str(), 1);
    ::setenv("DOS_DRIVE_D", (drives.Root.Path / "d").c_str(), 1);
    ::setenv("DOS_SCREEN_DUMP", dump.c_str(), 1);
    if (fault.empty()) {
      ::unsetenv("DOS_FAULT");
    } else {
      ::setenv("DOS_FAULT", fault.c_str(), 1);
    }
    ::execl(INSTALLER, INSTALLER, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

RunEnd Finish(const Drives& drives, pid_t pid, const std::string& tag) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadHostFile(drives.Root.Path / ("err-" + tag)),
          ReadHostFile(drives.Root.Path / ("screen-" + tag))};
}

RunEnd RunInstaller(const Drives& drives, const std::string& keys, const std::string& fault = "") {
  return Finish(drives, StartInstaller(drives, keys, fault, "1"), "1");
}

// Drives with the small product on A and the user's AUTOEXEC.BAT on C.
struct UserDrives : Drives {
  UserDrives() {
    WriteVolumes(A, ArchiveBytes(kSmallProduct), {});
    WriteHostFile(C / "AUTOEXEC.BAT", kUserAutoexec);
  }
  std::string InC(const std::string& name) const { return fs::exists(C / name) ? ReadHostFile(C / name) : "(none)"; }
};

// At every moment: AUTOEXEC.BAT is the user's file, or the whole new one
// with the user's file as AUTOEXEC.OLD.
void ExpectUsersFileWhole(const UserDrives& drives, const std::string& when) {
  const std::string bat = drives.InC("AUTOEXEC.BAT"), old = drives.InC("AUTOEXEC.OLD");
  const bool whole = bat == kUserAutoexec ? (old == "(none)" || old == kUserAutoexec)
                                          : bat == kNewAutoexec && old == kUserAutoexec;
  EXPECT_TRUE(whole) << when << "\nAUTOEXEC.BAT: " << Describe(bat) << "\nAUTOEXEC.OLD: " << Describe(old);
}

// A clean run after the failed one: the update done, nothing left over.
void ExpectCleanRunMends(const UserDrives& drives, const std::string& when) {
  const RunEnd again = RunInstaller(drives, kInstall);
  EXPECT_EQ(again.Exit, 0) << when << "\n" << again.Err << again.Screen;
  EXPECT_EQ(drives.InC("AUTOEXEC.BAT"), kNewAutoexec) << when;
  EXPECT_EQ(drives.InC("AUTOEXEC.OLD"), kUserAutoexec) << when;
  for (const char* name : kTemporaries) EXPECT_FALSE(fs::exists(drives.C / name)) << when << ": " << name;
}

struct FaultKind {
  const char* Op;
  const char* Code;  // what the faulty call gives
};

// Every call of each kind in an installation, one run per call, until a run
// meets no more calls of that kind (it completes): the user's file whole
// after the run, and a clean second run mends everything.
TEST(AutoexecSafety, AFaultAtEveryCallThenACleanRun) {
  // (A read cut to nothing would make a file look shorter than it is: no
  // real disk does that, so it is not in the table.)
  const FaultKind kinds[] = {{"read", "30"},    {"write", "29"},   {"write", "0:0"},  {"write", "0:5"},
                             {"close", "29"},   {"flush", "29"},   {"replace", "5"},  {"read", "kill"},
                             {"write", "kill"}, {"close", "kill"}, {"flush", "kill"}, {"replace", "kill"}};
  int tried = 0;
  for (const FaultKind& kind : kinds) {
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 200) << "the run never completed";
      const std::string fault = std::string(kind.Op) + ":" + std::to_string(nth) + ":" + kind.Code;
      SCOPED_TRACE(fault);
      UserDrives drives;
      const RunEnd run = RunInstaller(drives, kInstall, fault);
      ExpectUsersFileWhole(drives, "after the faulty run (exit " + std::to_string(run.Exit) + ")");
      const bool completed = run.Exit == 0 && drives.InC("AUTOEXEC.BAT") == kNewAutoexec;
      if (std::string(kind.Code) == "kill" && !completed) {
        EXPECT_EQ(run.Exit, 128 + SIGKILL) << run.Err;
      }
      ExpectCleanRunMends(drives, "the clean run after " + fault);
      ++tried;
      if (completed) break;
    }
  }
  RecordProperty("runs", tried);
}

// A drive C that fills at each step: the installed files, the new
// AUTOEXEC.BAT and the copy of the user's file each take one page, the
// user's file one more; a size of each number of pages up to one where
// everything fits. The user then frees space (the file system made larger)
// and runs the installer again.
TEST(AutoexecSafety, ADiskThatFillsAtEachStepThenACleanRun) {
  if (!OwnMountNamespace()) GTEST_SKIP() << "no file system can be mounted here";
  bool completed = false;
  for (std::size_t pages = 1; pages <= 8 && !completed; ++pages) {
    SCOPED_TRACE(std::to_string(pages) + " pages");
    UserDrives drives;
    const std::string options = "mode=0755,size=" + std::to_string(pages * 4096);
    ASSERT_EQ(::mount("tmpfs", drives.C.c_str(), "tmpfs", 0, options.c_str()), 0);
    WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
    const RunEnd run = RunInstaller(drives, kInstall);
    ExpectUsersFileWhole(drives, "on the full disk (exit " + std::to_string(run.Exit) + ")");
    completed = run.Exit == 0;
    ASSERT_EQ(::mount("tmpfs", drives.C.c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0);
    ExpectCleanRunMends(drives, "after space was freed");
    ::umount2(drives.C.c_str(), MNT_DETACH);
  }
  EXPECT_TRUE(completed) << "no size let the installation complete";
}

// Installing again: into the same directory the files stay as the first
// install left them (AUTOEXEC.OLD the user's own, both untouched); into
// another one the BIN directory joins the PATH line and VELTALIB names the
// new LIB directory alone; back into the first, its BIN directory is on the
// path already.
TEST(AutoexecSafety, InstallingAgainIntoTheSameAndAnotherDirectory) {
  UserDrives drives;
  ASSERT_EQ(RunInstaller(drives, kInstall).Exit, 0);
  struct stat first {};
  ASSERT_EQ(::stat((drives.C / "AUTOEXEC.BAT").c_str(), &first), 0);
  for (int again = 2; again <= 3; ++again) {
    SCOPED_TRACE("install " + std::to_string(again) + " into C:\\VELTAV");
    const RunEnd run = RunInstaller(drives, kInstall);
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(drives.InC("AUTOEXEC.BAT"), kNewAutoexec);
    EXPECT_EQ(drives.InC("AUTOEXEC.OLD"), kUserAutoexec);
    struct stat now {};
    ASSERT_EQ(::stat((drives.C / "AUTOEXEC.BAT").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, first.st_ino);
    EXPECT_EQ(now.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  }

  const std::string other =
      "@ECHO OFF\r\nPROMPT $P$G\r\n   set   path=c:\\dos;c:\\tools;C:\\VELTAV\\BIN;C:\\OTHER\\BIN\r\n"
      "SET VELTALIB=C:\\OTHER\\LIB\r\nSET TEMP=C:\\TMP\r\n";
  const std::string back =
      "@ECHO OFF\r\nPROMPT $P$G\r\n   set   path=c:\\dos;c:\\tools;C:\\VELTAV\\BIN;C:\\OTHER\\BIN\r\n"
      "SET VELTALIB=C:\\VELTAV\\LIB\r\nSET TEMP=C:\\TMP\r\n";
  for (int again = 1; again <= 2; ++again) {
    SCOPED_TRACE("into C:\\OTHER, time " + std::to_string(again));
    EXPECT_EQ(RunInstaller(drives, InstallInto("C:\\OTHER")).Exit, 0);
    EXPECT_EQ(drives.InC("AUTOEXEC.BAT"), other);
    EXPECT_EQ(drives.InC("AUTOEXEC.OLD"), kNewAutoexec);
  }
  const RunEnd run = RunInstaller(drives, kInstall);
  EXPECT_EQ(run.Exit, 0);
  EXPECT_EQ(drives.InC("AUTOEXEC.BAT"), back);
  EXPECT_EQ(drives.InC("AUTOEXEC.OLD"), other);
}

// What cannot be read as AUTOEXEC.BAT (a directory, a link on the host) ends
// the run at its open, a checked operation: nothing renamed or written.
TEST(AutoexecSafety, AnAutoexecThatCannotBeReadIsLeftAsItIs) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a symbolic link" : "a directory");
    Drives drives;
    WriteVolumes(drives.A, ArchiveBytes(kSmallProduct), {});
    WriteHostFile(drives.Root.Path / "elsewhere", kUserAutoexec);
    WriteHostFile(drives.C / "AUTOEXEC.OLD", "older");
    if (link) {
      fs::create_symlink(drives.Root.Path / "elsewhere", drives.C / "AUTOEXEC.BAT");
    } else {
      fs::create_directory(drives.C / "AUTOEXEC.BAT");
    }
    const RunEnd run = RunInstaller(drives, kInstall);
    EXPECT_EQ(run.Exit, 5);
    EXPECT_NE(run.Err.find("Runtime error 5 at C:\\AUTOEXEC.BAT"), std::string::npos) << run.Err;
    EXPECT_EQ(ReadHostFile(drives.C / "AUTOEXEC.OLD"), "older");
    EXPECT_EQ(ReadHostFile(drives.Root.Path / "elsewhere"), kUserAutoexec);
    EXPECT_EQ(link ? fs::is_symlink(drives.C / "AUTOEXEC.BAT") : fs::is_directory(drives.C / "AUTOEXEC.BAT"), true);
    for (const char* name : kTemporaries) EXPECT_FALSE(fs::exists(drives.C / name)) << name;
  }
}

// A second installer while the first stands at each call of its update:
// one into C itself, refused at its first write, and one into drive D with
// AUTOEXEC.BAT on C, refused when it comes to the update. Each says so and
// ends with exit code 1 after Esc, having written nothing to C; the first
// one, let go, completes.
TEST(AutoexecSafety, ASecondInstallerWaitsForNoneAndWritesNothing) {
  const char* const ops[] = {"read", "write", "close", "flush", "replace"};
  const std::string message = "Another installation is running on drive C.";
  int steps = 0;
  for (const char* op : ops) {
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 200);
      const std::string fault = std::string(op) + ":" + std::to_string(nth) + ":stop";
      SCOPED_TRACE(fault);
      UserDrives drives;
      const pid_t first = StartInstaller(drives, kInstall, fault, "first");
      int status = 0;
      ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
      if (!WIFSTOPPED(status)) {
        // No such call: the installation ran to its end.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        break;
      }
      // Before its first write to C the first one holds nothing yet: the
      // second one may then install; from there on it is refused.
      const bool heldYet = ReadTree(drives.C) != Tree{{"AUTOEXEC.BAT", kUserAutoexec}};
      steps += heldYet ? 1 : 0;
      for (const std::string& second : {kInstall, InstallInto("D:\\VELTAV")}) {
        const Tree before = ReadTree(drives.C);
        // The screen where the user reads it (the keys end there), then the
        // run with Esc.
        const RunEnd seen = RunInstaller(drives, second.substr(0, second.size() - 1));
        if (!heldYet && seen.Screen.find(message) == std::string::npos) continue;
        EXPECT_EQ(seen.Exit, 230) << seen.Err;
        EXPECT_NE(seen.Screen.find(message), std::string::npos) << seen.Screen;
        const RunEnd other = RunInstaller(drives, second);
        EXPECT_EQ(other.Exit, 1) << other.Err;
        EXPECT_EQ(TreeDifference(before, ReadTree(drives.C)), "");
      }
      ::kill(first, SIGCONT);
      const RunEnd done = Finish(drives, first, "first");
      EXPECT_EQ(done.Exit, 0) << done.Err;
      if (heldYet) {
        EXPECT_EQ(drives.InC("AUTOEXEC.BAT"), kNewAutoexec);
        EXPECT_EQ(drives.InC("AUTOEXEC.OLD"), kUserAutoexec);
      }
    }
  }
  RecordProperty("steps", steps);
}

// Two installers started together, each to stop at the same call, let go
// together: the one that reaches its first write to C first installs, the
// other one (unless the first was done before it came to write) says that
// another installation is running; the user's file comes out right either
// way. The keys end where each one waits: at the completion prompt or at
// the message box.
TEST(AutoexecSafety, TwoInstallersReleasedTogetherAtEachStep) {
  const char* const ops[] = {"read", "write", "close", "flush", "replace"};
  const std::string message = "Another installation is running on drive C.";
  int races = 0;
  for (const char* op : ops) {
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 200);
      const std::string fault = std::string(op) + ":" + std::to_string(nth) + ":stop";
      SCOPED_TRACE(fault);
      UserDrives drives;
      const char* const tags[2] = {"x", "y"};
      const pid_t pids[2] = {StartInstaller(drives, kF3, fault, tags[0]), StartInstaller(drives, kF3, fault, tags[1])};
      bool stopped[2] = {false, false};
      int exits[2] = {-1, -1};
      for (int i = 0; i < 2; ++i) {
        int status = 0;
        ASSERT_EQ(::waitpid(pids[i], &status, WUNTRACED), pids[i]);
        stopped[i] = WIFSTOPPED(status);
        if (WIFEXITED(status)) exits[i] = WEXITSTATUS(status);
      }
      for (int i = 0; i < 2; ++i) {
        if (stopped[i]) ::kill(pids[i], SIGCONT);
      }
      int refused = 0;
      for (int i = 0; i < 2; ++i) {
        // A run that did not stop has ended already; its end is read all the same.
        const fs::path& root = drives.Root.Path;
        const RunEnd end = stopped[i] ? Finish(drives, pids[i], tags[i])
                                      : RunEnd{exits[i], ReadHostFile(root / (std::string("err-") + tags[i])),
                                               ReadHostFile(root / (std::string("screen-") + tags[i]))};
        EXPECT_EQ(end.Exit, 230) << "the keys ran out where it waits\n" << end.Err;
        const bool completed = end.Screen.find(kCompleted) != std::string::npos;
        const bool saysBusy = end.Screen.find(message) != std::string::npos;
        EXPECT_NE(completed, saysBusy) << end.Screen;
        refused += saysBusy ? 1 : 0;
      }
      EXPECT_LE(refused, 1);
      races += refused;
      EXPECT_EQ(drives.InC("AUTOEXEC.BAT"), kNewAutoexec);
      EXPECT_EQ(drives.InC("AUTOEXEC.OLD"), kUserAutoexec);
      for (const char* name : kTemporaries) EXPECT_FALSE(fs::exists(drives.C / name)) << name;
      if (!stopped[0] && !stopped[1]) break;  // no such call: both ran to their end
    }
  }
  EXPECT_GT(races, 0) << "no second installer was ever refused";
}

// The refusal as the user sees it in a terminal, the first installer
// stopped at its first write to C.
class SecondInstallerInTmux : public InstallerInTmux, public ::testing::WithParamInterface<const char*> {};

TEST_P(SecondInstallerInTmux, SaysAnotherInstallationIsRunning) {
  WriteVolumes(drives.A, ArchiveBytes(kSmallProduct), {});
  WriteHostFile(drives.C / "AUTOEXEC.BAT", kUserAutoexec);
  const pid_t first = StartInstaller(drives, kInstall, "write:1:stop", "first");
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status));
  const Tree before = ReadTree(drives.C);

  Start(GetParam());
  Settled("VELTA Installation Facility");
  Keys("F3");
  const Cells screen = Settled("Another installation is running on drive C.");
  EXPECT_NE(screen.Text.find("Please wait until it has finished, then start this one again."), std::string::npos)
      << screen.Text;
  EXPECT_NE(screen.Text.find("Press Esc to acknowledge."), std::string::npos) << screen.Text;
  Keys("Escape");
  EXPECT_EQ(ExitCode(), 1) << tmux->Screen();
  EXPECT_EQ(TreeDifference(before, ReadTree(drives.C)), "");

  ::kill(first, SIGCONT);
  EXPECT_EQ(Finish(drives, first, "first").Exit, 0);
  EXPECT_EQ(ReadHostFile(drives.C / "AUTOEXEC.BAT"), kNewAutoexec);
}

INSTANTIATE_TEST_SUITE_P(Terminals, SecondInstallerInTmux, ::testing::Values("tmux-256color", "xterm-256color"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
