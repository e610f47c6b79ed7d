// mkvolumes: writing a set: the volumes (or their diskette images) as
// hidden temporary files, then in place of the old set in one step.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archive/format.h"
#include "mkvolumes/internal.h"
#include "platform/fat/image.h"
#include "platform/rt/ascii.h"

namespace fs = std::filesystem;

namespace mkv {

static std::string WriterVolumePath(const VolumeWriter& w) {
  return Shown(w.Dir / OutputName(w.Base, w.Number, w.Image != nullptr));
}

namespace {
// The module's state: the boot sector, FATs and root directory of an
// image, built in front of its data; also the zeros that pad a volume to
// the end of its diskette.
struct WriterState {
  std::array<unsigned char, fatimg::kMaxSystemBytes> ImageArea;
};
WriterState State;
}  // namespace

// The date and time of every image's label and file: fixed, the earliest
// that FAT can hold (1 January 1980, 00:00), so that the same tree always
// gives the same images, byte for byte.
constexpr std::uint16_t kImageDate = fatimg::DosDate(1980, 1, 1);
constexpr std::uint16_t kImageTime = fatimg::DosTime(0, 0, 0);

// The volume label of image number: "VELTA 1", or without the blank when
// base and number fill all 11 characters ("LONGBASE123").
static std::string ImageLabel(const std::string& base, int number) {
  const std::string n = std::to_string(number);
  return ascii::Upper(base) + (base.size() + 1 + n.size() <= 11 ? " " : "") + n;
}

// Writes all of n bytes at offset at; false with errno set.
static bool WriteAt(int fd, const unsigned char* p, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t done = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      return false;
    }
    p += done;
    n -= static_cast<std::size_t>(done);
    at += static_cast<std::uint64_t>(done);
  }
  return true;
}

// Makes the open volume a whole diskette: zeros from the end of the volume
// file to the end of the diskette, then the system area in front of the
// file, which lies from cluster 2 on.
static bool FinishImage(VolumeWriter& w) {
  const fatimg::DisketteGeometry& g = w.Image->Geometry;
  const std::uint64_t end = fatimg::ImageBytes(g);
  State.ImageArea.fill(0);
  for (std::uint64_t at = fatimg::DataOffset(g) + w.InVolume; at < end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, State.ImageArea.size()));
    if (!WriteAt(w.Fd, State.ImageArea.data(), n, at)) {
      Complain("cannot write " + WriterVolumePath(w) + ": " + ErrnoText(errno));
      return false;
    }
    at += n;
  }
  fatimg::ImageContent c;
  c.FileSize = w.InVolume;
  c.Serial = w.Serial;
  c.Date = kImageDate;
  c.Time = kImageTime;
  if (!fatimg::MakeLabel(ImageLabel(w.Base, w.Number), c.Label) ||
      !fatimg::MakeShortName(VolumeName(w.Base, w.Number), c.FileName) || !fatimg::BuildSystemArea(g, c, State.ImageArea)) {
    Complain("internal error: no image of " + Count(w.InVolume, "byte", "bytes") + " for " + WriterVolumePath(w));
    return false;
  }
  if (!WriteAt(w.Fd, State.ImageArea.data(), static_cast<std::size_t>(fatimg::DataOffset(g)), 0)) {
    Complain("cannot write " + WriterVolumePath(w) + ": " + ErrnoText(errno));
    return false;
  }
  return true;
}

// A full volume is handed to the disk at once (writeback starts, nobody
// waits for it) and closed; FlushVolumes waits for all of them at the end.
// So the disk writes one volume while the next is being filled, instead of
// the run waiting for each volume in turn.
bool FinishVolume(VolumeWriter& w) {
  if (w.Fd < 0) return true;
  const bool whole = w.Image == nullptr || FinishImage(w);
  const int fd = w.Fd;
  w.Fd = -1;
  if (!whole) {
    ::close(fd);
    return false;
  }
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // only a hint: FlushVolumes checks
  if (::close(fd) != 0) {
    Complain("cannot write " + WriterVolumePath(w) + ": " + ErrnoText(errno));
    return false;
  }
  return true;
}

// Waits until every temporary volume is on the disk: each is opened again
// and flushed, which also reports a write that failed after its close.
bool FlushVolumes(VolumeWriter& w) {
  for (std::size_t i = 0; i < w.Temps.size(); ++i) {
    if (StopRequested()) return false;
    const int fd = ::open(w.Temps[i].c_str(), O_RDONLY | O_CLOEXEC);
    const int failed = fd < 0 || ::fsync(fd) != 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (failed != 0) {
      Complain("cannot write " + Shown(w.Dir / OutputName(w.Base, static_cast<int>(i) + 1, w.Image != nullptr)) + ": " +
               ErrnoText(failed));
      return false;
    }
  }
  return true;
}

