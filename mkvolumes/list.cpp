// mkvolumes: listing a set and verifying it against its tree.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "mkvolumes/internal.h"
#include "platform/rt/out_text.h"

namespace fs = std::filesystem;

namespace mkv {
namespace {

// Reads the entry's data through the data buffer, handing it to take piece by piece;
// false when the set ends inside it (problem says so, unless a read failure
// was reported already).
template <typename Take>
bool ReadEntryData(VolumeReader& r, const EntryHead& e, Take&& take, std::string& problem) {
  std::uint64_t remaining = e.Size;
  while (remaining > 0) {
    // The minimum is taken in 64 bits before narrowing, so an entry larger than the buffer is read
    // in several pieces. An entry of size 0 never enters the loop, and take is not called for it.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kBufferSize));
    const std::size_t got = GetBytes(r, DataBuffer().data(), chunk);
    // take gets the short last piece too, possibly with a length of 0, before the shortfall is
    // noticed; whatever is passed as take has to accept that.
    take(DataBuffer().data(), got);
    remaining -= got;
    // GetBytes returns less than asked only at the end of the set or after a read failure, so
    // another try would bring nothing and remaining would never reach 0.
    if (got < chunk) break;
  }
  if (remaining == 0) return true;
  if (!r.Failed)
    problem = "truncated entry " + Shown(e.Name) + " at " + e.Where + ": " + std::to_string(remaining) + " of its " +
              Count(e.Size, "byte", "bytes") + (remaining == 1 ? " is" : " are") + " missing after " + ReaderVolumePath(r);
  return false;
}

}  // namespace

// Reads the whole stream first and lays out the table afterwards from the entry offsets and the
// byte counts per volume. Returns exOk only when the end marker was found and nothing follows it.
int ListVolumes(const std::string& output, const std::string& base, bool images) {
  VolumeReader r;
  if (!CollectVolumes(output, base, images, r)) return exFailed;

  std::vector<EntryHead> entries;
  std::uint64_t data = 0;
  std::uint64_t endMarker = 0;  // its offset in the stream, once read
  bool ended = false;
  std::string problem;
  bool ok = true;
  while (ok) {
    EntryHead e;
    const HeadRead got = ReadEntryHead(r, e, problem);
    if (got == HeadRead::End) {
      ended = true;
      endMarker = e.Offset;
      // Looks for one more byte, and so may open further volumes; empty ones then get a place in
      // r.Bytes and a row below.
      ok = CheckSetEnd(r, problem);
      break;
    }
    // The data is read and dropped: that moves the stream to the next head and shows whether the
    // entry is whole. Only whole entries are kept.
    ok = got == HeadRead::Entry && ReadEntryData(
                                       r, e, [](const unsigned char*, std::size_t) {}, problem);
    if (ok) {
      data += e.Size;
      entries.push_back(std::move(e));
    }
  }
  CloseReader(r);

  // One row per entry that begins or continues in a volume, the volume's
  // name and byte range on its first row. Whatever was read is shown, also
  // when the set turned out damaged.
  struct Row {
    std::string Volume, First, Last, Entry, Size, Part;
  };
  std::vector<Row> rows;
  std::uint64_t start = 0;
  std::size_t next = 0;  // first entry not wholly before this volume
  // r.Bytes has an element for each volume that reading got to, so later ones have no row.
  // Example: volumes of 100 and 81 bytes, entries at 0 (150 bytes long) and 150 (30 long), marker
  // at 180. Volume 1 covers 0 to 99 and shows the first entry as "begins"; volume 2 covers 100 to
  // 180 and shows it as "continues", then the second as "begins", then the marker.
  for (std::size_t v = 0; v < r.Bytes.size(); ++v) {
    const std::uint64_t end = start + r.Bytes[v];  // one past its last byte
    const std::size_t first = rows.size();
    if (end == start) rows.push_back({"", "-", "-", "(empty)", "", ""});
    while (next < entries.size() && entries[next].Offset + entries[next].Length <= start) ++next;
    // The test end > start keeps an empty volume from listing an entry that merely spans its
    // position. The scan starts at next without moving it, as the last entry may go on in the
    // following volume.
    for (std::size_t i = next; end > start && i < entries.size() && entries[i].Offset < end; ++i)
      rows.push_back({"", "", "", Shown(entries[i].Name), std::to_string(entries[i].Size),
                      entries[i].Offset >= start ? "begins" : "continues"});
    if (ended && endMarker >= start && endMarker < end) rows.push_back({"", "", "", "(end marker)", "", ""});
    if (rows.size() == first) rows.push_back({});  // damaged inside an entry that is not shown
    // The lines above have added at least one row for this volume, so rows[first] exists.
    rows[first].Volume = ShownVolume(r, v);
    if (end > start) {
      rows[first].First = std::to_string(start);
      rows[first].Last = std::to_string(end - 1);
    }
    start = end;
  }
  const Row heading{"Volume", "First byte", "Last byte", "Entry", "Size", ""};
  // Each field holds as many blanks as its column is wide. Part is not measured: it is the last
  // column and needs no padding.
  Row width{};
  auto widen = [&width](const Row& row) {
    auto grow = [](std::string& w, const std::string& field) {
      if (field.size() > w.size()) w.assign(field.size(), ' ');
    };
    grow(width.Volume, row.Volume);
    grow(width.First, row.First);
    grow(width.Last, row.Last);
    grow(width.Entry, row.Entry);
    grow(width.Size, row.Size);
  };
  widen(heading);
  for (const Row& row : rows) widen(row);
  // The subtractions in left and right are unsigned and would wrap for a field wider than its
  // column, so a row must have gone through widen before it is printed.
  auto print = [&](const Row& row) {
    auto left = [](const std::string& f, const std::string& w) { return f + std::string(w.size() - f.size(), ' '); };
    auto right = [](const std::string& f, const std::string& w) { return std::string(w.size() - f.size(), ' ') + f; };
    std::string line = left(row.Volume, width.Volume) + "  " + right(row.First, width.First) + "  " +
                       right(row.Last, width.Last) + "  " + left(row.Entry, width.Entry) + "  " +
                       right(row.Size, width.Size) + "  " + row.Part;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out::Line(stdout, line);
  };
  print(heading);
  for (const Row& row : rows) print(row);

  if (!ok) {
    if (!problem.empty()) Complain(problem);
    return exFailed;
  }
  // r.Offset also counts the entry heads and the end marker: a single 10-byte file with a
  // 5-character name makes 1 + 5 + 4 + 10 + 1 = 21 bytes of stream for 10 of data.
  out::Line(stdout, Count(entries.size(), "file", "files") + ", " + Count(data, "byte", "bytes") + " of data, " +
                        Count(r.Offset, "byte", "bytes") + " in " + Count(r.Files.size(), "volume", "volumes"));
  return exOk;
}

// Goes through the set once, front to back, looking up each entry in the scanned tree; files that
// no entry named are reported at the end. Returns exOk only when the set is whole, nothing differs
// and all of the source could be compared.
int VerifyVolumes(const std::string& source, const std::string& output, const std::string& base, bool images) {
  const fs::path src(source);
  std::error_code ec;
  if (!fs::is_directory(src, ec)) {
    Complain(Shown(src) + " is not a directory");
    return exFailed;
  }
  VolumeReader r;
  if (!CollectVolumes(output, base, images, r)) return exFailed;
  std::vector<SourceFile> files;
  std::vector<std::string> problems;
  ScanSource(src, files, problems);
  // Unlike in packing, these problems do not end the run: the rest is still compared, but the
  // result can no longer be exOk.
  for (const std::string& p : problems) Complain(p);
  bool unreadable = !problems.empty();  // some of the source could not be compared

  // Names are matched exactly, case included: "README" in the set does not find "readme" in the
  // tree.
  std::map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < files.size(); ++i) byName.emplace(files[i].Name, i);
  std::vector<bool> inSet(files.size(), false);
  std::set<std::string> names;  // entry names read so far
  std::size_t differing = 0;
  std::uint64_t data = 0;
  auto differs = [&](const std::string& name, const std::string& how) {
    out::Line(stdout, Shown(name) + ": " + how);
    ++differing;
  };
  // For entries that are not compared: their data must still be read, because the next head comes
  // right after it.
  auto skip = [](const unsigned char*, std::size_t) {};

