// mkvolumes under real sizes.
//
// BM_PackAndList: peak memory of packing and listing one file of growing
// size: the tool streams, so its peak resident size must stay flat however
// large the file is. The file is sparse, so the run needs little disk.
//
// BM_PackVersusSplitSync: the time to pack 200 MB into 1.44M volumes, side
// by side with its peer, `split -b` of the same bytes into pieces of the
// same size followed by `sync`, the plainest way to get the same pieces
// onto the disk for good. Both run in every iteration, taking turns at going
// first, each with nothing left to flush when it starts. ratio is the time
// of mkvolumes over that of split + sync.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs program with the arguments, standard output to /dev/null; gives its
// peak resident size in KiB, or -1 when it failed.
long RunAndMeasure(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

fs::path MakeTempDir() {
  char tmpl[] = "/tmp/mkvolumes_bench_XXXXXX";
  return mkdtemp(tmpl);
}

void BM_PackAndList(benchmark::State& state) {
  const auto megabytes = static_cast<off_t>(state.range(0));
  const fs::path base = MakeTempDir();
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
    packPeak = RunAndMeasure(MKVOLUMES_PATH, {"--size", "2.88M", (base / "src").string(), (base / "out").string()});
    listPeak = RunAndMeasure(MKVOLUMES_PATH, {"--list", (base / "out").string()});
    if (packPeak < 0 || listPeak < 0) state.SkipWithError("mkvolumes failed");
  }
  state.counters["pack_peak_KiB"] = static_cast<double>(packPeak);
  state.counters["list_peak_KiB"] = static_cast<double>(listPeak);
  state.SetBytesProcessed(state.iterations() * megabytes * 1024 * 1024);
  fs::remove_all(base);
}
BENCHMARK(BM_PackAndList)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Writes n bytes that do not compress or repeat (a product's binaries more
// than its text), to path and appended to the stream file.
void WriteNoise(const fs::path& path, int streamFd, std::size_t n, std::uint64_t& state) {
  std::vector<std::uint64_t> block(8192);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::size_t done = 0; done < n;) {
    for (std::uint64_t& w : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      w = state;
    }
    const std::size_t chunk = std::min(n - done, block.size() * sizeof block[0]);
    if (write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk) ||
        write(streamFd, block.data(), chunk) != static_cast<ssize_t>(chunk))
      break;
    done += chunk;
  }
  close(fd);
}

double TimeRun(const std::string& program, const std::vector<std::string>& args, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = ok && RunAndMeasure(program, args) >= 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PackVersusSplitSync(benchmark::State& state) {
  constexpr int kFiles = 20;
  constexpr std::size_t kFileBytes = 10 << 20;  // 200 MB in all
  const fs::path base = MakeTempDir();
  fs::create_directories(base / "src/BIN");
  // split gets the same bytes as one stream: the files one after another.
  const int streamFd = open((base / "stream").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::uint64_t noise = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < kFiles; ++i)
    WriteNoise(base / "src/BIN" / ("PART" + std::to_string(i) + ".DAT"), streamFd, kFileBytes, noise);
  close(streamFd);

  double packSeconds = 0, splitSeconds = 0;
  bool ok = true;
  auto runSplit = [&] {
    fs::create_directories(base / "pieces");
    sync();
    return TimeRun("split", {"-b", "1457664", (base / "stream").string(), (base / "pieces/VELTA.").string()}, ok) +
           TimeRun("sync", {}, ok);
  };
  auto runPack = [&] {
    sync();
    return TimeRun(MKVOLUMES_PATH, {"--size", "1.44M", (base / "src").string(), (base / "out").string()}, ok);
  };
  bool packFirst = false;  // the two take turns at going first
  for (auto _ : state) {
    fs::remove_all(base / "out");
    fs::remove_all(base / "pieces");
    double pack = 0, split = 0;
    if (packFirst) {
      pack = runPack();
      split = runSplit();
    } else {
      split = runSplit();
      pack = runPack();
    }
    packFirst = !packFirst;
    if (!ok) state.SkipWithError("a run failed");
    state.SetIterationTime(pack);
    packSeconds += pack;
    splitSeconds += split;
  }
  state.counters["mkvolumes_s"] = packSeconds / static_cast<double>(state.iterations());
  state.counters["split_sync_s"] = splitSeconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = splitSeconds > 0 ? packSeconds / splitSeconds : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * static_cast<std::int64_t>(kFileBytes));
  fs::remove_all(base);
}
BENCHMARK(BM_PackVersusSplitSync)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
