// End-to-end tests of mkvolumes: the built program runs on real trees in
// temporary directories; the tests read the volumes it writes with their
// own reader of the archive format.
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

namespace {

using test_support::RunResult;
using test_support::TempDir;

// Callers pass paths such as src / "A" / "B.TXT" without making the directories first, so missing
// parents have to be created here.
void WriteFile(const fs::path& p, const std::string& bytes) { test_support::WriteHostFile(p, bytes); }
std::string ReadFile(const fs::path& p) { return test_support::ReadHostFile(p); }

// Bytes that differ from position to position, so that a misplaced or
// dropped byte shows.
std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  // The factor 131 is odd, so i * 131 alone repeats after 256 bytes; i / 251 breaks that period.
  // With seed 1, byte 0 is 7 and byte 256 is 8, so a block moved by 256 bytes is noticed. The seed
  // shifts the values, so two files of one tree do not start alike.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// Runs mkvolumes with args; fileSizeLimit, when given, caps the size of
// every file the program writes, as a full disk would.
RunResult RunTool(const std::vector<std::string>& args, std::optional<rlim_t> fileSizeLimit = std::nullopt) {
  // Both settings made in the callback pass through exec into mkvolumes: an ignored signal stays
  // ignored and a resource limit stays in force. Without a limit the callback changes nothing.
  return test_support::RunProgram(MKVOLUMES_PATH, args, "", [&] {
    if (fileSizeLimit) {
      // A write beyond the limit raises SIGXFSZ, which ends a process by default. With the signal
      // ignored the write fails with an error instead, and that is the path these tests want to
      // reach.
      std::signal(SIGXFSZ, SIG_IGN);
      // The soft and the hard limit are equal, so an unprivileged program cannot raise its limit
      // again.
      const rlimit lim{*fileSizeLimit, *fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
  });
}

// Every file of dir, by name, with its content: what "nothing changed"
// compares.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // Keys are paths relative to dir, in the byte order of std::map, which the tests that compare
  // lists of names rely on. Times and permissions are not recorded, so a file rewritten with the
  // same bytes counts as unchanged.
  std::map<std::string, std::string> files;
  std::error_code ec;
  // A missing directory gives the same empty map as an empty one. A test that must tell them apart
  // takes the snapshot of the parent, where a directory appears as an entry of its own.
  if (!fs::exists(dir, ec)) return files;
  // The iterator does not descend into directories reached through links. Whatever is not a
  // regular file is entered as "<dir>" without being opened, so a FIFO cannot block the test.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).native()] = e.is_regular_file() ? ReadFile(e.path()) : "<dir>";
  return files;
}

// A file of the set, either as ReadSet finds it in the volumes or as ExpectedEntries derives it
// from the source tree; the latter leaves the position fields at 0.
struct Entry {
  std::string Name;
  std::string Data;
  // Counted from 1 like the volume names; 0 means that no position was recorded.
  int StartVolume = 0;
  std::uint64_t Offset = 0;  // of its length byte in the stream
  // The length byte, the name, four size bytes and the data: 1 + 7 + 4 + 10 = 22 for A\B.TXT with
  // ten bytes.
  std::uint64_t Length = 0;  // stream bytes of the whole entry
  // This compares the positions too, so entries read from a set do not equal those expected from
  // the tree; the tests compare Name and Data one by one instead.
  bool operator==(const Entry&) const = default;
};

// The source tree as the set must hold it: every file, "\" separators,
// in byte order of the name.
std::vector<Entry> ExpectedEntries(const fs::path& src) {
  std::vector<Entry> v;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    // Directories have no entry of their own in a set, so an empty directory leaves no trace here.
    if (!e.is_regular_file()) continue;
    std::string name = fs::relative(e.path(), src).native();
    // The separators must be changed before sorting, since they affect the order: "LIB/X" sorts
    // before "LIB2/X", but "LIB\X" sorts after "LIB2\X", because "2" lies between "/" and "\" in
    // ASCII.
    std::replace(name.begin(), name.end(), '/', '\\');
    v.push_back({name, ReadFile(e.path()), 0});
  }
  // std::string compares its characters as unsigned bytes, which is the byte order wanted,
  // independent of the locale.
  std::sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  return v;
}

// Reads the volumes base.1 ... of dir as the installer would: one stream,
// entries until the end marker. Fails the test on any damage.
std::vector<Entry> ReadSet(const fs::path& dir, const std::string& base, int volumes) {
  // Joining the volumes first lets the parser ignore where they are cut; a name, a size field or
  // data may run across any boundary. The starts are kept only to turn a stream position back into
  // a volume number.
  std::string stream;
  std::vector<std::size_t> volumeStart;
  for (int n = 1; n <= volumes; ++n) {
    volumeStart.push_back(stream.size());
    stream += ReadFile(dir / (base + "." + std::to_string(n)));
  }
  auto volumeOf = [&](std::size_t pos) {
    // The number of volumes that start at or before pos is the volume's number. With starts 0, 14
    // and 28, position 22 gives 2. An empty volume shares its start with the next one, and
    // upper_bound passes both, so the byte is assigned to the volume that really holds it.
    return static_cast<int>(std::upper_bound(volumeStart.begin(), volumeStart.end(), pos) - volumeStart.begin());
  };
  std::vector<Entry> entries;
  std::size_t pos = 0;
  for (;;) {
    // An EXPECT does not leave the function, and an ASSERT cannot be used in one that returns a
    // value; the break on the next line is what prevents a read past the end.
    EXPECT_LT(pos, stream.size()) << "stream ends without the end marker";
    if (pos >= stream.size()) break;
    const std::size_t start = pos;
    const unsigned length = static_cast<unsigned char>(stream[pos++]);
    // A zero length is the end marker. pos has already moved past it, so the check after the loop
    // demands that it is the last byte of the last volume.
    if (length == 0) break;
    EXPECT_LE(length, 63u);
    Entry e;
    e.Name = stream.substr(pos, length);
    pos += length;
    std::uint32_t size = 0;
    // The size is little-endian. The cast to unsigned char matters for bytes from 0x80 up: 32767
    // is stored as FF 7F 00 00, and a signed FF would spread ones over the upper bytes.
    for (int i = 0; i < 4; ++i) size |= std::uint32_t{static_cast<unsigned char>(stream[pos + i])} << (8 * i);
    pos += 4;
    // substr cuts the data at the end of the stream by itself, so a truncated entry would
    // otherwise come back quietly shortened.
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
  // All fields are kept as text, so the comparison covers exactly what was printed, blanks and
  // dashes included. Size is the size of the whole file, even on a row where just a part of it
  // lies in the volume.
  std::string Volume, First, Last, Entry, Size, Part;
  bool operator==(const ListedRow&) const = default;
};
// GoogleTest calls this to show a row in a failure message; the bars make empty fields visible.
void PrintTo(const ListedRow& r, std::ostream* os) {
  *os << "[" << r.Volume << "|" << r.First << "|" << r.Last << "|" << r.Entry << "|" << r.Size << "|" << r.Part << "]";
}

// Reads the table by the columns of its heading: numbers end where their
// heading ends, the entry starts where "Entry" starts. A misaligned row
// reads wrong.
std::vector<ListedRow> ParseListing(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::vector<ListedRow> rows;
  if (lines.empty()) return rows;
  const std::string& head = lines[0];
  EXPECT_EQ(head.rfind("Volume", 0), 0u) << head;
  // The offsets 10, 9 and 4 are the lengths of the headings, so each "end" is one past the last
  // character of its column. In the usual heading the columns end at 19, 30 and 50 and the entry
  // starts at 32.
  const std::size_t firstEnd = head.find("First byte") + 10, lastEnd = head.find("Last byte") + 9,
                    entryStart = head.find("Entry"), sizeEnd = head.find("Size") + 4;
  // The field that ends at column end: the characters back to a blank.
  auto endingAt = [](const std::string& l, std::size_t end, std::size_t& start) {
    // A row may end before the column does, as "(empty)" rows do; clamping to the line length
    // keeps the walk inside the string. start is handed back because the beginning of the size
    // tells the caller where the entry's column ends.
    start = std::min(end, l.size());
    while (start > 0 && l[start - 1] != ' ') --start;
    return l.substr(start, std::min(end, l.size()) - start);
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // Table rows begin with a blank or with a volume name, while the summary begins with a number.
    // The test for "VELTA." ties this parser to sets of the default base.
    if (!l.empty() && l[0] != ' ' && l.rfind("VELTA.", 0) != 0) break;  // the summary
    ListedRow r;
    std::size_t at = 0;
    // On a further row of the same volume the first character is a blank, so find gives 0 and the
    // field stays empty, as ExpectedRows has it.
    r.Volume = l.substr(0, l.find(' '));
    r.First = endingAt(l, firstEnd, at);
    r.Last = endingAt(l, lastEnd, at);
    std::size_t sizeStart = sizeEnd;
    r.Size = l.size() >= sizeEnd ? endingAt(l, sizeEnd, sizeStart) : "";
    // The entry is cut out by columns and not at blanks, so a name such as "with space.txt" stays
    // whole; the padding behind it is trimmed next. The max keeps the length from going below zero
    // when the size reaches into the entry's column.
    if (l.size() > entryStart) r.Entry = l.substr(entryStart, std::max(sizeStart, entryStart) - entryStart);
    while (!r.Entry.empty() && r.Entry.back() == ' ') r.Entry.pop_back();
    // Two blanks separate the size from "begins" or "continues"; rows without a size end earlier
    // and keep an empty Part.
    if (l.size() > sizeEnd + 2) r.Part = l.substr(sizeEnd + 2);
    rows.push_back(r);
  }
  return rows;
}

// The table that --list must print for the volumes of dir holding entries.
std::vector<ListedRow> ExpectedRows(const fs::path& dir, int volumes, const std::vector<Entry>& entries) {
  // The rows are worked out from the sizes of the volume files and the offsets that ReadSet found,
  // not from anything that --list prints, so the two can be compared.
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (int n = 1; n <= volumes; ++n) total += sizes.emplace_back(fs::file_size(dir / ("VELTA." + std::to_string(n))));
  std::vector<ListedRow> rows;
  std::uint64_t start = 0;
  for (int n = 1; n <= volumes; ++n) {
    const std::uint64_t end = start + sizes[static_cast<std::size_t>(n - 1)];  // one past the last byte
    // Remembers this volume's first row, because the volume's name and byte range go there once
    // the rows exist, whatever kind of row turns out to be first.
    const std::size_t first = rows.size();
    if (end == start) rows.push_back({"", "-", "-", "(empty)", "", ""});
    // Both ranges exclude their end, so an entry belongs to the volume when it starts before the
    // volume's end and ends after its start. In "two" at 14 bytes, A\B.TXT covers 0 to 22 and C
    // covers 22 to 28. Volume 2 covers 14 to 28 and shows both; volume 3 starts at 28, where C has
    // already ended, and shows neither.
    for (const Entry& e : entries)
      if (e.Offset < end && e.Offset + e.Length > start)
        rows.push_back({"", "", "", e.Name, std::to_string(e.Data.size()), e.Offset >= start ? "begins" : "continues"});
    // The end marker is the last byte of the stream, at total - 1, and gets its row after the
    // entries of the volume that holds it.
    if (total - 1 >= start && total - 1 < end) rows.push_back({"", "", "", "(end marker)", "", ""});
    // rows[first] exists by now: an empty volume has its "(empty)" row, and the bytes of another
    // belong to an entry or to the end marker.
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
std::string Count(std::uint64_t n, const std::string& noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

// Counts names by their upper-case prefix, so "velta.9" is left out, while "VELTA.01" and
// "VELTA.1.IMG" would be counted. It gives the number of volumes where the directory holds nothing
// else with that prefix.
int VolumeCount(const fs::path& dir) {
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

const std::string kName63 = "D123456789\\" + std::string(48, 'N') + ".DAT";  // 63 characters

// Each function fills the directory it is given. "empty" does not even create it, so a test that
// may use that tree makes the directory itself. The comments on "one" and "two" give the stream
// offsets from which the expected volume counts and listings are derived.
const std::map<std::string, Tree> kTrees = {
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
       // With its headers and the end marker this tree gives 198,866 stream bytes from 10 files;
       // the tests choose volume sizes and limits against that total.
       WriteFile(s / "EMPTY.DAT", "");
       WriteFile(s / "ONE", "x");
       WriteFile(s / ".HIDDEN", Pattern(300, 1));
       // These three files lie one byte below, at and one byte above 32768, so an off-by-one error
       // in copying block by block would change their contents.
       WriteFile(s / "BIN" / "VELTA387.EXE", Pattern(32767, 2));
       WriteFile(s / "BIN" / "VELTA287.EXE", Pattern(32768, 3));
       WriteFile(s / "BIN" / "VELTA167.EXE", Pattern(32769, 4));
       WriteFile(s / "LIB-X" / "Z.TXT", Pattern(10, 5));  // "-" sorts before "\"
       WriteFile(s / "LIB" / "DEEP" / "ER" / "NEST.HLP", Pattern(100000, 6));
       WriteFile(s / "with space.txt", Pattern(20, 7));
       // With the directory and the "\" this name has 10 + 1 + 48 + 4 = 63 characters, the longest
       // that is accepted; one N more is among the refusals.
       WriteFile(s / "D123456789" / (std::string(48, 'N') + ".DAT"), Pattern(5, 8));
     }},
};

// ---------------------------------------------------------------------------
// Packing and reading back

struct PackCase {
  // Key of kTrees; at() throws for a name that is not there.
  const char* Tree;
  const char* Size;  // nullptr: the default
  int Volumes;
  const char* What;
};

// The expected counts are the stream length divided by the volume size, rounded up. "one" has 23
// bytes: 6 volumes of 4, 2 of 22, 1 of 23. "two" has 29: 3 volumes of 14 or of 11. "mixed" has
// 198,866: 199 volumes of 1000 and 7 of 32768.
const PackCase kPackCases[] = {
    {"empty", nullptr, 1, "an empty tree is a set of one volume holding the end marker"},
    {"one", "4", 6, "the name spans volumes 1 and 2"},
    {"one", "10", 3, "the size field spans volumes 1 and 2"},
    {"one", "8", 3, "the size field starts a volume"},
    {"one", "16", 2, "the data spans volumes 1 and 2"},
    {"one", "22", 2, "the end marker is the first byte of volume 2"},
    {"one", "23", 1, "the stream fills its one volume exactly"},
    {"one", "1", 23, "one byte per volume"},
    {"two", "14", 3, "second entry starts on volume 2, end marker first byte of volume 3"},
    {"two", "11", 3, "data ends a volume exactly"},
    {"mixed", nullptr, 1, "default size"},
    {"mixed", "1000", 199, "small volumes"},
    {"mixed", "32768", 7, "volumes of the buffer size"},
    {"mixed", "360K", 1, "a diskette size"},
};

// Without this GoogleTest would show the parameter as raw bytes.
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.What; }

class PackTest : public testing::TestWithParam<PackCase> {};

// Packs a tree, checks the volume sizes, reads the set back with ReadSet and compares it with the
// tree. The entries read, which carry their offsets, then predict what --list has to print.
TEST_P(PackTest, RoundTrip) {
  const PackCase& c = GetParam();
  SCOPED_TRACE(c.What);
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  // The "empty" tree writes no file, and a missing source would be refused.
  fs::create_directories(src);
  kTrees.at(c.Tree)(src);

  std::vector<std::string> args;
  if (c.Size) args = {"--size", c.Size};
  args.push_back(src.native());
  args.push_back(out.native());
  const RunResult r = RunTool(args);
  ASSERT_EQ(r.Exit, 0) << r.Err;

  // This has to stop the test when it fails, since the code below opens the volumes by number up
  // to this count.
  ASSERT_EQ(VolumeCount(out), c.Volumes);
  // strtoull reads just the leading digits, so "360K" would give 360; the next line puts in the
  // size that this diskette label stands for. Without --size a volume has 1457664 bytes.
  std::uint64_t size = c.Size ? std::strtoull(c.Size, nullptr, 10) : 1457664;
  if (c.Size && std::string(c.Size) == "360K") size = 362496;
  std::uintmax_t streamBytes = 0;
  for (int n = 1; n <= c.Volumes; ++n) {
    const auto bytes = fs::file_size(out / ("VELTA." + std::to_string(n)));
    streamBytes += bytes;
    // Every volume but the last must be full. The last holds at least one byte, because a new
    // volume is begun only for a byte that still has to be written.
    if (n < c.Volumes) EXPECT_EQ(bytes, size) << "volume " << n;
    else
      EXPECT_TRUE(bytes >= 1 && bytes <= size) << "last volume holds " << bytes;
  }

  const std::vector<Entry> got = ReadSet(out, "VELTA", c.Volumes);
  std::vector<Entry> want = ExpectedEntries(src);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Name, want[i].Name);
    // EXPECT_TRUE instead of EXPECT_EQ keeps up to 100,000 bytes of binary data out of the failure
    // message.
    EXPECT_TRUE(got[i].Data == want[i].Data) << "data of " << want[i].Name << " differs";
  }

  const RunResult l = RunTool({"--list", out.native()});
  ASSERT_EQ(l.Exit, 0) << l.Err;
  EXPECT_EQ(ParseListing(l.Out), ExpectedRows(out, c.Volumes, got)) << l.Out;
  EXPECT_NE(l.Out.find(Count(got.size(), "file") + ","), std::string::npos) << l.Out;
  EXPECT_NE(l.Out.find(Count(streamBytes, "byte") + " in " + Count(c.Volumes, "volume") + "\n"), std::string::npos) << l.Out;
  // The snapshot counts everything in the directory, so a temporary left behind would make it
  // larger than the set.
  EXPECT_TRUE(Snapshot(out).size() == static_cast<std::size_t>(c.Volumes)) << "only the volumes are written";
}

// GoogleTest accepts only letters, digits and underscores here and wants the names to be unique;
// tree and size together are. A null Size becomes "default", as in "empty_default".
std::string PackCaseName(const testing::TestParamInfo<PackCase>& info) {
  std::string name = std::string(info.param.Tree) + "_" + (info.param.Size ? info.param.Size : "default");
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sets, PackTest, testing::ValuesIn(kPackCases), PackCaseName);

// Packs straight into the temporary directory, which exists and is empty. The exact number of
// volumes is left open here; the point is that there is more than one, so files cross a boundary
// in a tree of real size.
TEST(PackSample, ShippedTreeSpansSeveral360KVolumes) {
  TempDir t;
  const fs::path src = fs::path(MKVOLUMES_SOURCE_DIR) / "sample";
  const RunResult r = RunTool({"--size", "360K", src.native(), t.Path.native()});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const int volumes = VolumeCount(t.Path);
  EXPECT_GE(volumes, 2);
  const std::vector<Entry> got = ReadSet(t.Path, "VELTA", volumes);
  const std::vector<Entry> want = ExpectedEntries(src);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].Name == want[i].Name && got[i].Data == want[i].Data);
  EXPECT_EQ(RunTool({"--list", t.Path.native()}).Exit, 0);
}

