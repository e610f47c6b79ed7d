#include "install_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// 16 MiB: the 10,000-file set fills 3 volumes, the 1 GiB file 65.
constexpr long long kVolumeSize = 16LL * 1024 * 1024;
// Keys: seven Enters take the form as it stands; then one a volume after
// the first, and one for the completion prompt.
constexpr int kFormEnters = 7;
// A run that takes longer than this is stuck (waiting for a key).
constexpr auto kRunLimit = std::chrono::seconds(600);

// The strings of an argument or environment vector, and their char* array.
struct Words {
  std::vector<std::string> Text;
  std::vector<char*> Pointers;
  explicit Words(std::vector<std::string> text) : Text(std::move(text)) {
    for (std::string& w : Text) Pointers.push_back(w.data());
    Pointers.push_back(nullptr);
  }
  Words(Words&&) = default;
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;
  char** Data() const { return const_cast<char**>(Pointers.data()); }
};

// This process's environment without the variables that steer the
// installer, its terminal or its drives, plus extra.
Words ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("DOS_") || v.starts_with("TERM=") || v.starts_with("LC_") || v.starts_with("LANG=") ||
        v.starts_with("NO_COLOR=") || v.starts_with("ESCDELAY=")) {
      continue;
    }
    env.emplace_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return Words(std::move(env));
}

int ExitOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs the program (looked up on PATH) with standard input from input,
// standard output to /dev/null and standard error to errors, in dir.
ChildResult RunPlain(const std::vector<std::string>& args, const Words& env, const fs::path& input, const fs::path& errors,
                     const fs::path& dir) {
  Words argv(args);
  const std::string in = input.empty() ? std::string("/dev/null") : input.native();
  const std::string err = errors.native();
  ChildResult r;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    const int inFd = ::open(in.c_str(), O_RDONLY);
    const int outFd = ::open("/dev/null", O_WRONLY);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inFd < 0 || outFd < 0 || errFd < 0 || ::dup2(inFd, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 ||
        ::chdir(dir.c_str()) != 0) {
      ::_exit(126);
    }
    ::execvpe(argv.Data()[0], argv.Data(), env.Data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return r;
  r.Seconds = SecondsSince(start);
  r.PeakKiB = usage.ru_maxrss;
  r.Exit = ExitOf(status);
  return r;
}

// Runs the program on a new 80 x 25 pseudo-terminal whose other end this
// process reads, as a terminal emulator would; the keys are typed once the
// program has drawn its first output (its terminal modes are set by then).
ChildResult RunOnTerminal(const std::vector<std::string>& args, const Words& env, const std::string& keys,
                          const fs::path& dir) {
  Words argv(args);
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  ChildResult r;
  int master = -1;
  const auto start = Clock::now();
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return r;
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv.Data()[0], argv.Data(), env.Data());
    ::_exit(127);
  }
  bool typed = false;
  bool stuck = false;
  std::array<char, 65536> buffer{};
  for (;;) {
    if (Clock::now() - start > kRunLimit) {
      ::kill(pid, SIGKILL);
      stuck = true;
      break;
    }
    struct pollfd p {};
    p.fd = master;
    p.events = POLLIN;
    const int ready = ::poll(&p, 1, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    // Once the program has ended and its output is read, the read fails
    // (EIO): the terminal has no other side any more.
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.TerminalBytes += n;
    if (!typed) {
      typed = ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
      if (!typed) break;
    }
  }
  int status = 0;
  struct rusage usage {};
  const pid_t done = ::wait4(pid, &status, 0, &usage);
  ::close(master);
  if (done != pid || stuck) return r;
  r.Seconds = SecondsSince(start);
  r.PeakKiB = usage.ru_maxrss;
  r.Exit = ExitOf(status);
  return r;
}

// Bytes that no file system compresses or shares: a xorshift stream.
struct Noise {
  uint64_t State;
  explicit Noise(uint64_t seed) : State(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  void Fill(std::vector<char>& bytes) {
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      State ^= State << 13;
      State ^= State >> 7;
      State ^= State << 17;
      std::memcpy(bytes.data() + i, &State, 8);
    }
  }
};

bool WriteNoiseFile(const fs::path& path, std::size_t size, uint64_t seed) {
  Noise noise(seed);
  std::vector<char> chunk(std::min<std::size_t>(size, 1 << 20));
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < size; done += chunk.size()) {
    noise.Fill(chunk);
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
  }
  return static_cast<bool>(out);
}

TreeSize SizeOfTree(const fs::path& root) {
  TreeSize size;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      ++size.Files;
      size.Bytes += it->file_size(ec);
    }
  }
  return size;
}

// An empty target, and everything written before it on disk, so that no
// run pays for the flushing of another.
void FreshTarget(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  ::sync();
}

// Drive C: an empty disk but for an AUTOEXEC.BAT with a PATH line.
fs::path FreshDriveC(const Set& set) {
  const fs::path c = set.Root / "drive-c";
  FreshTarget(c);
  std::ofstream(c / "AUTOEXEC.BAT", std::ios::binary) << "@ECHO OFF\r\nPATH C:\\DOS\r\nPROMPT $P$G\r\n";
  ::sync();
  return c;
}

Words InstallerEnvironment(const Set& set, const fs::path& c, bool terminal) {
  std::vector<std::string> extra{"DOS_DRIVE_A=" + set.Volumes.native(), "DOS_DRIVE_C=" + c.native()};
  if (terminal) {
    extra.emplace_back("TERM=xterm-256color");
    extra.emplace_back("LC_ALL=C.UTF-8");
  }
  return ChildEnvironment(extra);
}

