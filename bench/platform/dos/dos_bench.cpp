// Cost per call of the DOS layer against the same work directly on the host.
//
// BM_Layer / BM_Host: N files (1,000 to 20,000) in one directory: creating
// (and closing) each, querying its attributes, querying the attributes of
// the directory, opening a name that does not exist, deleting each. The
// layer runs with the change notification (notify=1) and with the status
// checks that stand in where it is not available (notify=0). The counters
// give nanoseconds per call of each phase.
//
// BM_InstallLayer / BM_InstallHost: what the installer does per file it
// installs: the attributes of each directory of the target path, outermost
// first; an open of the target for reading, which fails (it is not there
// yet); create, two writes of 32 KB, close. The counter gives nanoseconds
// per file.
//
// BM_ArchiveLayer / BM_ArchiveHost: how the installer reads its volume: for
// each entry reads of 1, 12, 4 and 4,096 bytes, each followed by the
// end-of-file check (the host peer: the reads alone). The counter gives
// nanoseconds per read with its check.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace {

using Clock = std::chrono::steady_clock;

// Owns one temporary tree per benchmark run. Where a LayerDrive is used too, it is declared after
// the Scratch, so it is destroyed first and the drive is unmapped before its directory is removed.
struct Scratch {
  std::string Dir;
  Scratch() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/velta-bench-XXXXXX";
    Dir = mkdtemp(tmpl);
    std::filesystem::create_directories(Dir + "/BENCH");
    // Both trees are made whichever benchmark runs; this call creates VELTAV on the way to BIN.
    std::filesystem::create_directories(Dir + "/VELTAV/BIN");
  }
  ~Scratch() {
    // With an error_code, remove_all reports file system errors here instead of throwing them out
    // of the destructor, which would end the program.
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

// The earlier moment comes first; swapped arguments would give a negative time.
double Ns(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::nano>(b - a).count(); }

// Sums of the phases, in nanoseconds, from the moments each began and the
// last one ended.
struct Phases {
  // Sums over all iterations of a run; Report turns them into a cost per call.
  double Create = 0, Query = 0, DirQuery = 0, FailedOpen = 0, Remove = 0;
  // Six moments bound five phases: t[i] ends one phase and begins the next, so the caller has to
  // run its loops in the order create, query, directory query, failed open, delete.
  void Add(const std::array<Clock::time_point, 6>& t) {
    Create += Ns(t[0], t[1]);
    Query += Ns(t[1], t[2]);
    DirQuery += Ns(t[2], t[3]);
    FailedOpen += Ns(t[3], t[4]);
    Remove += Ns(t[4], t[5]);
  }
};

void Report(benchmark::State& state, const Phases& p) {
  // Each phase makes one call (create and close counting as one) per file and iteration, so one
  // divisor serves all five. With 1,000 files and 3 iterations it is 3,000, and a Create sum of
  // 6,000,000 ns is reported as 2,000.
  double files = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  state.counters["create_ns"] = p.Create / files;
  state.counters["query_ns"] = p.Query / files;
  state.counters["dir_query_ns"] = p.DirQuery / files;
  state.counters["failed_open_ns"] = p.FailedOpen / files;
  state.counters["delete_ns"] = p.Remove / files;
}

// Maps drive C to the scratch directory, with or without the change
// notification; undone at the end of the scope.
struct LayerDrive {
  // The variable and the notification choice are both set before InitDrives runs; the destructor
  // keeps the same order when it undoes them.
  explicit LayerDrive(const Scratch& s, bool notify) {
    setenv("DOS_DRIVE_C", s.Dir.c_str(), 1);
    dos::UseChangeNotification(notify);
    dos::InitDrives();
  }
  // Turns the notification on whatever the constructor was given, so a run with notify=0 does not
  // carry its setting into the next benchmark.
  ~LayerDrive() {
    unsetenv("DOS_DRIVE_C");
    dos::UseChangeNotification(true);
    dos::InitDrives();
  }
};

// The format must hold exactly one int conversion: with "F%05d.DAT", 7 becomes F00007.DAT. The
// longest host path here is 45 characters, well within buf. Callers build their names before the
// timed loop, so formatting is not measured.
std::vector<std::string> Names(const std::string& format, int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format.c_str(), i);
    names.emplace_back(buf);
  }
  return names;
}

