// The directory listings of the DOS layer (listings.cpp): the names of
// each directory looked up, kept current by the change notification or
// checked against the directory's status, and what they know of it.
#pragma once

#ifndef VELTA_DOS_INTERNAL
#error "platform/dos/internal/ belongs to the DOS layer: link platform_dos_internal to reach it"
#endif

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dos_internal.h"

namespace dos::detail {

struct Listing;

// One entry of a listing: its host spelling and whether it is a real
// directory (a symbolic link never is).
struct ListedEntry {
  std::string Host;
  bool IsDir = false;
};

// Drops every listing and watch and opens the change notification (unless
// turned off by UseChangeNotification) and the mount table anew.
void InitListings();
// Forgets every listing (and their watches).
void DropAllListings();

// At the start of a lookup: applies what the change queue holds (and, when
// that takes no extra host call, what the mount table says).
void CatchUpChanges();
// True when the listing of the drive's root (root its canonical host path)
// may be believed without a host call, when it is watched itself: nothing
// can replace the drive's directory unnoticed.
bool RootWatched(std::size_t drive, const std::string& root);
// The device and inode of the directory the root listing of drive (a
// letter) was read from; false when none was read.
bool ListedRootIdentity(char drive, unsigned long long& dev, unsigned long long& ino);

// The listing of directory dirs[0..count) of drive (its directory root),
// host path host, looked up in the listing of its parent directory, parent
// (nullptr for the drive's root). trusted says on entry whether the way
// down to that directory is kept current by the change notification, and
// on return whether the way down to its subdirectories is. nullptr with
// the host's error when it cannot be read.
Hosted<Listing*> GetListing(std::size_t drive, const std::string& root, const std::vector<std::string>& dirs,
                            std::size_t count, const std::string& host, Listing* parent, bool& trusted);
// Finds name in a listing: the exact spelling first, else the first of the
// spellings that differ only in case (in byte order, so the choice is
// stable). nullptr when there is none.
const ListedEntry* FindName(const Listing& l, std::string_view name);
// The same, with key: name in upper case (or in any other case: the
// table of names folds it).
const ListedEntry* FindNameByKey(const Listing& l, std::string_view key, std::string_view name);

// Listing maintenance after this process changed directory parentHost,
// open as dirFd: name was created (isDir tells its kind) or removed.
void NoteCreated(const std::string& parentHost, int dirFd, const std::string& name, bool isDir);
// The same for the new entry loc, as a lookup left it: its parent's listing
// is the one the lookup found (while no listing was dropped since), with
// no search by the path.
void NoteCreated(const Location& loc, int dirFd, bool isDir);
void NoteRemoved(const std::string& parentHost, int dirFd, const std::string& name);
// A directory went away or moved: forget its listing and those below it.
void ForgetTree(const std::string& host);

// The host names in loc's parent directory, from its listing (as Resolve
// left it); false when there is none.
bool ListedNames(const Location& loc, std::vector<std::string>& names);

// After Resolve: true when nothing was mounted or unmounted since the mount
// table was last looked at (which it is now, if Resolve left that out);
// else the listings are dropped.
bool MountsUnchanged();
// True when the listing of directory host is kept current by the change
// notification and was read from the directory of that device and inode.
bool ListedAs(const std::string& host, unsigned long long dev, unsigned long long ino);
// Whether the entry of exactly that host spelling, name, is in directory
// host, and whether it is a real directory, as its listing tells: true
// when the listing answered, which it does while it is kept current by the
// change notification, needs no reading again and was read from the
// directory of that device and inode (after CatchUpChanges, what it says
// holds now). listed and listedEpoch: where the caller keeps the listing
// found (nullptr at first), good while no listing was dropped since.
bool ListedKind(const std::string& host, unsigned long long dev, unsigned long long ino, const std::string& name,
                Listing*& listed, unsigned long& listedEpoch, bool& exists, bool& isDir);

// The mode bits of the existing directory loc, from its own listing, when
// that listing is kept current by the change notification along the whole
// path; false when only the host can tell.
bool ListedDirMode(const Location& loc, unsigned& mode);
// True when a new file made with mode 0666 in loc's parent directory (loc
// as a lookup left it; listed, and kept current by the change
// notification) is sure to get the owner write bit: the process's umask
// (as it was at InitDrives; the layer never changes it) keeps that bit, and
// the directory has no default ACL, which would decide instead (asked of
// the host once, until the change notification reports an attribute change
// of the directory).
bool NewFilesWritable(const Location& loc);
// A listing's state, for remembering what a lookup found: the epoch (which
// changes whenever a listing is dropped) and the listing's version (which
// changes with its names; ListingVersion and ListingUnchanged, inline in
// dos_listing_state.h, tell it).
unsigned long ListingsEpoch();
// The listing of the existing directory loc, as a lookup through it left
// it linked to its parent's; nullptr when there is none or the link is old.
Listing* ListedSubdirectory(const Location& loc);

// The host told the mode of the existing directory loc: its listing keeps
// it until the change notification reports an attribute change.
void NoteDirMode(const Location& loc, unsigned mode);

}  // namespace dos::detail
