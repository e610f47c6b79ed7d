// mkvolumes: packing a tree into volumes, listing a set, and verifying a
// set against its tree.
#include "mkvolumes/mkvolumes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "platform/ascii.h"
#include "platform/fat/reader.h"
#include "platform/out_text.h"

namespace fs = std::filesystem;

namespace mkv {
namespace {

// The one data buffer of every operation, and the second one that
// verifying reads the source files into.
std::array<unsigned char, kBufferSize> Buffer;
std::array<unsigned char, kBufferSize> SourceBuffer;

// A name as it can safely go to a terminal: bytes outside printable ASCII
// as \xNN.
std::string Shown(std::string_view name) { return out::Shown(name, true); }
std::string Shown(const fs::path& p) { return Shown(std::string_view(p.native())); }
std::string Shown(const std::string& s) { return Shown(std::string_view(s)); }

void Complain(const std::string& text) { out::Line(stderr, "mkvolumes: " + text); }

std::string ErrnoText(int e) { return std::strerror(e); }

std::string VolumeName(const std::string& base, int number) { return base + "." + std::to_string(number); }

// The diskette image that holds volume number: "VELTA.1.IMG".
constexpr std::string_view kImageSuffix = ".IMG";
std::string ImageName(const std::string& base, int number) { return VolumeName(base, number) + std::string(kImageSuffix); }

// The file that a packing run writes for volume number: the volume itself
// or its image.
std::string OutputName(const std::string& base, int number, bool image) {
  return image ? ImageName(base, number) : VolumeName(base, number);
}

// "VELTA.1", or "VELTA.1 to VELTA.3": the volumes (or images) of a set of
// count.
std::string VolumeRange(const std::string& base, std::size_t count, bool image = false) {
  const std::string first = OutputName(base, 1, image);
  return count == 1 ? first : first + " to " + OutputName(base, static_cast<int>(count), image);
}

// True when name is the image of a volume of base: the volume's name and
// ".IMG", compared case-insensitively.
bool MatchImageName(std::string_view name, std::string_view base, int& number) {
  return name.size() > kImageSuffix.size() && ascii::EqualNoCase(name.substr(name.size() - kImageSuffix.size()), kImageSuffix) &&
         MatchVolumeName(name.substr(0, name.size() - kImageSuffix.size()), base, number);
}

// A count with its noun: "1 file", "2 files".
std::string Count(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// ---------------------------------------------------------------------------
// Stopping from outside

// The signal that asked a packing run to stop (SIGINT, SIGTERM, SIGHUP), or 0.
volatile std::sig_atomic_t StopSignal = 0;

void OnStopSignal(int sig) { StopSignal = sig; }

// From here on the stopping signals only set StopSignal: the run notices it
// at its next step, removes what it wrote and ends by the signal. Without
// SA_RESTART, so that a wait (for the output directory) ends at once.
void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

bool StopRequested() { return StopSignal != 0; }

// Holds the stopping signals back while the new set replaces the old one,
// so that the replacement is never left half done.
struct HeldSignals {
  sigset_t Before{};
  HeldSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    ::sigprocmask(SIG_BLOCK, &stops, &Before);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &Before, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
};

// Ends the program by the signal that asked it to stop, as the signal's
// default action would have, so that the shell sees an interrupted run.
[[noreturn]] void EndBySignal() {
  const int sig = StopSignal;
  std::fflush(nullptr);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
}

// ---------------------------------------------------------------------------
// Packing

struct SourceFile {
  std::string Name;  // archive name, "\" separators
  fs::path Path;     // host path
  std::uint64_t Size = 0;
};

// A component of a host name as it may stand in an archive name: printable
// ASCII, and neither "\" nor ":", which are path syntax to DOS and would
// change where the installer puts the file.
bool IsStorableComponent(const std::string& c, std::string& why) {
  for (unsigned char ch : c) {
    if (ch < 0x20 || ch > 0x7E) {
      why = "its name is not printable ASCII";
      return false;
    }
    if (ch == '\\' || ch == ':') {
      why = std::string("its name holds \"") + static_cast<char>(ch) + "\", which is path syntax to DOS";
      return false;
    }
  }
  return true;
}

// Walks dir (archive prefix prefix) without following any symbolic link;
// adds regular files to files and one line per problem to problems.
void ScanTree(const fs::path& dir, const std::string& prefix, std::vector<SourceFile>& files,
              std::vector<std::string>& problems) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) {
    problems.push_back("cannot read directory " + Shown(dir) + ": " + ec.message());
    return;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    const std::string component = p.filename().native();
    std::error_code sec;
    const fs::file_status st = fs::symlink_status(p, sec);
    if (sec) {
      problems.push_back("cannot examine " + Shown(p) + ": " + sec.message());
      continue;
    }
    std::string why;
    if (fs::is_symlink(st)) {
      problems.push_back(Shown(p) + " is a symbolic link; links are not followed, put the file itself in the tree");
      continue;
    }
    if (!fs::is_directory(st) && !fs::is_regular_file(st)) {
      problems.push_back(Shown(p) + " is neither a regular file nor a directory");
      continue;
    }
    if (!IsStorableComponent(component, why)) {
      problems.push_back(Shown(p) + " cannot be stored: " + why);
      continue;
    }
    const std::string name = prefix.empty() ? component : prefix + "\\" + component;
    if (fs::is_directory(st)) {
      ScanTree(p, name, files, problems);
      continue;
    }
    if (name.size() > archive::kMaxEntryName) {
      problems.push_back(Shown(p) + " cannot be stored: its name " + name + " has " + std::to_string(name.size()) +
                         " characters, more than " + std::to_string(archive::kMaxEntryName));
      continue;
    }
    std::error_code zec;
    const std::uintmax_t size = fs::file_size(p, zec);
    if (zec) {
      problems.push_back("cannot examine " + Shown(p) + ": " + zec.message());
      continue;
    }
    if (size > archive::kMaxEntrySize) {
      problems.push_back(Shown(p) + " cannot be stored: its size " + std::to_string(size) +
                         " is not below 2^31 bytes");
      continue;
    }
    files.push_back({name, p, size});
  }
  if (ec) problems.push_back("cannot read directory " + Shown(dir) + ": " + ec.message());
}

void CheckCaseClashes(const std::vector<SourceFile>& files, std::vector<std::string>& problems);

// The source tree as a set holds it: every regular file, in byte order of
// the whole "\"-joined name (stable whatever order the host lists
// directories in), and a line for each problem that refuses the tree.
void ScanSource(const fs::path& src, std::vector<SourceFile>& files, std::vector<std::string>& problems) {
  ScanTree(src, "", files, problems);
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.Name < b.Name; });
  CheckCaseClashes(files, problems);
}