// Checks an installed tree: every file of the set below C:\VELTAV, plus
// LIB\VEPRINT.INI, and the user's AUTOEXEC.BAT kept as AUTOEXEC.OLD.
std::string CheckInstall(const Set& set, const fs::path& c, const ChildResult& r) {
  if (r.Exit != 0) return "the installer ended with exit code " + std::to_string(r.Exit);
  TreeSize want = set.Tree;
  want.Files += 1;
  std::error_code ec;
  want.Bytes += fs::file_size(c / "VELTAV" / "LIB" / "VEPRINT.INI", ec);
  if (ec || !(SizeOfTree(c / "VELTAV") == want)) return "the installed tree is not the archive's";
  if (!fs::exists(c / "AUTOEXEC.OLD")) return "AUTOEXEC.BAT was not updated";
  return {};
}

std::string CheckTree(const Set& set, const fs::path& t, const ChildResult& r, const char* who) {
  if (r.Exit != 0) return std::string(who) + " ended with exit code " + std::to_string(r.Exit);
  if (!(SizeOfTree(t) == set.Tree)) return std::string("the tree of ") + who + " is not the set's";
  return {};
}

// A peer's run, with the flush timed at its end on the disk.
ChildResult WithSync(const Set& set, ChildResult r) {
  if (set.On != Fs::Disk || !PeerSync() || r.Exit != 0) return r;
  const auto synced = Clock::now();
  ::sync();
  r.Seconds += SecondsSince(synced);
  return r;
}

}  // namespace

Set MakeSet(Fs on, const std::string& name, int directories, int perDirectory, std::size_t fileSize) {
  Set set;
  set.On = on;
  set.Root = ScratchRoot(on, set.Problem);
  if (set.Root.empty()) return set;
  const fs::path base = set.Root / name;
  const fs::path source = base / "tree";
  std::error_code ec;
  for (int d = 0; d < directories; ++d) {
    const fs::path dir = source / (directories == 1 ? std::string("DATA") : "DIR" + std::to_string(d));
    fs::create_directories(dir, ec);
    for (int f = 0; f < perDirectory; ++f) {
      char file[32];
      std::snprintf(file, sizeof file, "F%04d.DAT", f);
      if (!WriteNoiseFile(dir / file, fileSize, static_cast<uint64_t>(d) * 100000 + static_cast<uint64_t>(f))) {
        set.Problem = "cannot write the source tree";
        return set;
      }
    }
  }
  set.Tree = SizeOfTree(source);
  set.Volumes = base / "volumes";
  set.Tar = base / "tree.tar";
  const Words env = ChildEnvironment({});
  const fs::path log = base / "make.err";
  if (RunPlain({MKVOLUMES_PATH, "--size", std::to_string(kVolumeSize), source.native(), set.Volumes.native()}, env, {}, log,
               set.Root)
          .Exit != 0) {
    set.Problem = "mkvolumes failed";
    return set;
  }
  if (RunPlain({"tar", "-cf", set.Tar.native(), "-C", source.native(), "."}, env, {}, log, set.Root).Exit != 0) {
    set.Problem = "tar -c failed";
    return set;
  }
  while (fs::exists(set.Volumes / ("VELTA." + std::to_string(set.VolumeCount + 1)))) ++set.VolumeCount;
  set.KeyText.assign(static_cast<std::size_t>(kFormEnters + set.VolumeCount - 1 + 1), '\r');
  set.Keys = base / "keys";
  std::ofstream(set.Keys, std::ios::binary) << set.KeyText;
  // The source is no longer needed: the runs read the volumes and the tar file.
  fs::remove_all(source, ec);
  set.Ready = set.VolumeCount > 0;
  if (!set.Ready) set.Problem = "no volumes";
  return set;
}

ChildResult Install(const Set& set, std::string& problem, const std::string& binary) {
  const fs::path c = FreshDriveC(set);
  const ChildResult r = RunPlain({binary.empty() ? std::string(INSTALLER_PATH) : binary},
                                 InstallerEnvironment(set, c, false), set.Keys, set.Root / "installer.err", set.Root);
  problem = CheckInstall(set, c, r);
  return r;
}

ChildResult InstallOnTerminal(const Set& set, std::string& problem) {
  const fs::path c = FreshDriveC(set);
  const ChildResult r = RunOnTerminal({INSTALLER_PATH}, InstallerEnvironment(set, c, true), set.KeyText, set.Root);
  problem = CheckInstall(set, c, r);
  return r;
}

ChildResult ExtractWithTar(const Set& set, std::string& problem) {
  const fs::path t = set.Root / "tar-target";
  FreshTarget(t);
  const ChildResult r = WithSync(set, RunPlain({"tar", "-xf", set.Tar.native(), "-C", t.native()}, ChildEnvironment({}), {},
                                               set.Root / "tar.err", set.Root));
  problem = CheckTree(set, t, r, "tar -x");
  return r;
}

ChildResult InstallFloor(const Set& set, std::string& problem, std::size_t writeBlock) {
  const fs::path t = set.Root / "floor-target";
  FreshTarget(t);
  std::vector<std::string> args{INSTALL_FLOOR_PATH, (set.Volumes / "VELTA.").native(), t.native()};
  if (set.On == Fs::Disk && PeerSync()) args.emplace_back("--sync");
  if (writeBlock != 0) {
    args.emplace_back("--write-block");
    args.emplace_back(std::to_string(writeBlock));
  }
  const ChildResult r = RunPlain(args, ChildEnvironment({}), {}, set.Root / "floor.err", set.Root);
  problem = CheckTree(set, t, r, "the floor");
  return r;
}

}  // namespace bench
