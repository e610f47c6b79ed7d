// The installer against tar and against the floor (install_floor: the least
// an install needs, three host calls a file): the same tree installed from
// distribution volumes, extracted by "tar -xf" from a tar file of it and
// written by the floor from the same volumes, each into a fresh directory of
// one file system, in the same rounds. Each benchmark runs on the disk's
// file system ("disk") and on a private tmpfs ("tmpfs", where this runs as
// root; skipped otherwise), the set's volumes and tar file on the same file
// system as the targets.
//
// - BM_SmallFiles: 10,000 files of 4 KiB in 10 directories; on the disk also
//   installed on a pseudo-terminal (the screen drawn, at most 60 frames a
//   second).
// - BM_ManyFiles: 100,000 files of 1 KiB in 100 directories.
// - BM_LargeFiles: four files of 64 MiB (disk).
// - BM_OneGigabyte: one file of 1 GiB; the floor also with writes of 32 KiB,
//   the installer's own (floor32_over_installer).
// - BM_PeakMemory: the installer's peak resident size for an archive of one
//   1 MiB file and for the archive of the 1 GiB file.
//
// The volumes are made by mkvolumes with volumes of 16 MiB. The key script
// takes the form's defaults (seven Enters), answers every diskette prompt
// and the completion prompt; drive C holds an AUTOEXEC.BAT, so the
// AUTOEXEC.BAT update (on by default) runs too. Times are wall clock from
// the start of a program to its end; the written data of one run is flushed
// before the next starts. The runs of a round take turns at going first.
// The installer hands what it wrote to the disk before its completion
// prompt, so on the disk tar and the floor end with a flush too, timed with
// them (--no_peer_sync leaves it out, for an installer that does not flush).
//
// Counters: tar_over_installer and floor_over_installer (the other's time /
// the installer's; medians of the rounds' own ratios: the runs of one round
// follow each other within seconds, so a machine that is slower for a while
// slows both sides alike), terminal_over_plain (the pseudo-terminal run /
// the run without one), the medians of the times in ms and the peak
// resident sizes in KiB (wait4's ru_maxrss). VELTA_BENCH_ROUNDS overrides
// the number of rounds. VELTA_BENCH_OTHER_INSTALLER names another build of
// the installer (an older one, say) to run in the same rounds:
// other_over_installer is its time over this build's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/scratch.h"
#include "install_runs.h"