// DOS names are case-insensitive: two names that differ only in case would
// be one file on the target disk, and a file whose name is also used as a
// directory could not be installed. Both are refused here.
void CheckCaseClashes(const std::vector<SourceFile>& files, std::vector<std::string>& problems) {
  std::map<std::string, std::string> fileByUpper;
  std::map<std::string, std::string> dirByUpper;
  for (const SourceFile& f : files) {
    const std::string up = ascii::Upper(f.Name);
    auto [pos, fresh] = fileByUpper.emplace(up, f.Name);
    if (!fresh) problems.push_back(f.Name + " and " + pos->second + " differ only in case: they are one file to DOS");
    for (std::size_t i = 0; i < f.Name.size(); ++i)
      if (f.Name[i] == '\\') dirByUpper.emplace(up.substr(0, i), f.Name.substr(0, i));
  }
  for (const auto& [up, name] : fileByUpper) {
    auto d = dirByUpper.find(up);
    if (d != dirByUpper.end())
      problems.push_back(name + " is a file, but " + d->second + " is also a directory: they are one name to DOS");
  }
}

bool IsInside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Existing files in dir whose names DOS would take for volumes of base (or,
// with images, for the images of such volumes).
struct ExistingVolume {
  std::string FileName;
  int Number = 0;
};

bool FindExistingVolumes(const fs::path& dir, const std::string& base, bool images, std::vector<ExistingVolume>& found,
                         std::vector<std::string>& problems) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return true;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    int number = 0;
    if (!(images ? MatchImageName(name, base, number) : MatchVolumeName(name, base, number))) continue;
    std::error_code sec;
    const fs::file_status st = fs::symlink_status(it->path(), sec);
    if (sec || fs::is_directory(st)) {
      problems.push_back(Shown(it->path()) + " is in the way of the new set and is not a file; remove it first");
      continue;
    }
    found.push_back({name, number});
  }
  if (ec) {
    problems.push_back("cannot read directory " + Shown(dir) + ": " + ec.message());
    return false;
  }
  return true;
}