  std::string problem;
  bool ok = true;
  while (ok) {
    EntryHead e;
    const HeadRead got = ReadEntryHead(r, e, problem);
    if (got != HeadRead::Entry) {
      ok = got == HeadRead::End && CheckSetEnd(r, problem);
      break;
    }
    data += e.Size;
    const auto found = byName.find(e.Name);
    if (!names.insert(e.Name).second) {
      differs(e.Name, "twice in the set");
      ok = ReadEntryData(r, e, skip, problem);
      continue;
    }
    if (found == byName.end()) {
      differs(e.Name, "in the set, not in " + Shown(src));
      ok = ReadEntryData(r, e, skip, problem);
      continue;
    }
    const SourceFile& f = files[found->second];
    // Marked before the comparison, so that a file that differs is not reported a second time as
    // missing from the set.
    inSet[found->second] = true;
    if (f.Size != e.Size) {
      differs(e.Name, "size differs: " + Count(e.Size, "byte", "bytes") + " in the set, " + Count(f.Size, "byte", "bytes") +
                          " in " + Shown(src));
      ok = ReadEntryData(r, e, skip, problem);
      continue;
    }
    // The data side by side with the file, up to the first byte that differs.
    const int fd = ::open(f.Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A failed open does not end the loop: compare then does nothing while the entry's data is
    // still read past.
    int readError = fd < 0 ? errno : 0;
    std::uint64_t compared = 0;
    bool same = true;
    auto compare = [&](const unsigned char* p, std::size_t n) {
      if (!same || readError != 0) return;
      std::size_t have = 0;
      // read may give less than asked for, so it is repeated until the piece is matched in length
      // or the file ends.
      while (have < n) {
        const ssize_t got = ::read(fd, SourceBuffer().data() + have, n - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readError = errno;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
      }
      // same stays true here, so the file is reported as unreadable and not as different.
      if (readError != 0) return;
      // A file that became shorter since the scan differs where it ends: with n = 500 and have =
      // 100 equal bytes, at is 100, not 500, and same becomes false.
      const std::size_t common = std::min(have, n);
      const auto at = std::mismatch(p, p + common, SourceBuffer().data()).first - p;
      // Equal pieces add their full length, so the sum ends as the offset, from 0, of the first
      // difference: 1000 equal bytes and a mismatch at index 24 of the next piece give 1024.
      compared += static_cast<std::uint64_t>(at);
      same = static_cast<std::size_t>(at) == n;
    };
    ok = ReadEntryData(r, e, compare, problem);
    if (fd >= 0) ::close(fd);
    // The entry was cut short, so there is no verdict on this file.
    if (!ok) break;
    if (readError != 0) {
      Complain("cannot read " + Shown(f.Path) + ": " + ErrnoText(readError));
      unreadable = true;
    } else if (!same) {
      differs(e.Name, "contents differ from byte " + std::to_string(compared));
    }
  }
  CloseReader(r);
  if (!ok) {
    // What follows the damage is not known: no file is called missing.
    if (!problem.empty()) Complain(problem);
    return exFailed;
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!inSet[i]) differs(files[i].Name, "in " + Shown(src) + ", not in the set");

  // Differences take precedence over an unreadable source in the closing line; both give exFailed.
  if (differing > 0) {
    out::Line(stdout, Count(differing, "file", "files") + (differing == 1 ? " differs" : " differ"));
    return exFailed;
  }
  if (unreadable) {
    out::Line(stdout, "no file differs, but " + Shown(src) + " could not be compared whole");
    return exFailed;
  }
  out::Line(stdout, VolumeRange(base, r.Files.size()) + " in " + Shown(r.Dir) + " match " + Shown(src) + ": " +
                        Count(names.size(), "file", "files") + ", " + Count(data, "byte", "bytes") + " of data");
  return exOk;
}

}  // namespace mkv
