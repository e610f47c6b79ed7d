// DOS file services over host directories.
//
// Drives. Drive X is the host directory named by the environment variable
// DOS_DRIVE_X (X = A..Z). A letter without a mapping, or whose directory is
// not there at the time of the call, is an invalid drive: every service on
// it fails with code 15. The current drive is the one whose directory holds
// the host working directory (the deepest such mapping), with the rest of
// the host path as its current directory; otherwise it is C, at its root.
// Every other drive's current directory is its root.
//
// A drive is like a diskette drive: the medium may change between two calls
// (another directory put in the drive directory's place, its file system
// unmounted and another mounted there). No descriptor is kept on a drive
// between calls, except for a file that is open and the directory of a
// search that runs, so the drive's file system can be unmounted while the
// program runs; every call reaches the drive's
// directory again from its host path, the listings of a replaced directory
// are dropped, and an open at the drive's root looks at the drive's
// directory on the host first.
//
// Diskette images. A mapping that names a regular file (when the drives are
// read, or at the first call that finds one there), or that holds ":" and
// does not name a directory (a list, split at every ":"; a path with a
// ":" in it can be named alone, never in a list), maps the drive onto FAT12
// or FAT16 image files, read-only; the first image is in the drive at the
// start. Names are 8.3 (NAME.EXT), attributes as stored, the volume label
// found only by a search at the root with faVolumeId in the mask (that bit
// alone finds the label only). Every create, write, delete, rename, make or
// remove directory gives 19. An open at the root of a file that the image in
// the drive does not hold puts the first other image in the list that holds
// it in the drive (a missing or unreadable one is passed over, as a wrong
// diskette). An image that cannot be opened is an empty drive (15); a
// damaged one gives 31 (a bad boot sector, a chain that loops or leaves the
// data area, a file size beyond its chain), a truncated one 30 where the
// bytes are missing. No descriptor is kept between calls but an open
// file's; an image file that changed is read again.
//
// Paths use DOS syntax: an optional "X:" prefix, "\" or "/" as separators,
// "." and "..", relative paths against the drive's current directory. ".."
// at a drive's root stays there; no DOS path resolves outside the mapped
// directory, and the layer never follows a symbolic link: a link is a plain
// file (attribute 20h) that can be deleted or renamed, never opened, and a
// link on the way of a path is a missing directory (code 3). The host side
// is held to that by the kernel where it can (openat2 with no symbolic
// links, from the drive's canonical path down, in pieces beneath each other
// however deep), so that another program swapping a directory for a link
// cannot lead a service outside the drive either.
//
// Names are case-insensitive (ASCII letters); an existing host entry is
// found whatever its case, and a new file or directory is created with the
// name in upper case. Lookups use a per-directory listing that is kept up to
// date with the host's change notification (inotify, and the mount table)
// and, where that is not available, checked against the directory's status
// and read again when that cannot tell it unchanged; it never goes stale and
// costs no rescan per call. What a listing knows (a name that is not there,
// the attributes of a directory) is answered from it without a host call.
//
// Every failure is an std::error_code in DosCategory() whose value is the
// code MS-DOS gives in that case (see DosError), or, where no DOS code
// applies (a file that was never opened, a text file write that hit a full
// disk), the run time's own code (rt::RunErrorCode); both are in
// platform/rt/error_codes.h and compare with the code directly
// (ec == errPathNotFound). rt::Check turns either into "Runtime error N" and
// exit code N. The services are [[nodiscard]]: a caller that drops an error
// on purpose says so with Ignore.
//
// Layering: the DOS layer stands on the run time (platform/rt/runtime.h) and
// the shared codes; the run time never calls into it. Every service polls
// the run time for a terminating signal first (rt::PollSignals), so that
// long work made of file calls still ends through the exit chain on SIGTERM
// and SIGHUP; a read the read-ahead block holds only checks that no signal
// waits, and skips the poll's tick (the block's refill takes it). The
// platform start (platform/start.h) starts the drives and the fault
// settings after the run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/rt/error_codes.h"

