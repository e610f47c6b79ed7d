// The search (FindPattern, MatchAt) against the plain backtracking matcher
// (FindPatternPlain, MatchAtPlain) on the families whose plain search grows
// fastest, all against texts of 255 characters:
//   Repeats        "a*" r times, "b"                  against 255 "a"
//   RefRepeats     "\(a\)\1", "a*" r times, "b"       against 255 "a"
//   GroupRepeats   "\(a*\)", "a*" r times, "\1b"      against 255 "a"
//   GroupRepeatsB  the same                           against 254 "a" and "b"
//   ClassRepeats   "\(a+\)", "[ab]*" r times, "\1c"   against 127 "a", 127 "b", "c"
//   Field63        one 63-character field pattern     against "baba..."
//   MatchAtInside  ".+" r times, "b", entered at its first repeat, against
//                  255 "a"
// Each plain curve stops growing at the first size whose single search takes
// more than a second, or is cut short after about two.
//
// Before the benchmarks run, a search for slow cases: random field patterns
// (at most 63 characters) and texts of 255 characters, changed one piece or
// character at a time, keeping a change when the search takes at least as
// long (hill-climbing on the time): for 10 s without back references, then
// for 30 s with them. The slowest case of each is benchmarked too, with a
// plain search beside it when that ends within about two seconds.
//
// Run: build/bench/pattern/pattern_bench
#include "pattern/pattern.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/pattern/pattern_support.h"
#include "tests/pattern/plain/plain.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Times(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

std::string Alternating(char first, char second) {
  std::string text;
  for (int i = 0; i < pat::kTextBound; ++i) text += i % 2 == 0 ? first : second;
  return text;
}

const std::string kAs(255, 'a');
const std::string kAsB = std::string(254, 'a') + "b";
const std::string kAsBsC = std::string(127, 'a') + std::string(127, 'b') + "c";
const std::string kBaba = Alternating('b', 'a');
const char kField63[] = ".*b\\(.*\\)a+[ab]*.b.+.+a+[^c]*.+b.+.+b.*.+a.+b[^c]*.+a+\\(.*\\)\\>c";

// One case: a pattern and a text, searched whole or, with Entry >= 0, run
// with MatchAt from code position Entry at text position 1.
struct Case {
  std::string Pattern;
  std::string Text;
  int Entry = -1;
};

struct Family {
  const char* Name;
  std::vector<int> Sizes;
  std::function<Case(int)> Make;
};

const std::vector<Family>& Families() {
  static const std::vector<Family> families = {
      {"Repeats",
       {1, 2, 3, 4, 8, 16, 31},
       [](int r) {
         return Case{Times("a*", r) + "b", kAs};
       }},
      {"RefRepeats",
       {1, 2, 3, 4, 8, 16, 27},
       [](int r) {
         return Case{"\\(a\\)\\1" + Times("a*", r) + "b", kAs};
       }},
      {"GroupRepeats",
       {0, 1, 2, 4, 8, 16, 27},
       [](int r) {
         return Case{"\\(a*\\)" + Times("a*", r) + "\\1b", kAs};
       }},
      {"GroupRepeatsB",
       {0, 1, 2, 4, 8, 16, 27},
       [](int r) {
         return Case{"\\(a*\\)" + Times("a*", r) + "\\1b", kAsB};
       }},
      {"ClassRepeats",
       {1, 2, 3, 4, 6, 10},
       [](int r) {
         return Case{"\\(a+\\)" + Times("[ab]*", r) + "\\1c", kAsBsC};
       }},
      {"Field63",
       {63},
       [](int) {
         return Case{kField63, kBaba};
       }},
      {"MatchAtInside",
       {2, 3, 4, 5, 8, 16, 31},
       [](int r) {
         return Case{Times(".+", r) + "b", kAs, 1};
       }},
  };
  return families;
}

int RunCase(const Case& c) {
  if (c.Entry < 0) return pat::FindPattern(c.Text);
  pat::FindPattern(c.Text);  // the search text, and a group table
  return pat::MatchAt(1, static_cast<std::int16_t>(c.Entry));
}

pat::PlainResult RunPlain(const Case& c, std::uint64_t limit) {
  if (c.Entry < 0) return pat::FindPatternPlain(c.Text, limit);
  pat::FindPattern(c.Text);
  return pat::MatchAtPlain(1, static_cast<std::int16_t>(c.Entry), limit);
}

void Search(benchmark::State& state, Case c) {
  if (!pat::CompilePattern(c.Pattern)) state.SkipWithError("does not compile");
  for (auto _ : state) benchmark::DoNotOptimize(RunCase(c));
  state.SetLabel(std::to_string(c.Pattern.size()) + " characters");
}