namespace {

using bench::ChildResult;
using bench::Fs;
using bench::Set;

const Set& SmallSet(Fs fs) {
  static std::array<Set, 2> sets;
  static std::array<bool, 2> made{};
  const auto i = static_cast<std::size_t>(fs);
  if (!made[i]) sets[i] = bench::MakeSet(fs, "small", 10, 1000, 4096), made[i] = true;
  return sets[i];
}
const Set& ManySet(Fs fs) {
  static std::array<Set, 2> sets;
  static std::array<bool, 2> made{};
  const auto i = static_cast<std::size_t>(fs);
  if (!made[i]) sets[i] = bench::MakeSet(fs, "many", 100, 1000, 1024), made[i] = true;
  return sets[i];
}
const Set& GigabyteSet(Fs fs) {
  static std::array<Set, 2> sets;
  static std::array<bool, 2> made{};
  const auto i = static_cast<std::size_t>(fs);
  if (!made[i]) sets[i] = bench::MakeSet(fs, "giga", 1, 1, std::size_t{1} << 30), made[i] = true;
  return sets[i];
}
const Set& LargeSet() {
  static const Set set = bench::MakeSet(Fs::Disk, "large", 1, 4, 64u << 20);
  return set;
}
const Set& OneMegabyteSet() {
  static const Set set = bench::MakeSet(Fs::Disk, "one", 1, 1, 1u << 20);
  return set;
}

struct Series {
  std::vector<double> Seconds;
  long PeakKiB = 0;
  void Add(const ChildResult& r) {
    Seconds.push_back(r.Seconds);
    PeakKiB = std::max(PeakKiB, r.PeakKiB);
  }
  double Median() const { return bench::MedianOf(Seconds); }
};

bool Usable(benchmark::State& state, const Set& set) {
  if (!set.Ready) {
    state.SkipWithError(set.Problem.c_str());
    return false;
  }
  return true;
}

// Rounds of the installer without a terminal, on a pseudo-terminal (when
// onTerminal), tar and the floor, each round starting with another of them.
void Compare(benchmark::State& state, const Set& set, bool onTerminal, bool floor32 = false) {
  if (!Usable(state, set)) return;
  enum class Run { Plain, Terminal, Tar, Floor, Floor32, Other };
  std::vector<Run> runs{Run::Plain, Run::Tar, Run::Floor};
  if (onTerminal) runs.insert(runs.begin() + 1, Run::Terminal);
  if (floor32) runs.push_back(Run::Floor32);
  const char* otherBinary = std::getenv("VELTA_BENCH_OTHER_INSTALLER");
  const bool other = otherBinary != nullptr && *otherBinary != '\0';
  if (other) runs.push_back(Run::Other);
  Series plain, terminal, tar, floor, floorSmallWrites, others;
  long long terminalBytes = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    std::string problem;
    double plainSeconds = 0;
    for (std::size_t k = 0; k < runs.size() && problem.empty(); ++k) {
      switch (runs[bench::RunOfRound(round, k, runs.size())]) {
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
        case Run::Tar: tar.Add(ExtractWithTar(set, problem)); break;
        case Run::Floor: floor.Add(InstallFloor(set, problem)); break;
        case Run::Floor32: floorSmallWrites.Add(InstallFloor(set, problem, 32768)); break;
        case Run::Other: others.Add(Install(set, problem, otherBinary)); break;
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
  state.counters["installer_ms"] = plain.Median() * 1000;
  state.counters["tar_ms"] = tar.Median() * 1000;
  state.counters["floor_ms"] = floor.Median() * 1000;
  state.counters["tar_over_installer"] = bench::RatioOfRounds(tar.Seconds, plain.Seconds);
  state.counters["floor_over_installer"] = bench::RatioOfRounds(floor.Seconds, plain.Seconds);
  state.counters["installer_peak_KiB"] = static_cast<double>(plain.PeakKiB);
  state.counters["tar_peak_KiB"] = static_cast<double>(tar.PeakKiB);
  state.counters["floor_peak_KiB"] = static_cast<double>(floor.PeakKiB);
  state.counters["peer_sync"] = set.On == Fs::Disk && bench::PeerSync() ? 1 : 0;
  if (floor32) {
    state.counters["floor32_ms"] = floorSmallWrites.Median() * 1000;
    state.counters["floor32_over_installer"] = bench::RatioOfRounds(floorSmallWrites.Seconds, plain.Seconds);
  }
  if (other) {
    state.counters["other_ms"] = others.Median() * 1000;
    state.counters["other_over_installer"] = bench::RatioOfRounds(others.Seconds, plain.Seconds);
  }
  if (onTerminal) {
    state.counters["terminal_ms"] = terminal.Median() * 1000;
    state.counters["terminal_over_plain"] = bench::RatioOfRounds(terminal.Seconds, plain.Seconds);
    state.counters["terminal_peak_KiB"] = static_cast<double>(terminal.PeakKiB);
    state.counters["terminal_bytes"] = static_cast<double>(terminalBytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(set.Tree.Bytes));
}

void BM_SmallFiles(benchmark::State& state, Fs fs) { Compare(state, SmallSet(fs), fs == Fs::Disk); }
void BM_ManyFiles(benchmark::State& state, Fs fs) { Compare(state, ManySet(fs), false); }
void BM_LargeFiles(benchmark::State& state) { Compare(state, LargeSet(), false); }
void BM_OneGigabyte(benchmark::State& state, Fs fs) { Compare(state, GigabyteSet(fs), false, true); }

void BM_PeakMemory(benchmark::State& state) {
  const Set& one = OneMegabyteSet();
  const Set& giga = GigabyteSet(Fs::Disk);
  if (!Usable(state, one) || !Usable(state, giga)) return;
  Series small, big;
  for (auto _ : state) {
    std::string problem;
    small.Add(Install(one, problem));
    if (problem.empty()) big.Add(Install(giga, problem));
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    state.SetIterationTime(small.Seconds.back() + big.Seconds.back());
  }
  state.counters["peak_1MiB_KiB"] = static_cast<double>(small.PeakKiB);
  state.counters["peak_1GiB_KiB"] = static_cast<double>(big.PeakKiB);
  state.counters["growth_KiB"] = static_cast<double>(big.PeakKiB - small.PeakKiB);
}

BENCHMARK_CAPTURE(BM_SmallFiles, disk, Fs::Disk)
    ->Iterations(bench::Rounds(11))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SmallFiles, tmpfs, Fs::Tmpfs)
    ->Iterations(bench::Rounds(11))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ManyFiles, disk, Fs::Disk)
    ->Iterations(bench::Rounds(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ManyFiles, tmpfs, Fs::Tmpfs)
    ->Iterations(bench::Rounds(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeFiles)->Iterations(bench::Rounds(5))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneGigabyte, disk, Fs::Disk)
    ->Iterations(bench::Rounds(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneGigabyte, tmpfs, Fs::Tmpfs)
    ->Iterations(bench::Rounds(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::TakeOwnFlags(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
