// The DOS error codes of the file services, as one table of cases, each on
// a fresh host tree.
#include <fcntl.h>
#include <sys/resource.h>

#include <functional>
#include <vector>

#include "tests/platform/dos/drive_fixture.h"

namespace {

using Setup = std::function<void(DriveTree&)>;
using Op = std::function<std::error_code(DriveTree&)>;

// One row of the table. Prepare shapes a newly built host tree, Run makes the calls, and the code
// Run returns must be a DOS-category error with the number in Expected.
struct ErrorCase {
  const char* What;
  Setup Prepare;
  // Gives back the code of the call under test alone; where a row needs an earlier open or create,
  // Run makes that call itself and drops its result.
  Op Run;
  int Expected;
};

// Stands in for rows that need no files of their own. Prepare is called for every row without a
// check, and an empty std::function would throw there.
void Nothing(DriveTree&) {}

// The handle is local, so each row starts from a file that was never opened and only the code
// leaves the function.
std::error_code OpenReadOp(const char* path) {
  dos::File f;
  return dos::OpenRead(path, f);
}
std::error_code CreateOp(const char* path) {
  dos::File f;
  return dos::Create(path, f);
}
// The attribute byte has to be passed but is dropped, as the rows check only failures.
std::error_code AttrOp(const char* path) {
  uint8_t a = 0;
  return dos::GetAttributes(path, a);
}
// Runs a whole search; the code of the call that ended it.
std::error_code FindAll(const char* pattern, uint8_t mask) {
  dos::SearchRec rec;
  // A failing first call skips the loop, so a missing directory gives its own 3. A search that
  // starts well runs on until FindNext fails.
  std::error_code ec = dos::FindFirst(pattern, mask, rec);
  while (!ec) ec = dos::FindNext(rec);
  // The loop ends only on an error, so this is never success: a search that simply runs out
  // returns 18, the same number a pattern without a match gives.
  return ec;
}

// Expected numbers are written out instead of named, which pins the values themselves. For open,
// delete, rename, replace and attributes, 2 means the last name is missing in a directory that
// exists, while 3 means a directory on the way is missing: C:\NOFILE.TXT gives 2 and
// C:\NODIR\F.TXT gives 3. Codes from 103 to 105 concern the state of the file variable, not the
// disk.
const ErrorCase kCases[] = {
    // open for reading
    {"open: missing file in an existing directory", Nothing, [](DriveTree&) { return OpenReadOp("C:\\NOFILE.TXT"); }, 2},
    {"open: missing directory on the way", Nothing, [](DriveTree&) { return OpenReadOp("C:\\NODIR\\F.TXT"); }, 3},
    {"open: a file used as a directory", [](DriveTree& t) { t.File("c/A"); },
     [](DriveTree&) { return OpenReadOp("C:\\A\\B"); }, 3},
    {"open: a directory", [](DriveTree& t) { t.Dir("c/SUB"); }, [](DriveTree&) { return OpenReadOp("C:\\SUB"); }, 5},
    {"open: the root", Nothing, [](DriveTree&) { return OpenReadOp("C:\\"); }, 5},
    {"open: a symbolic link",
     [](DriveTree& t) {
       // The link's target exists, so the refusal comes from the name being a link and not from a
       // dangling one. Link takes a full host path for the target and a tree-relative name for the
       // link.
       t.File("outside/T");
       t.Link(t.P("outside/T"), "c/L");
     },
     [](DriveTree&) { return OpenReadOp("C:\\L"); }, 5},
    {"open: a wildcard", Nothing, [](DriveTree&) { return OpenReadOp("C:\\*.TXT"); }, 3},
    {"open: unmapped drive", Nothing, [](DriveTree&) { return OpenReadOp("Q:\\X"); }, 15},
    {"open: unmapped drive, relative", Nothing, [](DriveTree&) { return OpenReadOp("Q:X"); }, 15},
    {"open: drive mapped to a missing directory",
     [](DriveTree& t) {
       // The letter is mapped, but to a directory this case does not make. InitDrives has to come
       // after setenv for the new mapping to count, and the result is the same 15 as for a letter
       // with no mapping.
       setenv("DOS_DRIVE_E", t.P("none").c_str(), 1);
       dos::InitDrives();
     },
     [](DriveTree&) { return OpenReadOp("E:\\X"); }, 15},
    // create
    {"create: missing directory", Nothing, [](DriveTree&) { return CreateOp("C:\\NODIR\\F.TXT"); }, 3},
    {"create: over a read-only file",
     [](DriveTree& t) {
       // The file must exist before it can be marked read-only, so these two calls keep this order
       // wherever they appear.
       t.File("c/RO.TXT");
       t.ReadOnly("c/RO.TXT");
     },
     [](DriveTree&) { return CreateOp("C:\\RO.TXT"); }, 5},
    {"create: over a directory", [](DriveTree& t) { t.Dir("c/SUB"); }, [](DriveTree&) { return CreateOp("c:\\sub"); }, 5},
    {"create: over a symbolic link",
     [](DriveTree& t) {
       t.File("outside/T");
       t.Link(t.P("outside/T"), "c/L");
     },
     [](DriveTree&) { return CreateOp("C:\\L"); }, 5},
    {"create: through a symbolic link to a directory", [](DriveTree& t) { t.Link(t.P("outside"), "c/OUT"); },
     [](DriveTree&) { return CreateOp("C:\\OUT\\F.TXT"); }, 3},
    {"create: unmapped drive", Nothing, [](DriveTree&) { return CreateOp("Z:\\F"); }, 15},
    // binary file state (the open or create before the call under test only
    // sets the file's state; its own outcome is not what the case checks)
    {"write: file never opened", Nothing,
     [](DriveTree&) {
       // A file that is not open answers 103 before its direction matters; 105 is kept for one
       // that is open the wrong way.
       dos::File f;
       std::size_t n = 0;
       return dos::Write(f, "x", 1, n);
     },
     103},
    {"write: after a failed create",
     [](DriveTree& t) {
       t.File("c/RO.TXT");
       t.ReadOnly("c/RO.TXT");
     },
     [](DriveTree&) {
       dos::File f;
       // This create fails with 5 because the file is read-only. It must leave the variable not
       // open, or the write below would not give 103.
       dos::Ignore(dos::Create("C:\\RO.TXT", f));
       std::size_t n = 0;
       return dos::Write(f, "x", 1, n);
     },
     103},
    {"close: after a failed create",
     [](DriveTree& t) {
       t.File("c/RO.TXT");
       t.ReadOnly("c/RO.TXT");
     },
     [](DriveTree&) {
       dos::File f;
       dos::Ignore(dos::Create("C:\\RO.TXT", f));
       // A failed create leaves nothing to close, so closing reports 103 rather than success.
       return dos::Close(f);
     },
     103},
    {"write: file opened for reading", [](DriveTree& t) { t.File("c/F"); },
     [](DriveTree&) {
       dos::File f;
       // The file is open this time, so 103 no longer applies; writing to a file opened for
       // reading gives 105.
       dos::Ignore(dos::OpenRead("C:\\F", f));
       std::size_t n = 0;
       return dos::Write(f, "x", 1, n);
     },
     105},
    {"read: file opened for writing", Nothing,
     [](DriveTree&) {
       dos::File f;
       // Create opens for writing only, so a read gives 104, the counterpart of the 105 for a
       // write to a file opened for reading.
       dos::Ignore(dos::Create("C:\\F", f));
       char b[4];
       std::size_t n = 0;
       return dos::Read(f, b, sizeof b, n);
     },
     104},
    {"close: twice", [](DriveTree& t) { t.File("c/F"); },
     [](DriveTree&) {
       dos::File f;
       dos::Ignore(dos::OpenRead("C:\\F", f));
       // The first close returns the variable to the not-open state, so the second gets the same
       // 103 as a file that was never opened.
       dos::Ignore(dos::Close(f));
       return dos::Close(f);
     },
     103},
    {"text: write line to a file opened for reading", [](DriveTree& t) { t.File("c/F"); },
     [](DriveTree&) {
       dos::TextFile f;
       // Text files answer with the same state codes as binary ones: 105 here for the wrong
       // direction, 103 in the next row for a file that is not open.
       dos::Ignore(dos::OpenTextRead("C:\\F", f));
       return dos::WriteLine(f, "x");
     },
     105},
    {"text: read line from a file never opened", Nothing,
     [](DriveTree&) {
       dos::TextFile f;
       std::string line;
       return dos::ReadLine(f, line);
     },
     103},
    // delete
    {"delete: missing file", Nothing, [](DriveTree&) { return dos::Delete("C:\\NOFILE"); }, 2},
    {"delete: missing directory on the way", Nothing, [](DriveTree&) { return dos::Delete("C:\\NODIR\\F"); }, 3},
    {"delete: read-only file",
     [](DriveTree& t) {
       // A POSIX host checks the directory's permissions when a file is unlinked, not the file's
       // own, so the service has to look at the file itself to answer 5.
       t.File("c/RO");
       t.ReadOnly("c/RO");
     },
     [](DriveTree&) { return dos::Delete("C:\\RO"); }, 5},
    {"delete: a directory", [](DriveTree& t) { t.Dir("c/SUB"); }, [](DriveTree&) { return dos::Delete("C:\\SUB"); }, 5},
    {"delete: unmapped drive", Nothing, [](DriveTree&) { return dos::Delete("B:\\F"); }, 15},
    // rename
    {"rename: across drives", [](DriveTree& t) { t.File("c/F"); }, [](DriveTree&) { return dos::Rename("C:\\F", "D:\\F"); },
     17},
    {"rename: missing source", Nothing, [](DriveTree&) { return dos::Rename("C:\\NOFILE", "C:\\G"); }, 2},
    {"rename: source directory missing", Nothing, [](DriveTree&) { return dos::Rename("C:\\NODIR\\F", "C:\\G"); }, 3},
    {"rename: target directory missing", [](DriveTree& t) { t.File("c/F"); },
     [](DriveTree&) { return dos::Rename("C:\\F", "C:\\NODIR\\G"); }, 3},
    {"rename: onto an existing file",
     [](DriveTree& t) {
       // The host's rename would silently take over an existing name. Rename must refuse with 5
       // instead; overwriting is left to Replace.
       t.File("c/F");
       t.File("c/G");
     },
     [](DriveTree&) { return dos::Rename("C:\\F", "C:\\G"); }, 5},
    {"rename: onto a read-only file",
     [](DriveTree& t) {
       // Rename refuses this target like any existing one, whereas Replace accepts a read-only
       // target.
       t.File("c/F");
       t.File("c/G");
       t.ReadOnly("c/G");
     },
     [](DriveTree&) { return dos::Rename("C:\\F", "C:\\G"); }, 5},
    {"rename: onto an existing directory",
     [](DriveTree& t) {
       t.File("c/F");
       t.Dir("c/SUB");
     },
     [](DriveTree&) { return dos::Rename("C:\\F", "C:\\SUB"); }, 5},
    {"rename: a directory into another one",
     [](DriveTree& t) {
       // Both directories exist and C:\B\A does not, so neither a missing path nor a taken name
       // explains the 5: it comes from moving a directory under another parent.
       t.Dir("c/A");
       t.Dir("c/B");
     },
     [](DriveTree&) { return dos::Rename("C:\\A", "C:\\B\\A"); }, 5},
    {"rename: the current directory",
     [](DriveTree& t) {
       // The directory must exist before it can be made current. Renaming it gives the general 5,
       // while removing it has a code of its own, 16.
       t.Dir("c/W");
       t.Chdir("c/W");
     },
     [](DriveTree&) { return dos::Rename("C:\\W", "C:\\V"); }, 5},
    {"rename: unmapped drive", Nothing, [](DriveTree&) { return dos::Rename("Q:\\F", "Q:\\G"); }, 15},
    // replace
    {"replace: across drives", [](DriveTree& t) { t.File("c/F"); },
     [](DriveTree&) { return dos::Replace("C:\\F", "D:\\F"); }, 17},
    {"replace: missing source", Nothing, [](DriveTree&) { return dos::Replace("C:\\NOFILE", "C:\\G"); }, 2},
    {"replace: source directory missing", Nothing, [](DriveTree&) { return dos::Replace("C:\\NODIR\\F", "C:\\G"); }, 3},
    {"replace: target directory missing", [](DriveTree& t) { t.File("c/F"); },
     [](DriveTree&) { return dos::Replace("C:\\F", "C:\\NODIR\\G"); }, 3},
    {"replace: a directory", [](DriveTree& t) { t.Dir("c/SUB"); },
     [](DriveTree&) { return dos::Replace("C:\\SUB", "C:\\G"); }, 5},
    {"replace: onto a directory",
     [](DriveTree& t) {
       // Replace overwrites files but not directories, even an empty one like this.
       t.File("c/F");
       t.Dir("c/SUB");
     },
     [](DriveTree&) { return dos::Replace("C:\\F", "C:\\SUB"); }, 5},
    {"replace: onto the root", [](DriveTree& t) { t.File("c/F"); }, [](DriveTree&) { return dos::Replace("C:\\F", "C:\\"); },
     5},
    {"replace: unmapped drive", Nothing, [](DriveTree&) { return dos::Replace("Q:\\F", "Q:\\G"); }, 15},
    // flush and lock
    {"flush: file never opened", Nothing,
     [](DriveTree&) {
       dos::File f;
       return dos::Flush(f);
     },
     103},
    {"flush text: file opened for reading", [](DriveTree& t) { t.File("c/F"); },
     [](DriveTree&) {
       dos::TextFile f;
       // Flushing counts as output, so a text file opened for reading gives 105 instead of passing
       // as a call with nothing to do.
       dos::Ignore(dos::OpenTextRead("C:\\F", f));
       return dos::FlushText(f);
     },
     105},
    {"lock: unmapped drive", Nothing, [](DriveTree&) { return dos::LockDrive('Q'); }, 15},
    // attributes
    {"attributes: missing file", Nothing, [](DriveTree&) { return AttrOp("C:\\NOFILE"); }, 2},
    {"attributes: missing directory on the way", Nothing, [](DriveTree&) { return AttrOp("C:\\NODIR\\X"); }, 3},
    {"attributes: unmapped drive", Nothing, [](DriveTree&) { return AttrOp("K:\\X"); }, 15},
    // make directory
    {"mkdir: existing directory", [](DriveTree& t) { t.Dir("c/SUB"); }, [](DriveTree&) { return dos::MakeDir("C:\\SUB"); },
     5},
    {"mkdir: existing file", [](DriveTree& t) { t.File("c/F"); }, [](DriveTree&) { return dos::MakeDir("C:\\f"); }, 5},
    {"mkdir: missing parent", Nothing, [](DriveTree&) { return dos::MakeDir("C:\\A\\B"); }, 3},
    {"mkdir: the root", Nothing, [](DriveTree&) { return dos::MakeDir("C:\\"); }, 5},
    {"mkdir: unmapped drive", Nothing, [](DriveTree&) { return dos::MakeDir("Y:\\A"); }, 15},
    // remove directory
    {"rmdir: not empty", [](DriveTree& t) { t.File("c/SUB/F"); }, [](DriveTree&) { return dos::RemoveDir("C:\\SUB"); }, 5},
    {"rmdir: holds only a hidden file", [](DriveTree& t) { t.File("c/SUB/.hidden"); },
     [](DriveTree&) { return dos::RemoveDir("C:\\SUB"); }, 5},
    {"rmdir: missing", Nothing, [](DriveTree&) { return dos::RemoveDir("C:\\VELTA"); }, 3},
    {"rmdir: a file", [](DriveTree& t) { t.File("c/F"); }, [](DriveTree&) { return dos::RemoveDir("C:\\F"); }, 5},
    {"rmdir: the current directory",
     [](DriveTree& t) {
       // W is empty, so the refusal is not the 5 of a directory that still holds something; 16
       // says that it is the current one.
       t.Dir("c/W");
       t.Chdir("c/W");
     },
     [](DriveTree&) { return dos::RemoveDir("C:\\W"); }, 16},
    {"rmdir: the current directory, relative",
     [](DriveTree& t) {
       // The same directory reached as a relative path: the dot has to be resolved before the
       // check for the current directory, or the two spellings would get different codes.
       t.Dir("c/W");
       t.Chdir("c/W");
     },
     [](DriveTree&) { return dos::RemoveDir("."); }, 16},
    {"rmdir: the root", Nothing, [](DriveTree&) { return dos::RemoveDir("C:\\"); }, 5},
    {"rmdir: unmapped drive", Nothing, [](DriveTree&) { return dos::RemoveDir("X:\\A"); }, 15},
    // find
    {"find: missing directory", Nothing, [](DriveTree&) { return FindAll("C:\\VELTA\\*.*", dos::faDirectory); }, 3},
    {"find: no match", [](DriveTree& t) { t.File("c/A.TXT"); },
     [](DriveTree&) { return FindAll("C:\\*.DAT", dos::faDirectory); }, 18},
    {"find: empty root", Nothing, [](DriveTree&) { return FindAll("C:\\*.*", dos::faDirectory); }, 18},
    {"find: end of the matches", [](DriveTree& t) { t.File("c/SUB/A"); },
     [](DriveTree&) { return FindAll("C:\\SUB\\*.*", dos::faDirectory); }, 18},
    {"find: unmapped drive", Nothing, [](DriveTree&) { return FindAll("R:\\*.*", 0); }, 15},
};

TEST(DosErrors, EachCaseGivesTheDosCode) {
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.What);
    // A new tree for each row lets many rows use the same names, such as c/F, without seeing one
    // another's files.
    DriveTree tree;
    c.Prepare(tree);
    std::error_code ec = c.Run(tree);
    // Error categories are told apart by address. The number alone would not do: the host's ENOENT
    // is also 2, so an untranslated host error could pass for the DOS code.
    EXPECT_EQ(&ec.category(), &dos::DosCategory());
    EXPECT_EQ(ec.value(), c.Expected) << ec.message();
  }
}

