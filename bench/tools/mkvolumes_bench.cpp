// Peak memory of mkvolumes packing and listing one file of growing size:
// the tool streams, so its peak resident size must stay flat however large
// the file is. The file is sparse, so the run needs little disk.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs mkvolumes with the arguments; gives its peak resident size in KiB,
// or -1 when it failed.
long RunAndMeasure(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(MKVOLUMES_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MKVOLUMES_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void BM_PackAndList(benchmark::State& state) {
  const auto megabytes = static_cast<off_t>(state.range(0));
  char tmpl[] = "/tmp/mkvolumes_bench_XXXXXX";
  fs::path base = mkdtemp(tmpl);
  fs::create_directories(base / "src/BIN");
  {
    int fd = open((base / "src/BIN/BIG.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, megabytes * 1024 * 1024) != 0) state.SkipWithError("cannot make the file");
    close(fd);
  }
  long packPeak = 0;
  long listPeak = 0;
  for (auto _ : state) {
    fs::remove_all(base / "out");
    fs::create_directories(base / "out");
    packPeak = RunAndMeasure({"--size", "2.88M", (base / "src").string(), (base / "out").string()});
    listPeak = RunAndMeasure({"--list", (base / "out").string()});
    if (packPeak < 0 || listPeak < 0) state.SkipWithError("mkvolumes failed");
  }
  state.counters["pack_peak_KiB"] = static_cast<double>(packPeak);
  state.counters["list_peak_KiB"] = static_cast<double>(listPeak);
  state.SetBytesProcessed(state.iterations() * megabytes * 1024 * 1024);
  fs::remove_all(base);
}
BENCHMARK(BM_PackAndList)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
