// ASCII letter case, as DOS names know it: only a..z and A..Z have a case,
// every other byte stays as it is. Header only; the DOS layer, the run time
// and the host-side tools (mkvolumes) share it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ascii {

constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

}  // namespace ascii
