// The remover against rm -rf, side by side in the same rounds, on the disk's
// file system ("disk") and on a private tmpfs ("tmpfs", where this runs as
// root; skipped otherwise): each round builds two equal trees of 10
// directories of 1,000 files of 4 KB and times the remover on one and rm -rf
// on the other, taking turns at going first, each run after a flush of what
// was written and deleted before it.
// Counters: ratio, the median of the rounds' own ratios of the remover's
// elapsed time to rm -rf's (the runs of one round follow each other within
// seconds, so a machine slower for a while slows both alike), cpu_ratio the
// same of processor time (user + system), and the medians of the times.
// VELTA_BENCH_ROUNDS overrides the number of rounds. VELTA_BENCH_OTHER_REMOVER
// names another build of the remover (an older one, say) to run in the same
// rounds on a third tree: other_ratio is its time over rm -rf's, and
// other_over_remover its time over this build's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/scratch.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDirs = 10;
constexpr int kFilesPerDir = 1000;
constexpr std::size_t kFileBytes = 4096;

bool BuildTree(const fs::path& velta) {
  const std::string data(kFileBytes, 'v');
  for (int d = 0; d < kDirs; ++d) {
    fs::path dir = velta / ("DIR" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < kFilesPerDir; ++f) {
      fs::path file = dir / ("FILE" + std::to_string(f) + ".DAT");
      int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
      if (close(fd) != 0 || !ok) return false;
    }
  }
  return true;
}

struct Times {
  double Elapsed = -1;  // seconds; -1 when the run failed
  double Cpu = 0;       // user + system seconds
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs program with args in directory cwd, drive C mapped there.
Times TimeRun(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("DOS_DRIVE_C", cwd.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Times t;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return t;
  t.Elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  t.Cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return t;
}

void BM_RemoverAgainstRmRf(benchmark::State& state, bench::Fs on) {
  std::string problem;
  const fs::path& root = bench::ScratchRoot(on, problem);
  if (root.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  const fs::path mine = root / "remover-layer", theirs = root / "remover-host", older = root / "remover-other";
  const char* otherBinary = std::getenv("VELTA_BENCH_OTHER_REMOVER");
  const bool other = otherBinary != nullptr && *otherBinary != '\0';
  const std::size_t runs = other ? 3 : 2;
  std::vector<double> remover, rm, removerCpu, rmCpu, others;
  std::size_t round = 0;
  for (auto _ : state) {
    if (!BuildTree(mine / "VELTA") || !BuildTree(theirs / "VELTA") || (other && !BuildTree(older / "VELTA"))) {
      state.SkipWithError("cannot build the trees");
      break;
    }
    Times a, b, c;
    for (std::size_t k = 0; k < runs; ++k) {
      // Untimed: what the run before left to the disk (the discard of the
      // blocks it freed comes with the journal's commit) is not this one's.
      sync();
      switch (bench::RunOfRound(round, k, runs)) {
        case 0: a = TimeRun(REMOVER_PATH, {}, mine); break;
        case 1: b = TimeRun("/bin/rm", {"-rf", (theirs / "VELTA").string()}, theirs); break;
        default: c = TimeRun(otherBinary, {}, older); break;
      }
    }
    ++round;
    if (a.Elapsed < 0 || b.Elapsed < 0 || fs::exists(mine / "VELTA") || fs::exists(theirs / "VELTA") ||
        (other && (c.Elapsed < 0 || fs::exists(older / "VELTA")))) {
      state.SkipWithError("a removal failed");
      break;
    }
    if (other) others.push_back(c.Elapsed);
    state.SetIterationTime(a.Elapsed);
    remover.push_back(a.Elapsed);
    rm.push_back(b.Elapsed);
    removerCpu.push_back(a.Cpu);
    rmCpu.push_back(b.Cpu);
  }
  state.counters["remover_ms"] = bench::MedianOf(remover) * 1000;
  state.counters["rm_rf_ms"] = bench::MedianOf(rm) * 1000;
  state.counters["ratio"] = bench::RatioOfRounds(remover, rm);
  state.counters["remover_cpu_ms"] = bench::MedianOf(removerCpu) * 1000;
  state.counters["rm_rf_cpu_ms"] = bench::MedianOf(rmCpu) * 1000;
  state.counters["cpu_ratio"] = bench::RatioOfRounds(removerCpu, rmCpu);
  if (other) {
    state.counters["other_ms"] = bench::MedianOf(others) * 1000;
    state.counters["other_ratio"] = bench::RatioOfRounds(others, rm);
    state.counters["other_over_remover"] = bench::RatioOfRounds(others, remover);
  }
  std::error_code ec;
  fs::remove_all(mine, ec);
  fs::remove_all(theirs, ec);
  fs::remove_all(older, ec);
}
BENCHMARK_CAPTURE(BM_RemoverAgainstRmRf, disk, bench::Fs::Disk)
    ->Iterations(bench::Rounds(9))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RemoverAgainstRmRf, tmpfs, bench::Fs::Tmpfs)
    ->Iterations(bench::Rounds(9))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