TEST(PackBase, OtherBaseNameNamesTheVolumes) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("one")(src);
  // The 23 bytes make a volume of 16 and one of 7, so DEMO.3 must not exist.
  ASSERT_EQ(RunTool({"--base", "DEMO", "--size", "16", src.native(), out.native()}).Exit, 0);
  EXPECT_TRUE(fs::exists(out / "DEMO.1") && fs::exists(out / "DEMO.2") && !fs::exists(out / "DEMO.3"));
  EXPECT_EQ(ReadSet(out, "DEMO", 2).size(), 1u);
  EXPECT_EQ(RunTool({"--list", out.native(), "--base", "DEMO"}).Exit, 0);
  // Without --base the listing looks for VELTA, which this directory does not have.
  EXPECT_NE(RunTool({"--list", out.native()}).Exit, 0) << "no VELTA set there";
}

// Byte counts with K (1024) and M (1048576) suffixes, in any case, and the
// diskette labels, which stand for a formatted diskette's usable bytes.
TEST(PackSize, SuffixesAndDisketteLabels) {
  struct Case {
    const char* Size;
    std::uint64_t Bytes;
    bool Note;  // the count is a whole unformatted diskette: a note points to its label
  } cases[] = {
      {"1440K", 1474560, true},
      {"1440k", 1474560, true},
      {"1440KB", 1474560, true},
      {"720kb", 737280, true},
      {"1M", 1048576, false},
      {"2MB", 2097152, false},
      {"3m", 3145728, false},
      {"1474560", 1474560, true},
      {"4K", 4096, false},
      {"720K", 730112, false},
      {"1.44m", 1457664, false},
      {"5000", 5000, false},
      {"8796093022207M", 9223372035781033984ull, false},
      {"9223372036854775807", 9223372036854775807ull, false},
  };
  TempDir t;
  const fs::path src = t.Path / "src";
  // The name has 7 characters, so the stream has 1 + 7 + 4 + 3,000,000 bytes and the end marker.
  WriteFile(src / "BIG.DAT", Pattern(3000000, 9));  // 3,000,013 stream bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    const fs::path out = t.Path / (std::string("out-") + c.Size);
    const RunResult r = RunTool({"--size", c.Size, src.native(), out.native()});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const std::uint64_t stream = 3000013;
    // Division rounded up: for 1474560 it is 4474572 / 1474560 = 3 volumes. With the largest size,
    // 2^63 - 1, the sum still fits in 64 unsigned bits and the result is 1.
    const std::uint64_t volumes = (stream + c.Bytes - 1) / c.Bytes;
    EXPECT_EQ(VolumeCount(out), static_cast<int>(volumes));
    // The first volume is full unless the whole stream is shorter than one volume.
    EXPECT_EQ(fs::file_size(out / "VELTA.1"), std::min(c.Bytes, stream));
    EXPECT_EQ(r.Err.find("note:") != std::string::npos, c.Note) << r.Err;
    if (c.Note) {
      EXPECT_NE(r.Err.find("--size "), std::string::npos) << r.Err;
    }
  }
}

TEST(CommandLine, VersionAndShortOptions) {
  // Both spellings must give one line and nothing on standard error, so that a script can read the
  // version.
  for (const char* v : {"--version", "-V"}) {
    SCOPED_TRACE(v);
    const RunResult r = RunTool({v});
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Out.rfind("mkvolumes ", 0), 0u) << r.Out;
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1) << r.Out;
    EXPECT_EQ(r.Err, "");
  }
  TempDir t;
  const fs::path src = t.Path / "src";
  kTrees.at("one")(src);
  // The same options in three spellings: value as the next word, value joined to the short option,
  // and value after "=". The list forms also change the order of base and --list.
  const struct {
    std::vector<std::string> Pack, List;
  } forms[] = {
      {{"-s", "16", "-b", "DEMO"}, {"-l", "-b", "DEMO"}},
      {{"-s16", "-bDEMO"}, {"-bDEMO", "-l"}},
      {{"--size=16", "--base=DEMO"}, {"--list", "--base=DEMO"}},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.Pack[0]);
    const fs::path out = t.Path / "out";
    // The forms share one output directory; emptying it makes sure that the volumes found below
    // come from this form and not from the one before.
    fs::remove_all(out);
    std::vector<std::string> args = f.Pack;
    args.push_back(src.native());
    args.push_back(out.native());
    ASSERT_EQ(RunTool(args).Exit, 0);
    EXPECT_TRUE(fs::exists(out / "DEMO.1") && fs::exists(out / "DEMO.2") && !fs::exists(out / "DEMO.3"));
    args = f.List;
    args.push_back(out.native());
    const RunResult l = RunTool(args);
    EXPECT_EQ(l.Exit, 0) << l.Err;
    EXPECT_NE(l.Out.find("A\\B.TXT"), std::string::npos) << l.Out;
  }
  const RunResult h = RunTool({"-h"});
  EXPECT_EQ(h.Exit, 0);
  for (const char* word : {"--version", "-s", "-b", "-l", "1440K"}) EXPECT_NE(h.Out.find(word), std::string::npos) << word;
}