// Each iteration deletes what it created, so the next one again creates new files in an empty
// directory. The host peer keeps the same phases and counts, which is what makes the counters
// comparable.
void BM_Layer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Scratch s;
  LayerDrive drive(s, state.range(1) != 0);
  const std::vector<std::string> names = Names("C:\\BENCH\\F%05d.DAT", n);
  const std::vector<std::string> missing = Names("C:\\BENCH\\M%05d.DAT", n);
  Phases p;
  std::array<Clock::time_point, 6> t;
  for (auto _ : state) {
    t[0] = Clock::now();
    for (const auto& name : names) {
      dos::File f;
      // The layer's results test true on an error, so Close is tried only after a successful
      // Create. SkipWithError marks the run as failed but does not leave the loop.
      if (dos::Create(name, f) || dos::Close(f)) state.SkipWithError("create failed");
    }
    t[1] = Clock::now();
    for (const auto& name : names) {
      uint8_t attr = 0;
      if (dos::GetAttributes(name, attr)) state.SkipWithError("query failed");
      benchmark::DoNotOptimize(attr);
    }
    t[2] = Clock::now();
    // Asks for the same path n times, to match the divisor in Report.
    for (int i = 0; i < n; ++i) {
      uint8_t attr = 0;
      if (dos::GetAttributes("C:\\BENCH", attr)) state.SkipWithError("directory query failed");
      benchmark::DoNotOptimize(attr);
    }
    t[3] = Clock::now();
    for (const auto& name : missing) {
      dos::File f;
      // Only "file not found" is the expected outcome; a success or another error fails the run.
      // The M names are never created.
      if (dos::OpenRead(name, f).value() != dos::errFileNotFound) state.SkipWithError("open did not fail with 2");
    }
    t[4] = Clock::now();
    for (const auto& name : names)
      if (dos::Delete(name)) state.SkipWithError("delete failed");
    t[5] = Clock::now();
    p.Add(t);
  }
  Report(state, p);
}

// The peer of BM_Layer with direct system calls. Here failure shows as a negative or nonzero
// return, and there is no notify argument.
void BM_Host(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Scratch s;
  const std::vector<std::string> names = Names(s.Dir + "/BENCH/F%05d.DAT", n);
  const std::vector<std::string> missing = Names(s.Dir + "/BENCH/M%05d.DAT", n);
  const std::string dir = s.Dir + "/BENCH";
  Phases p;
  std::array<Clock::time_point, 6> t;
  for (auto _ : state) {
    t[0] = Clock::now();
    for (const auto& name : names) {
      int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || close(fd) != 0) state.SkipWithError("create failed");
    }
    t[1] = Clock::now();
    for (const auto& name : names) {
      struct stat st {};
      if (lstat(name.c_str(), &st) != 0) state.SkipWithError("query failed");
      benchmark::DoNotOptimize(st.st_mode);
    }
    t[2] = Clock::now();
    for (int i = 0; i < n; ++i) {
      struct stat st {};
      if (lstat(dir.c_str(), &st) != 0) state.SkipWithError("directory query failed");
      benchmark::DoNotOptimize(st.st_mode);
    }
    t[3] = Clock::now();
    // Success is the error in this phase, so the test is the reverse of the one for creating.
    for (const auto& name : missing)
      if (open(name.c_str(), O_RDONLY | O_CLOEXEC) >= 0) state.SkipWithError("open did not fail");
    t[4] = Clock::now();
    for (const auto& name : names)
      if (unlink(name.c_str()) != 0) state.SkipWithError("delete failed");
    t[5] = Clock::now();
    p.Add(t);
  }
  Report(state, p);
}

constexpr int kInstallFiles = 2000;
// Two chunks make 65,536 bytes per file, or 131,072,000 bytes per iteration over 2,000 files.
constexpr std::size_t kChunk = 32768;

void BM_InstallLayer(benchmark::State& state) {
  Scratch s;
  LayerDrive drive(s, state.range(0) != 0);
  const std::vector<std::string> names = Names("C:\\VELTAV\\BIN\\F%05d.EXE", kInstallFiles);
  const std::string chunk(kChunk, 'v');
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& name : names) {
      uint8_t attr = 0;
      if (dos::GetAttributes("C:\\VELTAV", attr) || dos::GetAttributes("C:\\VELTAV\\BIN", attr))
        state.SkipWithError("directory query failed");
      dos::File f;
      // The failed open leaves f free to be used for the Create that follows.
      if (dos::OpenRead(name, f).value() != dos::errFileNotFound) state.SkipWithError("open did not fail with 2");
      if (dos::Create(name, f)) state.SkipWithError("create failed");
      std::size_t written = 0;
      for (int i = 0; i < 2; ++i)
        if (dos::Write(f, chunk.data(), chunk.size(), written) || written != chunk.size())
          state.SkipWithError("write failed");
      if (dos::Close(f)) state.SkipWithError("close failed");
    }
    total += Ns(t0, Clock::now());
    state.PauseTiming();
    // The files have to go before the next iteration, whose OpenRead expects them to be missing.
    // This happens after total is taken and with the timer paused, so neither figure includes it.
    for (const auto& name : names) (void)dos::Delete(name);
    state.ResumeTiming();
  }
  state.counters["ns_per_file"] = total / static_cast<double>(state.iterations() * kInstallFiles);
}

