// libFuzzer target: compiles the input's pattern, searches its text with
// both search forms, runs MatchAt from elements of the code with both forms,
// and aborts when they differ; ASan and UBSan watch every access. Input:
// one byte giving the pattern's length, the pattern, then the text.
#include "pattern/pattern.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tests/pattern/pattern_support.h"
#include "tests/pattern/plain/plain.h"

namespace {

// The plain search is exponential on some patterns; beyond this many steps
// its answer is not waited for. A plain MatchAt gets less.
constexpr std::uint64_t kPlainBudget = 1'000'000;
constexpr std::uint64_t kPlainMatchAtBudget = 100'000;

[[noreturn]] void Differ(const char* what, std::string_view pattern, std::string_view text, int plain, int remembered) {
  std::fprintf(stderr, "%s: plain %d, remembered %d\npattern [%.*s]\ntext [%.*s]\n", what, plain, remembered,
               static_cast<int>(pattern.size()), pattern.data(), static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto* chars = reinterpret_cast<const char*>(data);
  const std::size_t patternLength = std::min<std::size_t>(data[0], size - 1);
  const std::string_view pattern(chars + 1, patternLength);
  const std::string_view text(chars + 1 + patternLength, size - 1 - patternLength);
  const int n = static_cast<int>(std::min<std::size_t>(text.size(), pat::kTextBound));

  pat::InitPattern();
  if (!pat::CompilePattern(pattern)) {
    if (pat::FindPattern(text) != 0) Differ("refused pattern matched", pattern, text, 0, 1);
  } else {
    const pat::PlainResult plain = pat::FindPatternPlain(text, kPlainBudget);
    const pat::GroupTable plainGroups = pat::Groups();
    pat::InitPattern();
    pat::CompilePattern(pattern);
    const int remembered = pat::FindPattern(text);
    if (remembered < 0 || remembered > n + 1) Differ("position outside the text", pattern, text, 0, remembered);
    if (plain.Finished) {
      if (plain.Position != remembered) Differ("positions", pattern, text, plain.Position, remembered);
      if (remembered > 0) {
        for (std::size_t g = 0; g < plainGroups.size(); ++g) {
          const pat::GroupSpan mine = pat::Groups()[g];
          if (mine.Start != plainGroups[g].Start || mine.End != plainGroups[g].End)
            Differ("group table", pattern, text, static_cast<int>(g), -1);
        }
      }
    }
    // MatchAt from elements chosen by the input, from the group table the
    // search left, the new form first. Entered at an element, code reads a
    // group's span only after the path has written it or where the path
    // never writes it, so the plain form, run next, reads the same spans.
    const std::vector<int> starts = pattest::ElementStarts(pat::CompiledPattern());
    for (std::size_t i = 0; i < 2 && i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const auto code = static_cast<std::int16_t>(starts[byte % starts.size()]);
      const auto position = static_cast<std::int16_t>(1 + (byte / 8) % (n + 1));
      const int end = pat::MatchAt(position, code);
      const pat::GroupTable groups = pat::Groups();
      const pat::PlainResult plainAt = pat::MatchAtPlain(position, code, kPlainMatchAtBudget);
      if (!plainAt.Finished) continue;
      if (end != plainAt.Position) Differ("MatchAt", pattern, text, plainAt.Position, end);
      for (std::size_t g = 0; end > 0 && g < groups.size(); ++g) {
        const pat::GroupSpan plainSpan = pat::Groups()[g];
        if (groups[g].Start != plainSpan.Start || groups[g].End != plainSpan.End)
          Differ("MatchAt group table", pattern, text, static_cast<int>(g), -1);
      }
    }
    // The code entered at places chosen by the input stays in bounds.
    for (std::size_t i = 0; i + 1 < patternLength && i < 16; i += 2) {
      const int p = data[1 + i] % (n + 3) - 1;
      const int k = (data[1 + i] << 3 | data[2 + i]) % (pat::kPatternBytes + 2) - 1;
      const int end = pat::MatchAt(static_cast<std::int16_t>(p), static_cast<std::int16_t>(k));
      if (end != 0 && (end < p || end > n + 1)) Differ("MatchAt end", pattern, text, p, end);
    }
  }
  // The form engine's form of the call: the first 63 characters only.
  pat::MatchesPattern(text, pattern);
  return 0;
}