namespace dos {

// File attributes.
inline constexpr uint8_t faReadOnly = 0x01;
inline constexpr uint8_t faHidden = 0x02;
inline constexpr uint8_t faSystem = 0x04;
inline constexpr uint8_t faVolumeId = 0x08;
inline constexpr uint8_t faDirectory = 0x10;
inline constexpr uint8_t faArchive = 0x20;

// Forgets the drive mappings, current directories and cached listings and
// reads the mappings again from the environment and the host working
// directory. Called by the first file service on its own; tests call it
// after changing the environment or the working directory.
void InitDrives();

// The current drive letter ('A'..'Z').
char CurrentDrive();
// DOS path ("C:\TOOLS\INSTALL", upper case) of a host path inside a mapped
// drive (the deepest mapping that holds it); false when it lies in none.
bool HostToDosPath(const std::string& hostPath, std::string& dosPath);
// The full DOS path of dosPath, as the "Runtime error" line shows it: a path
// without a drive gets the current drive, a relative one the drive's current
// directory (where that is known), "." and ".." are resolved and "/"
// becomes "\"; the names keep the caller's spelling.
std::string FullDosPath(std::string_view dosPath);

// Drops an error that the caller ignores on purpose, where the system's
// behaviour is to carry on whatever the outcome; the call says why. The one
// way to discard a service's result.
inline void Ignore(std::error_code) {}

namespace detail {
struct FileHost;   // the layer's own access to a file's host side
struct ReadAhead;  // bytes of a file open for reading taken ahead of the reader
}  // namespace detail

// An open file. Move-only; the destructor closes a file still open without
// reporting (use Close to see a close error).
class File {
 public:
  File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return fd_ >= 0; }
  bool ForWriting() const { return writing_; }

 private:
  friend std::error_code OpenRead(std::string_view, File&);
  friend std::error_code Create(std::string_view, File&);
  friend std::error_code Close(File&);
  friend struct detail::FileHost;
  int fd_ = -1;
  bool writing_ = false;
  char drive_ = 0;  // the drive of a file created for writing
  // The position: the bytes taken through Read, or given to Write, since the
  // open (the descriptor is this file's own); -1 where a failed read left
  // it unknown.
  long long pos_ = 0;
  std::unique_ptr<detail::ReadAhead> ahead_;  // from the first Read on
};

// Opens an existing file for reading. 2 missing file, 3 missing directory,
// 5 a directory or a symbolic link, 4 too many open files.
[[nodiscard]] std::error_code OpenRead(std::string_view dosPath, File& file);
// Creates a file, or truncates an existing one, for writing. An existing
// file that has other names (hard links) is not truncated: this name gets a
// new file with the old one's permission bits, and the other names keep
// theirs. 5 for an existing read-only file (no owner write bit; refused also
// when running as root), a directory or a symbolic link of that name; 3
// missing directory. On failure the file stays not open, so a later Write or
// Close gives 103.
[[nodiscard]] std::error_code Create(std::string_view dosPath, File& file);
// Reads up to count bytes; got receives what came (0 at end of file).
// 103 file not open, 104 opened for writing, 30 host read failure.
[[nodiscard]] std::error_code Read(File& file, void* buffer, std::size_t count, std::size_t& got);
// Writes count bytes. A host refusal for lack of space (ENOSPC, EDQUOT) or
// for size (EFBIG: a file-size limit, the file system's largest file) gives
// a short written count and no error, as MS-DOS does on a full disk. 103 file not
// open, 105 opened for reading, 29 other host write failures.
[[nodiscard]] std::error_code Write(File& file, const void* buffer, std::size_t count, std::size_t& written);
// True when the read position is at the end of the file.
[[nodiscard]] std::error_code AtEof(File& file, bool& eof);
// Closes the file (it is closed also when an error is reported). 103 file
// not open, 29 host close failure.
[[nodiscard]] std::error_code Close(File& file);
// Hands what was written to the file to the disk (fsync): it outlasts a
// power cut from then on. 103 not open, 29 host failure.
[[nodiscard]] std::error_code Flush(File& file);

// Deletes a file: 2, 3, 5 for a read-only file or a directory. A symbolic
// link is deleted itself, never its target.
[[nodiscard]] std::error_code Delete(std::string_view dosPath);
// Renames a file or directory: 17 across drives, 2 / 3 for the source, 3 for
// the target's directory, 5 when the target name exists (a read-only file
// included) or a directory would move to another parent. A rename that only
// changes the case of the name gives the entry the new spelling's upper case.
[[nodiscard]] std::error_code Rename(std::string_view fromDosPath, std::string_view toDosPath);
// Puts the file fromDosPath in the place of toDosPath in one host step: at
// every moment toDosPath names either its old file or the new one. What
// Rename gives, except that an existing target file is replaced, a
// read-only one too (as renaming it away first would), and a symbolic link
// of the target's name itself: 5 when the source or the target is a
// directory. The directory is handed to the disk afterwards (a failure there
// does not undo the step). A caller that must keep a read-only target looks
// at its attributes first.
[[nodiscard]] std::error_code Replace(std::string_view fromDosPath, std::string_view toDosPath);
// faDirectory, faReadOnly (no owner write bit), faHidden (name begins with
// "."), faArchive (every plain file, symbolic links included). A drive's
// root gives faDirectory.
[[nodiscard]] std::error_code GetAttributes(std::string_view dosPath, uint8_t& attributes);
// 5 when the name exists (file or directory), 3 missing parent.
[[nodiscard]] std::error_code MakeDir(std::string_view dosPath);
// 3 missing directory, 5 a file, not empty (hidden entries count) or the
// drive's root, 16 a drive's current directory.
[[nodiscard]] std::error_code RemoveDir(std::string_view dosPath);

