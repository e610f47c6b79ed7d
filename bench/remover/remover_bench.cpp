// The remover against rm -rf, side by side in the same run: each iteration
// builds two equal trees of 10 directories of 1,000 files of 4 KB, writes
// them to the disk, and times the remover on one and rm -rf on the other
// (taking turns at going first). The disk's own delays (journal commits,
// other programs' writes) vary much from run to run, so the counters give
// the best run of each, in elapsed and in processor seconds (user +
// system), and the ratios of those.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

void BM_RemoverAgainstRmRf(benchmark::State& state) {
  char tmpl[] = "/tmp/velta-remover-bench-XXXXXX";
  const fs::path base = mkdtemp(tmpl);
  const fs::path mine = base / "layer", theirs = base / "host";
  Times bestRemover{1e9, 1e9}, bestRm{1e9, 1e9};
  int turn = 0;
  for (auto _ : state) {
    if (!BuildTree(mine / "VELTA") || !BuildTree(theirs / "VELTA")) {
      state.SkipWithError("cannot build the trees");
      break;
    }
    sync();
    Times a, b;
    if (turn++ % 2 == 0) {
      a = TimeRun(REMOVER_PATH, {}, mine);
      b = TimeRun("/bin/rm", {"-rf", (theirs / "VELTA").string()}, theirs);
    } else {
      b = TimeRun("/bin/rm", {"-rf", (theirs / "VELTA").string()}, theirs);
      a = TimeRun(REMOVER_PATH, {}, mine);
    }
    if (a.Elapsed < 0 || b.Elapsed < 0 || fs::exists(mine / "VELTA") || fs::exists(theirs / "VELTA")) {
      state.SkipWithError("a removal failed");
      break;
    }
    bestRemover = {std::min(bestRemover.Elapsed, a.Elapsed), std::min(bestRemover.Cpu, a.Cpu)};
    bestRm = {std::min(bestRm.Elapsed, b.Elapsed), std::min(bestRm.Cpu, b.Cpu)};
  }
  state.counters["remover_s"] = bestRemover.Elapsed;
  state.counters["rm_rf_s"] = bestRm.Elapsed;
  state.counters["ratio"] = bestRemover.Elapsed / bestRm.Elapsed;
  state.counters["remover_cpu_s"] = bestRemover.Cpu;
  state.counters["rm_rf_cpu_s"] = bestRm.Cpu;
  state.counters["cpu_ratio"] = bestRemover.Cpu / std::max(bestRm.Cpu, 1e-6);
  std::error_code ec;
  fs::remove_all(base, ec);
}
BENCHMARK(BM_RemoverAgainstRmRf)->Iterations(6)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