// With every descriptor in use, a call that has to read a directory or open
// an entry reports the host's cause, 4; what the listings already know (a
// directory, a name that is not there) is answered all the same.
TEST(DosErrors, EveryDescriptorInUse) {
  DriveTree t;
  t.File("c/KNOWN/SUB/F.TXT");
  t.File("c/FRESH/G.TXT");
  uint8_t attr = 0;
  // Resolving this path has the listings of KNOWN and SUB read while descriptors are still free.
  // FRESH is left untouched on purpose, so that the rows below can tell a listed directory from an
  // unread one.
  ASSERT_EQ(Code(dos::GetAttributes("C:\\KNOWN\\SUB\\F.TXT", attr)), 0);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  // Only the soft limit drops, which keeps the loop below short. The hard limit stays, so the old
  // value can be set again without privileges.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fds;
  // One open, then copies of it until the host refuses. With descriptors 0 to 2 in use, for
  // example, 3 to 63 are taken, and the failing -1 ends the loop without being stored.
  for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = dup(fd)) fds.push_back(fd);
  dos::File f;
  dos::SearchRec rec;
  // The calls run while this array is being filled, in the order written, so every Got is taken
  // with no descriptor free. Comparing waits until the limit is restored.
  struct Row {
    const char* What;
    int Got, Expected;
  } rows[] = {
      {"attributes in a directory not read yet", Code(dos::GetAttributes("C:\\FRESH\\G.TXT", attr)), 4},
      {"open in a directory not read yet", Code(dos::OpenRead("C:\\FRESH\\G.TXT", f)), 4},
      {"search", Code(dos::FindFirst("C:\\FRESH\\*.*", 0, rec)), 4},
      {"search in a listed directory", Code(dos::FindFirst("C:\\KNOWN\\SUB\\*.*", 0, rec)), 4},
      {"search in a listed directory, with its dot entries",
       Code(dos::FindFirst("C:\\KNOWN\\SUB\\*.*", dos::faDirectory, rec)), 4},
      {"open of a listed file", Code(dos::OpenRead("C:\\KNOWN\\SUB\\F.TXT", f)), 4},
      {"attributes of a listed file", Code(dos::GetAttributes("C:\\KNOWN\\SUB\\F.TXT", attr)), 4},
      {"open of a name the listing lacks", Code(dos::OpenRead("C:\\KNOWN\\SUB\\NONE.TXT", f)), 2},
      {"attributes of a listed directory", Code(dos::GetAttributes("C:\\KNOWN\\SUB", attr)), 0},
      {"attributes of a name the listing lacks", Code(dos::GetAttributes("C:\\KNOWN\\NONE", attr)), 2},
  };
  // Descriptors are given back before anything is checked, so that reporting a failure and the
  // calls further down can open files again.
  for (int fd : fds) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  for (const Row& r : rows) EXPECT_EQ(r.Got, r.Expected) << r.What;
  // Asked again after the shortage: the failed calls must not have spoiled what is known of the
  // directory.
  ASSERT_EQ(Code(dos::GetAttributes("C:\\KNOWN\\SUB", attr)), 0);
  EXPECT_EQ(attr, dos::faDirectory);
}