namespace detail {
struct SearchPlace;  // where a search runs on the host (platform/dos/internal/dos_internal.h)
}  // namespace detail

// Find first / find next. The last part of the path is a DOS wildcard:
// name and extension are matched apart, "*" matches the rest of its part,
// "?" one character or the end of its part, letters in either case; "*.*"
// matches every name, with or without an extension; "*" alone, like "*.",
// only names without one. The extension is what follows a name's last dot
// (a name beginning with "." and holding no other dot has none). Host names
// longer than 8.3 are matched whole, never cut: "*" covers a part of any
// length and each "?" one character, so "*.TXT" finds LONGFILENAME.TXT and
// "????????.???" does not. A host name that no DOS path can spell ("\", ":",
// "*" or "?" in it) is never found. An entry is found when
// its hidden, system and directory bits are all in the mask: with mask
// faDirectory, plain files (read-only and archive included), subdirectories,
// and "." and ".." in every directory but a drive's root; hidden entries
// (names beginning with ".") only with faHidden. No volume label is ever
// found. A symbolic link is a plain file.
//
// FindFirst takes a snapshot of the directory's names, so that entries
// deleted or added while a search runs do not disturb it: a snapshot entry
// that is gone when its turn comes is passed over. FindNext reads each
// entry's attributes and size when its turn comes, relative to the searched
// directory, which the search holds open while it runs (up to 16 searches at
// once; beyond that it is reached beneath the drive again at each call, and
// when it is gone or a link now, so are its entries): whatever another
// program puts in its place, no entry from elsewhere is found, at any depth.
// The record owns its snapshot and the directory's descriptor, which the
// end of the search closes (so does the record's end, or another search in
// it); there is nothing else to close. Move-only. Errors: 3 missing
// directory, 18 no (more) match.
//
// What FindNext tells of each entry: Everything, its attributes and size;
// or Kinds, its kind alone: Attr as above but never faReadOnly (on a host
// drive faDirectory, faArchive for a plain file, faHidden), and Size 0.
// That is told at the same moment as the rest would be, when the entry's
// turn comes, and by the searched directory itself; where its listing is
// kept current by the change notification, the listing tells it without a
// host call. A tree walk that deletes what it finds needs no more: the
// deletion looks at the file itself.
enum class FindWhat : uint8_t { Everything, Kinds };
struct SearchRec {
  uint8_t Attr = 0;
  uint32_t Size = 0;  // bytes, capped at 0xFFFFFFFF; 0 for a directory
  std::string Name;   // the entry's name as stored on the host
  // search state
  std::vector<std::string> Names;  // matching names, "." and ".." first
  std::size_t Next = 0;
  uint8_t Mask = 0;
  bool AtRoot = false;
  FindWhat What = FindWhat::Everything;
  // Where the search runs on the host, and the searched directory while the
  // search runs, when held: the DOS layer's own.
  std::unique_ptr<detail::SearchPlace> Place;

  SearchRec();
  SearchRec(SearchRec&& other) noexcept;
  SearchRec& operator=(SearchRec&& other) noexcept;
  ~SearchRec();
};
[[nodiscard]] std::error_code FindFirst(std::string_view dosPattern, uint8_t mask, SearchRec& rec,
                                        FindWhat what = FindWhat::Everything);
[[nodiscard]] std::error_code FindNext(SearchRec& rec);

