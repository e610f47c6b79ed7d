// What the end-to-end tests of mkvolumes share: running the built program,
// their own reader of the archive format in the volumes it writes, and the
// source trees they pack.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/host.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using test_support::RunResult;
using test_support::TempDir;

inline void WriteFile(const fs::path& p, const std::string& bytes) { test_support::WriteHostFile(p, bytes); }
inline std::string ReadFile(const fs::path& p) { return test_support::ReadHostFile(p); }

// Bytes that differ from position to position, so that a misplaced or
// dropped byte shows.
inline std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// Runs mkvolumes with args; fileSizeLimit, when given, caps the size of
// every file the program writes, as a full disk would.
inline RunResult RunTool(const std::vector<std::string>& args, std::optional<rlim_t> fileSizeLimit = std::nullopt) {
  return test_support::RunProgram(MKVOLUMES_PATH, args, "", [&] {
    if (fileSizeLimit) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{*fileSizeLimit, *fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
  });
}

// Every file of dir, by name, with its content: what "nothing changed"
// compares.
inline std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).native()] = e.is_regular_file() ? ReadFile(e.path()) : "<dir>";
  return files;
}

struct Entry {
  std::string Name;
  std::string Data;
  int StartVolume = 0;
  std::uint64_t Offset = 0;  // of its length byte in the stream
  std::uint64_t Length = 0;  // stream bytes of the whole entry
  bool operator==(const Entry&) const = default;
};

// The source tree as the set must hold it: every file, "\" separators,
// in byte order of the name.
inline std::vector<Entry> ExpectedEntries(const fs::path& src) {
  std::vector<Entry> v;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    std::string name = fs::relative(e.path(), src).native();
    std::replace(name.begin(), name.end(), '/', '\\');
    v.push_back({name, ReadFile(e.path()), 0});
  }
  std::sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  return v;
}

// Reads the volumes base.1 ... of dir as the installer would: one stream,
// entries until the end marker. Fails the test on any damage.
inline std::vector<Entry> ReadSet(const fs::path& dir, const std::string& base, int volumes) {
  std::string stream;
  std::vector<std::size_t> volumeStart;
  for (int n = 1; n <= volumes; ++n) {
    volumeStart.push_back(stream.size());
    stream += ReadFile(dir / (base + "." + std::to_string(n)));
  }
  auto volumeOf = [&](std::size_t pos) {
    return static_cast<int>(std::upper_bound(volumeStart.begin(), volumeStart.end(), pos) - volumeStart.begin());
  };
  std::vector<Entry> entries;
  std::size_t pos = 0;
  for (;;) {
    EXPECT_LT(pos, stream.size()) << "stream ends without the end marker";
    if (pos >= stream.size()) break;
    const std::size_t start = pos;
    const unsigned length = static_cast<unsigned char>(stream[pos++]);
    if (length == 0) break;
    EXPECT_LE(length, 63u);
    Entry e;
    e.Name = stream.substr(pos, length);
    pos += length;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= std::uint32_t{static_cast<unsigned char>(stream[pos + i])} << (8 * i);
    pos += 4;
    EXPECT_LE(pos + size, stream.size());
    e.Data = stream.substr(pos, size);
    pos += size;
    e.StartVolume = volumeOf(start);
    e.Offset = start;
    e.Length = pos - start;
    entries.push_back(e);
  }
  EXPECT_EQ(pos, stream.size()) << "bytes after the end marker";
  return entries;
}

// A row of the --list table: the volume, its byte range of the stream and
// one entry that begins or continues in it; the volume's fields stand only
// on its first row.
struct ListedRow {
  std::string Volume, First, Last, Entry, Size, Part;
  bool operator==(const ListedRow&) const = default;
};
inline void PrintTo(const ListedRow& r, std::ostream* os) {
  *os << "[" << r.Volume << "|" << r.First << "|" << r.Last << "|" << r.Entry << "|" << r.Size << "|" << r.Part << "]";
}

