// Drives mapped onto diskette image files: one image, or a list of them of
// which one is in the drive at a time, changed as a user answering the
// diskette prompt would when a file is opened at the drive's root that the
// image in the drive does not hold.
//
// Each call opens the image in the drive from its path, looks at it and
// closes it again; only an open file keeps a descriptor (its own, on the
// image it was opened from). The boot sector and FAT are kept between calls
// while the image file's status (device, inode, size, modification and
// change times) stays the same, and read again when it changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "dos_image.h"
#include "dos_internal.h"

namespace dos::detail {

using fat::ClusterRun;
using fat::FatEntry;
using fat::FatVolume;

namespace {

struct ImageDrive {
  bool Mapped = false;
  // A mapping that named nothing when the drives were read: an image drive
  // once it names a regular file, a directory drive for good once it names a
  // directory.
  std::string Undecided;
  std::vector<std::string> Images;  // host paths, in list order
  std::size_t InDrive = 0;          // the image in the drive
};

// The image last mounted: its path and status, and what it gave.
struct Mounted {
  bool Valid = false;
  std::string Path;
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  timespec Mtime{};
  timespec Ctime{};
  std::error_code Ec;
  FatVolume Vol;
};

// The image drives' state: ResetImageDrives (at InitDrives) resets it in
// one step. The files open on images stay apart: they outlive it.
struct ImageState {
  std::array<ImageDrive, 26> ImageDrives;
  // Some drive is an image drive or may become one: false spares every
  // call on a directory drive the look at its drive's entry.
  bool AnyImageDrive = false;
  Mounted Cache;
};
ImageState Media;

// A file open on an image drive, by its descriptor.
struct OpenImageFile {
  uint64_t FileSize = 0;  // of the image file at the open
  uint32_t Size = 0;      // of the file
  uint64_t Pos = 0;
  FatVolume Vol;  // its geometry (the FAT itself is not needed)
  std::vector<ClusterRun> Runs;
};
std::unordered_map<int, OpenImageFile> OpenFiles;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// An image open for one call, mounted.
struct Image {
  int Fd = -1;
  uint64_t FileSize = 0;
  const FatVolume* Vol = nullptr;
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() {
    if (Fd >= 0) close(Fd);
  }
};

// Opens and mounts the image at path. 15 when it cannot be opened or is no
// regular file (no diskette in the drive), else the reader's codes.
std::error_code OpenImage(const std::string& path, Image& img) {
  img.Fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (img.Fd < 0) return MakeError(errno == EMFILE || errno == ENFILE ? errTooManyOpenFiles : errInvalidDrive);
  struct stat st {};
  if (fstat(img.Fd, &st) != 0) return MakeError(errReadFault);
  if (!S_ISREG(st.st_mode)) return MakeError(errInvalidDrive);
  img.FileSize = static_cast<uint64_t>(st.st_size);
  Mounted& cache = Media.Cache;
  const bool same = cache.Valid && cache.Path == path && cache.Dev == st.st_dev && cache.Ino == st.st_ino &&
                    cache.Size == st.st_size && SameTime(cache.Mtime, st.st_mtim) && SameTime(cache.Ctime, st.st_ctim);
  if (!same) {
    cache = Mounted{};
    cache.Ec = MountFat(img.Fd, img.FileSize, cache.Vol);
    cache.Valid = true;
    cache.Path = path;
    cache.Dev = st.st_dev;
    cache.Ino = st.st_ino;
    cache.Size = st.st_size;
    cache.Mtime = st.st_mtim;
    cache.Ctime = st.st_ctim;
  }
  img.Vol = &cache.Vol;
  return cache.Ec;
}

// A DOS path on an image drive: its drive and the parts below the root,
// "." and ".." taken out. With wildcard, the last part is taken as it
// stands into Last. The current directory of an image drive is its root.
struct ImagePath {
  std::size_t Drive = 0;
  std::vector<std::string> Dirs;
  std::string Last;  // empty for the root
};

std::error_code ParsePath(std::string_view path, bool wildcard, ImagePath& out) {
  out = ImagePath{};
  char letter = CurrentDrive();
  if (path.size() >= 2 && path[1] == ':') {
    letter = path[0];
    letter = ascii::Upper(letter);
    path.remove_prefix(2);
  }
  out.Drive = static_cast<std::size_t>(letter - 'A');
  std::string_view last;
  if (wildcard)
    if (auto ec = CutLastPart(path, last)) return ec;
  std::vector<std::string> parts;
  if (auto ec = AddDosParts(path, parts)) return ec;
  for (std::string& part : parts) part = UpperAscii(part);
  if (wildcard) {
    out.Dirs = std::move(parts);
    out.Last = std::string(last);
  } else if (!parts.empty()) {
    out.Last = std::move(parts.back());
    parts.pop_back();
    out.Dirs = std::move(parts);
  }
  return {};
}

// The entry of a file or directory called name (upper case) among entries;
// volume labels and names no DOS path spells are never found.
const FatEntry* FindEntry(const std::vector<FatEntry>& entries, const std::string& name) {
  for (const FatEntry& e : entries)
    if (!e.IsLabel() && UpperAscii(e.Name()) == name) return &e;
  return nullptr;
}

// The entries of the directory that path.Dirs names: 3 when one on the way
// is missing or a file.
std::error_code ListDirectory(const Image& img, const ImagePath& path, std::vector<FatEntry>& entries) {
  if (auto ec = ReadDirectory(img.Fd, img.FileSize, *img.Vol, 0, entries)) return ec;
  for (const std::string& dir : path.Dirs) {
    const FatEntry* e = FindEntry(entries, dir);
    if (e == nullptr || !e->IsDir() || dir == "." || dir == "..") return MakeError(errPathNotFound);
    const uint32_t first = e->FirstCluster;
    if (first == 0) return MakeError(errGeneralFailure);  // a subdirectory has clusters of its own
    std::vector<FatEntry> inner;
    if (auto ec = ReadDirectory(img.Fd, img.FileSize, *img.Vol, first, inner)) return ec;
    entries = std::move(inner);
  }
  return {};
}

// Opens path's file on the image at host; the descriptor stays with the
// open file.
std::error_code OpenOn(const std::string& host, const ImagePath& path, int& fd) {
  Image img;
  if (auto ec = OpenImage(host, img)) return ec;
  std::vector<FatEntry> entries;
  if (auto ec = ListDirectory(img, path, entries)) return ec;
  const FatEntry* e = FindEntry(entries, path.Last);
  if (e == nullptr) return MakeError(errFileNotFound);
  if (e->IsDir()) return MakeError(errAccessDenied);
  OpenImageFile file;
  if (auto ec = FileChain(*img.Vol, e->FirstCluster, e->Size, file.Runs)) return ec;
  file.FileSize = img.FileSize;
  file.Size = e->Size;
  file.Vol = *img.Vol;
  file.Vol.Fat.clear();
  file.Vol.Fat.shrink_to_fit();
  fd = img.Fd;
  img.Fd = -1;
  OpenFiles[fd] = std::move(file);
  return {};
}

// True when the image at host holds a file called name at its root.
bool HoldsAtRoot(const std::string& host, const std::string& name) {
  Image img;
  if (OpenImage(host, img)) return false;
  std::vector<FatEntry> entries;
  if (ReadDirectory(img.Fd, img.FileSize, *img.Vol, 0, entries)) return false;
  const FatEntry* e = FindEntry(entries, name);
  return e != nullptr && !e->IsDir();
}

// A search's snapshot entry: attribute, size (4 bytes, little-endian) and
// the name.
std::string PackFound(const FatEntry& e) {
  std::string s(5, '\0');
  s[0] = static_cast<char>(e.Attr);
  for (int i = 0; i < 4; ++i) s[1 + i] = static_cast<char>((e.Size >> (8 * i)) & 0xFF);
  return s + e.Name();
}

}  // namespace

void ResetImageDrives() { Media = {}; }

bool MapImageDrive(std::size_t index, const std::string& value) {
  struct stat st {};
  const bool exists = stat(value.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return false;
  ImageDrive& d = Media.ImageDrives[index];
  Media.AnyImageDrive = true;
  if (exists && S_ISREG(st.st_mode)) {
    d.Images = {value};
  } else if (value.find(':') != std::string::npos) {
    std::size_t i = 0;
    for (;;) {
      std::size_t j = value.find(':', i);
      d.Images.push_back(value.substr(i, j == std::string::npos ? std::string::npos : j - i));
      if (j == std::string::npos) break;
      i = j + 1;
    }
  } else {
    if (!exists) d.Undecided = value;
    return false;
  }
  d.Mapped = true;
  d.InDrive = 0;
  return true;
}

bool OnImageDrive(std::string_view dosPath) {
  EnsureDrives();
  if (!Media.AnyImageDrive) return false;
  char letter = 0;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    letter = dosPath[0];
    letter = ascii::Upper(letter);
    if (letter < 'A' || letter > 'Z') return false;
  } else {
    letter = CurrentDrive();
  }
  ImageDrive& d = Media.ImageDrives[static_cast<std::size_t>(letter - 'A')];
  if (!d.Undecided.empty()) {
    struct stat st {};
    if (stat(d.Undecided.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        d.Images = {d.Undecided};
        d.Mapped = true;
      }
      d.Undecided.clear();
    }
  }
  return d.Mapped;
}

std::error_code ImageOpenRead(std::string_view dosPath, int& fd) {
  fd = -1;
  ImagePath path;
  if (auto ec = ParsePath(dosPath, false, path)) return ec;
  if (path.Last.empty()) return MakeError(errAccessDenied);
  ImageDrive& d = Media.ImageDrives[path.Drive];
  std::error_code ec = OpenOn(d.Images[d.InDrive], path, fd);
  if (!ec || !path.Dirs.empty() || ec.value() == errAccessDenied) return ec;
  // A file at the root that the image in the drive does not hold: the first
  // other image in the list that holds it goes in.
  for (std::size_t i = 0; i < d.Images.size(); ++i) {
    if (i == d.InDrive || !HoldsAtRoot(d.Images[i], path.Last)) continue;
    d.InDrive = i;
    return OpenOn(d.Images[i], path, fd);
  }
  return ec;
}

std::error_code ImageGetAttributes(std::string_view dosPath, uint8_t& attributes) {
  attributes = 0;
  ImagePath path;
  if (auto ec = ParsePath(dosPath, false, path)) return ec;
  const ImageDrive& d = Media.ImageDrives[path.Drive];
  Image img;
  if (auto ec = OpenImage(d.Images[d.InDrive], img)) return ec;
  std::vector<FatEntry> entries;
  if (auto ec = ListDirectory(img, path, entries)) return ec;
  if (path.Last.empty()) {
    attributes = faDirectory;
    return {};
  }
  const FatEntry* e = FindEntry(entries, path.Last);
  if (e == nullptr) return MakeError(errFileNotFound);
  attributes = e->Attr;
  return {};
}

std::error_code ImageFindFirst(std::string_view dosPattern, uint8_t mask, SearchRec& rec) {
  rec = SearchRec{};
  ImagePath path;
  if (auto ec = ParsePath(dosPattern, true, path)) return ec;
  if (path.Last.empty()) return MakeError(errPathNotFound);
  const ImageDrive& d = Media.ImageDrives[path.Drive];
  Image img;
  if (auto ec = OpenImage(d.Images[d.InDrive], img)) return ec;
  std::vector<FatEntry> entries;
  if (auto ec = ListDirectory(img, path, entries)) return ec;
  const bool atRoot = path.Dirs.empty();
  rec.Place = std::make_unique<SearchPlace>();
  rec.Place->OnImage = true;
  rec.AtRoot = atRoot;
  rec.Mask = mask;
  for (const FatEntry& e : entries) {
    if (e.IsLabel()) {
      // The label, only at the root and only when asked for; a search for
      // the label alone finds nothing else.
      if (!atRoot || (mask & faVolumeId) == 0) continue;
    } else if (mask == faVolumeId || (e.Attr & (faHidden | faSystem | faDirectory) & ~mask) != 0) {
      continue;
    }
    const std::string name = e.Name();
    if (!MatchWildcard(path.Last, name)) continue;
    rec.Names.push_back(PackFound(e));
  }
  return ImageFindNext(rec);
}

bool ImageSearch(const SearchRec& rec) { return rec.Place != nullptr && rec.Place->OnImage; }

std::error_code ImageFindNext(SearchRec& rec) {
  if (rec.Next < rec.Names.size()) {
    const std::string& s = rec.Names[rec.Next++];
    rec.Attr = static_cast<uint8_t>(s[0]);
    rec.Size = 0;
    for (int i = 0; i < 4; ++i) rec.Size |= static_cast<uint32_t>(static_cast<uint8_t>(s[1 + i])) << (8 * i);
    if ((rec.Attr & faDirectory) != 0) rec.Size = 0;
    rec.Name = s.substr(5);
    return {};
  }
  rec.Names.clear();
  rec.Names.shrink_to_fit();
  rec.Next = 0;
  return MakeError(errNoMoreFiles);
}

Hosted<long> ReadFileFd(int fd, char* p, std::size_t count) {
  if (OpenFiles.empty()) return ReadAll(fd, p, count);
  auto it = OpenFiles.find(fd);
  if (it == OpenFiles.end()) return ReadAll(fd, p, count);
  OpenImageFile& f = it->second;
  const uint64_t left = f.Pos < f.Size ? f.Size - f.Pos : 0;
  const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(count, left));
  if (ReadChainBytes(fd, f.FileSize, f.Vol, f.Runs, f.Pos, p, n)) return {-1, EIO};
  f.Pos += n;
  return {static_cast<long>(n)};
}

bool ImageAtEof(int fd, bool& eof) {
  if (OpenFiles.empty()) return false;
  auto it = OpenFiles.find(fd);
  if (it == OpenFiles.end()) return false;
  eof = it->second.Pos >= it->second.Size;
  return true;
}

void ForgetImageFile(int fd) {
  if (!OpenFiles.empty()) OpenFiles.erase(fd);
}

}  // namespace dos::detail
