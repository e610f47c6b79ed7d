// Find first / find next: the names of a directory that match a wildcard.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/dos/dos.h"
#include "dos_image.h"
#include "dos_internal.h"
#include "dos_listings.h"
#include "platform/dos/host_causes.h"
#include "platform/rt/out_text.h"
#include "platform/rt/runtime.h"

#include "dos_files.h"

namespace dos {

namespace detail {

std::vector<HeldSearch> HeldSearches;

}  // namespace detail

namespace {

using detail::AttributesOf;
using detail::FdGuard;
using detail::HeldSearch;
using detail::HeldSearches;
using detail::IsDotName;
using detail::kHeldSearches;

// One part (name or extension) against its wildcard: "*" matches the rest,
// "?" one character or the end of the part.
bool MatchPart(std::string_view wild, std::string_view name) {
  std::size_t n = 0;
  for (std::size_t w = 0; w < wild.size(); ++w) {
    char c = wild[w];
    if (c == '*') return true;
    if (c == '?') {
      if (n < name.size()) ++n;
      continue;
    }
    if (n >= name.size()) return false;
    if (ascii::Upper(c) != ascii::Upper(name[n])) return false;
    ++n;
  }
  return n == name.size();
}

void SplitExtension(std::string_view s, std::string_view& base, std::string_view& ext) {
  std::size_t dot = s.find_last_of('.');
  if (dot == std::string_view::npos || IsDotName(s) || dot == 0) {
    base = s;
    ext = {};
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

// A name that a DOS path can spell: no separator, drive colon or wildcard
// character in it. Any other host name is passed over by the search, since
// given back as a path it would name something else (a "\\" in it even a
// parent directory's entry).
bool SpellableInDos(std::string_view name) {
  for (char c : name)
    if (c == '\\' || c == ':' || c == '*' || c == '?') return false;
  return true;
}

}  // namespace

namespace detail {

bool MatchWildcard(std::string_view wildcard, std::string_view name) {
  if (wildcard == "*.*") return true;  // every name, with an extension or without
  std::string_view wb, we, nb, ne;
  std::size_t dot = wildcard.find_last_of('.');
  if (dot == std::string_view::npos) {
    wb = wildcard;
  } else {
    wb = wildcard.substr(0, dot);
    we = wildcard.substr(dot + 1);
  }
  SplitExtension(name, nb, ne);
  return MatchPart(wb, nb) && MatchPart(we, ne);
}

}  // namespace detail

detail::SearchDir::~SearchDir() {
  if (fd_ < 0) return;
  for (std::size_t i = 0; i < HeldSearches.size(); ++i) {
    if (HeldSearches[i].Fd == fd_) {
      HeldSearches.erase(HeldSearches.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  close(fd_);
}

SearchRec::SearchRec() = default;
SearchRec::SearchRec(SearchRec&& other) noexcept = default;
SearchRec& SearchRec::operator=(SearchRec&& other) noexcept = default;
SearchRec::~SearchRec() = default;

namespace {

// Kinds alone: what Everything tells, less the read-only bit and the size.
std::error_code KindsOnly(SearchRec& rec, std::error_code ec) {
  if (!ec && rec.What == FindWhat::Kinds) {
    rec.Attr &= static_cast<uint8_t>(~faReadOnly);
    rec.Size = 0;
  }
  return ec;
}

}  // namespace

std::error_code FindFirst(std::string_view dosPattern, uint8_t mask, SearchRec& rec, FindWhat what) {
  rt::PollSignals();
  rec = SearchRec{};
  rec.What = what;
  if (detail::OnImageDrive(dosPattern)) {
    const std::error_code ec = detail::ImageFindFirst(dosPattern, mask, rec);  // which starts the record afresh
    rec.What = what;
    return KindsOnly(rec, ec);
  }
  detail::Location loc;
  if (auto ec = detail::Resolve(dosPattern, loc, detail::kLastRaw)) return ec;
  if (loc.Name.empty()) return MakeError(errPathNotFound);
  std::vector<std::string> names;
  if (!detail::ListedNames(loc, names)) return MakeError(errPathNotFound);
  rec.AtRoot = loc.Dirs.empty();
  rec.Place = std::make_unique<detail::SearchPlace>();
  detail::SearchPlace& place = *rec.Place;
  place.HostDir = loc.ParentHost();
  place.RootHost = loc.RootHost;
  place.Dirs = loc.Dirs;
  rec.Mask = mask;
  rec.Names.reserve(names.size() + 2);
  // "." and ".." come first, as in a DOS directory.
  if (!rec.AtRoot)
    for (const char* dot : {".", ".."})
      if (detail::MatchWildcard(loc.Name, dot)) rec.Names.emplace_back(dot);
  for (std::string& name : names)
    if (SpellableInDos(name) && detail::MatchWildcard(loc.Name, name)) rec.Names.push_back(std::move(name));
  if (!rec.Names.empty() && HeldSearches.size() < kHeldSearches) {
    int fd = detail::OpenDirBeneath(place.HostDir, place.RootHost, place.Dirs, O_PATH).Value;
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
      HeldSearches.push_back(HeldSearch{fd, place.HostDir, st.st_dev, st.st_ino});
      place.Dir.Hold(fd);
      place.Dev = st.st_dev;
      place.Ino = st.st_ino;
      place.Listed = loc.Listed;
      place.ListedEpoch = loc.ListedEpoch;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  return FindNext(rec);
}

namespace {

// For a search of kinds alone in the directory it holds: whether name is
// there now and a real directory, from the directory's listing, when that
// answers for it (see ListedKind); false when only the host can tell.
bool KindListed(detail::SearchPlace& place, const std::string& name, bool& exists, bool& isDir) {
  detail::CatchUpChanges();
  return detail::MountsUnchanged() &&
         detail::ListedKind(place.HostDir, place.Dev, place.Ino, name, place.Listed, place.ListedEpoch, exists, isDir);
}

}  // namespace

std::error_code FindNext(SearchRec& rec) {
  rt::PollSignals();
  if (detail::ImageSearch(rec)) return KindsOnly(rec, detail::ImageFindNext(rec));
  std::error_code end = MakeError(errNoMoreFiles);
  if (rec.Next < rec.Names.size() && rec.Place != nullptr) {
    // The entries are looked at from the searched directory itself: the one
    // the search holds, or the one reached beneath the drive again (if that
    // is gone, or something else now, its entries are gone with it).
    detail::SearchPlace& place = *rec.Place;
    const int held = place.Dir.Fd();
    const detail::Hosted<int> reached =
        held >= 0 ? detail::Hosted<int>{-1} : detail::OpenDirBeneath(place.HostDir, place.RootHost, place.Dirs, O_PATH);
    FdGuard opened(reached.Value);
    const int dirFd = held >= 0 ? held : opened.Fd;
    // Out of descriptors the entries cannot be looked at: that is the
    // search's end, with its cause, not the end of the matches.
    if (dirFd < 0 && (reached.Error == EMFILE || reached.Error == ENFILE)) end = detail::FromErrno(reached.Error);
    const bool kinds = rec.What == FindWhat::Kinds;
    while (dirFd >= 0 && rec.Next < rec.Names.size()) {
      const std::string& name = rec.Names[rec.Next++];
      struct stat st {};
      bool exists = false;
      bool isDir = false;
      if (kinds && IsDotName(name)) {
        st.st_mode = S_IFDIR | S_IWUSR;
      } else if (kinds && held >= 0 && KindListed(place, name, exists, isDir)) {
        if (!exists) continue;  // gone since the snapshot
        st.st_mode = isDir ? S_IFDIR | S_IWUSR : S_IFREG | S_IWUSR;
      } else if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // "." and ".." are the directory searched and its parent, with their
        // own attributes (never above the drive: no search at a root has them).
        if (!IsDotName(name)) continue;  // gone since the snapshot
        st = {};
        st.st_mode = S_IFDIR | S_IWUSR;
      }
      uint8_t attr = AttributesOf(name, st.st_mode);
      if (kinds) attr &= static_cast<uint8_t>(~faReadOnly);
      if ((attr & (faHidden | faSystem | faDirectory) & ~rec.Mask) != 0) continue;
      rec.Attr = attr;
      rec.Size = kinds || S_ISDIR(st.st_mode) ? 0
                 : st.st_size > 0xFFFFFFFFLL  ? 0xFFFFFFFFu
                                              : static_cast<uint32_t>(st.st_size);
      rec.Name = name;
      return {};
    }
  }
  rec.Names.clear();
  rec.Names.shrink_to_fit();
  rec.Next = 0;
  rec.Place.reset();
  return end;
}

}  // namespace dos