// A new set replaces every volume of the same base, whatever its case, and
// nothing else in the directory.
TEST(PackReplace, OldSetIsReplacedWhole) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("mixed")(src);
  // 198,866 bytes in volumes of 20000 make ten volumes, many more than the single one of the
  // second set.
  ASSERT_EQ(RunTool({"--size", "20000", src.native(), out.native()}).Exit, 0);
  ASSERT_GT(VolumeCount(out), 5);
  // This one belongs to the old set although its case differs and its number leaves a gap.
  // "VELTA.01" has a leading zero, which volume names do not have, so it must stay like any other
  // file.
  WriteFile(out / "velta.40", "stale");
  WriteFile(out / "VELTA.01", "not a volume name");
  WriteFile(out / "README", "keep");
  // Without this the second set would hold both trees.
  fs::remove_all(src);
  kTrees.at("one")(src);

  ASSERT_EQ(RunTool({src.native(), out.native()}).Exit, 0);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Snapshot(out)) names.push_back(name);
  // Snapshot returns the names in byte order, so "VELTA.01" comes before "VELTA.1".
  EXPECT_EQ(names, (std::vector<std::string>{"README", "VELTA.01", "VELTA.1"}));
  EXPECT_EQ(ReadFile(out / "README"), "keep");
  const std::vector<Entry> got = ReadSet(out, "VELTA", 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "A\\B.TXT");
  // The leftover "VELTA.01" must not disturb the listing either.
  EXPECT_EQ(RunTool({"--list", out.native()}).Exit, 0);
}

// A write that fails (here the file size limit, as a full disk) leaves the
// old set as it was and no partial new one.
TEST(PackFailure, WriteErrorKeepsOldSet) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("one")(src);
  ASSERT_EQ(RunTool({"--size", "10", src.native(), out.native()}).Exit, 0);
  const auto before = Snapshot(out);
  // The old set comes from another tree than the new one, so a replaced volume could not pass for
  // an old one by having the same content.
  fs::remove_all(src);
  kTrees.at("mixed")(src);

  // At 200000 bytes a volume the whole stream of 198,866 bytes goes into one file, and the limit
  // of 50000 stops that file part of the way.
  const RunResult r = RunTool({"--size", "200000", src.native(), out.native()}, 50000);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("cannot write"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("VELTA.1"), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(out), before);
}

// The same on a really full disk: a small tmpfs, where the test may mount
// one.
TEST(PackFailure, FullDiskKeepsOldSet) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "disk";
  fs::create_directories(out);
  // Mounting needs privileges that the test may lack, and then the case is skipped. 128k is room
  // for the small old set but not for the new one beside it, and both have to fit since the old
  // one is kept until the new one is complete.
  if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=128k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Declared after the TempDir, so it is destroyed first and the mount is gone before the
  // directory under it goes. MNT_DETACH lets the unmount succeed even if something still has the
  // disk open.
  struct Unmount {
    fs::path P;
    ~Unmount() { ::umount2(P.c_str(), MNT_DETACH); }
  } unmount{out};
  kTrees.at("one")(src);
  ASSERT_EQ(RunTool({"--size", "10", src.native(), out.native()}).Exit, 0);
  const auto before = Snapshot(out);
  fs::remove_all(src);
  kTrees.at("mixed")(src);  // about 200 KB

  // The first volumes of 50000 bytes fit and a later one does not, so the run has to remove
  // finished temporaries as well as the one it was writing.
  const RunResult r = RunTool({"--size", "50000", src.native(), out.native()});
  EXPECT_EQ(r.Exit, 1);
  // The text of the system's ENOSPC error, which shows that the real cause reaches the user.
  EXPECT_NE(r.Err.find("No space left"), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(out), before);
}

// The summaries of packing and listing, one and several of each thing.
TEST(Summary, SingularAndPlural) {
  // The numbers follow from the stream: an empty tree is just the end marker, 1 byte. The file X
  // with one byte takes 1 + 1 + 4 + 1 bytes and the marker, 8 in all, and so 8 volumes of 1 byte.
  struct Case {
    const char* Tree;
    std::vector<std::string> Options;
    std::string Pack;  // after "<first volume>[ to <last>] in <dir>: "
    std::string List;
  } cases[] = {
      {"empty",
       {},
       "VELTA.1 in OUT: 0 files, 0 bytes of data, 1 byte in 1 volume of 1457664 bytes",
       "0 files, 0 bytes of data, 1 byte in 1 volume"},
      {"byte",
       {"--size", "1"},
       "VELTA.1 to VELTA.8 in OUT: 1 file, 1 byte of data, 8 bytes in 8 volumes of 1 byte",
       "1 file, 1 byte of data, 8 bytes in 8 volumes"},
      {"two",
       {"--size", "14"},
       "VELTA.1 to VELTA.3 in OUT: 2 files, 10 bytes of data, 29 bytes in 3 volumes of 14 bytes",
       "2 files, 10 bytes of data, 29 bytes in 3 volumes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Tree);
    TempDir t;
    const fs::path src = t.Path / "src", out = t.Path / "OUT";
    fs::create_directories(src);
    // This tree is wanted only here and so is made on the spot; it gives singular files and bytes
    // together with plural volumes.
    if (std::string(c.Tree) == "byte") {
      WriteFile(src / "X", "x");
    } else {
      kTrees.at(c.Tree)(src);
    }
    std::vector<std::string> args = c.Options;
    args.push_back(src.native());
    args.push_back(out.native());
    const RunResult r = RunTool(args);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    std::string pack = c.Pack;
    // OUT in the expected text stands for the temporary directory, whose path is not known until
    // the test runs.
    pack.replace(pack.find("OUT"), 3, out.native());
    EXPECT_EQ(r.Out, pack + "\n");
    const RunResult l = RunTool({"--list", out.native()});
    ASSERT_EQ(l.Exit, 0) << l.Err;
    // The newline in front makes sure that the summary is a line of its own and not the tail of a
    // longer one.
    EXPECT_TRUE(l.Out.ends_with("\n" + c.List + "\n")) << l.Out;
  }
}

// A failed run leaves the output directory as it found it: one that it
// made itself goes again, with the parents it made.
TEST(PackFailure, MadeDirectoriesGoAgain) {
  // Existing and Output differ in how much of the output path is there beforehand. With "out"
  // existing and "out/a/b" asked for, a and b have to go while out and its README stay.
  struct Case {
    const char* What;
    const char* Existing;  // below the temporary directory; nullptr for none
    const char* Output;
    const char* Message;
  } cases[] = {
      {"an existing directory", "out", "out", "is as it was"},
      {"a new directory", nullptr, "out", "removed again"},
      {"new parents too", nullptr, "out/a/b", "removed again"},
      {"a new directory in an existing one", "out", "out/a/b", "removed again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    const fs::path src = t.Path / "src";
    kTrees.at("mixed")(src);
    if (c.Existing) WriteFile(t.Path / c.Existing / "README", "keep");
    // Taken from the parent of the output, so that a directory left behind empty is noticed; a
    // snapshot of the output itself would be empty either way.
    const auto before = Snapshot(t.Path);
    // The limit lies below the 198,866 bytes of the single volume, so the run fails after it has
    // made its directories.
    const RunResult r = RunTool({"--size", "200000", src.native(), (t.Path / c.Output).native()}, 50000);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("no set was written"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(Snapshot(t.Path), before);
  }
}

// ---------------------------------------------------------------------------
// Interrupted runs

// mkvolumes started in the background, its outputs going to files.
struct Background {
  // Set by Start in the parent; whoever starts a run also has to wait for this process.
  pid_t Pid = -1;
  TempDir Capture{"mkvolumes-bg"};
  // Reads the file anew at every call, so a test can poll the messages of a run that is still
  // going.
  std::string Err() const { return ReadFile(Capture.Path / "err"); }
};

void Start(Background& b, const std::vector<std::string>& args) {
  const fs::path out = b.Capture.Path / "out", err = b.Capture.Path / "err";
  b.Pid = ::fork();
  // The child ends in execv or, if that fails, in _exit(127), so it does not come back into the
  // test, and _exit keeps it from running the parent's exit handlers.
  if (b.Pid == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    std::vector<std::string> words{MKVOLUMES_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must be complete before the pointers are
    // taken and must live until execv; execv also needs the null pointer at the end.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(MKVOLUMES_PATH, argv.data());
    ::_exit(127);
  }
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().native());
  std::sort(v.begin(), v.end());
  return v;
}

// Looks at the prefix only and so takes in more than mkvolumes itself treats as a temporary
// volume; the test of stale files uses this to see which similar names were left in place.
bool IsTemporary(const std::string& name) { return name.rfind(".mkvolumes-", 0) == 0; }

std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir))
    if (IsTemporary(e.path().filename().native())) v.push_back(e.path().filename().native());
  std::sort(v.begin(), v.end());
  return v;
}

