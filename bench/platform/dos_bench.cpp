// Cost per file of creating, querying (attributes) and deleting N files in
// one directory, through the DOS layer and directly on the host, for N from
// 1,000 to 20,000. The counters give nanoseconds per file for each phase.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each benchmark run owns one of these, and its directory goes with the object, so files left by
// one run never reach the next.
struct Scratch {
  std::string Dir;
  std::string OldCwd;
  Scratch() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/velta-bench-XXXXXX";
    Dir = mkdtemp(tmpl);
    std::filesystem::create_directory(Dir + "/BENCH");
    char cwd[PATH_MAX];
    OldCwd = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
  }
  ~Scratch() {
    // With ec a failed deletion is reported there instead of being thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

double Ns(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::nano>(b - a).count(); }

void Report(benchmark::State& state, double create, double query, double remove) {
  // The phase sums span all iterations, so 3 iterations of 1,000 files are divided by 3,000.
  double files = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  state.counters["create_ns_per_file"] = create / files;
  state.counters["query_ns_per_file"] = query / files;
  state.counters["delete_ns_per_file"] = remove / files;
}

void BM_Layer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Scratch s;
  // InitDrives has to follow the change of the variable. The same pair of steps at the end takes
  // the mapping back before s deletes the directory.
  setenv("DOS_DRIVE_C", s.Dir.c_str(), 1);
  dos::InitDrives();
  // The names are formatted before the clock starts, so the phases time only the work on files; i
  // = 42 gives C:\BENCH\f00042.dat.
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "C:\\BENCH\\f%05d.dat", i);
    names.emplace_back(buf);
  }
  double create = 0, query = 0, remove = 0;
  // Neighbouring phases share a time point, so t1 both ends the creating and starts the querying.
  // Deleting last leaves the directory empty for the next iteration.
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& name : names) {
      dos::File f;
      // A nonzero result counts as failure, and Close runs only after Create returned zero.
      if (dos::Create(name, f) || dos::Close(f)) state.SkipWithError("create failed");
    }
    auto t1 = Clock::now();
    for (const auto& name : names) {
      uint8_t attr = 0;
      if (dos::GetAttributes(name, attr)) state.SkipWithError("query failed");
      benchmark::DoNotOptimize(attr);
    }
    auto t2 = Clock::now();
    for (const auto& name : names)
      if (dos::Delete(name)) state.SkipWithError("delete failed");
    auto t3 = Clock::now();
    create += Ns(t0, t1);
    query += Ns(t1, t2);
    remove += Ns(t2, t3);
  }
  Report(state, create, query, remove);
  unsetenv("DOS_DRIVE_C");
  dos::InitDrives();
}

void BM_Host(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Scratch s;
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "/BENCH/F%05d.DAT", i);
    // An absolute host path, so the system calls below reach the file without the DOS layer; i =
    // 42 ends in /BENCH/F00042.DAT.
    names.push_back(s.Dir + buf);
  }
  double create = 0, query = 0, remove = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& name : names) {
      int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || close(fd) != 0) state.SkipWithError("create failed");
    }
    auto t1 = Clock::now();
    for (const auto& name : names) {
      struct stat st {};
      if (lstat(name.c_str(), &st) != 0) state.SkipWithError("query failed");
      benchmark::DoNotOptimize(st.st_mode);
    }
    auto t2 = Clock::now();
    for (const auto& name : names)
      if (unlink(name.c_str()) != 0) state.SkipWithError("delete failed");
    auto t3 = Clock::now();
    create += Ns(t0, t1);
    query += Ns(t1, t2);
    remove += Ns(t2, t3);
  }
  Report(state, create, query, remove);
}

BENCHMARK(BM_Layer)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Host)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
