// mkvolumes: reading a set: its volumes (or their diskette images) found
// in a directory and read as one stream, entry by entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "archive/format.h"
#include "mkvolumes/internal.h"
#include "platform/fat/reader.h"
#include "platform/rt/ascii.h"
#include "platform/rt/error_codes.h"

namespace fs = std::filesystem;

namespace mkv {

std::string ReaderVolumePath(const VolumeReader& r) {
  return Shown(r.Dir / r.Files[static_cast<std::size_t>(r.Number - 1)]);
}

// The name a listing shows for volume index v: the volume file's, also when
// it is read from its image (the image's name without ".IMG").
std::string ShownVolume(const VolumeReader& r, std::size_t v) {
  const std::string& f = r.Files[v];
  return Shown(r.Images ? f.substr(0, f.size() - kImageSuffix.size()) : f);
}

// Opens volume r.Number, a plain file; false when it cannot (reported).
static bool OpenPlainVolume(VolumeReader& r) {
  r.Fd = ::open((r.Dir / r.Files[static_cast<std::size_t>(r.Number - 1)]).c_str(), O_RDONLY | O_CLOEXEC);
  if (r.Fd >= 0) return true;
  Complain("cannot open " + ReaderVolumePath(r) + ": " + ErrnoText(errno));
  return false;
}

// Reads up to n bytes of the open plain volume: 0 at its end, -1 on a
// failure (reported).
static long ReadPlainVolume(VolumeReader& r, unsigned char* p, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(r.Fd, p, n);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    Complain("cannot read " + ReaderVolumePath(r) + ": " + ErrnoText(errno));
    return -1;
  }
}