// The new set is written to hidden temporary files in the output directory
// first; only when every volume is written and flushed does it replace the
// old set (see CommitVolumes).
struct VolumeWriter {
  fs::path Dir;
  std::string Base;
  std::uint64_t VolumeSize = 0;
  int Number = 0;                 // volume being written, 0 before the first
  int Fd = -1;
  std::uint64_t InVolume = 0;     // bytes in the current volume
  std::vector<std::string> Temps; // temporary file of volume i + 1
  mode_t Mode = 0644;
  const DisketteFormat* Image = nullptr;  // the diskette each volume is an image of, or none
  std::uint32_t Serial = 0;       // the current image's serial number so far
};

std::string WriterVolumePath(const VolumeWriter& w) {
  return Shown(w.Dir / OutputName(w.Base, w.Number, w.Image != nullptr));
}

// The boot sector, FATs and root directory of an image, built in front of
// its data; also the zeros that pad a volume to the end of its diskette.
std::array<unsigned char, fatimg::kMaxSystemBytes> ImageArea;

// The date and time of every image's label and file: fixed, the earliest
// that FAT can hold (1 January 1980, 00:00), so that the same tree always
// gives the same images, byte for byte.
constexpr std::uint16_t kImageDate = fatimg::DosDate(1980, 1, 1);
constexpr std::uint16_t kImageTime = fatimg::DosTime(0, 0, 0);

// The volume label of image number: "VELTA 1", or without the blank when
// base and number fill all 11 characters ("LONGBASE123").
std::string ImageLabel(const std::string& base, int number) {
  const std::string n = std::to_string(number);
  return ascii::Upper(base) + (base.size() + 1 + n.size() <= 11 ? " " : "") + n;
}

