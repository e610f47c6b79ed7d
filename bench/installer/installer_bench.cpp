// The installer against tar: the same tree installed from distribution
// volumes and extracted by "tar -xf" from a tar file of it, both into fresh
// directories of one file system, in the same run.
//
// - BM_SmallFiles: 10,000 files of 4 KiB in 10 directories, installed
//   without a terminal (keys on standard input, nothing drawn), installed on
//   a pseudo-terminal (the screen drawn, at most 60 frames a second), and
//   extracted by tar; the order of the three rotates from round to round.
// - BM_LargeFiles: four files of 64 MiB, installed without a terminal and
//   extracted by tar.
// - BM_PeakMemory: the installer's peak resident size for an archive of one
//   1 MiB file and for the archive of the four 64 MiB files.
//
// The volumes are made by mkvolumes with volumes of kVolumeSize bytes. The
// key script takes the form's defaults (seven Enters), answers every
// diskette prompt and the completion prompt; drive C holds an AUTOEXEC.BAT,
// so the AUTOEXEC.BAT update (on by default) runs too. Times are wall clock from the
// start of the program to its end (median of the rounds), tar's with a sync
// after it, as the installer flushes what it wrote before its completion
// prompt; the written data of one run is flushed before the next starts. Counters:
// tar_over_installer (tar time / installer time, the target is 1.0 or
// more), terminal_over_plain (the pseudo-terminal run / the run without a
// terminal, target 1.10 or less) and the peak resident sizes in KiB (wait4's
// ru_maxrss of the program). The two ratios are medians of the rounds' own
// ratios: the runs of one round follow each other within seconds, so a
// machine that is slower for a while slows both sides of a ratio alike,
// where it would move a median of the times of one side only. The ratio of
// the medians is given too (tar_over_installer_of_medians and
// terminal_over_plain_of_medians).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// 16 MiB: the small-file set fills 3 volumes, the large-file set 17 (the
// last of them holding only the end of the last file and the end marker).
constexpr long long kVolumeSize = 16LL * 1024 * 1024;
// Keys: seven Enters take the form as it stands; then one a volume after
// the first, and one for the completion prompt.
constexpr int kFormEnters = 7;
// A run that takes longer than this is stuck (waiting for a key).
constexpr auto kRunLimit = std::chrono::seconds(300);

// ---------------------------------------------------------------------------
// The workspace: every tree, set, tar file and target below one directory.
// ---------------------------------------------------------------------------