// Opens the image of volume r.Number and finds the volume file at its root,
// under the volume's own name (VELTA.2 on VELTA.2.IMG); false when it cannot
// (reported, naming the image).
static bool OpenImageVolume(VolumeReader& r) {
  const std::string image = ReaderVolumePath(r);
  const std::string volume = VolumeName(r.Base, r.Number);
  auto fail = [&](const std::string& text) {
    Complain(text);
    ::close(r.Fd);
    r.Fd = -1;
    return false;
  };
  // 31 from the reader: the image says something impossible; 30: what it
  // says is there lies past the end of the file (or the host failed).
  auto failed = [&](const std::error_code& ec, const std::string& damaged, const std::string& part) {
    return fail(ec == dos::errReadFault ? "cannot read " + part + " of " + image + ": the image is truncated or unreadable"
                                        : image + " is damaged: " + damaged);
  };
  r.Fd = ::open((r.Dir / r.Files[static_cast<std::size_t>(r.Number - 1)]).c_str(), O_RDONLY | O_CLOEXEC);
  if (r.Fd < 0) {
    Complain("cannot open " + image + ": " + ErrnoText(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(r.Fd, &st) != 0) return fail("cannot examine " + image + ": " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return fail(image + " is not a file");
  r.ImageBytes = static_cast<std::uint64_t>(st.st_size);
  if (auto ec = dos::fat::MountFat(r.Fd, r.ImageBytes, r.Vol))
    return failed(ec, "no valid FAT12 or FAT16 boot sector", "the boot sector and FAT");
  std::vector<dos::fat::FatEntry> root;
  if (auto ec = dos::fat::ReadDirectory(r.Fd, r.ImageBytes, r.Vol, 0, root))
    return failed(ec, "its root directory cannot be read", "the root directory");
  const auto e = std::find_if(root.begin(), root.end(), [&](const dos::fat::FatEntry& x) {
    return !x.IsLabel() && ascii::EqualNoCase(x.Name(), volume);
  });
  if (e == root.end() || e->IsDir()) return fail(image + " does not hold the volume file " + volume);
  if (auto ec = dos::fat::FileChain(r.Vol, e->FirstCluster, e->Size, r.Runs))
    return failed(ec, "the clusters of " + volume + " do not hold its " + Count(e->Size, "byte", "bytes"), volume);
  r.VolumeBytes = e->Size;
  return true;
}

// Reads up to n bytes of the open image's volume file at r.InVolume: 0 at
// its end, -1 when the image cannot give them (reported).
static long ReadImageVolume(VolumeReader& r, unsigned char* p, std::size_t n) {
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, r.VolumeBytes - r.InVolume));
  if (count == 0) return 0;
  if (dos::fat::ReadChainBytes(r.Fd, r.ImageBytes, r.Vol, r.Runs, r.InVolume, reinterpret_cast<char*>(p), count)) {
    Complain("cannot read " + VolumeName(r.Base, r.Number) + " of " + ReaderVolumePath(r) +
             ": the image is truncated or unreadable");
    return -1;
  }
  return static_cast<long>(count);
}

// Reads up to n bytes of the stream, across volume boundaries; fewer only
// when the set ends (or on a read error, which sets Failed). firstVolume
// gets the volume that yielded the first byte.
std::size_t GetBytes(VolumeReader& r, unsigned char* p, std::size_t n, int* firstVolume) {
  std::size_t total = 0;
  while (total < n) {
    if (r.Fd < 0) {
      if (r.Number >= static_cast<int>(r.Files.size())) break;
      ++r.Number;
      r.InVolume = 0;
      r.Bytes.push_back(0);
      if (!(r.Images ? OpenImageVolume(r) : OpenPlainVolume(r))) {
        r.Failed = true;
        break;
      }
    }
    const long got = r.Images ? ReadImageVolume(r, p + total, n - total) : ReadPlainVolume(r, p + total, n - total);
    if (got < 0) {
      r.Failed = true;
      break;
    }
    if (got == 0) {
      ::close(r.Fd);
      r.Fd = -1;
      continue;
    }
    if (total == 0 && firstVolume) *firstVolume = r.Number;
    total += static_cast<std::size_t>(got);
    r.InVolume += static_cast<std::uint64_t>(got);
    r.Bytes.back() += static_cast<std::uint64_t>(got);
    r.Offset += static_cast<std::uint64_t>(got);
  }
  return total;
}

HeadRead ReadEntryHead(VolumeReader& r, EntryHead& e, std::string& problem) {
  unsigned char length = 0;
  int startVolume = 0;
  e.Offset = r.Offset;
  if (GetBytes(r, &length, 1, &startVolume) != 1) {
    if (!r.Failed)
      problem = "the set ends without the end marker after " + ReaderVolumePath(r) + "; a volume is missing or truncated";
    return HeadRead::Damaged;
  }
  if (length == 0) return HeadRead::End;
  e.Where = VolumeName(r.Base, startVolume) + " byte " + std::to_string(r.InVolume - 1);
  if (length > archive::kMaxEntryName) {
    problem = "damaged entry at " + e.Where + ": name length " + std::to_string(length) + " is above " +
              std::to_string(archive::kMaxEntryName);
    return HeadRead::Damaged;
  }
  std::array<unsigned char, archive::kMaxEntryName> nameBytes{};
  if (GetBytes(r, nameBytes.data(), length) != length) {
    if (!r.Failed) problem = "truncated entry at " + e.Where + ": the set ends inside its name";
    return HeadRead::Damaged;
  }
  e.Name.assign(reinterpret_cast<const char*>(nameBytes.data()), length);
  std::array<unsigned char, 4> sizeBytes{};
  if (GetBytes(r, sizeBytes.data(), 4) != 4) {
    if (!r.Failed) problem = "truncated entry " + Shown(e.Name) + " at " + e.Where + ": the set ends inside its size";
    return HeadRead::Damaged;
  }
  e.Size = std::uint64_t{sizeBytes[0]} | std::uint64_t{sizeBytes[1]} << 8 | std::uint64_t{sizeBytes[2]} << 16 |
           std::uint64_t{sizeBytes[3]} << 24;
  if (e.Size > archive::kMaxEntrySize) {
    problem = "damaged entry " + Shown(e.Name) + " at " + e.Where + ": size " + std::to_string(e.Size) +
              " is not below 2^31";
    return HeadRead::Damaged;
  }
  e.Length = 1 + length + 4 + e.Size;
  return HeadRead::Entry;
}

// After the end marker: the installer stops there, so anything after it
// belongs to some other set. False with problem (or a reported read failure)
// when something follows.
bool CheckSetEnd(VolumeReader& r, std::string& problem) {
  const int markerVolume = r.Number;
  unsigned char extra = 0;
  int extraVolume = 0;
  if (GetBytes(r, &extra, 1, &extraVolume) == 1) {
    problem = extraVolume == markerVolume ? "bytes follow the end marker in " + ReaderVolumePath(r)
                                          : "bytes follow the end marker (in " + ReaderVolumePath(r) + ")";
    return false;
  }
  if (r.Failed) return false;
  if (markerVolume < static_cast<int>(r.Files.size())) {
    problem = Shown(r.Dir / r.Files[static_cast<std::size_t>(markerVolume)]) +
              " follows the volume that holds the end marker";
    return false;
  }
  return true;
}

void CloseReader(VolumeReader& r) {
  if (r.Fd >= 0) ::close(r.Fd);
  r.Fd = -1;
}

// Finds the set of base in output for reading, into r: the plain volume
// files, or their diskette images when wantImages is set or when dir holds no
// plain volume of base but images of them (in output). Every number from 1 up to the
// highest one present must be there, once.
bool CollectVolumes(const std::string& output, const std::string& base, bool wantImages, VolumeReader& r) {
  r.Dir = output;
  r.Base = base;
  r.Images = wantImages;
  const fs::path& dir = r.Dir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    Complain(Shown(dir) + " is not a directory");
    return false;
  }
  // Volume number to file name, of the plain volumes and of the images; the
  // first name found twice for one number (in another case).
  struct Found {
    std::map<int, std::string> ByNumber;
    std::string Twice;
  };
  Found plain, images;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    int number = 0;
    Found* kind = MatchVolumeName(name, base, number) ? &plain : MatchImageName(name, base, number) ? &images : nullptr;
    if (kind == nullptr) continue;
    auto [pos, fresh] = kind->ByNumber.emplace(number, name);
    if (!fresh && kind->Twice.empty())  // named in byte order, whatever order the directory lists them in
      kind->Twice = Shown(dir / std::min(pos->second, name)) + " and " + Shown(std::max(pos->second, name)) +
                    " are the same volume to DOS";
  }
  if (ec) {
    Complain("cannot read directory " + Shown(dir) + ": " + ec.message());
    return false;
  }
  if (!r.Images && plain.ByNumber.empty() && !images.ByNumber.empty()) r.Images = true;
  if (!r.Images && !images.ByNumber.empty())
    Complain("note: " + Shown(dir) + " holds both volumes and diskette images of " + base +
             "; reading the volumes (--images reads the images)");
  const Found& set = r.Images ? images : plain;
  if (!set.Twice.empty()) {
    Complain(set.Twice);
    return false;
  }
  if (set.ByNumber.empty() || set.ByNumber.begin()->first != 1) {
    Complain("missing volume " + Shown(dir / OutputName(base, 1, r.Images)));
    return false;
  }
  const int highest = set.ByNumber.rbegin()->first;
  for (int n = 1; n <= highest; ++n) {
    auto f = set.ByNumber.find(n);
    if (f == set.ByNumber.end()) {
      Complain("missing volume " + Shown(dir / OutputName(base, n, r.Images)) + " (the set has volumes up to " +
               OutputName(base, highest, r.Images) + ")");
      return false;
    }
    r.Files.push_back(f->second);
  }
  return true;
}

}  // namespace mkv