// Writes all of n bytes at offset at; false with errno set.
bool WriteAt(int fd, const unsigned char* p, std::size_t n, std::uint64_t at) {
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
bool FinishImage(VolumeWriter& w) {
  const fatimg::DisketteGeometry& g = w.Image->Geometry;
  const std::uint64_t end = fatimg::ImageBytes(g);
  ImageArea.fill(0);
  for (std::uint64_t at = fatimg::DataOffset(g) + w.InVolume; at < end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, ImageArea.size()));
    if (!WriteAt(w.Fd, ImageArea.data(), n, at)) {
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
      !fatimg::MakeShortName(VolumeName(w.Base, w.Number), c.FileName) ||
      !fatimg::BuildSystemArea(g, c, ImageArea)) {
    Complain("internal error: no image of " + Count(w.InVolume, "byte", "bytes") + " for " + WriterVolumePath(w));
    return false;
  }
  if (!WriteAt(w.Fd, ImageArea.data(), static_cast<std::size_t>(fatimg::DataOffset(g)), 0)) {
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

bool StartVolume(VolumeWriter& w) {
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
    w.Serial = fatimg::AddToSerial(fatimg::kSerialStart,
                                   {reinterpret_cast<const unsigned char*>(name.data()), name.size()});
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
    const ssize_t got = ::read(fd, Buffer.data(), want);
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
      ok = PutBytes(w, Buffer.data(), static_cast<std::size_t>(got));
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

// One run at a time writes into an output directory: each holds the
// directory's lock (flock) from before it looks at the directory's volumes
// to its end. So the temporary volumes found there by the holder are stale,
// left by a run that was killed. Where the file system has no locks, a run
// goes on without one and leaves such files alone.
struct OutputLock {
  int Fd = -1;
  bool Held = false;
  ~OutputLock() {
    if (Fd >= 0) ::close(Fd);
  }
};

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
bool IsTemporaryVolumeName(std::string_view name) {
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

bool SyncDirectory(const fs::path& dir) {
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
      Complain("cannot rename a new volume to " + Shown(target) + ": " + ErrnoText(errno) + "; the set in " +
               Shown(w.Dir) + " is incomplete");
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

// ---------------------------------------------------------------------------
// Listing

struct VolumeReader {
  fs::path Dir;
  std::string Base;
  bool Images = false;             // Files are the volumes' diskette images
  std::vector<std::string> Files;  // file name of volume i + 1 (or of its image)
  std::vector<std::uint64_t> Bytes;  // bytes read so far from volume i + 1
  int Number = 0;                  // volume open or last opened, 0 before the first
  int Fd = -1;
  std::uint64_t InVolume = 0;      // bytes consumed from the open volume
  std::uint64_t Offset = 0;        // bytes consumed from the stream
  bool Failed = false;             // a volume could not be read (reported)
  // With images: the open image's size and geometry, and where the volume
  // file lies in it.
  std::uint64_t ImageBytes = 0;
  dos::fat::FatVolume Vol;
  std::vector<dos::fat::ClusterRun> Runs;
  std::uint64_t VolumeBytes = 0;
};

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
bool OpenPlainVolume(VolumeReader& r) {
  r.Fd = ::open((r.Dir / r.Files[static_cast<std::size_t>(r.Number - 1)]).c_str(), O_RDONLY | O_CLOEXEC);
  if (r.Fd >= 0) return true;
  Complain("cannot open " + ReaderVolumePath(r) + ": " + ErrnoText(errno));
  return false;
}

// Reads up to n bytes of the open plain volume: 0 at its end, -1 on a
// failure (reported).
long ReadPlainVolume(VolumeReader& r, unsigned char* p, std::size_t n) {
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
bool OpenImageVolume(VolumeReader& r) {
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
long ReadImageVolume(VolumeReader& r, unsigned char* p, std::size_t n) {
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
std::size_t GetBytes(VolumeReader& r, unsigned char* p, std::size_t n, int* firstVolume = nullptr) {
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

// The head of one archive entry, as read from a set.
struct EntryHead {
  std::string Name;            // as stored (raw bytes)
  std::uint64_t Size = 0;
  std::uint64_t Offset = 0;    // of its length byte in the stream
  std::uint64_t Length = 0;    // stream bytes of the whole entry
  std::string Where;           // "BASE.N byte K", for messages
};

enum class HeadRead { Entry, End, Damaged };

// Reads the next entry's head, or the end marker. Damaged: problem says
// what is wrong (left empty when a read failure was reported already).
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

// Reads the entry's data through Buffer, handing it to take piece by piece;
// false when the set ends inside it (problem says so, unless a read failure
// was reported already).
template <typename Take>
bool ReadEntryData(VolumeReader& r, const EntryHead& e, Take&& take, std::string& problem) {
  std::uint64_t remaining = e.Size;
  while (remaining > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kBufferSize));
    const std::size_t got = GetBytes(r, Buffer.data(), chunk);
    take(Buffer.data(), got);
    remaining -= got;
    if (got < chunk) break;
  }
  if (remaining == 0) return true;
  if (!r.Failed)
    problem = "truncated entry " + Shown(e.Name) + " at " + e.Where + ": " + std::to_string(remaining) + " of its " +
              Count(e.Size, "byte", "bytes") + (remaining == 1 ? " is" : " are") + " missing after " +
              ReaderVolumePath(r);
  return false;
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

}  // namespace

// ---------------------------------------------------------------------------
// The operations

const DisketteFormat* FindDisketteFormat(std::string_view label) {
  for (const DisketteFormat& d : kDisketteFormats)
    if (ascii::EqualNoCase(label, d.Label)) return &d;
  return nullptr;
}

bool ParseVolumeSize(std::string_view text, std::uint64_t& bytes) {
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
    if (v > (kMaxVolumeSize - d) / 10) return false;
    v = v * 10 + d;
  }
  if (v == 0 || v > kMaxVolumeSize / unit) return false;
  bytes = v * unit;
  return true;
}

std::string DisketteNote(std::string_view text, std::uint64_t bytes) {
  for (const DisketteFormat& d : kDisketteFormats) {
    if (bytes == d.RawBytes)
      return std::string(text) + " is " + std::to_string(bytes) + " bytes, the whole of a " + std::string(d.Label) +
             " diskette before formatting; a formatted one holds " + std::to_string(d.UsableBytes) +
             ": use --size " + std::string(d.Label) + " for volumes that fit on it";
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
  if (name.size() < base.size() + 2) return false;
  if (!ascii::EqualNoCase(name.substr(0, base.size()), base) || name[base.size()] != '.') return false;
  const std::string_view digits = name.substr(base.size() + 1);
  if (digits[0] == '0') return false;
  long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    if (v <= kMaxVolumes) v = v * 10 + (c - '0');
  }
  number = static_cast<int>(std::min<long long>(v, kMaxVolumes + 1));
  return true;
}

int PackVolumes(const std::string& source, const std::string& output, std::uint64_t volumeSize,
                const std::string& base, const DisketteFormat* image) {
  if (image != nullptr && volumeSize != image->UsableBytes) {
    Complain("internal error: volumes of " + Count(volumeSize, "byte", "bytes") + " on " + std::string(image->Label) +
             " diskette images");
    return exFailed;
  }
  const bool images = image != nullptr;
  CatchStopSignals();
  std::error_code ec;
  const fs::path src(source), out(output);
  if (!fs::is_directory(src, ec)) {
    Complain(Shown(src) + " is not a directory");
    return exFailed;
  }
  if (fs::exists(out, ec) && !fs::is_directory(out, ec)) {
    Complain(Shown(out) + " exists and is not a directory");
    return exFailed;
  }
  const fs::path srcReal = fs::weakly_canonical(src, ec);
  const fs::path outReal = ec ? fs::path() : fs::weakly_canonical(out, ec);
  if (ec) {
    Complain("cannot resolve " + Shown(out) + ": " + ec.message());
    return exFailed;
  }
  if (IsInside(outReal, srcReal)) {
    Complain(Shown(out) + " lies inside " + Shown(src) + "; the set would end up in its own source");
    return exFailed;
  }

  std::vector<SourceFile> files;
  std::vector<std::string> problems;
  ScanSource(src, files, problems);

  std::uint64_t total = 1;  // the end marker
  std::uint64_t data = 0;
  for (const SourceFile& f : files) {
    total += 1 + f.Name.size() + 4 + f.Size;
    data += f.Size;
  }
  const std::uint64_t count = (total + volumeSize - 1) / volumeSize;
  if (count > static_cast<std::uint64_t>(kMaxVolumes))
    problems.push_back("the set would need " + std::to_string(count) + " volumes of " +
                       Count(volumeSize, "byte", "bytes") + "; at most " + std::to_string(kMaxVolumes) +
                       " are possible");

  std::vector<ExistingVolume> old;
  FindExistingVolumes(out, base, images, old, problems);
  if (!problems.empty()) {
    for (const std::string& p : problems) Complain(p);
    Complain("nothing was written");
    return exFailed;
  }
  for (const SourceFile& f : files)
    if (const std::string spelt = DosSpellingWarning(f.Name); !spelt.empty()) Complain("warning: " + spelt);
  for (const std::string& dir : EmptyDirectories(src)) Complain("note: " + dir + " is an empty directory: not stored");
  if (StopRequested()) {
    Complain("interrupted; nothing was written");
    EndBySignal();
  }

  const std::vector<fs::path> made = MissingDirectories(out);
  // What a failure leaves: the directory as it was, or none when this run
  // made it.
  auto leftAsItWas = [&] {
    if (made.empty()) return Shown(out) + " is as it was";
    return Shown(out) + ", which this run made, " +
           (RemoveMadeDirectories(made) ? "is removed again" : "is left in place");
  };
  fs::create_directories(out, ec);
  if (ec) {
    Complain("cannot create directory " + Shown(out) + ": " + ec.message());
    RemoveMadeDirectories(made);
    return exFailed;
  }
  OutputLock lock;
  if (!TakeOutputLock(out, lock)) {
    Complain("interrupted; nothing was written; " + leftAsItWas());
    EndBySignal();
  }
  if (lock.Held) {
    SweepStaleTemporaries(out);
    // Another run may have replaced the set while this one waited.
    old.clear();
    FindExistingVolumes(out, base, images, old, problems);
    if (!problems.empty()) {
      for (const std::string& p : problems) Complain(p);
      Complain("nothing was written");
      return exFailed;
    }
  }

  VolumeWriter w;
  w.Dir = out;
  w.Base = base;
  w.VolumeSize = volumeSize;
  w.Image = image;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  w.Mode = 0666 & ~mask;

  bool ok = true;
  for (const SourceFile& f : files) {
    ok = PutEntryHeader(w, f) && PutFile(w, f);
    if (!ok) break;
  }
  if (ok) {
    const unsigned char marker = 0;
    ok = PutBytes(w, &marker, 1) && FinishVolume(w) && FlushVolumes(w);
  }
  if (ok && static_cast<std::uint64_t>(w.Number) != count) {
    Complain("internal error: " + std::to_string(w.Number) + " volumes written, " + std::to_string(count) + " expected");
    ok = false;
  }
  if (!ok) {
    DiscardTemps(w);
    if (StopRequested()) {
      Complain("interrupted; no set was written; " + leftAsItWas());
      EndBySignal();
    }
    Complain("no set was written; " + leftAsItWas());
    return exFailed;
  }
  bool committed = false;
  {
    const HeldSignals held;
    committed = CommitVolumes(w, old);
    if (!committed) DiscardTemps(w);
  }
  if (StopRequested()) {
    Complain(committed ? "interrupted; the new set was already in place" : "interrupted");
    EndBySignal();
  }
  if (!committed) return exFailed;
  const std::string onImages =
      images ? ", on " + std::string(image->Label) + " diskette images of " + Count(image->RawBytes, "byte", "bytes") : "";
  out::Line(stdout, VolumeRange(base, static_cast<std::size_t>(w.Number), images) + " in " + Shown(out) + ": " +
                        Count(files.size(), "file", "files") + ", " + Count(data, "byte", "bytes") + " of data, " +
                        Count(total, "byte", "bytes") + " in " +
                        Count(static_cast<std::uint64_t>(w.Number), "volume", "volumes") + " of " +
                        Count(volumeSize, "byte", "bytes") + onImages);
  return exOk;
}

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
      ok = CheckSetEnd(r, problem);
      break;
    }
    ok = got == HeadRead::Entry && ReadEntryData(r, e, [](const unsigned char*, std::size_t) {}, problem);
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
  for (std::size_t v = 0; v < r.Bytes.size(); ++v) {
    const std::uint64_t end = start + r.Bytes[v];  // one past its last byte
    const std::size_t first = rows.size();
    if (end == start) rows.push_back({"", "-", "-", "(empty)", "", ""});
    while (next < entries.size() && entries[next].Offset + entries[next].Length <= start) ++next;
    for (std::size_t i = next; end > start && i < entries.size() && entries[i].Offset < end; ++i)
      rows.push_back({"", "", "", Shown(entries[i].Name), std::to_string(entries[i].Size),
                      entries[i].Offset >= start ? "begins" : "continues"});
    if (ended && endMarker >= start && endMarker < end) rows.push_back({"", "", "", "(end marker)", "", ""});
    if (rows.size() == first) rows.push_back({});  // damaged inside an entry that is not shown
    rows[first].Volume = ShownVolume(r, v);
    if (end > start) {
      rows[first].First = std::to_string(start);
      rows[first].Last = std::to_string(end - 1);
    }
    start = end;
  }
  const Row heading{"Volume", "First byte", "Last byte", "Entry", "Size", ""};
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
  out::Line(stdout, Count(entries.size(), "file", "files") + ", " + Count(data, "byte", "bytes") + " of data, " +
                        Count(r.Offset, "byte", "bytes") + " in " + Count(r.Files.size(), "volume", "volumes"));
  return exOk;
}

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
  for (const std::string& p : problems) Complain(p);
  bool unreadable = !problems.empty();  // some of the source could not be compared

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
    inSet[found->second] = true;
    if (f.Size != e.Size) {
      differs(e.Name, "size differs: " + Count(e.Size, "byte", "bytes") + " in the set, " +
                          Count(f.Size, "byte", "bytes") + " in " + Shown(src));
      ok = ReadEntryData(r, e, skip, problem);
      continue;
    }
    // The data side by side with the file, up to the first byte that differs.
    const int fd = ::open(f.Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int readError = fd < 0 ? errno : 0;
    std::uint64_t compared = 0;
    bool same = true;
    auto compare = [&](const unsigned char* p, std::size_t n) {
      if (!same || readError != 0) return;
      std::size_t have = 0;
      while (have < n) {
        const ssize_t got = ::read(fd, SourceBuffer.data() + have, n - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readError = errno;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
      }
      if (readError != 0) return;
      const std::size_t common = std::min(have, n);
      const auto at = std::mismatch(p, p + common, SourceBuffer.data()).first - p;
      compared += static_cast<std::uint64_t>(at);
      same = static_cast<std::size_t>(at) == n;
    };
    ok = ReadEntryData(r, e, compare, problem);
    if (fd >= 0) ::close(fd);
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