// Line-oriented text files: lines are written with CR LF; read lines end at
// CR LF or a lone LF; the first Ctrl-Z (26) ends the file. Lines of any
// length. Reading and writing are buffered.
struct TextFile {
  File Handle;
  std::string Buffer;    // read: bytes not yet taken; write: bytes not yet written
  std::size_t Pos = 0;   // read position in Buffer
  bool HostEnd = false;  // read: the host file is exhausted or Ctrl-Z was seen
};
[[nodiscard]] std::error_code OpenTextRead(std::string_view dosPath, TextFile& text);
[[nodiscard]] std::error_code CreateText(std::string_view dosPath, TextFile& text);
// Reads the next line without its end; at end of file gives the empty text.
// 103 not open, 104 opened for writing, 30 host read failure.
[[nodiscard]] std::error_code ReadLine(TextFile& text, std::string& line);
[[nodiscard]] std::error_code TextEof(TextFile& text, bool& eof);
// Writes text with no line end / with CR LF. A short host write (disk full)
// is an error with the run-time code 101, at the write that hit it or at
// CloseText; 103 not open, 105 opened for reading, 29 host write failure.
[[nodiscard]] std::error_code WriteText(TextFile& text, std::string_view s);
[[nodiscard]] std::error_code WriteLine(TextFile& text, std::string_view s);
// Writes what is buffered and closes; the file is closed also on an error.
[[nodiscard]] std::error_code CloseText(TextFile& text);
// Writes what is buffered and hands the file to the disk (Flush); 101 for
// a short write, as above.
[[nodiscard]] std::error_code FlushText(TextFile& text);

// One program at a time on a drive: holds an exclusive lock (flock) on the
// drive's host directory to the program's end (InitDrives lets go of every
// lock). 0 when held, also when it already was (through any letter mapped
// onto the same directory), on an image drive (nothing is written there)
// and where the host's file system takes no locks; 15 invalid drive; 33
// when another program holds it.
[[nodiscard]] std::error_code LockDrive(char drive);

// Hands to the disk everything written on the drives since they were read
// (or since the last SyncWrites): one syncfs of the host file system of each
// drive that a create, write, rename, delete, make or remove directory
// changed, once for two drives on one file system; a drive whose directory
// is no longer there is covered by a sync of every file system. DOS wrote a
// file's data out at its close; the host may keep it in memory for seconds.
// A drive held by LockDrive is flushed through the lock's descriptor, which
// the host tells of every write-back error since it was opened; otherwise
// the drive's directory is opened for the flush, and an error the host met
// before that open goes unreported.
// A failed flush gives 29 (write fault) and failedDrive the letter of the
// drive whose file system reported it (the drives after it are not flushed
// then); failedDrive is 0 otherwise.
[[nodiscard]] std::error_code SyncWrites(char& failedDrive);
// The drives SyncWrites would flush now, as their letters in order ("C",
// "CD"); empty when nothing was written.
std::string WrittenDrives();

// Test-only fault injection. The nth (1-based, counted from the injection)
// call of the kind named fails:
//   FaultOp::Read  - Read, ReadLine
//   FaultOp::Write - Write, WriteText, WriteLine
//   FaultOp::Close - Close, CloseText
//   FaultOp::Flush - Flush, FlushText
//   FaultOp::Replace - Replace
//   FaultOp::Sync - one host file system's flush in SyncWrites (29 when
//                   no code is given)
// With a code (DOS or run-time) the call fails with it; a Close still
// closes the file. With code 0 a Write writes only shortCount bytes and
// reports no error (a full disk); a text write then fails with 101; a Read
// gives at most shortCount bytes; a text read finds the end of the file;
// a Flush or a Replace goes on as if no fault were set. With kFaultKill the
// process ends at that call by SIGKILL, before the call does anything (a
// power cut, a kill -9); with kFaultStop it stops itself (SIGSTOP) there
// and, once continued, makes the call as if no fault were set.
// Calls on a file that is not open are not counted. Several faults may be
// pending at once.
//
// The environment variable DOS_FAULT sets faults for a whole program run:
// a comma-separated list of op:nth[:code[:short]], op being read, write,
// close, flush, replace or sync, code at most 255 (what an exit code carries) or
// "kill" or "stop", for example DOS_FAULT="write:3:0:10" (the third write
// is cut to 10 bytes), DOS_FAULT="close:1:29" or DOS_FAULT="write:5:kill".
// The platform start reads it through InitFaultsFromEnvironment, which
// ignores (and reports on standard error) items it cannot read.
enum class FaultOp { Read, Write, Close, Flush, Replace, Sync };
inline constexpr int kFaultKill = -1;
inline constexpr int kFaultStop = -2;
void InjectFault(FaultOp op, int nth, int code, std::size_t shortCount = 0);
void ClearFaults();
void InitFaultsFromEnvironment();

// Test-only: with false, the listings are checked against the directory's
// status instead of the host's change notification (the path taken where
// that is not available). Takes effect at the next InitDrives.
void UseChangeNotification(bool on);
// Test-only: with false, the change queue and the mount table are looked at
// by a host call at each lookup instead of through a completion ring (the
// path taken where the kernel gives none). Takes effect at the next
// InitDrives.
void UseCompletionRing(bool on);
// Test-only: the layer keeps at most limit watches of the change
// notification, as if the host's limit had been reached there; -1 for the
// host's own limit.
void LimitWatches(int limit);

}  // namespace dos
