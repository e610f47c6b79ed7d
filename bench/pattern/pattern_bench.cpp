// Searches of the patterns "a*" repeated r times and then "b" in a text of
// 255 "a" (no match: every way of sharing the run between the repeats is a
// failed attempt). The plain search is exponential in r; the one that
// remembers failed attempts is not. The plain curve stops growing at the
// first r whose single search takes more than a second.
//
// Run: build/bench/pattern/pattern_bench
#include "pattern/pattern.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string kText(255, 'a');

std::string RepeatPattern(int repeats) {
  std::string pattern;
  for (int i = 0; i < repeats; ++i) pattern += "a*";
  return pattern + "b";
}

void Remembered(benchmark::State& state) {
  const int repeats = static_cast<int>(state.range(0));
  if (!pat::CompilePattern(RepeatPattern(repeats))) state.SkipWithError("does not compile");
  for (auto _ : state) benchmark::DoNotOptimize(pat::FindPattern(kText));
  state.counters["repeats"] = repeats;
}

void Plain(benchmark::State& state) {
  const int repeats = static_cast<int>(state.range(0));
  if (!pat::CompilePattern(RepeatPattern(repeats))) state.SkipWithError("does not compile");
  for (auto _ : state) benchmark::DoNotOptimize(pat::FindPatternPlain(kText).Position);
  state.counters["repeats"] = repeats;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // 1, 2, 4, ... and the most that fits in a 63-character field pattern.
  const std::vector<int> family = {1, 2, 3, 4, 8, 16, 31};
  for (const int repeats : family) {
    benchmark::RegisterBenchmark("Remembered", Remembered)
        ->Arg(repeats)
        ->Unit(benchmark::kMicrosecond);
  }

  // One plain search per size first. Steps per second from the sizes done
  // so far bound the next probe to about two seconds, so that a size whose
  // search would run for hours is cut short and marks the end of the curve.
  double stepsPerSecond = 0;
  for (const int repeats : family) {
    pat::CompilePattern(RepeatPattern(repeats));
    const std::uint64_t limit =
        stepsPerSecond > 0 ? static_cast<std::uint64_t>(stepsPerSecond * 2.0) : UINT64_MAX;
    const auto start = std::chrono::steady_clock::now();
    const pat::PlainResult probe = pat::FindPatternPlain(kText, limit);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (!probe.Finished) {
      std::printf("plain, %2d repeats: single search over %.1f s (gave up), curve ends\n",
                  repeats, seconds);
      break;
    }
    std::printf("plain, %2d repeats: single search %.6f s, %llu steps\n", repeats, seconds,
                static_cast<unsigned long long>(probe.Steps));
    if (seconds > 0.01) stepsPerSecond = static_cast<double>(probe.Steps) / seconds;
    auto* bench = benchmark::RegisterBenchmark("Plain", Plain)->Arg(repeats);
    bench->Unit(seconds > 0.01 ? benchmark::kMillisecond : benchmark::kMicrosecond);
    if (seconds > 0.2) bench->Iterations(1);
    if (seconds > 1.0) break;
  }
  std::fflush(stdout);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