void Plain(benchmark::State& state, Case c) {
  if (!pat::CompilePattern(c.Pattern)) state.SkipWithError("does not compile");
  for (auto _ : state) benchmark::DoNotOptimize(RunPlain(c, UINT64_MAX).Position);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The fastest of `runs` searches, in seconds.
double TimeOf(const Case& c, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(RunCase(c));
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return best;
}

// One plain search per size first. Steps per second from the sizes done so
// far bound the next probe to about two seconds, so that a size whose
// search would run for hours is cut short and marks the end of the curve.
void RegisterPlainCurve(const Family& family) {
  double stepsPerSecond = 0;
  for (const int size : family.Sizes) {
    const Case c = family.Make(size);
    pat::CompilePattern(c.Pattern);
    const std::uint64_t limit = stepsPerSecond > 0 ? static_cast<std::uint64_t>(stepsPerSecond * 2.0) : 200'000'000;
    const auto start = Clock::now();
    const pat::PlainResult probe = RunPlain(c, limit);
    const double seconds = Seconds(Clock::now() - start);
    if (!probe.Finished) {
      std::printf("plain %s/%d: single search over %.1f s (gave up), curve ends\n", family.Name, size, seconds);
      return;
    }
    std::printf("plain %s/%d: single search %.6f s, %llu steps\n", family.Name, size, seconds,
                static_cast<unsigned long long>(probe.Steps));
    if (seconds > 0.01) stepsPerSecond = static_cast<double>(probe.Steps) / seconds;
    auto* bench =
        benchmark::RegisterBenchmark((std::string("Plain/") + family.Name + "/" + std::to_string(size)).c_str(), Plain, c);
    bench->Unit(seconds > 0.01 ? benchmark::kMillisecond : benchmark::kMicrosecond);
    if (seconds > 0.2) bench->Iterations(1);
    if (seconds > 1.0) return;
  }
}

// --- The search for slow cases ------------------------------------------------

using pattest::Generator;

const std::vector<std::string> kPlainPieces = {"a",   "b",     "c",     ".",     "[ab]", "[^a]", "[^c]", "a*",    "b*",
                                               ".*",  "[ab]*", "[^c]*", "[^a]*", "a+",   "b+",   ".+",   "[ab]+", "[^c]+",
                                               "\\<", "\\>",   "^",     "$",     "\\(",  "\\)",  " "};
const std::vector<std::string> kReferencePieces = {
    "a",   "b",   "c",     ".",   "[ab]", "[^c]",     "a*",       "b*",          ".*",       "[ab]*",   "[^c]*",
    "a+",  ".+",  "[ab]+", "\\(", "\\)",  "\\(a*\\)", "\\(.*\\)", "\\([ab]*\\)", "\\(a+\\)", "\\(.\\)", "\\1",
    "\\1", "\\2", "\\2",   "\\3", "\\<",  "\\>",      "$"};

struct Candidate {
  std::vector<std::string> Pieces;
  std::string Text;
  std::string Pattern() const {
    std::string all;
    for (const std::string& piece : Pieces) all += piece;
    return all;
  }
};

std::vector<std::string> BaseTexts(Generator& gen) {
  std::string ab;
  std::string abc;
  for (int i = 0; i < pat::kTextBound; ++i) {
    ab += "ab"[gen.Below(2)];
    abc += "abc"[gen.Below(3)];
  }
  return {kBaba, kAs, kAsB, kAsBsC, ab, abc, Alternating('a', ' ')};
}

// The search's time for a candidate, or -1 when its pattern is no field
// pattern (refused, or longer than 63 characters).
double Fitness(const Candidate& c, int runs) {
  const std::string pattern = c.Pattern();
  if (pattern.empty() || pattern.size() > static_cast<std::size_t>(pat::kFieldPatternBound)) return -1;
  if (!pat::CompilePattern(pattern)) return -1;
  return TimeOf(Case{pattern, c.Text}, runs);
}

void Mutate(Candidate& c, const std::vector<std::string>& pieces, const std::vector<std::string>& texts, Generator& gen) {
  const int kind = gen.Below(8);
  const auto at = [&](std::size_t size) { return static_cast<std::size_t>(gen.Below(static_cast<int>(size))); };
  const std::string& piece = pieces[at(pieces.size())];
  if (kind <= 1 && !c.Pieces.empty()) {
    c.Pieces[at(c.Pieces.size())] = piece;
  } else if (kind <= 3) {
    c.Pieces.insert(c.Pieces.begin() + static_cast<std::ptrdiff_t>(at(c.Pieces.size() + 1)), piece);
  } else if (kind == 4 && c.Pieces.size() > 1) {
    c.Pieces.erase(c.Pieces.begin() + static_cast<std::ptrdiff_t>(at(c.Pieces.size())));
  } else if (kind == 5 && c.Pieces.size() > 1) {
    std::swap(c.Pieces[at(c.Pieces.size())], c.Pieces[at(c.Pieces.size())]);
  } else if (kind == 6) {
    c.Text[at(c.Text.size())] = "abc "[gen.Below(4)];
  } else {
    c.Text = texts[at(texts.size())];
  }
}

struct Slowest {
  Candidate Worst;
  double Seconds = 0;
  int Tried = 0;
};

// The time of a candidate: a single search when it takes over 10 ms,
// else the fastest of three.
double Measure(const Candidate& c) {
  const double once = Fitness(c, 1);
  return once > 0.01 || once < 0 ? once : std::min(once, Fitness(c, 2));
}

// Climbs of `steps` changes each, from the seeds and then from random
// candidates, until `budget` seconds are spent; returns the slowest case
// met, timed again as the fastest of 20 searches.
Slowest ClimbForSlowCases(const char* name, const std::vector<std::string>& pieces, const std::vector<Candidate>& seeds,
                          std::uint64_t seed, double budget, int steps) {
  Generator gen{seed};
  const std::vector<std::string> texts = BaseTexts(gen);
  Slowest slowest;
  std::vector<std::pair<double, Candidate>> best;  // the slowest of each climb
  const auto start = Clock::now();
  for (std::size_t climb = 0; Seconds(Clock::now() - start) < budget; ++climb) {
    Candidate current;
    if (climb < seeds.size()) {
      current = seeds[climb];
    } else {
      current.Text = texts[static_cast<std::size_t>(gen.Below(static_cast<int>(texts.size())))];
      const int count = 3 + gen.Below(12);
      for (int i = 0; i < count; ++i) {
        const auto piece = static_cast<std::size_t>(gen.Below(static_cast<int>(pieces.size())));
        current.Pieces.push_back(pieces[piece]);
      }
    }
    double time = Measure(current);
    for (int step = 0; step < steps && Seconds(Clock::now() - start) < budget; ++step) {
      Candidate next = current;
      Mutate(next, pieces, texts, gen);
      const double nextTime = Measure(next);
      ++slowest.Tried;
      if (nextTime >= time) {
        current = next;
        time = nextTime;
      }
    }
    best.emplace_back(time, current);
  }
  std::sort(best.begin(), best.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < best.size() && i < 5; ++i) {
    const double time = best[i].first > 0.1 ? best[i].first : Fitness(best[i].second, 20);
    if (time > slowest.Seconds) {
      slowest.Seconds = time;
      slowest.Worst = best[i].second;
    }
  }
  std::printf(
      "slow cases %s: %d searches in %zu climbs; slowest %.1f us: pattern \"%s\" against "
      "\"%s\"\n",
      name, slowest.Tried, best.size(), slowest.Seconds * 1e6, slowest.Worst.Pattern().c_str(), slowest.Worst.Text.c_str());
  return slowest;
}

// A seed in the climb's pieces: the longest piece that fits at each place.
Candidate SeedOf(const std::string& pattern, const std::string& text, const std::vector<std::string>& pieces) {
  Candidate c;
  for (std::size_t i = 0; i < pattern.size();) {
    std::size_t length = pattern[i] == '\\' && i + 1 < pattern.size() ? 2 : 1;
    for (const std::string& piece : pieces) {
      if (piece.size() > length && pattern.compare(i, piece.size(), piece) == 0) length = piece.size();
    }
    c.Pieces.push_back(pattern.substr(i, length));
    i += length;
  }
  c.Text = text;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  for (const Family& family : Families()) {
    for (const int size : family.Sizes) {
      benchmark::RegisterBenchmark((std::string("Search/") + family.Name + "/" + std::to_string(size)).c_str(), Search,
                                   family.Make(size))
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (const Family& family : Families()) RegisterPlainCurve(family);

  const Slowest plain = ClimbForSlowCases(
      "without back references", kPlainPieces,
      {SeedOf(kField63, kBaba, kPlainPieces), SeedOf(Times("a*", 31) + "b", kAs, kPlainPieces)}, 20261222, 10.0, 400);
  const Slowest referencing = ClimbForSlowCases("with back references", kReferencePieces,
                                                {SeedOf("\\(a*\\)" + Times("a*", 27) + "\\1b", kAsB, kReferencePieces),
                                                 SeedOf("\\(a+\\)" + Times("[ab]*", 10) + "\\1c", kAsBsC, kReferencePieces)},
                                                20261223, 30.0, 400);
  for (const auto& [name, slowest] :
       {std::pair{"SlowestNoReferences", &plain}, std::pair{"SlowestReferences", &referencing}}) {
    const Family found{name, {0}, [slowest](int) { return Case{slowest->Worst.Pattern(), slowest->Worst.Text}; }};
    auto* bench = benchmark::RegisterBenchmark((std::string("Search/") + name + "/0").c_str(), Search, found.Make(0));
    bench->Unit(benchmark::kMicrosecond);
    if (slowest->Seconds > 0.2) bench->Iterations(1);
    RegisterPlainCurve(found);
  }
  std::fflush(stdout);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