// Starts mkvolumes on args and stops it (SIGSTOP) as soon as it has made
// its nth temporary volume in dir; false when it ended before.
bool StartAndStopAt(Background& b, const std::vector<std::string>& args, const fs::path& dir, int nth) {
  // The watch is set before the program starts, so no creation is missed. It needs an existing
  // directory, so the callers fill dir first.
  const int in = ::inotify_init1(IN_CLOEXEC);
  if (in < 0 || ::inotify_add_watch(in, dir.c_str(), IN_CREATE) < 0) return false;
  Start(b, args);
  int seen = 0;
  // The events are read in place through a cast pointer, so the buffer has to be aligned for them.
  alignas(inotify_event) char buf[4096];
  while (seen < nth) {
    pollfd p{in, POLLIN, 0};
    // poll gives up after 100 ms so that the loop can look whether the program has ended; a plain
    // read would wait forever for events that no longer come. When the program has ended it is
    // reaped here, and the function returns false because seen is still below nth.
    if (::poll(&p, 1, 100) == 0) {
      int status = 0;
      if (::waitpid(b.Pid, &status, WNOHANG) == b.Pid) break;
      continue;
    }
    const ssize_t n = ::read(in, buf, sizeof buf);
    // One read can return several events, each followed by a name of e->len bytes, so the next one
    // starts after both.
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
      // && stops at the first false part, so seen grows for temporaries alone and the signal goes
      // out once, at exactly the nth. Later events of the same buffer may raise seen further
      // without a second signal.
      if (e->len > 0 && IsTemporary(e->name) && ++seen == nth) ::kill(b.Pid, SIGSTOP);
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(in);
  if (seen < nth) return false;
  int status = 0;
  // WUNTRACED makes waitpid report a stopped child as well as an ended one. If the run finished
  // before the signal arrived, the state is not "stopped" and the result is false. After true the
  // caller has to continue or kill the process and wait for it.
  return ::waitpid(b.Pid, &status, WUNTRACED) == b.Pid && WIFSTOPPED(status);
}

// A tree of about 32 MB (sparse, so it costs little disk), 24 volumes of a
// 1.44M diskette, and an older set of 3 volumes in out.
void MakeLargeTreeAndOldSet(const fs::path& src, const fs::path& out) {
  // An ASSERT that fails in here ends this helper and marks the test as failed, but the calling
  // test goes on.
  kTrees.at("one")(src);
  ASSERT_EQ(RunTool({"--size", "10", src.native(), out.native()}).Exit, 0);
  WriteFile(src / "BIG.DAT", "");
  // 32 MB are 33,554,432 bytes; with both headers, the small file and the end marker the stream
  // has 33,554,467. That is 23 volumes of 1,457,664 and a last one of 28,195.
  fs::resize_file(src / "BIG.DAT", 32u << 20);
}

// Stops the run at a known volume, sends the signal, lets the run go on and checks how it ends and
// what the directory holds.
TEST(PackInterrupt, TemporariesGoOnEveryWayOut) {
  struct Case {
    int Signal;
    int StopAt;  // the temporary volume being written when the signal comes
  } cases[] = {{SIGINT, 1}, {SIGTERM, 1}, {SIGHUP, 1}, {SIGINT, 24}, {SIGTERM, 24}};
  // At the last volume the run may be replacing the old set already: it
  // then finishes that first, and the new set is whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.Signal << " at volume " << c.StopAt);
    TempDir t;
    const fs::path src = t.Path / "src", out = t.Path / "out";
    MakeLargeTreeAndOldSet(src, out);
    const auto before = Snapshot(out);
    Background b;
    ASSERT_TRUE(StartAndStopAt(b, {src.native(), out.native()}, out, c.StopAt)) << b.Err();
    // Proves that there is something to clean up at this point. The signal sent next stays pending
    // while the process is stopped and takes effect when SIGCONT wakes it, so it arrives at a
    // known stage of the run.
    EXPECT_FALSE(Temporaries(out).empty());
    ::kill(b.Pid, c.Signal);
    ::kill(b.Pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(b.Pid, &status, 0), b.Pid);
    // The process must end by the signal itself and not by an exit code, so that a shell or script
    // that started it sees an interruption.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << status << " " << b.Err();
    EXPECT_NE(b.Err().find("interrupted"), std::string::npos) << b.Err();
    // The message tells which of the two permitted ends was reached. "already in place" is
    // possible only at the last volume, and then the new set must be complete, with the small file
    // and BIG.DAT; otherwise the old set must be untouched.
    if (b.Err().find("already in place") != std::string::npos) {
      EXPECT_EQ(c.StopAt, 24);
      EXPECT_TRUE(Temporaries(out).empty());
      EXPECT_EQ(ReadSet(out, "VELTA", 24).size(), 2u);
    } else {
      EXPECT_TRUE(Snapshot(out) == before) << testing::PrintToString(Names(out));
    }
  }
}

// A run that could not clean up (killed) leaves its temporaries; the next
// run into that directory removes them, and only them.
TEST(PackInterrupt, StaleTemporariesGoWithTheNextRun) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  MakeLargeTreeAndOldSet(src, out);
  Background b;
  // Stopping at the third volume leaves several temporaries, and SIGKILL, which cannot be caught,
  // gives the run no chance to remove them.
  ASSERT_TRUE(StartAndStopAt(b, {src.native(), out.native()}, out, 3));
  ::kill(b.Pid, SIGKILL);
  int status = 0;
  ::waitpid(b.Pid, &status, 0);
  // The stop comes as the third volume is seen; under load the run may have
  // begun a fourth by then.
  ASSERT_GE(Temporaries(out).size(), 3u);
  // The name has a base and a suffix of six characters, so it is swept although the base is
  // another. "notes" has no such suffix, "abc" is too short, and the last name has the right form
  // but is a directory; these three must stay.
  WriteFile(out / ".mkvolumes-DEMO-a1B2c3", "another base's, as stale");
  WriteFile(out / ".mkvolumes-notes", "not a temporary volume");
  WriteFile(out / ".mkvolumes-VELTA-abc", "not a temporary volume");
  fs::create_directories(out / ".mkvolumes-VELTA-dir123");

  // Without the large file the next run is a single small volume.
  fs::remove(src / "BIG.DAT");
  const RunResult r = RunTool({src.native(), out.native()});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Err.find("stale"), std::string::npos) << r.Err;
  // Upper case sorts before lower case, so the VELTA names come before "notes".
  EXPECT_EQ(Temporaries(out),
            (std::vector<std::string>{".mkvolumes-VELTA-abc", ".mkvolumes-VELTA-dir123", ".mkvolumes-notes"}));
  EXPECT_EQ(ReadSet(out, "VELTA", 1).size(), 1u);
}

// The temporaries of a run that is still going are not stale: a second run
// into the same directory waits for the first to end before it sweeps.
TEST(PackInterrupt, ARunWaitsForTheOneBefore) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("one")(src);
  fs::create_directories(out);
  // A name that the sweep would remove as stale, so its presence shows whether the sweep has taken
  // place.
  WriteFile(out / ".mkvolumes-VELTA-Xy12Z9", "a running run's");
  // The test plays the earlier run by holding the lock on the output directory. flock belongs to
  // the open file, which the forked child shares; O_CLOEXEC drops the child's copy at execv, so
  // closing held below really releases the lock. Without it the started run would hold the very
  // lock it waits for.
  const int held = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Background b;
  Start(b, {src.native(), out.native()});
  // Waits up to 1000 times 10 ms, about ten seconds, and goes on as soon as the message appears.
  for (int i = 0; i < 1000 && b.Err().find("waiting") == std::string::npos; ++i) ::usleep(10000);
  EXPECT_NE(b.Err().find("waiting"), std::string::npos) << b.Err();
  // While the lock is held the second run may neither sweep nor write; both follow once held is
  // closed.
  EXPECT_TRUE(fs::exists(out / ".mkvolumes-VELTA-Xy12Z9"));
  EXPECT_FALSE(fs::exists(out / "VELTA.1"));
  ::close(held);
  int status = 0;
  ASSERT_EQ(::waitpid(b.Pid, &status, 0), b.Pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << b.Err();
  EXPECT_TRUE(Temporaries(out).empty());
  EXPECT_EQ(ReadSet(out, "VELTA", 1).size(), 1u);
}

// ---------------------------------------------------------------------------
// Refusals: a clear message naming the cause, a non-zero exit, and the
// output directory (holding an older set) left exactly as it was.

struct RefusalCase {
  // Shown with SCOPED_TRACE, since all cases run inside one test.
  const char* What;
  // Makes the source unpackable, where the case is about the tree; cases about the command line
  // leave both directories alone.
  std::function<void(const fs::path& src, const fs::path& outside)> Setup;
  std::vector<std::string> Options;
  int Exit;
  // Part of standard error. A name with a byte outside printable ASCII is expected in escaped
  // form, such as BAD\x01.TXT, and a refused option value often with its quotes.
  std::string Message;
};

// Many entries sit just past a limit: a name of 10 + 1 + 49 + 4 = 64 characters, a file of 2^31
// bytes, and 8796093022208M, which is 2^43 * 2^20 = 2^63 bytes. For the 1029 one-byte volumes, the
// tree "one" gives 22 bytes, F gives 6 + 1000 and the end marker 1.
const std::vector<RefusalCase> kRefusals = {
    {"name of 64 characters",
     [](const fs::path& s, const fs::path&) { WriteFile(s / "D123456789" / (std::string(49, 'N') + ".DAT"), "x"); },
     {},
     1,
     std::string(49, 'N') + ".DAT"},
    {"file of 2^31 bytes",
     [](const fs::path& s, const fs::path&) {
       WriteFile(s / "BIG.DAT", "");
       // Growing the file with resize_file gives it the refused size without writing 2 GB of data.
       fs::resize_file(s / "BIG.DAT", std::uintmax_t{1} << 31);  // sparse
     },
     {},
     1,
     "BIG.DAT"},
    {"control character in a name",
     [](const fs::path& s, const fs::path&) { WriteFile(s / "BAD\x01.TXT", "x"); },
     {},
     1,
     "BAD\\x01.TXT"},
    {"non-ASCII name",
     [](const fs::path& s, const fs::path&) { WriteFile(s / "SUB" / "CAF\xC3\x89", "x"); },
     {},
     1,
     "CAF\\xC3\\x89"},
    {"backslash in a host name", [](const fs::path& s, const fs::path&) { WriteFile(s / "A\\B", "x"); }, {}, 1, "A\\B"},
    {"colon in a host name", [](const fs::path& s, const fs::path&) { WriteFile(s / "C:X", "x"); }, {}, 1, "C:X"},
    {"link to a file",
     [](const fs::path& s, const fs::path&) {
       WriteFile(s / "REAL", "x");
       // The link's target lies inside the tree and is a plain file, so the refusal is about the
       // link and not about where it leads.
       fs::create_symlink("REAL", s / "ALIAS");
     },
     {},
     1,
     "ALIAS"},
    {"link to a directory outside",
     [](const fs::path& s, const fs::path& o) {
       WriteFile(o / "SECRET", "x");
       // This target lies outside the tree; following it would pack a file that is not part of the
       // source.
       fs::create_directory_symlink(o, s / "OUT");
     },
     {},
     1,
     "OUT"},
    {"FIFO", [](const fs::path& s, const fs::path&) { ::mkfifo((s / "PIPE").c_str(), 0600); }, {}, 1, "PIPE"},
    {"names differing in case",
     [](const fs::path& s, const fs::path&) {
       WriteFile(s / "A.TXT", "1");
       WriteFile(s / "a.txt", "2");
     },
     {},
     1,
     "a.txt"},
    {"a file and a directory of one name",
     [](const fs::path& s, const fs::path&) {
       WriteFile(s / "LIB", "1");
       // On a system that ignores case these would be one name used as a file and as a directory,
       // though the host can hold both.
       WriteFile(s / "lib" / "X", "2");
     },
     {},
     1,
     "LIB"},
    {"more than 999 volumes",
     [](const fs::path& s, const fs::path&) { WriteFile(s / "F", std::string(1000, 'x')); },
     {"--size", "1"},
     1,
     "999"},
    {"more than 999 volumes of one byte",
     [](const fs::path& s, const fs::path&) { WriteFile(s / "F", std::string(1000, 'x')); },
     {"--size", "1"},
     1,
     "1029 volumes of 1 byte;"},
    {"size 0", [](const fs::path&, const fs::path&) {}, {"--size", "0"}, 2, "\"0\""},
    {"size not a number", [](const fs::path&, const fs::path&) {}, {"--size", "12X"}, 2, "\"12X\""},
    {"size with an unknown suffix", [](const fs::path&, const fs::path&) {}, {"--size", "12G"}, 2, "\"12G\""},
    {"size with a fraction", [](const fs::path&, const fs::path&) {}, {"--size", "1.5M"}, 2, "\"1.5M\""},
    {"a suffix alone", [](const fs::path&, const fs::path&) {}, {"--size", "K"}, 2, "\"K\""},
    {"size 0K", [](const fs::path&, const fs::path&) {}, {"-s", "0K"}, 2, "\"0K\""},
    {"negative size", [](const fs::path&, const fs::path&) {}, {"--size", "-5"}, 2, "\"-5\""},
    {"size too large",
     [](const fs::path&, const fs::path&) {},
     {"--size", "99999999999999999999"},
     2,
     "99999999999999999999"},
    {"size of 2^63 bytes",
     [](const fs::path&, const fs::path&) {},
     {"--size", "9223372036854775808"},
     2,
     "9223372036854775808"},
    {"size of 2^63 bytes in M", [](const fs::path&, const fs::path&) {}, {"--size", "8796093022208M"}, 2, "8796093022208M"},
    {"short option without its value: it takes the next word",
     [](const fs::path&, const fs::path&) {},
     {"-b"},
     2,
     "base name"},
    {"unknown short option", [](const fs::path&, const fs::path&) {}, {"-x"}, 2, "-x"},
    {"base with a separator", [](const fs::path&, const fs::path&) {}, {"--base", "../X"}, 2, "\"../X\""},
    {"base with a dot", [](const fs::path&, const fs::path&) {}, {"--base", "A.B"}, 2, "\"A.B\""},
    {"empty base", [](const fs::path&, const fs::path&) {}, {"--base", ""}, 2, "\"\""},
    {"base of 9 characters", [](const fs::path&, const fs::path&) {}, {"--base", "ABCDEFGHI"}, 2, "ABCDEFGHI"},
    {"unknown option", [](const fs::path&, const fs::path&) {}, {"--sise", "1"}, 2, "--sise"},
    {"size with --list", [](const fs::path&, const fs::path&) {}, {"--list", "--size", "1"}, 2, "--size"},
};

