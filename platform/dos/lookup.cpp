// DOS path resolution through the directory listings (listings.cpp), and
// the last few lookups remembered while the listings they went through
// stay unchanged.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/dos/dos.h"
#include "dos_image.h"
#include "dos_internal.h"
#include "platform/dos/host_causes.h"
#include "dos_listings.h"
#include "dos_drives.h"
#include "dos_listing_state.h"
#include "dos_name_table.h"

namespace dos {
namespace detail {
namespace {

// The listings a lookup went through, from the drive's root down, with
// their versions; Fits is false for a way deeper than kWayDepth.
constexpr std::size_t kWayDepth = 8;
struct Way {
  std::size_t Depth = 0;
  bool Fits = true;
  std::array<const Listing*, kWayDepth> Listings{};
  std::array<unsigned long, kWayDepth> Versions{};
  unsigned long Epoch = 0;
  void Add(const Listing* l) {
    if (Depth == kWayDepth) {
      Fits = false;
      return;
    }
    Listings[Depth] = l;
    Versions[Depth++] = ListingVersion(l);
  }
};

// The last few lookups that went through watched listings only, and what
// they found: the same path with the same options again, while none of
// those listings changed, is answered from here.
struct RememberedLookup {
  std::string Path;
  int Options = -1;
  Way Through;
  Location Found;
  // For a directory found: its own listing, its host path and the host
  // names of the directories down to it, as the first lookup of a name in
  // it found them; good while no listing was dropped since (SubEpoch).
  Listing* Sub = nullptr;
  unsigned long SubEpoch = 0;
  std::string SubParent;
  std::vector<std::string> SubDirs;
};

// The lookups' state: InitDrives resets it in one step (ForgetLookups).
struct LookupState {
  std::vector<std::string_view> Parts;  // scratch of ResolveOnce: the parts of the path
  std::array<RememberedLookup, 4> Remembered;
  std::size_t NextRemembered = 0;
  // Apart from those: the last lookup of anything but a directory. A
  // program that opens a name and then creates it (the installer's probe
  // before each create) looks it up twice in a row.
  RememberedLookup RememberedFile;
  // Scratch of Lookup: the way of the lookup in hand (made anew for each,
  // but not cleared first).
  Way ScratchWay;
};
LookupState Lookups;

bool Unchanged(const Way& way, unsigned long epoch) {
  if (way.Epoch != epoch) return false;
  for (std::size_t i = 0; i < way.Depth; ++i)
    if (!ListingUnchanged(way.Listings[i], epoch, way.Versions[i])) return false;
  return true;
}

// The entry name in the location of the directory listing l, found in it.
void FindInListing(const Listing* l, std::string_view name, Location& loc) {
  // The name in upper case: the listing's key, and the new name where there
  // is none.
  UpperInto(loc.Name, name);
  if (const ListedEntry* e = FindNameByKey(*l, loc.Name, name)) {
    loc.Name = e->Host;
    loc.Exists = true;
    loc.IsDir = e->IsDir;
  }
}

// A name in the directory of a remembered wildcard lookup (a search's, not
// at the drive's root), whose way ends with that directory's own listing:
// the way to it unchanged, and the listing still kept current (its names
// may have changed since: the name is looked up in it as it is now).
bool RecallInSearched(const RememberedLookup& r, std::string_view dir, std::string_view name, unsigned long epoch,
                      Location& loc, Way& way) {
  const Location& f = r.Found;
  const std::size_t depth = r.Through.Depth;
  if ((r.Options & kLastRaw) == 0 || f.Dirs.empty() || depth == 0 || r.Through.Epoch != epoch) return false;
  const std::size_t cut = LastDosSep(r.Path);
  if (cut == std::string_view::npos || std::string_view(r.Path).substr(0, cut) != dir) return false;
  const Listing* l = r.Through.Listings[depth - 1];
  if (l != f.Listed || f.ListedEpoch != epoch || !ListingUnchanged(l, epoch, ListingVersion(l))) return false;
  for (std::size_t i = 0; i + 1 < depth; ++i)
    if (!ListingUnchanged(r.Through.Listings[i], epoch, r.Through.Versions[i])) return false;
  way = r.Through;
  way.Versions[depth - 1] = ListingVersion(l);
  loc.Clear();
  loc.Drive = f.Drive;
  loc.RootHost = f.RootHost;
  loc.Dirs = f.Dirs;
  loc.Parent = f.Parent;
  loc.Listed = f.Listed;
  loc.ListedEpoch = epoch;
  loc.Current = true;
  FindInListing(l, name, loc);
  return true;
}

// The same path as a remembered lookup; or a name in a directory that a
// remembered lookup found, looked up in that directory's listing (the way
// to it and the listing unchanged). way receives the listings gone through.
bool Recall(std::string_view path, int options, Location& loc, Way& way, const RememberedLookup*& same) {
  const unsigned long epoch = ListingsEpoch();
  const auto answers = [&](const RememberedLookup& r) {
    return r.Options == options && r.Path == path && Unchanged(r.Through, epoch);
  };
  const RememberedLookup* found = answers(Lookups.RememberedFile) ? &Lookups.RememberedFile : nullptr;
  for (std::size_t i = 0; found == nullptr && i < Lookups.Remembered.size(); ++i)
    if (answers(Lookups.Remembered[i])) found = &Lookups.Remembered[i];
  same = found;
  if (same != nullptr) return true;
  const std::size_t cut = LastDosSep(path);
  if ((options & kLastRaw) != 0 || cut == std::string_view::npos || cut + 1 == path.size()) return false;
  const std::string_view dir = path.substr(0, cut);
  const std::string_view name = path.substr(cut + 1);
  if (name == "." || name == "..") return false;
  for (char c : name)
    if (BadNameChar(c, false)) return false;
  for (const RememberedLookup& r : Lookups.Remembered)
    if (RecallInSearched(r, dir, name, epoch, loc, way)) return true;
  for (RememberedLookup& r : Lookups.Remembered) {
    const Location& f = r.Found;
    if (!f.Exists || !f.IsDir || f.IsRoot() || (r.Options & kLastRaw) != 0 || r.Path != dir ||
        r.Through.Depth + 1 > kWayDepth || !Unchanged(r.Through, epoch)) {
      continue;
    }
    if (r.Sub == nullptr || r.SubEpoch != epoch) {
      r.Sub = ListedSubdirectory(f);
      if (r.Sub == nullptr) continue;
      r.SubEpoch = epoch;
      JoinHostInto(r.SubParent, f.Parent, f.Name);
      r.SubDirs = f.Dirs;
      r.SubDirs.push_back(f.Name);
    }
    Listing* l = r.Sub;
    way = r.Through;
    way.Add(l);
    if (!ListingUnchanged(l, epoch, way.Versions[way.Depth - 1])) return false;
    // Every part of loc is set here (as after Clear); the texts that hold
    // already (a name in the same directory as the last one) are kept.
    loc.Drive = f.Drive;
    if (loc.RootHost != f.RootHost) loc.RootHost = f.RootHost;
    if (loc.Dirs != r.SubDirs) loc.Dirs = r.SubDirs;
    if (loc.Parent != r.SubParent) loc.Parent = r.SubParent;
    loc.Exists = loc.IsDir = false;
    loc.Listed = l;
    loc.ListedEpoch = epoch;
    loc.Current = true;
    FindInListing(l, name, loc);
    return true;
  }
  return false;
}

// Directories are what later lookups go through (a search's wildcard
// lookup names its directory too): a file is kept apart, so that files do
// not push the directories out. A path remembered before (its answer since
// gone stale) is remembered again in its own place.
void Remember(std::string_view path, int options, const Location& loc, const Way& way) {
  RememberedLookup* r = &Lookups.RememberedFile;
  if (loc.IsDir || loc.IsRoot() || (options & kLastRaw) != 0) {
    r = nullptr;
    for (RememberedLookup& old : Lookups.Remembered)
      if (old.Options == options && old.Path == path) r = &old;
    if (r == nullptr) {
      r = &Lookups.Remembered[Lookups.NextRemembered];
      Lookups.NextRemembered = (Lookups.NextRemembered + 1) % Lookups.Remembered.size();
    }
  }
  r->Path.assign(path);
  r->Options = options;
  r->Through = way;
  r->Found = loc;
  r->Sub = nullptr;
}

std::error_code ResolveOnce(std::string_view path, Location& loc, int options, Way& way) {
  loc.Clear();
  way = Way{};
  way.Epoch = ListingsEpoch();
  const bool lastRaw = (options & kLastRaw) != 0;
  char letter = Mapping.Current;
  if (path.size() >= 2 && path[1] == ':') {
    const char c = ascii::Upper(path[0]);
    if (c < 'A' || c > 'Z') return MakeError(errInvalidDrive);
    letter = c;
    path.remove_prefix(2);
  }
  const std::size_t index = static_cast<std::size_t>(letter - 'A');
  Drive& drive = Mapping.Drives[index];
  Causes.Drive = letter;
  if (!drive.Mapped) {
    NoteUnmapped(letter);
    return MakeError(errInvalidDrive);
  }
  if (drive.Root.empty()) {
    const Hosted<bool> found = FindRoot(drive);
    if (!found.Value) {
      NoteNoFolder(letter, drive.Value, found.Error);
      return MakeError(errInvalidDrive);
    }
  }
  loc.Drive = letter;
  loc.RootHost = drive.Root;

  std::string_view last;
  if (lastRaw)
    if (auto ec = CutLastPart(path, last)) return ec;

  // Textual resolution: "." and ".." are taken out before any lookup, so
  // that nothing can climb above the root.
  std::vector<std::string_view>& parts = Lookups.Parts;
  parts.clear();
  if (path.empty() || !IsDosSep(path[0])) parts.assign(drive.Cwd.begin(), drive.Cwd.end());
  if (auto ec = AddDosParts(path, parts)) return ec;
  if (lastRaw) {
    loc.Name = std::string(last);
    parts.emplace_back();  // a slot for the wildcard, not looked up
  }

  // Lookup, directory by directory, through the listings, from the root's
  // on (which also tells whether the drive's directory is there).
  bool trusted = RootWatched(index, drive.Root) && !((options & kCheckRoot) != 0 && parts.size() == 1);
  std::string host;
  host.reserve(drive.Root.size() + path.size() + 64);
  host = drive.Root;
  loc.Dirs.reserve(parts.size());
  Listing* parent = nullptr;
  for (std::size_t k = 0;; ++k) {
    const Hosted<Listing*> listed = GetListing(index, drive.Root, loc.Dirs, k, host, parent, trusted);
    Listing* l = listed.Value;
    if (l == nullptr) {
      const int e = listed.Error;
      if (k == 0 && Vanished(e)) {
        ForgetTree(drive.Root);
        NoteNoFolder(letter, drive.Value, e);
        return MakeError(errInvalidDrive);
      }
      return ParentError(e);
    }
    way.Add(l);
    loc.Listed = l;
    loc.ListedEpoch = ListingsEpoch();
    if (parts.empty()) {
      loc.IsDir = loc.Exists = true;  // the root
      loc.Parent = std::move(host);
      break;
    }
    const bool isLast = k + 1 == parts.size();
    if (isLast) loc.Parent = std::move(host);
    if (isLast && lastRaw) break;
    const ListedEntry* e = FindName(*l, parts[k]);
    if (isLast) {
      if (e != nullptr) {
        loc.Name = e->Host;
        loc.Exists = true;
        loc.IsDir = e->IsDir;
      } else {
        loc.Name = UpperAscii(parts[k]);
      }
      break;
    }
    if (e == nullptr || !e->IsDir) return MakeError(errPathNotFound);
    loc.Dirs.push_back(e->Host);
    if (host != "/") host += '/';
    host += e->Host;
    parent = l;
  }
  loc.Current = trusted;
  return {};
}

}  // namespace

void ForgetLookups() { Lookups = {}; }

namespace {

// Resolve, the answer at answer: loc, filled, or (shared) the very answer the
// lookups remember, which holds until the next lookup.
std::error_code Lookup(std::string_view path, Location& loc, int options, const Location*& answer, bool shared) {
  EnsureDrives();
  CatchUpChanges();
  std::error_code ec;
  Way& way = Lookups.ScratchWay;           // set by Recall or ResolveOnce before it is read
  const RememberedLookup* same = nullptr;  // the very path was remembered
  // A shared answer recalled through the remembered lookups is made where
  // the last file's answer was kept, so that it is remembered in place.
  Location& made = shared ? Lookups.RememberedFile.Found : loc;
  answer = &loc;
  if (!Recall(path, options, made, way, same)) {
    ec = ResolveOnce(path, loc, options, way);
    // Only what the watched listings told alone, unchanged since, may be
    // told again without looking.
    if (!ec && loc.Current && way.Fits && way.Epoch == ListingsEpoch()) Remember(path, options, loc, way);
  } else if (same == nullptr) {
    if (&made != &loc) Lookups.RememberedFile.Options = -1;  // its answer was made over
    Remember(path, options, made, way);
    answer = &made;
  } else {
    answer = &same->Found;
  }
  // An answer from the listings alone needs the mount table as it is now;
  // where a host call on the entry follows, that call meets any new medium.
  const bool hostFollows = (options & kHostFollows) != 0 && !ec && answer->Exists && !answer->IsDir;
  if (!hostFollows && !MountsUnchanged()) {
    ec = ResolveOnce(path, loc, options, way);
    answer = &loc;
  }
  return ec;
}

}  // namespace

std::error_code Resolve(std::string_view path, Location& loc, int options) {
  const Location* answer = nullptr;
  const std::error_code ec = Lookup(path, loc, options, answer, false);
  if (answer != &loc) loc = *answer;
  return ec;
}

std::error_code ResolveShared(std::string_view path, const Location*& loc, int options) {
  return Lookup(path, ScratchLocation(), options, loc, true);
}

}  // namespace detail

}  // namespace dos
