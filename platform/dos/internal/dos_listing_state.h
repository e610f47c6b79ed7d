// What the listings and their upkeep share: the listings and the drives'
// records, the watches and the change queue, and the procedures that keep
// them current.
#pragma once

#ifndef VELTA_DOS_INTERNAL
#error "platform/dos/internal/ belongs to the DOS layer: link platform_dos_internal to reach it"
#endif

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dos_listings.h"
#include "dos_name_table.h"

namespace dos::detail {

// The hash of a host path or a name for the listings' tables: the one of
// the table of names, of the text as it is (FoldedHash would merge paths
// that differ only in case).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return TextHashOf(s); }
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// What the status of a directory tells about its content.
struct DirStatus {
  timespec Mtime{};
  timespec Ctime{};
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  nlink_t Nlink = 0;
  mode_t Mode = 0;
};

// A directory's names, keyed by their upper case. Kept current by the change
// notification when Wd >= 0. Otherwise it matches the directory while the
// directory's status is St, provided that a change after KnownAt would give
// the directory another status: the change time stamps of St lie before
// KnownAt by more than the file system's time granularity (a change within
// the same tick could carry the same stamps), or Distinct says that the
// directory's file system gives a change a time stamp other than the last
// one whenever that one was looked at (as it was at KnownAt).
// A listing looked up before, remembered for the next lookup of the same
// directory: good while no listing was dropped since (Epoch tells).
struct ListingLink {
  Listing* To = nullptr;
  unsigned long Epoch = 0;
};

struct Listing {
  NameTable ByKey;
  int Wd = -1;
  DirStatus St;
  timespec KnownAt{};
  bool Distinct = false;
  bool Multigrain = false;  // unwatched: its file system has multigrain time stamps
  bool Stale = false;       // unwatched: a change by this process could not be accounted for
  bool Reread = false;      // watched: a rename was reported, the directory must be read again
  // watched: a watch reports its attribute changes (its parent's, by name,
  // or its own); ModeKnown and DefaultAcl hold only then
  bool AttribsSeen = false;
  bool ModeKnown = false;  // watched: St.Mode holds until an attribute change is reported
  // watched: whether the directory has a default ACL (which gives new
  // entries their mode bits instead of the umask): 0 not known, 1 none, 2 one;
  // holds until an attribute change is reported
  int DefaultAcl = 0;
  // The listings of subdirectories looked up through this one, by host name.
  std::unordered_map<std::string, ListingLink, TextHash, TextEqual> Subs;
  unsigned long Version = 0;  // counts the changes of its names
  unsigned long Used = 0;     // when a lookup last went through it (UseClock)
};

// What the listings know of a drive: the directory its root listing was
// read from, and the watch on the directory that holds its root.
struct DriveRecord {
  std::string Root;  // the drive's directory, as the last lookup on it gave it
  bool Known = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  int ParentWd = -1;  // watch on the directory that holds Root, for Root's own name
  ListingLink RootListing;
};

// A watch serves the listing of its directory, or the drives whose roots
// its directory holds, or both.
struct Watch {
  std::string Path;
  bool ForListing = false;
  uint32_t RootParentOf = 0;  // bit i: drive 'A' + i
  bool Attribs = false;       // it reports attribute changes (IN_ATTRIB)
};

// What a lookup remembers of a listing it went through: its version, and
// whether the listing l, watched, is still as it was at that epoch and
// version.
inline unsigned long ListingVersion(const Listing* l) { return l->Version; }
inline bool ListingUnchanged(const Listing* l, unsigned long epoch, unsigned long version);

// Listings of at most this many directories are kept; beyond it all are
// dropped (a tree walk reads them again as it goes).
constexpr std::size_t kMaxListings = 512;
// The listings of directories that the lookups have left are dropped, the
// least recently used first, while all listings together hold more names
// than this (looked at after every kTrimEvery names listed): the memory
// they take stays flat however many files a program makes or walks through.
// A directory gone back to is read again.
constexpr std::size_t kNameBudget = 4096;
constexpr std::size_t kTrimEvery = 1024;

// What every watch reports. Attribute changes (IN_ATTRIB) are asked for
// only on the directories whose subdirectories are listed, and on the one
// that holds a drive's root: the kernel reports a directory's attribute
// change to its parent's watch too, by name, while a watch that asks for
// them takes every open, write and close of a file in its directory
// through the notification of the parent. So the directories files are
// made in (the leaves, most of the time) do without. A watch's mask only
// grows (IN_MASK_ADD).
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_EXCL_UNLINK | IN_MASK_ADD;

// What the mount table says of a device's file system: whether it gives
// its time stamps multigrain (see MultigrainFs in listings.cpp).
struct FsKind {
  dev_t Dev = 0;
  bool Multigrain = false;
};

// The last change this process made to the names of a watched listing:
// a notice of the same change that comes while the listing is still as
// that change left it (its Version, in the same Epoch) changes nothing.
struct OwnChange {
  const Listing* L = nullptr;
  unsigned long Version = 0;
  unsigned long Epoch = 0;
  uint32_t Mask = 0;  // IN_CREATE or IN_DELETE
  std::string Name;
};

// The listing ListingAt found last: while no listing was dropped, the same
// path leads to the same listing.
struct FoundListing {
  unsigned long Epoch = 0;
  std::string Host;
  Listing* At = nullptr;
};

// The link from a listing to a subdirectory's that was followed last: while
// no listing was dropped, a link leads to the same listing (a listing read
// again under the same path takes the place of one dropped).
struct FollowedLink {
  unsigned long Epoch = 0;
  const Listing* From = nullptr;
  std::string Name;
  Listing* To = nullptr;
};

// The listings by host path. Their places stay put (links and locations
// point at them) while they are listed.
using ListingTable = std::unordered_map<std::string, Listing, TextHash, TextEqual>;

// The listings' state, shared by listings.cpp and changes.cpp. InitListings
// resets it in one step, after closing the descriptors it holds.
struct ListingState {
  ListingTable Listings;                   // by host path
  std::unordered_map<int, Watch> Watches;  // by watch descriptor
  int NotifyFd = -1;
  int MountFd = -1;               // the mount table, readable for a change when one was mounted or unmounted
  int PollSetFd = -1;             // an epoll set of both: one cheap look at whether either has news
  bool OwnEventsPending = false;  // this process changed a watched directory since the queue was read
  OwnChange LastOwn;
  FoundListing LastFound;
  FollowedLink LastLink;
  bool MountsLooked = false;  // the lookup under way looked at the mount table
  std::array<DriveRecord, 26> DriveRecords;
  // Counts the times listings were dropped (a ListingLink older than that
  // may lead nowhere), and apart the times all went at once. The epoch goes
  // on counting across InitListings: a location or a link made before holds
  // an older one.
  unsigned long Epoch = 1;
  unsigned long Drops = 0;
  mode_t Umask = 0;  // the process's, as it was at InitDrives
  unsigned long UseClock = 0;
  std::size_t NamesListed = 0;  // names added to listings since the last trim
  std::string LastWay;          // the directory the last lookup went down to
  std::vector<FsKind> FsKinds;
  int KindsMountFd = -1;  // the mount table, to notice when FsKinds may be wrong
};
extern ListingState Lists;

inline bool ListingUnchanged(const Listing* l, unsigned long epoch, unsigned long version) {
  return epoch == Lists.Epoch && l->Version == version && l->Wd >= 0 && !l->Reread;
}

// What the program chose before the drives were read (UseChangeNotification,
// UseCompletionRing, LimitWatches): kept across InitListings.
struct ListingChoices {
  bool RingWanted = true;
  bool NotifyWanted = true;
  int WatchLimit = -1;
};
extern ListingChoices Choices;

std::string ParentOfRoot(const std::string& root);
std::string LastName(const std::string& root);

int AddWatch(const std::string& target, const std::string& path, bool forListing, uint32_t drives);
// Makes watch wd report attribute changes; target names its directory
// (which is checked: false when it leads to another).
bool WatchAttributes(int wd, const std::string& target);
void ReleaseWatch(int wd, bool forListing, uint32_t drives);
void EraseListing(ListingTable::iterator it);
void ForgetDrivesOf(uint32_t drives);
void EnsureParentWatch(std::size_t drive);
// The listing of directory host; nullptr when there is none. The last
// one found is found again without a search while no listing was dropped.
Listing* ListingAt(const std::string& host);
void AddName(Listing& l, std::string_view name, bool isDir);
void RemoveName(Listing& l, std::string_view name);
// Notes the change of a plain file's name that this process just made in
// the watched listing l (IN_CREATE or IN_DELETE), after applying it there.
void NoteOwnChange(const Listing& l, uint32_t mask, const std::string& name);
void DrainEvents();
void StartPollSet();
bool PollChanges();
bool MountsChanged();
void TrimListings();

}  // namespace dos::detail