// Packs a good set, changes the source or the options, runs again and compares the output
// directory with its state before the second run.
TEST(PackRefusal, NothingIsWritten) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.What);
    TempDir t;
    const fs::path src = t.Path / "src", out = t.Path / "out", outside = t.Path / "outside";
    kTrees.at("one")(src);
    ASSERT_EQ(RunTool({"--size", "10", src.native(), out.native()}).Exit, 0);
    // Belongs to the base VELTA when case is ignored, so a run that began to clear the old set
    // would remove it.
    WriteFile(out / "velta.9", "stale");
    fs::create_directories(outside);
    c.Setup(src, outside);
    const auto before = Snapshot(out);

    // Options go before the directories: a lone "-b" then takes the source path as its base name,
    // which is what that case is about.
    std::vector<std::string> args = c.Options;
    args.push_back(src.native());
    args.push_back(out.native());
    const RunResult r = RunTool(args);
    EXPECT_EQ(r.Exit, c.Exit);
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(Snapshot(out), before);
  }
}

TEST(PackRefusal, BadDirectories) {
  TempDir t;
  const fs::path src = t.Path / "src";
  kTrees.at("one")(src);
  WriteFile(t.Path / "FILE", "x");
  // A directory under a volume's name cannot be replaced by a file, so the run has to refuse
  // before it writes VELTA.1.
  fs::create_directories(t.Path / "blocked" / "VELTA.2");
  struct Case {
    const char* What;
    fs::path Source, Output;
    std::string Message;
  } cases[] = {
      {"missing source", t.Path / "nothing", t.Path / "o1", "nothing"},
      {"source is a file", t.Path / "FILE", t.Path / "o2", "FILE"},
      {"output is a file", src, t.Path / "FILE", "FILE"},
      {"output inside the source", src, src / "A" / "SET", "inside"},
      {"output is the source", src, src, "inside"},
      {"a directory named like a volume", src, t.Path / "blocked", "VELTA.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Source, output and their surroundings are compared together, since some cases name the
    // output inside the source or one that does not exist yet.
    const auto before = Snapshot(t.Path);
    const RunResult r = RunTool({c.Source.native(), c.Output.native()});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(Snapshot(t.Path), before);
  }
  // Missing operands are reported as misuse, with 2, while directories that cannot be used give 1.
  EXPECT_EQ(RunTool({}).Exit, 2);
  EXPECT_EQ(RunTool({src.native()}).Exit, 2);
}

// ---------------------------------------------------------------------------
// Listing sets made by hand

struct ListCase {
  const char* What;
  // File name and content of every volume, so a case can leave gaps, use any case and cut an entry
  // wherever it likes.
  std::map<std::string, std::string> Volumes;
  int Exit;
  std::string Message;  // on standard error when Exit is 1, else in the listing
};

// An entry A with three data bytes: length 1, the name, the size 3 in four bytes and "abc", 9
// bytes in all. The length is passed explicitly because the zeros would end a plain C string. The
// literal is split after \x01 because "A" is a hexadecimal digit and would become part of the
// escape.
const std::string kEntryA = std::string(
    "\x01"
    "A\x03\0\0\0"
    "abc",
    9);

// The cuts are taken from kEntryA, whose data begins at byte 6: the first 8 bytes lack one byte of
// the data, the first 7 lack two, and a cut at 4 or 5 falls inside the size field. A complete set
// needs a zero byte after the entry.
const std::vector<ListCase> kListCases = {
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

TEST(List, HandMadeSets) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    for (const auto& [name, bytes] : c.Volumes) WriteFile(t.Path / name, bytes);
    const RunResult r = RunTool({"--list", t.Path.native()});
    EXPECT_EQ(r.Exit, c.Exit);
    // A listing that succeeds is searched on standard output, a refusal on standard error; both
    // are shown when the text is not found.
    EXPECT_NE((c.Exit == 0 ? r.Out : r.Err).find(c.Message), std::string::npos) << r.Out << r.Err;
  }
  TempDir t;
  const RunResult r = RunTool({"--list", (t.Path / "none").native()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("none"), std::string::npos);
}

TEST(List, ShowsEachVolumeWithItsBytesAndEntries) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("two")(src);
  ASSERT_EQ(RunTool({"--size", "14", src.native(), out.native()}).Exit, 0);
  const RunResult l = RunTool({"--list", out.native()});
  EXPECT_EQ(l.Exit, 0) << l.Err;
  // Compares the output character by character, where the round-trip test goes through
  // ParseListing. The 29 bytes fall into 14, 14 and 1; C begins at byte 22 and so appears below
  // A\B.TXT in volume 2.
  EXPECT_EQ(l.Out,
            "Volume   First byte  Last byte  Entry         Size\n"
            "VELTA.1           0         13  A\\B.TXT         10  begins\n"
            "VELTA.2          14         27  A\\B.TXT         10  continues\n"
            "                                C                0  begins\n"
            "VELTA.3          28         28  (end marker)\n"
            "2 files, 10 bytes of data, 29 bytes in 3 volumes\n");

  // A set made by hand, with an empty volume inside.
  TempDir h;
  // The ten bytes are split 4, 0 and 6. The empty volume has no byte range but keeps its row, and
  // the numbering goes on at 4 in volume 3.
  WriteFile(h.Path / "VELTA.1", kEntryA.substr(0, 4));
  WriteFile(h.Path / "VELTA.2", "");
  WriteFile(h.Path / "VELTA.3", kEntryA.substr(4) + '\0');
  const RunResult e = RunTool({"--list", h.Path.native()});
  EXPECT_EQ(e.Exit, 0) << e.Err;
  EXPECT_EQ(e.Out,
            "Volume   First byte  Last byte  Entry         Size\n"
            "VELTA.1           0          3  A                3  begins\n"
            "VELTA.2           -          -  (empty)\n"
            "VELTA.3           4          9  A                3  continues\n"
            "                                (end marker)\n"
            "1 file, 3 bytes of data, 10 bytes in 3 volumes\n");
}

// ---------------------------------------------------------------------------
// Verifying a set against its source tree

struct VerifyCase {
  const char* What;
  std::function<void(const fs::path& src)> Change;  // to the source after packing
  int Exit;
  // All the lines expected, in order. SOURCE stands for the source directory, which is known only
  // at run time.
  std::vector<std::string> Lines;  // on standard output, before the summary
  std::string Err;                 // in standard error
};

// Differences are reported in byte order of the names, whichever side has the file: .HIDDEN, ONE,
// ZZZ, and "ONE" before "one". A size that differs is reported as such, without a position; the
// position of a changed byte counts from 0, so the last of 32769 bytes is 32768.
const std::vector<VerifyCase> kVerifyCases = {
    {"unchanged", [](const fs::path&) {}, 0, {}, ""},
    {"one byte changed deep inside a file",
     [](const fs::path& s) {
       std::string d = ReadFile(s / "LIB/DEEP/ER/NEST.HLP");
       // Flipping one bit makes sure that the byte changes whatever its value was, and the size
       // stays the same, so just a comparison of the contents can find it.
       d[50000] = static_cast<char>(d[50000] ^ 1);
       WriteFile(s / "LIB/DEEP/ER/NEST.HLP", d);
     },
     1,
     {"LIB\\DEEP\\ER\\NEST.HLP: contents differ from byte 50000"},
     ""},
    {"last byte changed",
     [](const fs::path& s) {
       std::string d = ReadFile(s / "BIN/VELTA167.EXE");
       d.back() = static_cast<char>(d.back() ^ 1);
       WriteFile(s / "BIN/VELTA167.EXE", d);
     },
     1,
     {"BIN\\VELTA167.EXE: contents differ from byte 32768"},
     ""},
    {"a size changed",
     [](const fs::path& s) { WriteFile(s / "ONE", "xy"); },
     1,
     {"ONE: size differs: 1 byte in the set, 2 bytes in SOURCE"},
     ""},
    {"an empty file got data",
     [](const fs::path& s) { WriteFile(s / "EMPTY.DAT", "x"); },
     1,
     {"EMPTY.DAT: size differs: 0 bytes in the set, 1 byte in SOURCE"},
     ""},
    {"a file removed",
     [](const fs::path& s) { fs::remove(s / "with space.txt"); },
     1,
     {"with space.txt: in the set, not in SOURCE"},
     ""},
    {"a file added",
     [](const fs::path& s) { WriteFile(s / "LIB/NEW.TXT", "new"); },
     1,
     {"LIB\\NEW.TXT: in SOURCE, not in the set"},
     ""},
    {"a name changed in case only",
     [](const fs::path& s) { fs::rename(s / "ONE", s / "one"); },
     1,
     {"ONE: in the set, not in SOURCE", "one: in SOURCE, not in the set"},
     ""},
    {"several at once",
     [](const fs::path& s) {
       // Still one byte long, so this is a difference in content; the three changes together test
       // each kind of line but the one about sizes.
       WriteFile(s / "ONE", "y");
       fs::remove(s / ".HIDDEN");
       WriteFile(s / "ZZZ", "");
     },
     1,
     {".HIDDEN: in the set, not in SOURCE", "ONE: contents differ from byte 0", "ZZZ: in SOURCE, not in the set"},
     ""},
    {"a link in the source",
     [](const fs::path& s) { fs::create_symlink("ONE", s / "ALIAS"); },
     1,
     {},
     "ALIAS is a symbolic link"},
    {"an unreadable file",
     [](const fs::path& s) {
       // Permissions do not stop root, so another unreadable thing is needed for it. The two
       // variants have different messages, which is why Err is empty here and the test asks only
       // for some text on standard error.
       if (::geteuid() == 0) {  // root reads anything: a FIFO stands in for it
         ::mkfifo((s / "PIPE").c_str(), 0600);
       } else {
         fs::permissions(s / "ONE", fs::perms::none);
       }
     },
     1,
     {},
     ""},
};