// The refusals leave the host as it was.
TEST(DosErrors, RefusedChangesLeaveTheFiles) {
  DriveTree t;
  // The content is there to show a truncation: a create that emptied the file before refusing
  // would return the right code and still fail the read at the end.
  t.File("c/RO.TXT", "keep");
  t.ReadOnly("c/RO.TXT");
  t.File("c/F", "f");
  t.File("outside/T", "target");
  t.Link(t.P("outside/T"), "c/L");
  dos::File f;
  EXPECT_EQ(dos::Create("C:\\RO.TXT", f), dos::errAccessDenied);
  // The variable must stay not open after a refusal; the 103 rows of the table rest on this.
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(dos::Delete("C:\\RO.TXT"), dos::errAccessDenied);
  // Both ends matter here: the target keeps its content and the source must still be there under
  // its old name.
  EXPECT_EQ(dos::Rename("C:\\F", "C:\\RO.TXT"), dos::errAccessDenied);
  // Following the link would empty a file outside the drive, which is why outside/T is read back
  // below.
  EXPECT_EQ(dos::Create("C:\\L", f), dos::errAccessDenied);
  EXPECT_EQ(t.Read("c/RO.TXT"), "keep");
  EXPECT_EQ(t.Read("c/F"), "f");
  EXPECT_EQ(t.Read("outside/T"), "target");
}

}  // namespace