static bool StartVolume(VolumeWriter& w) {
  if (!FinishVolume(w) || StopRequested()) return false;
  ++w.Number;
  std::string tmpl = (w.Dir / (".mkvolumes-" + w.Base + "-XXXXXX")).native();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    Complain("cannot create " + WriterVolumePath(w) + ": " + ErrnoText(errno));
    return false;
  }
  w.Temps.push_back(tmpl);
  w.Fd = fd;
  w.InVolume = 0;
  if (::fchmod(fd, w.Mode) != 0) {
    Complain("cannot create " + WriterVolumePath(w) + ": " + ErrnoText(errno));
    return false;
  }
  if (w.Image != nullptr) {
    // The volume's bytes go to the data area; the system area in front of
    // them is written when the volume is full (FinishImage). The serial
    // number comes from the volume's name and bytes: the same for the same
    // volume, and different for each volume of a set, as DOS needs to tell
    // one diskette from the next.
    const std::string name = VolumeName(w.Base, w.Number);
    w.Serial = fatimg::AddToSerial(fatimg::kSerialStart, {reinterpret_cast<const unsigned char*>(name.data()), name.size()});
    if (::lseek(fd, static_cast<off_t>(fatimg::DataOffset(w.Image->Geometry)), SEEK_SET) < 0) {
      Complain("cannot write " + WriterVolumePath(w) + ": " + ErrnoText(errno));
      return false;
    }
  }
  return true;
}

// Appends bytes to the stream, starting a new volume whenever the current one
// is full. A volume is only started for a byte that goes into it, so a
// stream that fills its last volume exactly leaves no empty volume behind.
bool PutBytes(VolumeWriter& w, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    if (StopRequested()) return false;
    if (w.Fd < 0 || w.InVolume == w.VolumeSize) {
      if (!StartVolume(w)) return false;
    }
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(w.VolumeSize - w.InVolume, n));
    const ssize_t done = ::write(w.Fd, p, room);
    if (done < 0) {
      if (errno == EINTR) continue;
      Complain("cannot write " + WriterVolumePath(w) + ": " + ErrnoText(errno));
      return false;
    }
    if (done == 0) {
      Complain("cannot write " + WriterVolumePath(w) + ": the disk accepts no more data");
      return false;
    }
    if (w.Image != nullptr) w.Serial = fatimg::AddToSerial(w.Serial, {p, static_cast<std::size_t>(done)});
    p += done;
    n -= static_cast<std::size_t>(done);
    w.InVolume += static_cast<std::uint64_t>(done);
  }
  return true;
}

void DiscardTemps(VolumeWriter& w) {
  if (w.Fd >= 0) ::close(w.Fd);
  w.Fd = -1;
  for (const std::string& t : w.Temps) ::unlink(t.c_str());
  w.Temps.clear();
}

// Copies one file into the stream. The file must still be the one that was
// examined: a regular file of the size recorded in its entry, or the entry
// would not match its data.
bool PutFile(VolumeWriter& w, const SourceFile& f) {
  const int fd = ::open(f.Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Complain("cannot read " + Shown(f.Path) + ": " + ErrnoText(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != f.Size) {
    ::close(fd);
    Complain(Shown(f.Path) + " changed while the set was being made");
    return false;
  }
  std::uint64_t remaining = f.Size;
  bool ok = true;
  while (ok) {
    // One read past the recorded size shows a file that grew meanwhile.
    const std::size_t want = remaining > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kBufferSize)) : 1;
    const ssize_t got = ::read(fd, DataBuffer().data(), want);
    if (StopRequested()) {
      ok = false;
    } else if (got < 0) {
      if (errno == EINTR) continue;
      Complain("cannot read " + Shown(f.Path) + ": " + ErrnoText(errno));
      ok = false;
    } else if (remaining == 0) {
      if (got > 0) {
        Complain(Shown(f.Path) + " changed while the set was being made");
        ok = false;
      }
      break;
    } else if (got == 0) {
      Complain(Shown(f.Path) + " changed while the set was being made");
      ok = false;
    } else {
      ok = PutBytes(w, DataBuffer().data(), static_cast<std::size_t>(got));
      remaining -= static_cast<std::uint64_t>(got);
    }
  }
  ::close(fd);
  return ok;
}