TEST(Verify, ReportsEveryFileThatDiffers) {
  for (const VerifyCase& c : kVerifyCases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    const fs::path src = t.Path / "src", out = t.Path / "out";
    kTrees.at("mixed")(src);
    ASSERT_EQ(RunTool({"--size", "20000", src.native(), out.native()}).Exit, 0);
    const auto before = Snapshot(out);
    // The change comes after packing, so the set holds the old state and the source the new one.
    c.Change(src);
    const RunResult r = RunTool({"--verify", src.native(), out.native()});
    EXPECT_EQ(r.Exit, c.Exit) << r.Out << r.Err;
    std::vector<std::string> lines;
    std::istringstream in(r.Out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // A summary is expected as the last line even when the source could not be read completely;
    // back() below needs at least that line.
    ASSERT_FALSE(lines.empty()) << r.Err;
    const std::string summary = lines.back();
    lines.pop_back();
    std::vector<std::string> want = c.Lines;
    for (std::string& w : want)
      if (auto at = w.find("SOURCE"); at != std::string::npos) w.replace(at, 6, src.native());
    // Compares the whole list, so a file reported without reason fails the test as much as one
    // that is missed.
    EXPECT_EQ(lines, want) << r.Err;
    if (c.Exit == 0) {
      // Adds up the data in the tree, without headers or end marker, since that is the number the
      // summary gives.
      std::uint64_t data = 0;
      for (const Entry& e : ExpectedEntries(src)) data += e.Data.size();
      EXPECT_EQ(summary, "VELTA.1 to VELTA." + std::to_string(VolumeCount(out)) + " in " + out.native() + " match " +
                             src.native() + ": 10 files, " + std::to_string(data) + " bytes of data");
      EXPECT_EQ(r.Err, "");
    } else if (!c.Lines.empty()) {
      // "1 file differs" but "2 files differ". Cases that fail without any lines are left out and
      // have to explain themselves on standard error instead.
      EXPECT_EQ(summary, Count(c.Lines.size(), "file") + (c.Lines.size() == 1 ? " differs" : " differ"));
    }
    if (!c.Err.empty()) {
      EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
    }
    if (c.Exit != 0 && c.Lines.empty()) {
      EXPECT_NE(r.Err, "");
    }
    EXPECT_TRUE(Snapshot(out) == before) << "the set is only read";
  }
}

TEST(Verify, DamagedSetsAndTheCommandLine) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("two")(src);
  ASSERT_EQ(RunTool({"-b", "DEMO", "--size", "14", src.native(), out.native()}).Exit, 0);
  EXPECT_EQ(RunTool({"-d", "-b", "DEMO", src.native(), out.native()}).Exit, 0);
  // Options are accepted after the directories as well as before them.
  EXPECT_EQ(RunTool({"--verify", src.native(), out.native(), "--base=DEMO"}).Exit, 0);

  // Wrong combinations with --verify: an operand short, a size that has no meaning when reading,
  // and two modes at once. The message must name the option at fault.
  struct Usage {
    std::vector<std::string> Args;
    std::string Message;
  } usages[] = {
      {{"--verify", src.native()}, "--verify"},
      {{"--verify", "--size", "14", src.native(), out.native()}, "--size"},
      {{"--verify", "--list", src.native(), out.native()}, "--list"},
  };
  for (const Usage& u : usages) {
    SCOPED_TRACE(u.Message);
    const RunResult r = RunTool(u.Args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_NE(r.Err.find(u.Message), std::string::npos) << r.Err;
  }

  // The sets are compared with the tree "two", which has A\B.TXT and C. The truncated one is 1 + 7
  // + 4 + 4 = 16 bytes, with 4 of the 10 data bytes. The other is 22 + 22 + 6 + 1 = 51 bytes: both
  // files are there and correct, so the repeated entry is the sole difference.
  struct Damage {
    const char* What;
    std::map<std::string, std::string> Volumes;
    std::string Message;
  } damages[] = {
      {"no such set", {}, "missing volume"},
      {"truncated",
       {{"DEMO.1", std::string("\x07"
                               "A\\B.TXT\x0A\0\0\0"
                               "0123",
                               16)}},
       "truncated entry A\\B.TXT"},
      {"an entry twice",
       {{"DEMO.1", std::string("\x07"
                               "A\\B.TXT\x0A\0\0\0"
                               "0123456789"
                               "\x07"
                               "A\\B.TXT\x0A\0\0\0"
                               "0123456789"
                               "\x01"
                               "C\0\0\0\0\0",
                               51)}},
       "A\\B.TXT: twice in the set"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.What);
    TempDir set;
    for (const auto& [name, bytes] : d.Volumes) WriteFile(set.Path / name, bytes);
    const RunResult r = RunTool({"-d", "-b", "DEMO", src.native(), set.Path.native()});
    EXPECT_EQ(r.Exit, 1);
    // Damage to the stream and a difference found by comparing may be reported on different
    // outputs, so both are searched.
    EXPECT_NE((r.Out + r.Err).find(d.Message), std::string::npos) << r.Out << r.Err;
  }
  const RunResult r = RunTool({"--verify", (t.Path / "nothing").native(), out.native(), "-b", "DEMO"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("nothing"), std::string::npos) << r.Err;
}

// ---------------------------------------------------------------------------
// Diskette images (--images), checked with the standard FAT tools

// A program of mtools or dosfstools: on the search path, or in the system
// directories that a user's path may lack.
std::string FatTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  // A search path that is not set counts as empty. The system directories come last, so a tool on
  // the user's path is preferred.
  std::istringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return (fs::path(dir) / name).native();
  return "";
}

RunResult RunFatTool(const std::string& name, const std::vector<std::string>& args) {
  const std::string tool = FatTool(name);
  if (tool.empty()) {
    // A missing tool is a failure and not a skip, so the image tests cannot pass without having
    // checked anything. The empty result lets the caller go on to its own checks.
    ADD_FAILURE() << name << " is missing; tools/deps installs mtools and dosfstools";
    return {};
  }
  // mtools checks the boot sector's geometry unless told not to.
  return test_support::RunProgram(tool, args, "", [] { ::unsetenv("MTOOLS_SKIP_CHECK"); });
}

// The standard DOS formats of the diskette labels.
struct ImageFormat {
  const char* Label;
  // Usable is Raw without the boot sector, the two FATs and the root directory. For 360K those
  // take 1 + 2 * 2 + 7 sectors, as 112 root entries of 32 bytes fill 7, and the remaining 708
  // sectors of 512 bytes are 362496.
  std::uint64_t Usable, Raw;  // data area and whole diskette, in bytes
  int Sectors, SectorsPerTrack, ClusterSectors, RootEntries, FatSectors;
  const char* Media;
};
// The tests read the same row in three ways: the label goes to --size, Usable and Raw predict the
// number and size of the images, and the rest is compared with what minfo reports.
const ImageFormat kImageFormats[] = {
    {"360K", 362496, 368640, 720, 9, 2, 112, 2, "0xfd"},      {"720K", 730112, 737280, 1440, 9, 2, 112, 3, "0xf9"},
    {"1.2M", 1213952, 1228800, 2400, 15, 1, 224, 7, "0xf9"},  {"1.44M", 1457664, 1474560, 2880, 18, 1, 224, 9, "0xf0"},
    {"2.88M", 2931712, 2949120, 5760, 36, 2, 240, 9, "0xf0"},
};

// The volumes that a plain run with the same size makes of src.
std::vector<std::string> PlainVolumes(const fs::path& src, const std::string& size) {
  // The volumes are read into memory because the directory belongs to this call. They serve as the
  // reference for the files inside the images.
  TempDir plain;
  const RunResult r = RunTool({"--size", size, src.native(), plain.Path.native()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  std::vector<std::string> volumes;
  // Counts up until a number is missing, so the result's length is the number of volumes; volume n
  // is at index n - 1.
  for (int n = 1; fs::exists(plain.Path / ("VELTA." + std::to_string(n))); ++n)
    volumes.push_back(ReadFile(plain.Path / ("VELTA." + std::to_string(n))));
  return volumes;
}

// img is a clean diskette labelled label that holds one file, name, with
// the bytes volume.
void ExpectDiskette(const fs::path& img, const std::string& label, const std::string& name, const std::string& volume) {
  SCOPED_TRACE(img.filename().native());
  // -n makes fsck.fat check without changing the image.
  const RunResult f = RunFatTool("fsck.fat", {"-n", img.native()});
  EXPECT_EQ(f.Exit, 0) << f.Out << f.Err;
  // Only its version and the summary: anything else is a problem found.
  EXPECT_EQ(std::count(f.Out.begin(), f.Out.end(), '\n'), 2) << f.Out;
  EXPECT_NE(f.Out.find(": 2 files, "), std::string::npos) << f.Out;  // the label and the file
  EXPECT_EQ(f.Err, "");

  const RunResult d = RunFatTool("mdir", {"-i", img.native(), "::"});
  EXPECT_EQ(d.Exit, 0) << d.Err;
  std::string shownLabel = label;  // blank-padded to its 11 characters
  shownLabel.resize(11, ' ');
  EXPECT_NE(d.Out.find("Volume in drive : is " + shownLabel + "\n"), std::string::npos) << d.Out;
  const std::size_t dot = name.find('.');
  // mdir shows a file name as its base padded to 8 characters, a blank and the extension, so
  // VELTA.1 appears as "VELTA", four blanks and "1". The newline in front ties it to the start of
  // a line.
  std::string listed = name.substr(0, dot);
  listed.resize(8, ' ');
  listed += " " + name.substr(dot + 1);
  EXPECT_NE(d.Out.find("\n" + listed + " "), std::string::npos) << d.Out;
  EXPECT_NE(d.Out.find(" 1 file "), std::string::npos) << d.Out;

  TempDir x;
  const RunResult c = RunFatTool("mcopy", {"-n", "-i", img.native(), "::" + name, (x.Path / "out").native()});
  EXPECT_EQ(c.Exit, 0) << c.Err;
  // The file is copied out through mtools and compared with the plain volume, so the cluster chain
  // and the size in the directory entry have both been followed by an independent reader.
  EXPECT_TRUE(ReadFile(x.Path / "out") == volume) << "the volume file differs from the plain volume";
}

// The image files in dir, by name.
std::vector<std::string> ImageNames(const fs::path& dir) {
  // Returns every name in dir and not just the images, so a stray plain volume or temporary makes
  // a comparison fail.
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Snapshot(dir)) names.push_back(name);
  return names;
}

std::vector<std::string> ImageNamesUpTo(const std::string& base, int count) {
  std::vector<std::string> names;
  for (int n = 1; n <= count; ++n) names.push_back(base + "." + std::to_string(n) + ".IMG");
  // Sorted as text to match the order of ImageNames: number 10 comes before number 2.
  std::sort(names.begin(), names.end());
  return names;
}

// Every format: as many images as the plain run makes volumes, each the
// whole diskette, clean to fsck.fat, its geometry as minfo reads it, its one
// file the plain volume byte for byte.
TEST(Images, EveryDisketteFormat) {
  const fs::path src = fs::path(MKVOLUMES_SOURCE_DIR) / "sample";  // 805,360 stream bytes
  for (const ImageFormat& f : kImageFormats) {
    SCOPED_TRACE(f.Label);
    TempDir t;
    const RunResult r = RunTool({"--images", "--size", f.Label, src.native(), t.Path.native()});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const std::vector<std::string> volumes = PlainVolumes(src, f.Label);
    // Rounded up: 805,360 bytes need 3 images of 362496, 2 of 730112 and 1 of each larger format.
    const int count = static_cast<int>((805360 + f.Usable - 1) / f.Usable);
    ASSERT_EQ(static_cast<int>(volumes.size()), count);
    EXPECT_EQ(ImageNames(t.Path), ImageNamesUpTo("VELTA", count));
    EXPECT_NE(r.Out.find(" in " + Count(static_cast<std::uint64_t>(count), "volume") + " of " + Count(f.Usable, "byte") +
                         ", on " + f.Label + " diskette images of " + Count(f.Raw, "byte") + "\n"),
              std::string::npos)
        << r.Out;
    for (int n = 1; n <= count; ++n) {
      const fs::path img = t.Path / ("VELTA." + std::to_string(n) + ".IMG");
      // The last image is as large as the others although its volume is shorter; an image always
      // has the size of its diskette.
      EXPECT_EQ(fs::file_size(img), f.Raw);
      ExpectDiskette(img, "VELTA " + std::to_string(n), "VELTA." + std::to_string(n),
                     volumes[static_cast<std::size_t>(n - 1)]);
    }
    // The geometry does not depend on the volume, so the first image is enough. Each line is
    // searched with both its newlines, so that "heads: 2" cannot match a longer number.
    const RunResult m = RunFatTool("minfo", {"-i", (t.Path / "VELTA.1.IMG").native(), "::"});
    EXPECT_EQ(m.Exit, 0) << m.Err;
    for (const std::string& line : std::vector<std::string>{
             "sector size: 512 bytes", "cluster size: " + std::to_string(f.ClusterSectors) + " sectors",
             "reserved (boot) sectors: 1", "fats: 2", "max available root directory slots: " + std::to_string(f.RootEntries),
             "small size: " + std::to_string(f.Sectors) + " sectors", "media descriptor byte: " + std::string(f.Media),
             "sectors per fat: " + std::to_string(f.FatSectors), "sectors per track: " + std::to_string(f.SectorsPerTrack),
             std::string("heads: 2")})
      EXPECT_NE(m.Out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << m.Out;
  }
}

// A stream that fills the data area exactly is one image whose file takes
// every cluster; one byte more starts a second image.
TEST(Images, VolumeFillsTheDataAreaOrSplits) {
  for (const ImageFormat& f : kImageFormats) {
    for (const int extra : {0, 1}) {
      SCOPED_TRACE(std::string(f.Label) + " + " + std::to_string(extra));
      TempDir t;
      const fs::path src = t.Path / "src", out = t.Path / "out";
      // For 360K this is 362489 data bytes; 6 header bytes and the end marker bring the stream to
      // 362496. With extra = 1 the end marker moves alone onto the second image.
      WriteFile(src / "F", Pattern(f.Usable - 7 + static_cast<std::uint64_t>(extra), 3));  // 6 header bytes, 1 end marker
      const RunResult r = RunTool({"-i", "-s", f.Label, src.native(), out.native()});
      ASSERT_EQ(r.Exit, 0) << r.Err;
      const std::vector<std::string> volumes = PlainVolumes(src, f.Label);
      ASSERT_EQ(volumes.size(), static_cast<std::size_t>(1 + extra));
      EXPECT_EQ(volumes[0].size(), f.Usable);
      EXPECT_EQ(ImageNames(out), ImageNamesUpTo("VELTA", 1 + extra));
      for (int n = 1; n <= 1 + extra; ++n)
        ExpectDiskette(out / ("VELTA." + std::to_string(n) + ".IMG"), "VELTA " + std::to_string(n),
                       "VELTA." + std::to_string(n), volumes[static_cast<std::size_t>(n - 1)]);
    }
  }
}

// The label is the base in upper case, a blank and the number, within 11
// characters: the blank goes when base and number need all of them.
TEST(Images, LabelsAndNames) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  {
    kTrees.at("one")(src);
    // The base is given in lower case: the image's name keeps it, while the label and the file
    // name on the diskette are in upper case.
    ASSERT_EQ(RunTool({"--images", "-s", "360K", "-b", "demo", src.native(), out.native()}).Exit, 0);
    EXPECT_EQ(ImageNames(out), (std::vector<std::string>{"demo.1.IMG"}));
    // The reference volumes are made under the name VELTA, which does no harm because the base is
    // not part of the stream.
    ExpectDiskette(out / "demo.1.IMG", "DEMO 1", "DEMO.1", PlainVolumes(src, "360K").at(0));
  }
  // 100 volumes of 360K: the stream is 99 full volumes and the end marker.
  fs::remove_all(src);
  fs::remove_all(out);
  WriteFile(src / "F", "");
  // The six header bytes of F and this many zeros fill 99 volumes exactly, so the end marker is
  // left for volume 100.
  fs::resize_file(src / "F", 99 * 362496 - 6);  // sparse: costs no disk
  ASSERT_EQ(RunTool({"--images", "-s", "360K", "-b", "EIGHTCHR", src.native(), out.native()}).Exit, 0);
  ASSERT_EQ(ImageNames(out).size(), 100u);
  const std::string zeros(362496, '\0');
  // Eight characters, a blank and two digits make 11. With three digits the blank has to go, as in
  // the line below; the set is this large to reach that number.
  ExpectDiskette(out / "EIGHTCHR.99.IMG", "EIGHTCHR 99", "EIGHTCHR.99", zeros);  // 11 characters
  ExpectDiskette(out / "EIGHTCHR.100.IMG", "EIGHTCHR100", "EIGHTCHR.100", std::string(1, '\0'));
  // The boot sector holds the same label as the root directory.
  EXPECT_EQ(ReadFile(out / "EIGHTCHR.100.IMG").substr(43, 11), "EIGHTCHR100");
  // Bytes 43 to 53 of a FAT12 boot sector hold the label, filled up with blanks to 11 characters.
  EXPECT_EQ(ReadFile(out / "EIGHTCHR.1.IMG").substr(43, 11), "EIGHTCHR 1 ");
}

// The same tree gives the same images, byte for byte; the images of a set
// have different serial numbers, by which DOS tells one diskette from the
// next.
TEST(Images, ReproducibleWithASerialPerVolume) {
  const fs::path src = fs::path(MKVOLUMES_SOURCE_DIR) / "sample";
  TempDir a, b;
  ASSERT_EQ(RunTool({"--images", "--size=360K", src.native(), a.Path.native()}).Exit, 0);
  ASSERT_EQ(RunTool({"--images", "--size=360K", src.native(), b.Path.native()}).Exit, 0);
  const auto first = Snapshot(a.Path);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_TRUE(first == Snapshot(b.Path));
  std::set<std::string> serials;
  // The serial number takes four bytes from offset 39 of the boot sector; a set of three different
  // values shows that no two images share one.
  for (const auto& [name, bytes] : first) serials.insert(bytes.substr(39, 4));
  EXPECT_EQ(serials.size(), 3u);
}

// An image set replaces the images of its base whole, as a plain set
// replaces its volumes; plain volumes and other files stay, and a plain set
// leaves images alone.
TEST(Images, ExistingImagesAreReplacedWhole) {
  TempDir t;
  const fs::path src = fs::path(MKVOLUMES_SOURCE_DIR) / "sample", out = t.Path / "out";
  ASSERT_EQ(RunTool({"--images", "-s", "360K", src.native(), out.native()}).Exit, 0);
  // Belongs to the image set although its case differs and its number leaves a gap; the name with
  // "01" does not.
  WriteFile(out / "velta.7.img", "stale");
  WriteFile(out / "VELTA.01.IMG", "not an image name");
  WriteFile(out / "README", "keep");
  const fs::path small = t.Path / "small";
  kTrees.at("one")(small);
  // A plain set written between the two image sets must leave every image in place, even the stale
  // one.
  ASSERT_EQ(RunTool({"-s", "360K", small.native(), out.native()}).Exit, 0);
  EXPECT_EQ(ImageNames(out), (std::vector<std::string>{"README", "VELTA.01.IMG", "VELTA.1", "VELTA.1.IMG", "VELTA.2.IMG",
                                                       "VELTA.3.IMG", "velta.7.img"}));
  const std::string plain = ReadFile(out / "VELTA.1");

  // The small tree needs one image, so the three old ones and the stale one make way for it, while
  // the plain VELTA.1 keeps its content.
  ASSERT_EQ(RunTool({"--images", "-s", "360K", small.native(), out.native()}).Exit, 0);
  EXPECT_EQ(ImageNames(out), (std::vector<std::string>{"README", "VELTA.01.IMG", "VELTA.1", "VELTA.1.IMG"}));
  EXPECT_EQ(ReadFile(out / "VELTA.1"), plain);
  ExpectDiskette(out / "VELTA.1.IMG", "VELTA 1", "VELTA.1", plain);

  // A directory named like an image is in the way: nothing is written.
  fs::create_directories(out / "VELTA.2.IMG");
  // The directory that is in the way is part of the snapshot, so it has to survive the refused run
  // as well.
  const auto before = Snapshot(out);
  const RunResult r = RunTool({"--images", "-s", "360K", src.native(), out.native()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("VELTA.2.IMG"), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(out), before);
}

// A directory the run cannot write to, and a write that fails while an
// image is padded to its diskette's size: the image is named, and the
// directory stays as it was.
TEST(Images, WriteFailuresKeepTheDirectory) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("one")(src);
  fs::create_directories(out);
  {
    // Unmounts at the end of this block and not of the test, since the second half writes to the
    // directory below the mount. The flag keeps it from unmounting when no mount was made.
    struct Unmount {
      fs::path P;
      bool Mounted = false;
      ~Unmount() {
        if (Mounted) ::umount2(P.c_str(), MNT_DETACH);
      }
    } unmount{out};
    if (::geteuid() == 0) {  // root writes anywhere: a read-only file system stops it
      if (::mount("tmpfs", out.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
      unmount.Mounted = true;
    } else {
      // The directory can still be listed and entered but takes no new file, which is enough to
      // make the first create fail.
      fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const RunResult r = RunTool({"--images", "-s", "360K", src.native(), out.native()});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("cannot create " + (out / "VELTA.1.IMG").native()), std::string::npos) << r.Err;
    EXPECT_TRUE(Snapshot(out).empty());
  }
  // Gives write permission back for the second half, and lets the temporary directory be removed.
  fs::permissions(out, fs::perms::owner_all);
  // The old set is a 720K image, so it differs in size from the 360K image that the failing run
  // begins.
  ASSERT_EQ(RunTool({"-i", "-s", "720K", src.native(), out.native()}).Exit, 0);
  const auto before = Snapshot(out);
  // The 23 bytes of the volume fit below the limit; the zeros after them do not.
  const RunResult r = RunTool({"-i", "-s", "360K", src.native(), out.native()}, 100000);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("cannot write " + (out / "VELTA.1.IMG").native()), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(out), before);
}

TEST(Images, CommandLine) {
  TempDir t;
  const fs::path src = t.Path / "src";
  kTrees.at("one")(src);
  // "1440K" and 1000000 are good sizes for plain volumes but no diskette's usable size, so they
  // fail together with --images alone.
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } wrong[] = {
      {{"--images", "-s", "1440K", src.native(), (t.Path / "o").native()}, "diskette size"},
      {{"-i", "-s", "1000000", src.native(), (t.Path / "o").native()}, "diskette size"},
      {{"--images", "--list", "-s", "360K", t.Path.native()}, "--size does not go with --list"},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.Message);
    const RunResult r = RunTool(w.Args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_NE(r.Err.find(w.Message), std::string::npos) << r.Err;
  }
  // The first two commands name this directory, and a wrong command line must be noticed before it
  // is created.
  EXPECT_FALSE(fs::exists(t.Path / "o"));
  // The default size is a diskette too.
  ASSERT_EQ(RunTool({"--images", src.native(), (t.Path / "o").native()}).Exit, 0);
  EXPECT_EQ(fs::file_size(t.Path / "o" / "VELTA.1.IMG"), 1474560u);
  const RunResult h = RunTool({"--help"});
  for (const char* word : {"--images", "data area"}) EXPECT_NE(h.Out.find(word), std::string::npos) << word;
}

// ---------------------------------------------------------------------------
// Listing and verifying a set of images

// The set of base made of src at size: plain volumes in plain, images in
// images.
void PackBoth(const fs::path& src, const std::string& size, const fs::path& plain, const fs::path& images,
              const std::string& base = "VELTA") {
  // Both runs get the same tree, size and base, so the two sets hold the same stream and differ
  // just in how it is stored.
  ASSERT_EQ(RunTool({"-b", base, "--size", size, src.native(), plain.native()}).Exit, 0);
  ASSERT_EQ(RunTool({"-b", base, "--images", "--size", size, src.native(), images.native()}).Exit, 0);
}

// --list and --verify of the images give what they give of the plain
// volumes, character for character, for a set of one image and of several,
// a stream that fills an image exactly and one a byte longer, and another
// base name in lower case.
TEST(ImageList, ImagesListAndVerifyAsThePlainVolumes) {
  const fs::path sample = fs::path(MKVOLUMES_SOURCE_DIR) / "sample";
  const struct {
    const char* What;
    std::function<void(const fs::path&)> Make;  // the tree, in a folder of its own
    // The base also goes to --list and --verify, which would look for VELTA without it.
    std::string Size, Base;
    int Images;
  } cases[] = {
      {"the sample on 360K", [&](const fs::path& s) { fs::copy(sample, s, fs::copy_options::recursive); }, "360K", "VELTA",
       3},
      {"an empty tree", kTrees.at("empty"), "1.44M", "VELTA", 1},
      {"the mixed tree, another base", kTrees.at("mixed"), "720K", "demo", 1},
      {"a 360K image filled exactly", [](const fs::path& s) { WriteFile(s / "F", Pattern(362496 - 7, 1)); }, "360K", "VELTA",
       1},
      {"one byte more", [](const fs::path& s) { WriteFile(s / "F", Pattern(362496 - 6, 1)); }, "360K", "VELTA", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    const fs::path src = t.Path / "src", plain = t.Path / "plain", images = t.Path / "images";
    fs::create_directories(src);
    c.Make(src);
    PackBoth(src, c.Size, plain, images, c.Base);
    // Makes sure the directory holds images alone; with plain volumes beside them --list would
    // read those instead.
    EXPECT_EQ(ImageNames(images), ImageNamesUpTo(c.Base, c.Images));
    const RunResult lp = RunTool({"-b", c.Base, "--list", plain.native()});
    const RunResult li = RunTool({"-b", c.Base, "--list", images.native()});
    EXPECT_EQ(lp.Exit, 0) << lp.Err;
    EXPECT_EQ(li.Exit, 0) << li.Err;
    EXPECT_EQ(li.Out, lp.Out);
    EXPECT_EQ(li.Err, "");
    EXPECT_NE(li.Out.find(Count(static_cast<std::uint64_t>(c.Images), "volume") + "\n"), std::string::npos) << li.Out;
    const RunResult vp = RunTool({"-b", c.Base, "--verify", src.native(), plain.native()});
    const RunResult vi = RunTool({"-b", c.Base, "--verify", src.native(), images.native()});
    EXPECT_EQ(vi.Exit, 0) << vi.Err;
    EXPECT_EQ(vi.Err, "");
    std::string want = vp.Out;
    // The summary of --verify names the directory of the set, the one place where the two outputs
    // may differ.
    want.replace(want.find(plain.native()), plain.native().size(), images.native());
    EXPECT_EQ(vi.Out, want);
  }
}

// The hand-made sets of the listing's own tests, each volume put on an image
// of its own (mformat and mcopy): the same listing, exit code and messages
// as the plain volumes, with the images named where the volumes were.
TEST(ImageList, HandMadeSetsOnImages) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    for (const auto& [name, bytes] : c.Volumes) WriteFile(t.Path / name, bytes);
    // The plain listing is taken first and in the same directory, so that the paths in both
    // outputs are the same. The loop then moves each volume onto an image and deletes the plain
    // file, which would otherwise be preferred.
    const RunResult plain = RunTool({"--list", t.Path.native()});
    for (const auto& [name, bytes] : c.Volumes) {
      const fs::path img = t.Path / (name + ".IMG");
      // -C creates the image file and -f 360 gives it the 360K format, so these images come from
      // mtools and not from mkvolumes.
      ASSERT_EQ(RunFatTool("mformat", {"-i", img.native(), "-C", "-f", "360", "::"}).Exit, 0);
      // The case of the volume's name stays in the image's name, while the file inside is given in
      // upper case.
      std::string upper = name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      ASSERT_EQ(RunFatTool("mcopy", {"-i", img.native(), (t.Path / name).native(), "::" + upper}).Exit, 0);
      fs::remove(t.Path / name);
    }
    const RunResult images = RunTool({"--list", t.Path.native()});
    EXPECT_EQ(images.Exit, plain.Exit);
    EXPECT_EQ(images.Out, plain.Out);
    std::string err = images.Err;  // the images' names without ".IMG" are the volumes'
    for (std::size_t at; (at = err.find(".IMG")) != std::string::npos;) err.erase(at, 4);
    EXPECT_EQ(err, plain.Err);
    // Removing ".IMG" above would hide an error text that never named the image, so this asks for
    // it wherever the plain message has a path.
    if (!c.Volumes.empty() && plain.Err.find(t.Path.native()) != std::string::npos) {
      EXPECT_NE(images.Err.find(".IMG"), std::string::npos) << images.Err;
    }
  }
}

// An image that is missing, cut short, damaged or holding the wrong file:
// --list and --verify fail with a message that names the image.
TEST(ImageList, DamagedImages) {
  TempDir t;
  const fs::path src = fs::path(MKVOLUMES_SOURCE_DIR) / "sample", good = t.Path / "good";
  ASSERT_EQ(RunTool({"--images", "--size", "360K", src.native(), good.native()}).Exit, 0);
  const std::string image2 = ReadFile(good / "VELTA.2.IMG");
  // 360K: boot sector 0-511, FAT 512-1535 (and its copy), root directory
  // 2560-6143, cluster 2 from 6144.
  const struct {
    const char* What;
    std::function<void(const fs::path& out)> Damage;
    // For the missing last image, the entry begins at byte 337452 of the 362496 in VELTA.2. That
    // leaves 25044 bytes, of which 18 are its header and 25026 are data, so 105393 - 25026 = 80367
    // are missing.
    std::string Message;  // OUT stands for the set's directory
    bool Listed;          // the rows of VELTA.1 come before the message
  } cases[] = {
      {"image 2 missing", [](const fs::path& o) { fs::remove(o / "VELTA.2.IMG"); },
       "missing volume OUT/VELTA.2.IMG (the set has volumes up to VELTA.3.IMG)", false},
      {"the last image missing", [](const fs::path& o) { fs::remove(o / "VELTA.3.IMG"); },
       "truncated entry LIB\\VELTA.HLP at VELTA.2 byte 337452: 80367 of its 105393 bytes are missing after OUT/VELTA.2.IMG",
       true},
      {"cut inside the volume file", [&](const fs::path& o) { WriteFile(o / "VELTA.2.IMG", image2.substr(0, 100000)); },
       "cannot read VELTA.2 of OUT/VELTA.2.IMG: the image is truncated or unreadable", true},
      {"cut inside the root directory", [&](const fs::path& o) { WriteFile(o / "VELTA.2.IMG", image2.substr(0, 6143)); },
       "cannot read the root directory of OUT/VELTA.2.IMG: the image is truncated or unreadable", true},
      {"only the whole boot sector", [&](const fs::path& o) { WriteFile(o / "VELTA.2.IMG", image2.substr(0, 512)); },
       "cannot read the boot sector and FAT of OUT/VELTA.2.IMG: the image is truncated or unreadable", true},
      {"less than the boot sector", [&](const fs::path& o) { WriteFile(o / "VELTA.2.IMG", image2.substr(0, 511)); },
       "OUT/VELTA.2.IMG is damaged: no valid FAT12 or FAT16 boot sector", true},
      {"boot sector zeroed",
       [&](const fs::path& o) { WriteFile(o / "VELTA.2.IMG", std::string(512, '\0') + image2.substr(512)); },
       "OUT/VELTA.2.IMG is damaged: no valid FAT12 or FAT16 boot sector", true},
      {"FAT zeroed",
       [&](const fs::path& o) {
         // Clears the first FAT only; its copy from 1536 on stays whole, so the message shows that
         // the reader goes by the first one.
         WriteFile(o / "VELTA.2.IMG", image2.substr(0, 512) + std::string(1024, '\0') + image2.substr(1536));
       },
       "OUT/VELTA.2.IMG is damaged: the clusters of VELTA.2 do not hold its 362496 bytes", true},
      {"the wrong volume in it",
       [](const fs::path& o) { fs::copy_file(o / "VELTA.3.IMG", o / "VELTA.2.IMG", fs::copy_options::overwrite_existing); },
       "OUT/VELTA.2.IMG does not hold the volume file VELTA.2", true},
      {"a directory",
       [](const fs::path& o) {
         fs::remove(o / "VELTA.2.IMG");
         fs::create_directory(o / "VELTA.2.IMG");
       },
       "OUT/VELTA.2.IMG is not a file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir d;
    const fs::path out = d.Path / "out";
    // The images lie directly in good, so a copy that does not descend into directories is enough.
    // Each case damages its own copy.
    fs::copy(good, out);
    c.Damage(out);
    std::string message = c.Message;
    message.replace(message.find("OUT"), 3, out.native());
    const RunResult l = RunTool({"--list", out.native()});
    EXPECT_EQ(l.Exit, 1);
    // Compares all of standard error, so a second message caused by the first would fail here.
    EXPECT_EQ(l.Err, "mkvolumes: " + message + "\n");
    // A gap in the set is noticed before the listing starts, while damage inside image 2 is found
    // after the rows of VELTA.1 have been printed.
    EXPECT_EQ(l.Out.find("VELTA.1 ") != std::string::npos, c.Listed) << l.Out;
    EXPECT_EQ(l.Out.find(" volumes\n"), std::string::npos) << "no summary";
    const RunResult v = RunTool({"--verify", src.native(), out.native()});
    EXPECT_EQ(v.Exit, 1);
    EXPECT_EQ(v.Err, "mkvolumes: " + message + "\n");
    // Files behind the damaged place were not read, so reporting them as absent from the set would
    // be wrong.
    EXPECT_EQ(v.Out, "") << "nothing is called missing after the damage";
  }
}

// Plain volumes and images of one base side by side: --list and --verify
// read the volumes and say that the images are there too; with --images
// they read the images, found whatever their case.
TEST(ImageList, PlainVolumesAndImagesSideBySide) {
  TempDir t;
  const fs::path one = t.Path / "one", two = t.Path / "two", out = t.Path / "out";
  kTrees.at("one")(one);
  kTrees.at("two")(two);
  // The two sets are made from different trees, so the listing's totals tell which of them was
  // read: 29 bytes in the volumes, 23 in the image.
  ASSERT_EQ(RunTool({"--size", "14", two.native(), out.native()}).Exit, 0);
  ASSERT_EQ(RunTool({"--images", "-s", "360K", one.native(), out.native()}).Exit, 0);
  fs::rename(out / "VELTA.1.IMG", out / "velta.1.img");
  const std::string note =
      "mkvolumes: note: " + out.native() +
      " holds both volumes and diskette images of VELTA; reading the volumes (--images reads the images)\n";
  const RunResult plain = RunTool({"--list", out.native()});
  EXPECT_EQ(plain.Exit, 0);
  EXPECT_EQ(plain.Err, note);
  EXPECT_NE(plain.Out.find("2 files, 10 bytes of data, 29 bytes in 3 volumes\n"), std::string::npos) << plain.Out;
  const RunResult images = RunTool({"-l", "-i", out.native()});
  EXPECT_EQ(images.Exit, 0) << images.Err;
  EXPECT_EQ(images.Err, "");
  // The row shows the image's own lower-case name without ".img", so the listing names what is
  // really on the disk.
  EXPECT_EQ(images.Out,
            "Volume   First byte  Last byte  Entry         Size\n"
            "velta.1           0         22  A\\B.TXT         10  begins\n"
            "                                (end marker)\n"
            "1 file, 10 bytes of data, 23 bytes in 1 volume\n");
  const RunResult v = RunTool({"--verify", two.native(), out.native()});
  EXPECT_EQ(v.Exit, 0) << v.Err;
  EXPECT_EQ(v.Err, note);
  // The images match their own tree but not the other, which has the additional file C; this
  // proves that --images is obeyed and not merely accepted.
  EXPECT_EQ(RunTool({"--verify", "--images", one.native(), out.native()}).Exit, 0);
  EXPECT_EQ(RunTool({"--verify", "--images", two.native(), out.native()}).Exit, 1);
  // --images finds no images where there are none.
  fs::remove(out / "velta.1.img");
  const RunResult none = RunTool({"-l", "-i", out.native()});
  EXPECT_EQ(none.Exit, 1);
  // The plain volumes are still there, but with --images they do not stand in for the missing
  // image.
  EXPECT_EQ(none.Err, "mkvolumes: missing volume " + (out / "VELTA.1.IMG").native() + "\n");
}

}  // namespace