// Reads the table by the columns of its heading: numbers end where their
// heading ends, the entry starts where "Entry" starts. A misaligned row
// reads wrong.
inline std::vector<ListedRow> ParseListing(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::vector<ListedRow> rows;
  if (lines.empty()) return rows;
  const std::string& head = lines[0];
  EXPECT_EQ(head.rfind("Volume", 0), 0u) << head;
  const std::size_t firstEnd = head.find("First byte") + 10, lastEnd = head.find("Last byte") + 9,
                    entryStart = head.find("Entry"), sizeEnd = head.find("Size") + 4;
  // The field that ends at column end: the characters back to a blank.
  auto endingAt = [](const std::string& l, std::size_t end, std::size_t& start) {
    start = std::min(end, l.size());
    while (start > 0 && l[start - 1] != ' ') --start;
    return l.substr(start, std::min(end, l.size()) - start);
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!l.empty() && l[0] != ' ' && l.rfind("VELTA.", 0) != 0) break;  // the summary
    ListedRow r;
    std::size_t at = 0;
    r.Volume = l.substr(0, l.find(' '));
    r.First = endingAt(l, firstEnd, at);
    r.Last = endingAt(l, lastEnd, at);
    std::size_t sizeStart = sizeEnd;
    r.Size = l.size() >= sizeEnd ? endingAt(l, sizeEnd, sizeStart) : "";
    if (l.size() > entryStart) r.Entry = l.substr(entryStart, std::max(sizeStart, entryStart) - entryStart);
    while (!r.Entry.empty() && r.Entry.back() == ' ') r.Entry.pop_back();
    if (l.size() > sizeEnd + 2) r.Part = l.substr(sizeEnd + 2);
    rows.push_back(r);
  }
  return rows;
}

// The table that --list must print for the volumes of dir holding entries.
inline std::vector<ListedRow> ExpectedRows(const fs::path& dir, int volumes, const std::vector<Entry>& entries) {
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (int n = 1; n <= volumes; ++n) total += sizes.emplace_back(fs::file_size(dir / ("VELTA." + std::to_string(n))));
  std::vector<ListedRow> rows;
  std::uint64_t start = 0;
  for (int n = 1; n <= volumes; ++n) {
    const std::uint64_t end = start + sizes[static_cast<std::size_t>(n - 1)];  // one past the last byte
    const std::size_t first = rows.size();
    if (end == start) rows.push_back({"", "-", "-", "(empty)", "", ""});
    for (const Entry& e : entries)
      if (e.Offset < end && e.Offset + e.Length > start)
        rows.push_back({"", "", "", e.Name, std::to_string(e.Data.size()), e.Offset >= start ? "begins" : "continues"});
    if (total - 1 >= start && total - 1 < end) rows.push_back({"", "", "", "(end marker)", "", ""});
    rows[first].Volume = "VELTA." + std::to_string(n);
    if (end > start) {
      rows[first].First = std::to_string(start);
      rows[first].Last = std::to_string(end - 1);
    }
    start = end;
  }
  return rows;
}

