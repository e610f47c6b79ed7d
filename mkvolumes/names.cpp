// mkvolumes: what the packing run says about names as DOS will see them
// (the warnings and notes of a set that is written all the same).
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mkvolumes/mkvolumes.h"
#include "platform/rt/ascii.h"

namespace fs = std::filesystem;

namespace mkv {
namespace {

// Characters that a DOS name cannot hold besides letters, digits and
// !#$%&'()-@^_`{}~ (and, in an 8.3 name, the one dot).
bool IsDosNameChar(char c) {
  // Both letter cases pass here, because DosSpellingWarning reports lower case as a reason of its
  // own. A byte above 127, such as those of a UTF-8 accented letter, fails.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// A part of the 8.3 form: a name of 1 to 8 characters, then optionally a
// dot and an extension of 1 to 3.
bool IsEightDotThree(std::string_view part) {
  const std::size_t dot = part.find('.');
  // Without a dot the count is npos and the whole part is the name; ".cfg" gives an empty name and
  // is refused.
  const std::string_view name = part.substr(0, dot);
  if (name.empty() || name.size() > 8) return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view ext = part.substr(dot + 1);
  // The search for a second dot is needed besides the length: "A.B.C" leaves "B.C", which is only
  // three characters long. "README." fails for its empty extension.
  return !ext.empty() && ext.size() <= 3 && ext.find('.') == std::string_view::npos;
}

// Depth-first; prefix is the archive name of dir, empty for the source root. A directory that
// holds only empty directories is not listed itself, only the innermost ones are.
void Walk(const fs::path& dir, const std::string& prefix, std::vector<std::string>& empty) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;  // the scan of the tree reports it
  bool any = false;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    // Set before the type is looked at, so a file or a link also makes the directory count as not
    // empty.
    any = true;
    std::error_code sec;
    // symlink_status does not follow links, so a link to a directory is not entered and a link
    // back up the tree cannot make the recursion endless.
    if (!fs::is_directory(fs::symlink_status(it->path(), sec)) || sec) continue;
    const std::string component = it->path().filename().native();
    Walk(it->path(), prefix.empty() ? component : prefix + "\\" + component, empty);
  }
  if (!any && !prefix.empty()) empty.push_back(prefix);
}

}  // namespace

std::string DosSpellingWarning(std::string_view name) {
  bool lower = false, blank = false, longPart = false, otherChar = false;
  std::size_t start = 0;
  // With "<=" an empty last part is examined too: "A\" yields "A" and "", and the latter is not
  // 8.3. After the last part start is name.size() + 1, which ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find('\\', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    for (char c : part) {
      lower = lower || (c >= 'a' && c <= 'z');
      blank = blank || c == ' ';
      // Blanks and dots are left out because they have their own reasons: a blank its flag, a
      // misplaced dot the 8.3 test.
      otherChar = otherChar || (c != ' ' && c != '.' && !IsDosNameChar(c));
    }
    longPart = longPart || !IsEightDotThree(part);
    start = end + 1;
  }
  std::vector<std::string_view> why;
  if (lower) why.push_back("lower-case letters");
  if (blank) why.push_back("a blank");
  if (otherChar) why.push_back("a character DOS names do not hold");
  if (longPart) why.push_back("a part that is not of the 8.3 form NAME.EXT");
  if (why.empty()) return {};
  std::string text = std::string(name) + " is not a DOS name (";
  for (std::size_t i = 0; i < why.size(); ++i) text += std::string(i > 0 ? ", " : "") + std::string(why[i]);
  text += "): the installer writes it as " + ascii::Upper(name);
  if (longPart) text += ", whole (DOS itself would cut each part to 8.3)";
  return text;
}

std::vector<std::string> EmptyDirectories(const fs::path& source) {
  std::vector<std::string> empty;
  Walk(source, "", empty);
  // The directory iterator promises no order; sorting makes the notes come out the same on each
  // run.
  std::sort(empty.begin(), empty.end());
  return empty;
}

// ---------------------------------------------------------------------------
// Sizes and names of the command line and of volume files

// ---------------------------------------------------------------------------
// The operations

const DisketteFormat* FindDisketteFormat(std::string_view label) {
  for (const DisketteFormat& d : kDisketteFormats)
    if (ascii::EqualNoCase(label, d.Label)) return &d;
  return nullptr;
}

bool ParseVolumeSize(std::string_view text, std::uint64_t& bytes) {
  // Labels go first, since "360K" would also parse as a number: as a label it gives the 362496
  // usable bytes, not 368640. "1.44M" could not be parsed below at all, because of its dot.
  if (const DisketteFormat* d = FindDisketteFormat(text)) {
    bytes = d->UsableBytes;
    return true;
  }
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string_view suffix = text.substr(digits);
  std::uint64_t unit = 0;
  if (suffix.empty()) {
    unit = 1;
  } else if (ascii::EqualNoCase(suffix, "K") || ascii::EqualNoCase(suffix, "KB")) {
    unit = 1024;
  } else if (ascii::EqualNoCase(suffix, "M") || ascii::EqualNoCase(suffix, "MB")) {
    unit = 1048576;
  } else {
    return false;
  }
  if (digits == 0) return false;
  std::uint64_t v = 0;
  for (char c : text.substr(0, digits)) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so that v * 10 + d cannot pass kMaxVolumeSize, let alone wrap
    // around.
    if (v > (kMaxVolumeSize - d) / 10) return false;
    v = v * 10 + d;
  }
  // The division does the same for the unit: with M, the largest v accepted is 8796093022207.
  // bytes is left untouched on every refusal.
  if (v == 0 || v > kMaxVolumeSize / unit) return false;
  bytes = v * unit;
  return true;
}

std::string DisketteNote(std::string_view text, std::uint64_t bytes) {
  for (const DisketteFormat& d : kDisketteFormats) {
    // "1440K" is 1474560 bytes and matches 1.44M here. The label itself gives 1457664 and gets no
    // note.
    if (bytes == d.RawBytes)
      return std::string(text) + " is " + std::to_string(bytes) + " bytes, the whole of a " + std::string(d.Label) +
             " diskette before formatting; a formatted one holds " + std::to_string(d.UsableBytes) + ": use --size " +
             std::string(d.Label) + " for volumes that fit on it";
  }
  return {};
}

bool IsValidBaseName(std::string_view base) {
  if (base.empty() || base.size() > kMaxBaseLength) return false;
  for (char c : base) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool MatchVolumeName(std::string_view name, std::string_view base, int& number) {
  // Room for the dot and at least one digit, which the indexing of name and digits below relies
  // on.
  if (name.size() < base.size() + 2) return false;
  if (!ascii::EqualNoCase(name.substr(0, base.size()), base) || name[base.size()] != '.') return false;
  const std::string_view digits = name.substr(base.size() + 1);
  if (digits[0] == '0') return false;
  long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    // v stops growing once it is above kMaxVolumes, so a long digit string cannot overflow, yet
    // its remaining characters are still checked. For "12345" v stays at 1234 and number becomes
    // 1000.
    if (v <= kMaxVolumes) v = v * 10 + (c - '0');
  }
  number = static_cast<int>(std::min<long long>(v, kMaxVolumes + 1));
  return true;
}

}  // namespace mkv