// The same sequence per file as BM_InstallLayer, with the deletes again kept out of both times.
void BM_InstallHost(benchmark::State& state) {
  Scratch s;
  const std::vector<std::string> names = Names(s.Dir + "/VELTAV/BIN/F%05d.EXE", kInstallFiles);
  const std::string outer = s.Dir + "/VELTAV", inner = s.Dir + "/VELTAV/BIN";
  const std::string chunk(kChunk, 'v');
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& name : names) {
      struct stat st {};
      if (lstat(outer.c_str(), &st) != 0 || lstat(inner.c_str(), &st) != 0) state.SkipWithError("directory query failed");
      if (open(name.c_str(), O_RDONLY | O_CLOEXEC) >= 0) state.SkipWithError("open did not fail");
      int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) state.SkipWithError("create failed");
      for (int i = 0; i < 2; ++i)
        if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) state.SkipWithError("write failed");
      if (close(fd) != 0) state.SkipWithError("close failed");
    }
    total += Ns(t0, Clock::now());
    state.PauseTiming();
    for (const auto& name : names) unlink(name.c_str());
    state.ResumeTiming();
  }
  state.counters["ns_per_file"] = total / static_cast<double>(state.iterations() * kInstallFiles);
}
constexpr int kArchiveEntries = 2000;
// One entry is 1 + 12 + 4 + 4,096 = 4,113 bytes, so 2,000 entries make an archive of 8,226,000
// bytes.
constexpr std::array<std::size_t, 4> kEntryReads = {1, 12, 4, 4096};

std::string WriteArchive(const Scratch& s) {
  const std::string path = s.Dir + "/VELTA.1";
  std::size_t perEntry = 0;
  for (std::size_t n : kEntryReads) perEntry += n;
  // The temporary stream is closed at the end of this statement, so the data is written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << std::string(perEntry * kArchiveEntries, 'a');
  return path;
}

// The archive holds exactly the bytes one iteration reads, so each iteration opens it afresh to
// start at the beginning. Opening and closing stay outside total, though the benchmark's own time
// includes them.
void BM_ArchiveLayer(benchmark::State& state) {
  Scratch s;
  WriteArchive(s);
  LayerDrive drive(s, true);
  // As large as the biggest entry read; a larger size in kEntryReads needs a larger buffer here
  // and in the host peer.
  std::vector<char> buf(4096);
  double total = 0;
  for (auto _ : state) {
    dos::File f;
    if (dos::OpenRead("C:\\VELTA.1", f)) state.SkipWithError("open failed");
    auto t0 = Clock::now();
    for (int e = 0; e < kArchiveEntries; ++e) {
      for (std::size_t n : kEntryReads) {
        std::size_t got = 0;
        bool eof = false;
        // AtEof runs only after a full read. Its answer is not examined, since only the cost of
        // the check matters.
        if (dos::Read(f, buf.data(), n, got) || got != n || dos::AtEof(f, eof)) state.SkipWithError("read failed");
      }
    }
    total += Ns(t0, Clock::now());
    (void)dos::Close(f);
  }
  // One iteration makes 2,000 * 4 = 8,000 reads.
  state.counters["ns_per_read"] = total / static_cast<double>(state.iterations() * kArchiveEntries * kEntryReads.size());
}

void BM_ArchiveHost(benchmark::State& state) {
  Scratch s;
  const std::string path = WriteArchive(s);
  std::vector<char> buf(4096);
  double total = 0;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) state.SkipWithError("open failed");
    auto t0 = Clock::now();
    for (int e = 0; e < kArchiveEntries; ++e) {
      for (std::size_t n : kEntryReads) {
        if (read(fd, buf.data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("read failed");
      }
    }
    total += Ns(t0, Clock::now());
    close(fd);
  }
  state.counters["ns_per_read"] = total / static_cast<double>(state.iterations() * kArchiveEntries * kEntryReads.size());
}

// The product gives six runs; the file count arrives as range(0) and notify as range(1). The
// iteration count is fixed, so 20,000 files mean 60,000 calls per phase.
BENCHMARK(BM_Layer)
    ->ArgNames({"files", "notify"})
    ->ArgsProduct({{1000, 5000, 20000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Host)->ArgNames({"files"})->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);
// Here notify is the only argument and so arrives as range(0).
BENCHMARK(BM_InstallLayer)->ArgNames({"notify"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InstallHost)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ArchiveLayer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ArchiveHost)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