// "1 file", "2 files".
inline std::string Count(std::uint64_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

inline int VolumeCount(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().native();
    if (name.rfind("VELTA.", 0) == 0) ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Trees

using Tree = std::function<void(const fs::path&)>;

inline const std::string kName63 = "D123456789\\" + std::string(48, 'N') + ".DAT";  // 63 characters

inline const std::map<std::string, Tree> kTrees = {
    {"empty", [](const fs::path&) {}},
    // One entry "A\B.TXT", 10 data bytes: stream bytes 0 length, 1-7 name,
    // 8-11 size, 12-21 data, 22 end marker.
    {"one", [](const fs::path& s) { WriteFile(s / "A" / "B.TXT", "0123456789"); }},
    // Then "C", empty: bytes 22 length, 23 name, 24-27 size, 28 end marker.
    {"two",
     [](const fs::path& s) {
       WriteFile(s / "A" / "B.TXT", "0123456789");
       WriteFile(s / "C", "");
     }},
    {"mixed",
     [](const fs::path& s) {
       WriteFile(s / "EMPTY.DAT", "");
       WriteFile(s / "ONE", "x");
       WriteFile(s / ".HIDDEN", Pattern(300, 1));
       WriteFile(s / "BIN" / "VELTA387.EXE", Pattern(32767, 2));
       WriteFile(s / "BIN" / "VELTA287.EXE", Pattern(32768, 3));
       WriteFile(s / "BIN" / "VELTA167.EXE", Pattern(32769, 4));
       WriteFile(s / "LIB-X" / "Z.TXT", Pattern(10, 5));  // "-" sorts before "\"
       WriteFile(s / "LIB" / "DEEP" / "ER" / "NEST.HLP", Pattern(100000, 6));
       WriteFile(s / "with space.txt", Pattern(20, 7));
       WriteFile(s / "D123456789" / (std::string(48, 'N') + ".DAT"), Pattern(5, 8));
     }},
};

// ---------------------------------------------------------------------------
// Sets made by hand: listed as plain volumes, and again put on images

struct ListCase {
  const char* What;
  std::map<std::string, std::string> Volumes;
  int Exit;
  std::string Message;  // on standard error when Exit is 1, else in the listing
};

inline const std::string kEntryA = std::string(
    "\x01"
    "A\x03\0\0\0"
    "abc",
    9);

inline const std::vector<ListCase> kListCases = {
    {"no volumes", {}, 1, "missing volume"},
    {"only volume 2", {{"VELTA.2", std::string(1, '\0')}}, 1, "VELTA.1"},
    {"gap", {{"VELTA.1", kEntryA.substr(0, 5)}, {"VELTA.3", kEntryA.substr(5) + '\0'}}, 1, "missing volume"},
    {"stream ends in a name",
     {{"VELTA.1",
       "\x05"
       "AB"}},
     1,
     "truncated"},
    {"stream ends in a size",
     {{"VELTA.1", std::string("\x01"
                              "A\x03\0",
                              4)}},
     1,
     "truncated entry A"},
    {"stream ends in the data", {{"VELTA.1", kEntryA.substr(0, 8)}}, 1, "truncated entry A"},
    {"one byte of the data missing", {{"VELTA.1", kEntryA.substr(0, 8)}}, 1, "1 of its 3 bytes is missing"},
    {"two bytes of the data missing", {{"VELTA.1", kEntryA.substr(0, 7)}}, 1, "2 of its 3 bytes are missing"},
    {"no end marker", {{"VELTA.1", kEntryA}}, 1, "end marker"},
    {"name length 64", {{"VELTA.1", "\x40" + std::string(64, 'N') + std::string(5, '\0')}}, 1, "name length 64"},
    {"size field of 2^31",
     {{"VELTA.1", std::string("\x01"
                              "A\0\0\0\x80",
                              6)}},
     1,
     "2^31"},
    {"bytes after the end marker", {{"VELTA.1", kEntryA + '\0' + "X"}}, 1, "follow the end marker"},
    {"bytes in the next volume", {{"VELTA.1", kEntryA + '\0'}, {"VELTA.2", "X"}}, 1, "follow the end marker"},
    {"empty volume after the end", {{"VELTA.1", kEntryA + '\0'}, {"VELTA.2", ""}}, 1, "VELTA.2"},
    {"one volume twice by case", {{"VELTA.1", kEntryA + '\0'}, {"velta.1", kEntryA + '\0'}}, 1, "same volume"},
    {"an empty volume inside the set",
     {{"VELTA.1", kEntryA.substr(0, 4)}, {"VELTA.2", ""}, {"VELTA.3", kEntryA.substr(4) + '\0'}},
     0,
     "1 file,"},
    {"names found whatever their case", {{"velta.1", kEntryA}, {"Velta.2", std::string(1, '\0')}}, 0, "2 volumes"},
};