bool PutEntryHeader(VolumeWriter& w, const SourceFile& f) {
  std::array<unsigned char, 1 + archive::kMaxEntryName + 4> header{};
  std::size_t n = 0;
  header[n++] = static_cast<unsigned char>(f.Name.size());
  std::memcpy(header.data() + n, f.Name.data(), f.Name.size());
  n += f.Name.size();
  for (int i = 0; i < 4; ++i) header[n++] = static_cast<unsigned char>((f.Size >> (8 * i)) & 0xFF);
  return PutBytes(w, header.data(), n);
}

OutputLock::~OutputLock() {
  if (Fd >= 0) ::close(Fd);
}

// False only when a stop was asked for while waiting for the lock.
bool TakeOutputLock(const fs::path& dir, OutputLock& lock) {
  lock.Fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock.Fd < 0) return true;
  if (::flock(lock.Fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return true;
    Complain("waiting for another mkvolumes run that writes to " + Shown(dir) + " to end");
    while (::flock(lock.Fd, LOCK_EX) != 0) {
      if (errno != EINTR) return true;
      if (StopRequested()) return false;
    }
  }
  lock.Held = true;
  return true;
}

// A temporary volume's name: ".mkvolumes-" NAME "-" and six letters or
// digits (see StartVolume).
static bool IsTemporaryVolumeName(std::string_view name) {
  constexpr std::string_view prefix = ".mkvolumes-";
  constexpr std::size_t tail = 7;  // "-XXXXXX"
  if (!name.starts_with(prefix) || name.size() <= prefix.size() + tail) return false;
  const std::string_view end = name.substr(name.size() - tail);
  if (end[0] != '-') return false;
  for (char c : end.substr(1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return IsValidBaseName(name.substr(prefix.size(), name.size() - prefix.size() - tail));
}

// Removes the stale temporary volumes in dir (plain files only); call it
// only while holding the directory's lock.
void SweepStaleTemporaries(const fs::path& dir) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsTemporaryVolumeName(it->path().filename().native())) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  if (removed > 0)
    Complain("removed " + Count(static_cast<std::uint64_t>(removed), "stale temporary file", "stale temporary files") +
             " of an earlier run in " + Shown(dir) + " that was killed");
}

// The directories that creating dir makes: dir itself and its missing
// parents, deepest first.
std::vector<fs::path> MissingDirectories(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  fs::path p = fs::absolute(dir, ec).lexically_normal();
  if (ec) return missing;
  if (!p.has_filename()) p = p.parent_path();
  while (p.has_relative_path()) {
    std::error_code sec;
    (void)fs::symlink_status(p, sec);
    if (sec != std::errc::no_such_file_or_directory) break;
    missing.push_back(p);
    p = p.parent_path();
  }
  return missing;
}

// Removes the directories a failed run made, deepest first; true when all
// are gone (a directory that something else was put into stays).
bool RemoveMadeDirectories(const std::vector<fs::path>& made) {
  for (const fs::path& d : made)
    if (::rmdir(d.c_str()) != 0) return false;
  return true;
}

static bool SyncDirectory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Replaces the old set by the new one. Volume 1 of the old set goes first
// and volume 1 of the new set comes last, so that whatever stops this midway
// leaves a directory without BASE.1: never a mixture that looks like a set.
bool CommitVolumes(VolumeWriter& w, std::vector<ExistingVolume> old) {
  std::stable_sort(old.begin(), old.end(),
                   [](const ExistingVolume& a, const ExistingVolume& b) { return (a.Number == 1) > (b.Number == 1); });
  for (const ExistingVolume& v : old) {
    const fs::path p = w.Dir / v.FileName;
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
      Complain("cannot remove the old volume " + Shown(p) + ": " + ErrnoText(errno) +
               (v.Number == 1 ? "; nothing was changed" : "; the set in " + Shown(w.Dir) + " is incomplete"));
      return false;
    }
  }
  for (int i = static_cast<int>(w.Temps.size()); i >= 1; --i) {
    const fs::path target = w.Dir / OutputName(w.Base, i, w.Image != nullptr);
    if (::rename(w.Temps[static_cast<std::size_t>(i - 1)].c_str(), target.c_str()) != 0) {
      Complain("cannot rename a new volume to " + Shown(target) + ": " + ErrnoText(errno) + "; the set in " + Shown(w.Dir) +
               " is incomplete");
      return false;
    }
    w.Temps.pop_back();
  }
  if (!SyncDirectory(w.Dir)) {
    Complain("cannot flush directory " + Shown(w.Dir) + ": " + ErrnoText(errno));
    return false;
  }
  return true;
}

}  // namespace mkv
