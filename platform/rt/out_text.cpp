// Texts shown on standard output and standard error, control bytes escaped.
#include "platform/rt/out_text.h"

namespace out {
namespace {

void AddHex(std::string& to, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  to += "\\x";
  to += kDigits[c >> 4];
  to += kDigits[c & 0x0F];
}

// The length of the well-formed UTF-8 character at text[i] (2 to 4 bytes,
// no overlong form, no surrogate, at most U+10FFFF) that is not a C1
// control, or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  std::size_t n = 0;
  unsigned min = 0;
  unsigned code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, min = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, min = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, min = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (at(i + k) & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code >= 0x80 && code <= 0x9F) return 0;  // C1 control
  return n;
}

}  // namespace

std::string Shown(std::string_view text, bool asciiOnly) {
  std::string r;
  r.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      r += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t n = c >= 0x80 && !asciiOnly ? Utf8Length(text, i) : 0;
    if (n > 0) {
      r.append(text.substr(i, n));
      i += n;
    } else {
      AddHex(r, c);
      ++i;
    }
  }
  return r;
}

void Line(std::FILE* to, std::string_view text) {
  const std::string shown = Shown(text);
  std::fwrite(shown.data(), 1, shown.size(), to);
  std::fputc('\n', to);
}

void Lines(std::FILE* to, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    Line(to, text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

}  // namespace out