struct Workspace {
  fs::path Root;
  Workspace() {
    std::string t = (fs::temp_directory_path() / "velta-install-bench-XXXXXX").native();
    if (::mkdtemp(t.data()) != nullptr) Root = t;
  }
  ~Workspace() {
    std::error_code ec;
    if (!Root.empty()) fs::remove_all(Root, ec);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
};

Workspace& Space() {
  static Workspace space;
  return space;
}

// ---------------------------------------------------------------------------
// Running a program
// ---------------------------------------------------------------------------

struct ChildResult {
  double Seconds = 0;
  long PeakKiB = 0;             // ru_maxrss of the program
  int Exit = -1;                // the exit code, or 128 + the signal that ended it
  long long TerminalBytes = 0;  // what it sent to the pseudo-terminal
};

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

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the program (looked up on PATH) with standard input from input,
// standard output to /dev/null and standard error to errors, in the
// workspace's root.
ChildResult RunPlain(const std::vector<std::string>& args, const Words& env, const fs::path& input,
                     const fs::path& errors) {
  Words argv(args);
  const std::string in = input.empty() ? std::string("/dev/null") : input.native();
  const std::string err = errors.native();
  const std::string dir = Space().Root.native();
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
ChildResult RunOnTerminal(const std::vector<std::string>& args, const Words& env, const std::string& keys) {
  Words argv(args);
  const std::string dir = Space().Root.native();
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

// ---------------------------------------------------------------------------
// Trees, sets and tar files
// ---------------------------------------------------------------------------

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

struct TreeSize {
  std::size_t Files = 0;
  uintmax_t Bytes = 0;
  bool operator==(const TreeSize&) const = default;
};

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

// A source tree with its distribution set and its tar file.
struct Set {
  bool Ready = false;
  std::string Problem;
  fs::path Volumes;
  fs::path Tar;
  fs::path Keys;      // the key script for a run without a terminal
  std::string KeyText;
  int VolumeCount = 0;
  TreeSize Tree;
};

// Files: count files of fileSize bytes, spread over directories DIR0,
// DIR1, ... (count / perDirectory of them) or all in DATA.
Set MakeSet(const std::string& name, int directories, int perDirectory, std::size_t fileSize) {
  Set set;
  const fs::path base = Space().Root / name;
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
  if (RunPlain({MKVOLUMES_PATH, "--size", std::to_string(kVolumeSize), source.native(), set.Volumes.native()}, env,
               {}, log)
          .Exit != 0) {
    set.Problem = "mkvolumes failed";
    return set;
  }
  if (RunPlain({"tar", "-cf", set.Tar.native(), "-C", source.native(), "."}, env, {}, log).Exit != 0) {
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

const Set& SmallSet() {
  static const Set set = MakeSet("small", 10, 1000, 4096);
  return set;
}
const Set& LargeSet() {
  static const Set set = MakeSet("large", 1, 4, 64u << 20);
  return set;
}
const Set& OneMegabyteSet() {
  static const Set set = MakeSet("one", 1, 1, 1u << 20);
  return set;
}

// ---------------------------------------------------------------------------
// The three runs
// ---------------------------------------------------------------------------

// An empty target, and everything written before it on disk, so that no
// run pays for the flushing of another.
void FreshTarget(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  ::sync();
}

// Drive C: an empty disk but for an AUTOEXEC.BAT with a PATH line.
fs::path FreshDriveC() {
  const fs::path c = Space().Root / "drive-c";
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

ChildResult Install(const Set& set, std::string& problem) {
  const fs::path c = FreshDriveC();
  const ChildResult r = RunPlain({INSTALLER_PATH}, InstallerEnvironment(set, c, false), set.Keys,
                                 Space().Root / "installer.err");
  problem = CheckInstall(set, c, r);
  return r;
}

ChildResult InstallOnTerminal(const Set& set, std::string& problem) {
  const fs::path c = FreshDriveC();
  const ChildResult r = RunOnTerminal({INSTALLER_PATH}, InstallerEnvironment(set, c, true), set.KeyText);
  problem = CheckInstall(set, c, r);
  return r;
}

// tar followed by sync: the installer hands what it wrote to the disk before
// its completion prompt, and so the peer does too.
ChildResult ExtractWithTar(const Set& set, std::string& problem) {
  const fs::path t = Space().Root / "tar-target";
  FreshTarget(t);
  ChildResult r =
      RunPlain({"tar", "-xf", set.Tar.native(), "-C", t.native()}, ChildEnvironment({}), {}, Space().Root / "tar.err");
  const auto synced = Clock::now();
  ::sync();
  r.Seconds += SecondsSince(synced);
  problem.clear();
  if (r.Exit != 0) {
    problem = "tar -x ended with exit code " + std::to_string(r.Exit);
  } else if (!(SizeOfTree(t) == set.Tree)) {
    problem = "the extracted tree is not the set's";
  }
  return r;
}

// ---------------------------------------------------------------------------
// Figures
// ---------------------------------------------------------------------------

struct Series {
  std::vector<double> Seconds;
  long PeakKiB = 0;
  void Add(const ChildResult& r) {
    Seconds.push_back(r.Seconds);
    PeakKiB = std::max(PeakKiB, r.PeakKiB);
  }
  double Median() const { return MedianOf(Seconds); }
  static double MedianOf(std::vector<double> s) {
    if (s.empty()) return 0;
    std::sort(s.begin(), s.end());
    const std::size_t m = s.size() / 2;
    return s.size() % 2 != 0 ? s[m] : (s[m - 1] + s[m]) / 2;
  }
};

// The median of the rounds' ratios of over's time to under's.
double RatioOfRounds(const Series& over, const Series& under) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < over.Seconds.size() && i < under.Seconds.size(); ++i) {
    if (under.Seconds[i] > 0) ratios.push_back(over.Seconds[i] / under.Seconds[i]);
  }
  return Series::MedianOf(std::move(ratios));
}

bool Usable(benchmark::State& state, const Set& set) {
  if (Space().Root.empty()) {
    state.SkipWithError("no scratch directory");
    return false;
  }
  if (!set.Ready) {
    state.SkipWithError(set.Problem.c_str());
    return false;
  }
  return true;
}

// Rounds of the installer without a terminal, on a pseudo-terminal (when
// onTerminal) and tar, each round starting with another of them.
void CompareWithTar(benchmark::State& state, const Set& set, bool onTerminal) {
  if (!Usable(state, set)) return;
  enum class Run { Plain, Terminal, Tar };
  std::vector<Run> runs{Run::Plain, Run::Tar};
  if (onTerminal) runs.insert(runs.begin() + 1, Run::Terminal);
  Series plain, terminal, tar;
  long long terminalBytes = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    std::string problem;
    double plainSeconds = 0;
    for (std::size_t k = 0; k < runs.size() && problem.empty(); ++k) {
      switch (runs[(round + k) % runs.size()]) {
        case Run::Plain: {
          const ChildResult r = Install(set, problem);
          plain.Add(r);
          plainSeconds = r.Seconds;
          break;
        }
        case Run::Terminal: {
          const ChildResult r = InstallOnTerminal(set, problem);
          terminal.Add(r);
          terminalBytes = r.TerminalBytes;
          break;
        }
        case Run::Tar:
          tar.Add(ExtractWithTar(set, problem));
          break;
      }
    }
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    state.SetIterationTime(plainSeconds);
    ++round;
  }
  state.counters["files"] = static_cast<double>(set.Tree.Files);
  state.counters["volumes"] = set.VolumeCount;
  state.counters["volume_bytes"] = static_cast<double>(kVolumeSize);
  state.counters["installer_ms"] = plain.Median() * 1000;
  state.counters["tar_ms"] = tar.Median() * 1000;
  state.counters["tar_over_installer"] = RatioOfRounds(tar, plain);
  state.counters["tar_over_installer_of_medians"] = tar.Median() / plain.Median();
  state.counters["installer_peak_KiB"] = static_cast<double>(plain.PeakKiB);
  state.counters["tar_peak_KiB"] = static_cast<double>(tar.PeakKiB);
  if (onTerminal) {
    state.counters["terminal_ms"] = terminal.Median() * 1000;
    state.counters["terminal_over_plain"] = RatioOfRounds(terminal, plain);
    state.counters["terminal_over_plain_of_medians"] = terminal.Median() / plain.Median();
    state.counters["terminal_peak_KiB"] = static_cast<double>(terminal.PeakKiB);
    state.counters["terminal_bytes"] = static_cast<double>(terminalBytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(set.Tree.Bytes));
}

void BM_SmallFiles(benchmark::State& state) { CompareWithTar(state, SmallSet(), true); }
void BM_LargeFiles(benchmark::State& state) { CompareWithTar(state, LargeSet(), false); }

void BM_PeakMemory(benchmark::State& state) {
  const Set& one = OneMegabyteSet();
  const Set& large = LargeSet();
  if (!Usable(state, one) || !Usable(state, large)) return;
  Series small, big;
  for (auto _ : state) {
    std::string problem;
    small.Add(Install(one, problem));
    if (problem.empty()) big.Add(Install(large, problem));
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    state.SetIterationTime(small.Seconds.back() + big.Seconds.back());
  }
  state.counters["peak_1MiB_KiB"] = static_cast<double>(small.PeakKiB);
  state.counters["peak_256MiB_KiB"] = static_cast<double>(big.PeakKiB);
  state.counters["growth_KiB"] = static_cast<double>(big.PeakKiB - small.PeakKiB);
}

BENCHMARK(BM_SmallFiles)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeFiles)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
