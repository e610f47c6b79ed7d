// Drives, path resolution, names, find, binary and text files.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "dos_internal.h"
#include "tests/platform/dos/drive_fixture.h"

namespace {

std::string Resolved(const std::string& dosPath) {
  std::string host;
  std::error_code ec = dos::detail::ResolvePath(dosPath, host);
  return ec ? "error " + std::to_string(ec.value()) : host;
}

// ------------------------------------------------------------ drives, paths

TEST(DosDrives, CurrentDriveFollowsTheWorkingDirectory) {
  DriveTree t;
  t.Dir("d/WORK/SUB");
  EXPECT_EQ(dos::CurrentDrive(), 'C');
  t.Chdir("d/WORK/SUB");
  EXPECT_EQ(dos::CurrentDrive(), 'D');
  EXPECT_EQ(Resolved("X.TXT"), t.P("d/WORK/SUB/X.TXT"));
  EXPECT_EQ(Resolved("..\\Y"), t.P("d/WORK/Y"));
  EXPECT_EQ(Resolved("D:Z"), t.P("d/WORK/SUB/Z"));
  EXPECT_EQ(Resolved("\\ROOT.TXT"), t.P("d/ROOT.TXT"));
  // Other drives stay at their roots.
  EXPECT_EQ(Resolved("C:F"), t.P("c/F"));
  // Outside every drive: C, at its root.
  t.Chdir("outside");
  EXPECT_EQ(dos::CurrentDrive(), 'C');
  EXPECT_EQ(Resolved("F"), t.P("c/F"));
}

TEST(DosDrives, NestedMappingPicksTheDeepestDrive) {
  DriveTree t;
  t.Dir("c/INNER/W");
  setenv("DOS_DRIVE_E", t.P("c/INNER").c_str(), 1);
  t.Chdir("c/INNER/W");
  EXPECT_EQ(dos::CurrentDrive(), 'E');
  std::string dosPath;
  ASSERT_TRUE(dos::HostToDosPath(t.P("c/INNER/W/prog"), dosPath));
  EXPECT_EQ(dosPath, "E:\\W\\PROG");
  ASSERT_TRUE(dos::HostToDosPath(t.P("c/tools/install"), dosPath));
  EXPECT_EQ(dosPath, "C:\\TOOLS\\INSTALL");
  EXPECT_FALSE(dos::HostToDosPath(t.P("outside/x"), dosPath));
}

TEST(DosDrives, NoPathLeavesTheDrive) {
  DriveTree t;
  t.File("outside/SECRET.TXT", "secret");
  t.Dir("c/A/B");
  const char* paths[] = {
      "C:\\..\\outside\\SECRET.TXT", "C:..\\..\\..\\outside\\SECRET.TXT", "C:/A/B/../../../../outside/SECRET.TXT",
      "..\\OUTSIDE\\SECRET.TXT",     "C:\\A\\..\\..\\SECRET.TXT",         "C:\\A\\.\\B\\..\\..\\..\\."};
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    std::string host = Resolved(p);
    if (host.rfind("error", 0) == 0) continue;
    EXPECT_TRUE(host == t.P("c") || host.rfind(t.P("c/"), 0) == 0) << host;
    dos::File f;
    EXPECT_NE(Code(dos::OpenRead(p, f)), 0);
  }
  EXPECT_EQ(Resolved("C:\\..\\.."), t.P("c"));
  // Nothing was created outside by a create that climbs.
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\..\\..\\ESCAPE.TXT", f)), 0);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  EXPECT_TRUE(t.Exists("c/ESCAPE.TXT"));
  EXPECT_FALSE(t.Exists("ESCAPE.TXT"));
}

TEST(DosDrives, SymbolicLinksArePlainFilesNeverFollowed) {
  DriveTree t;
  t.File("outside/SECRET.TXT", "secret");
  t.Link(t.P("outside"), "c/OUT");
  t.Link(t.P("outside/SECRET.TXT"), "c/S");
  uint8_t attr = 0;
  ASSERT_EQ(Code(dos::GetAttributes("C:\\OUT", attr)), 0);
  EXPECT_EQ(attr, dos::faArchive);
  EXPECT_EQ(dos::GetAttributes("C:\\OUT\\SECRET.TXT", attr), dos::errPathNotFound);
  EXPECT_EQ(Resolved("C:\\OUT\\SECRET.TXT"), "error 3");
  dos::SearchRec rec;
  EXPECT_EQ(dos::FindFirst("C:\\OUT\\*.*", dos::faDirectory, rec), dos::errPathNotFound);
  EXPECT_EQ(dos::MakeDir("C:\\OUT\\NEW"), dos::errPathNotFound);
  // Deleting a link deletes the link only.
  EXPECT_EQ(Code(dos::Delete("C:\\OUT")), 0);
  EXPECT_EQ(Code(dos::Delete("C:\\S")), 0);
  EXPECT_FALSE(t.Exists("c/OUT"));
  EXPECT_FALSE(t.Exists("c/S"));
  EXPECT_EQ(t.Read("outside/SECRET.TXT"), "secret");
}

// --------------------------------------------------------------- names

TEST(DosNames, ExistingNamesFoundInAnyCaseNewOnesUpperCase) {
  DriveTree t;
  t.File("c/ReadMe.txt", "hello");
  t.Dir("c/sub");
  dos::File f;
  ASSERT_EQ(Code(dos::OpenRead("c:/README.TXT", f)), 0);
  char buf[16];
  std::size_t got = 0;
  ASSERT_EQ(Code(dos::Read(f, buf, sizeof buf, got)), 0);
  EXPECT_EQ(std::string(buf, got), "hello");
  ASSERT_EQ(Code(dos::Close(f)), 0);

  ASSERT_EQ(Code(dos::Create("C:\\Sub\\new.txt", f)), 0);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  EXPECT_TRUE(t.Exists("c/sub/NEW.TXT"));
  ASSERT_EQ(Code(dos::MakeDir("c:\\sub\\deeper")), 0);
  EXPECT_TRUE(fs::is_directory(t.P("c/sub/DEEPER")));
  // Replacing keeps the host's spelling.
  ASSERT_EQ(Code(dos::Create("C:\\README.TXT", f)), 0);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  EXPECT_TRUE(t.Exists("c/ReadMe.txt"));
  EXPECT_FALSE(t.Exists("c/README.TXT"));
  EXPECT_EQ(t.Read("c/ReadMe.txt"), "");
  // A rename that only changes the case takes the upper case.
  ASSERT_EQ(Code(dos::Rename("C:\\readme.txt", "C:\\Readme.Txt")), 0);
  EXPECT_TRUE(t.Exists("c/README.TXT"));
  EXPECT_FALSE(t.Exists("c/ReadMe.txt"));
  ASSERT_EQ(Code(dos::Rename("C:\\README.TXT", "C:\\SUB\\MOVED.TXT")), 0);
  EXPECT_TRUE(t.Exists("c/sub/MOVED.TXT"));
}

TEST(DosNames, SpellingsDifferingOnlyInCaseAreEachReachable) {
  DriveTree t;
  t.File("c/a.txt", "lower");
  t.File("c/A.TXT", "upper");
  EXPECT_EQ(Resolved("C:\\a.txt"), t.P("c/a.txt"));
  EXPECT_EQ(Resolved("C:\\A.TXT"), t.P("c/A.TXT"));
  EXPECT_EQ(Resolved("C:\\A.txt"), t.P("c/A.TXT"));  // byte order: upper case first
  EXPECT_EQ(dos::Rename("C:\\a.txt", "C:\\A.TXT"), dos::errAccessDenied);
}

// Another program changes the host between two calls of the layer, within
// the same clock tick: the layer sees the change every time. Both ways of
// keeping the listings current are tried, the change notification seen both
// ways.
class DosStaleness : public ::testing::TestWithParam<Upkeep> {
 protected:
  void SetUp() override { UseUpkeep(GetParam()); }
  void TearDown() override { UseUpkeep(Upkeep::Notified); }
};

TEST_P(DosStaleness, SeesEveryHostChangeAtOnce) {
  DriveTree t;
  dos::InitDrives();
  t.Dir("c/DIR");
  uint8_t attr = 0;
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    std::string host = "c/DIR/f" + std::to_string(i % 7) + ".dat";
    std::string dosName = "C:\\DIR\\F" + std::to_string(i % 7) + ".DAT";
    ASSERT_EQ(dos::GetAttributes(dosName, attr), dos::errFileNotFound);
    t.File(host);
    ASSERT_EQ(Code(dos::GetAttributes(dosName, attr)), 0);
    EXPECT_EQ(attr, dos::faArchive);
    fs::remove(t.P(host));
    ASSERT_EQ(dos::GetAttributes(dosName, attr), dos::errFileNotFound);
    // The same name comes back as a directory.
    t.Dir(host);
    ASSERT_EQ(Code(dos::GetAttributes(dosName, attr)), 0);
    EXPECT_EQ(attr, dos::faDirectory);
    ASSERT_EQ(dos::GetAttributes(dosName + "\\X", attr), dos::errFileNotFound);
    fs::remove(t.P(host));
  }
}

TEST_P(DosStaleness, SeesChangesMixedWithItsOwn) {
  DriveTree t;
  dos::InitDrives();
  dos::File f;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Code(dos::Create("C:\\MINE.TXT", f)), 0);
    ASSERT_EQ(Code(dos::Close(f)), 0);
    // Another program renames it away and puts a different file in place.
    fs::rename(t.P("c/MINE.TXT"), t.P("c/theirs.txt"));
    uint8_t attr = 0;
    ASSERT_EQ(dos::GetAttributes("C:\\MINE.TXT", attr), dos::errFileNotFound);
    ASSERT_EQ(Code(dos::GetAttributes("C:\\THEIRS.TXT", attr)), 0);
    ASSERT_EQ(Code(dos::Delete("C:\\THEIRS.TXT")), 0);
    ASSERT_EQ(dos::GetAttributes("C:\\THEIRS.TXT", attr), dos::errFileNotFound);
  }
}

TEST_P(DosStaleness, DirectoryReplacedByAnotherOfTheSameName) {
  DriveTree t;
  dos::InitDrives();
  t.File("c/A/OLD.TXT", "old");
  uint8_t attr = 0;
  ASSERT_EQ(Code(dos::GetAttributes("C:\\A\\OLD.TXT", attr)), 0);
  fs::rename(t.P("c/A"), t.P("c/B"));
  t.File("c/A/NEW.TXT", "new");
  EXPECT_EQ(dos::GetAttributes("C:\\A\\OLD.TXT", attr), dos::errFileNotFound);
  EXPECT_EQ(Code(dos::GetAttributes("C:\\A\\NEW.TXT", attr)), 0);
  EXPECT_EQ(Code(dos::GetAttributes("C:\\B\\OLD.TXT", attr)), 0);
  // A directory that becomes a link is no longer a way through.
  fs::remove_all(t.P("c/A"));
  t.Link(t.P("outside"), "c/A");
  EXPECT_EQ(dos::GetAttributes("C:\\A\\NEW.TXT", attr), dos::errPathNotFound);
}

// A directory that another program holds (as its working directory, or by
// a descriptor) goes away: the kernel reports its own end only when it is
// let go, but the listings follow its parent's notice at once.
TEST_P(DosStaleness, DirectoryGoneWhileAnotherProgramHoldsIt) {
  DriveTree t;
  dos::InitDrives();
  struct Row {
    const char* What;
    void (*Replace)(DriveTree&);
  } rows[] = {
      {"removed", [](DriveTree& t) { fs::remove_all(t.P("c/DIR")); }},
      {"replaced by a rename over it",
       [](DriveTree& t) {
         fs::remove(t.P("c/DIR/old.txt"));
         t.Dir("c/EMPTY");
         fs::rename(t.P("c/EMPTY"), t.P("c/DIR"));
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.What);
    t.File("c/DIR/old.txt", "old");
    uint8_t attr = 0;
    ASSERT_EQ(Code(dos::GetAttributes("C:\\DIR\\OLD.TXT", attr)), 0);
    int held = open(t.P("c/DIR").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    r.Replace(t);
    t.File("c/DIR/NEW.TXT", "new");
    EXPECT_EQ(Code(dos::GetAttributes("C:\\DIR\\NEW.TXT", attr)), 0);
    EXPECT_EQ(dos::GetAttributes("C:\\DIR\\OLD.TXT", attr), dos::errFileNotFound);
    // A create finds no old spelling to reuse.
    dos::File f;
    ASSERT_EQ(Code(dos::Create("C:\\DIR\\OLD.TXT", f)), 0);
    ASSERT_EQ(Code(dos::Close(f)), 0);
    EXPECT_TRUE(t.Exists("c/DIR/OLD.TXT"));
    EXPECT_FALSE(t.Exists("c/DIR/old.txt"));
    close(held);
    fs::remove_all(t.P("c/DIR"));
  }
}

// Another program exchanges two names in one step (renameat2 with
// RENAME_EXCHANGE): both names stay, each with the other's entry.
TEST_P(DosStaleness, NamesExchangedAtomically) {
  DriveTree t;
  dos::InitDrives();
  t.File("c/X/FILE", "file");
  t.Dir("c/X/DIR");
  t.File("c/X/DIR/INNER", "inner");
  uint8_t attr = 0;
  ASSERT_EQ(Code(dos::GetAttributes("C:\\X\\FILE", attr)), 0);
  ASSERT_EQ(Code(dos::GetAttributes("C:\\X\\DIR\\INNER", attr)), 0);
  if (renameat2(AT_FDCWD, t.P("c/X/FILE").c_str(), AT_FDCWD, t.P("c/X/DIR").c_str(), RENAME_EXCHANGE) != 0)
    GTEST_SKIP() << "no RENAME_EXCHANGE here: " << std::strerror(errno);
  ASSERT_EQ(Code(dos::GetAttributes("C:\\X\\FILE", attr)), 0);
  EXPECT_EQ(attr, dos::faDirectory);
  ASSERT_EQ(Code(dos::GetAttributes("C:\\X\\DIR", attr)), 0);
  EXPECT_EQ(attr, dos::faArchive);
  EXPECT_EQ(Code(dos::GetAttributes("C:\\X\\FILE\\INNER", attr)), 0);
  EXPECT_EQ(dos::GetAttributes("C:\\X\\DIR\\INNER", attr), dos::errPathNotFound);
}

// Another program changes a directory's attributes: the next query shows it,
// also for a directory whose listing the layer keeps.
TEST_P(DosStaleness, DirectoryAttributesFollowTheHost) {
  DriveTree t;
  dos::InitDrives();
  t.File("c/TOP/SUB/F");
  uint8_t attr = 0;
  ASSERT_EQ(Code(dos::GetAttributes("C:\\TOP\\SUB\\F", attr)), 0);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    for (const char* rel : {"c/TOP", "c/TOP/SUB"}) t.ReadOnly(rel);
    ASSERT_EQ(Code(dos::GetAttributes("C:\\TOP", attr)), 0);
    EXPECT_EQ(attr, dos::faDirectory | dos::faReadOnly);
    ASSERT_EQ(Code(dos::GetAttributes("C:\\TOP\\SUB", attr)), 0);
    EXPECT_EQ(attr, dos::faDirectory | dos::faReadOnly);
    for (const char* rel : {"c/TOP", "c/TOP/SUB"}) fs::permissions(t.P(rel), fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(Code(dos::GetAttributes("C:\\TOP", attr)), 0);
    EXPECT_EQ(attr, dos::faDirectory);
    ASSERT_EQ(Code(dos::GetAttributes("C:\\TOP\\SUB", attr)), 0);
    EXPECT_EQ(attr, dos::faDirectory);
  }
}

INSTANTIATE_TEST_SUITE_P(Listings, DosStaleness,
                         ::testing::Values(Upkeep::Notified, Upkeep::NotifiedPolled, Upkeep::StatusChecked), UpkeepName);

// The host's limit of watches was reached for a moment: a directory read
// then is checked against its status, and a listing below it that got a
// watch later still follows a replacement of that directory.
TEST(DosListings, WatchLimitReachedForAMoment) {
  DriveTree t;
  dos::InitDrives();
  t.File("c/P/C/OLD.TXT");
  // Past the clock tick of the last change, so that the listings read
  // without a watch stay valid by their status.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  uint8_t attr = 0;
  struct Unlimit {
    ~Unlimit() { dos::LimitWatches(-1); }
  } unlimit;
  dos::LimitWatches(0);
  ASSERT_EQ(dos::GetAttributes("C:\\P\\X", attr), dos::errFileNotFound);
  dos::LimitWatches(-1);
  ASSERT_EQ(Code(dos::GetAttributes("C:\\P\\C\\OLD.TXT", attr)), 0);
  fs::rename(t.P("c/P"), t.P("c/P.OLD"));
  t.File("c/P/C/NEW.TXT");
  EXPECT_EQ(Code(dos::GetAttributes("C:\\P\\C\\NEW.TXT", attr)), 0);
  EXPECT_EQ(dos::GetAttributes("C:\\P\\C\\OLD.TXT", attr), dos::errFileNotFound);
  EXPECT_EQ(Code(dos::GetAttributes("C:\\P.OLD\\C\\OLD.TXT", attr)), 0);
}

// Without the change notification, on a file system whose times have whole
// seconds only (here ext4 with small inodes, in a loop image): changes
// within the same second leave the directory's status as it was, so the
// layer reads such a directory again. Skipped where no image can be mounted.
TEST(DosListings, StatusCheckedOnWholeSecondTimes) {
  DriveTree t;
  t.Dir("c/COARSE");
  const std::string image = t.P("coarse.img"), mountPoint = t.P("c/COARSE");
  std::string make = "truncate -s 4M " + image + " && mkfs.ext4 -q -F -I 128 " + image +
                     " >/dev/null 2>&1 && mount -o loop " + image + " " + mountPoint + " 2>/dev/null";
  if (geteuid() != 0 || std::system(make.c_str()) != 0) GTEST_SKIP() << "cannot mount a loop image here";
  struct Unmount {
    std::string Path;
    ~Unmount() {
      dos::UseChangeNotification(true);
      umount2(Path.c_str(), MNT_DETACH);
    }
  } unmount{mountPoint};
  dos::UseChangeNotification(false);
  dos::InitDrives();
  uint8_t attr = 0;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(dos::GetAttributes("C:\\COARSE\\F.DAT", attr), dos::errFileNotFound);
    t.File("c/COARSE/F.DAT");
    ASSERT_EQ(Code(dos::GetAttributes("C:\\COARSE\\F.DAT", attr)), 0);
    fs::remove(t.P("c/COARSE/F.DAT"));
  }
}

// ----------------------------------------------------------------- attributes

TEST(DosAttributes, FromTheHostEntry) {
  DriveTree t;
  t.File("c/PLAIN");
  t.File("c/RO");
  t.ReadOnly("c/RO");
  t.File("c/.hid");
  t.Dir("c/SUB");
  t.Dir("c/.hdir");
  struct Row {
    const char* Path;
    uint8_t Attr;
  } rows[] = {{"C:\\PLAIN", dos::faArchive},
              {"C:\\RO", dos::faArchive | dos::faReadOnly},
              {"C:\\.HID", dos::faArchive | dos::faHidden},
              {"C:\\SUB", dos::faDirectory},
              {"C:\\.hdir", dos::faDirectory | dos::faHidden},
              {"C:\\", dos::faDirectory},
              {"C:\\SUB\\..", dos::faDirectory}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Path);
    uint8_t a = 0;
    ASSERT_EQ(Code(dos::GetAttributes(r.Path, a)), 0);
    EXPECT_EQ(a, r.Attr);
  }
}

// ----------------------------------------------------------------------- find

std::vector<std::string> FindNames(const std::string& pattern, uint8_t mask) {
  std::vector<std::string> names;
  dos::SearchRec rec;
  std::error_code ec = dos::FindFirst(pattern, mask, rec);
  while (!ec) {
    names.push_back(rec.Name);
    ec = dos::FindNext(rec);
  }
  EXPECT_EQ(ec, dos::errNoMoreFiles);
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

TEST(DosFind, MaskSelectsEntries) {
  DriveTree t;
  t.File("c/ROOTFILE");
  t.File("c/V/A.TXT", "12345");
  t.File("c/V/RO.TXT");
  t.ReadOnly("c/V/RO.TXT");
  t.File("c/V/.HIDDEN");
  t.Dir("c/V/SUB");
  t.Link("A.TXT", "c/V/LINK");
  EXPECT_EQ(FindNames("C:\\V\\*.*", dos::faDirectory), (Names{".", "..", "A.TXT", "LINK", "RO.TXT", "SUB"}));
  EXPECT_EQ(FindNames("C:\\V\\*.*", 0), (Names{"A.TXT", "LINK", "RO.TXT"}));
  EXPECT_EQ(FindNames("C:\\V\\*.*", dos::faDirectory | dos::faHidden),
            (Names{".", "..", ".HIDDEN", "A.TXT", "LINK", "RO.TXT", "SUB"}));
  // No "." or ".." at a drive's root.
  EXPECT_EQ(FindNames("C:\\*.*", dos::faDirectory), (Names{"ROOTFILE", "V"}));
  EXPECT_EQ(FindNames("\\*.*", dos::faDirectory), (Names{"ROOTFILE", "V"}));

  dos::SearchRec rec;
  ASSERT_EQ(Code(dos::FindFirst("C:\\V\\a.txt", 0, rec)), 0);
  EXPECT_EQ(rec.Attr, dos::faArchive);
  EXPECT_EQ(rec.Size, 5u);
  ASSERT_EQ(Code(dos::FindFirst("C:\\V\\LINK", 0, rec)), 0);
  EXPECT_EQ(rec.Attr, dos::faArchive);
  ASSERT_EQ(Code(dos::FindFirst("C:\\V\\RO.TXT", 0, rec)), 0);
  EXPECT_EQ(rec.Attr, dos::faArchive | dos::faReadOnly);
  ASSERT_EQ(Code(dos::FindFirst("C:\\V\\SUB", dos::faDirectory, rec)), 0);
  EXPECT_EQ(rec.Attr, dos::faDirectory);
  EXPECT_EQ(rec.Size, 0u);
}

// "." and ".." have the attributes of the directories they stand for: the
// one searched and its parent.
TEST(DosFind, DotEntriesHaveTheirDirectorysAttributes) {
  DriveTree t;
  t.File("c/V/A.TXT");
  t.File("c/V/RO/IN/B.TXT");
  t.ReadOnly("c/V/RO");
  const struct Row {
    const char* Pattern;
    const char* Name;
    uint8_t Attr;
  } rows[] = {
      {"C:\\V\\*.*", ".", dos::faDirectory},
      {"C:\\V\\*.*", "..", dos::faDirectory},
      {"C:\\V\\RO\\*.*", ".", dos::faDirectory | dos::faReadOnly},
      {"C:\\V\\RO\\*.*", "..", dos::faDirectory},
      {"C:\\V\\RO\\IN\\*.*", ".", dos::faDirectory},
      {"C:\\V\\RO\\IN\\*.*", "..", dos::faDirectory | dos::faReadOnly},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.Pattern) + " " + r.Name);
    int found = -1;
    dos::SearchRec rec;
    for (std::error_code ec = dos::FindFirst(r.Pattern, dos::faDirectory, rec); !ec; ec = dos::FindNext(rec)) {
      if (rec.Name == r.Name) found = rec.Attr;
    }
    EXPECT_EQ(found, r.Attr);
  }
}

TEST(DosFind, Wildcards) {
  DriveTree t;
  for (const char* n : {"NOEXT", "A.TXT", "AB.TXT", "ABC.TXT", "readme.txt", "X.DAT", "ARC.TAR.GZ"})
    t.File(std::string("c/W/") + n);
  struct Row {
    const char* Wildcard;
    Names Expected;
  } rows[] = {
      {"*.*", {"A.TXT", "AB.TXT", "ABC.TXT", "ARC.TAR.GZ", "NOEXT", "X.DAT", "readme.txt"}},
      {"*", {"NOEXT"}},
      {"*.", {"NOEXT"}},
      {"*.TXT", {"A.TXT", "AB.TXT", "ABC.TXT", "readme.txt"}},
      {"*.txt", {"A.TXT", "AB.TXT", "ABC.TXT", "readme.txt"}},
      {"A?.TXT", {"A.TXT", "AB.TXT"}},
      {"??.*", {"A.TXT", "AB.TXT", "X.DAT"}},
      {"A*.TXT", {"A.TXT", "AB.TXT", "ABC.TXT"}},
      {"*.GZ", {"ARC.TAR.GZ"}},
      {"X.D?T", {"X.DAT"}},
      {"NOEXT.*", {"NOEXT"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Wildcard);
    EXPECT_EQ(FindNames(std::string("C:\\W\\") + r.Wildcard, 0), r.Expected);
  }
}

// Host names longer than 8.3 are matched whole: "*" covers a part of any
// length, "?" stands for one character, and the extension is what follows
// the last dot.
TEST(DosFind, HostNamesLongerThanDosNames) {
  DriveTree t;
  for (const char* n : {"LONGFILENAME.TXT", "SHORT.TXT", "NOTES.TEXT", "ABCDEFGHI"}) t.File(std::string("c/L/") + n);
  struct Row {
    const char* Wildcard;
    Names Expected;
  } rows[] = {
      {"*.*", {"ABCDEFGHI", "LONGFILENAME.TXT", "NOTES.TEXT", "SHORT.TXT"}},
      {"*.TXT", {"LONGFILENAME.TXT", "SHORT.TXT"}},
      {"*.TEX", {}},
      {"*.TEX?", {"NOTES.TEXT"}},
      {"????????.???", {"SHORT.TXT"}},
      {"????????.*", {"NOTES.TEXT", "SHORT.TXT"}},
      {"?????????", {"ABCDEFGHI"}},
      {"LONG*.*", {"LONGFILENAME.TXT"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Wildcard);
    dos::SearchRec rec;
    std::error_code ec = dos::FindFirst(std::string("C:\\L\\") + r.Wildcard, 0, rec);
    Names names;
    for (; !ec; ec = dos::FindNext(rec)) names.push_back(rec.Name);
    EXPECT_EQ(ec, dos::errNoMoreFiles);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, r.Expected);
  }
}

// A host name that no DOS path can spell (a separator, a drive colon or a
// wildcard character in it) is never found: handed back as a path it would
// name another entry, and a tree walk would delete that one instead, even
// outside the tree it walks. Like a hidden entry, it keeps its directory
// from being removed.
TEST(DosFind, NamesNoDosPathCanSpellAreNotFound) {
  DriveTree t;
  t.File("c/KEEP.TXT", "keep");
  t.File("c/VELTA/SUB/KEEP.TXT", "keep too");
  for (const char* n : {"A\\..\\..\\KEEP.TXT", "SUB\\KEEP.TXT", "X*Y", "Q?", "C:KEEP.TXT"})
    t.File(std::string("c/VELTA/") + n);
  t.File("c/VELTA/PLAIN.TXT");
  EXPECT_EQ(FindNames("C:\\VELTA\\*.*", dos::faDirectory), (Names{".", "..", "PLAIN.TXT", "SUB"}));
  EXPECT_EQ(FindNames("C:\\VELTA\\*.*", dos::faDirectory | dos::faHidden), (Names{".", "..", "PLAIN.TXT", "SUB"}));
  // Walk and delete the files as the tree remover does.
  dos::SearchRec rec;
  for (std::error_code ec = dos::FindFirst("C:\\VELTA\\*.*", dos::faDirectory, rec); !ec; ec = dos::FindNext(rec)) {
    if ((rec.Attr & dos::faDirectory) == 0) {
      ASSERT_EQ(Code(dos::Delete("C:\\VELTA\\" + rec.Name)), 0);
    }
  }
  EXPECT_EQ(t.Read("c/KEEP.TXT"), "keep");
  EXPECT_EQ(t.Read("c/VELTA/SUB/KEEP.TXT"), "keep too");
  EXPECT_FALSE(t.Exists("c/VELTA/PLAIN.TXT"));
  EXPECT_EQ(dos::RemoveDir("C:\\VELTA"), dos::errAccessDenied);
}

TEST(DosFind, EntriesDeletedDuringTheSearch) {
  DriveTree t;
  for (int i = 0; i < 30; ++i) t.File("c/T/F" + std::to_string(i));
  t.File("c/T/SUB/INNER");
  // Removing each entry as it is found, as a tree walk does.
  dos::SearchRec rec;
  std::error_code ec = dos::FindFirst("C:\\T\\*.*", dos::faDirectory, rec);
  std::set<std::string> seen;
  while (!ec) {
    seen.insert(rec.Name);
    if (rec.Name == "SUB") {
      ASSERT_EQ(Code(dos::Delete("C:\\T\\SUB\\INNER")), 0);
      ASSERT_EQ(Code(dos::RemoveDir("C:\\T\\SUB")), 0);
    } else if ((rec.Attr & dos::faDirectory) == 0) {
      ASSERT_EQ(Code(dos::Delete("C:\\T\\" + rec.Name)), 0);
    }
    ec = dos::FindNext(rec);
  }
  EXPECT_EQ(ec, dos::errNoMoreFiles);
  EXPECT_EQ(seen.size(), 33u);  // 30 files, SUB, "." and ".."
  EXPECT_EQ(Code(dos::RemoveDir("C:\\T")), 0);

  // Entries deleted by someone else before their turn are passed over.
  for (int i = 0; i < 10; ++i) t.File("c/U/G" + std::to_string(i));
  ASSERT_EQ(Code(dos::FindFirst("C:\\U\\*.*", 0, rec)), 0);
  std::string first = rec.Name;
  for (int i = 0; i < 10; ++i)
    if ("G" + std::to_string(i) != first) fs::remove(t.P("c/U/G" + std::to_string(i)));
  EXPECT_EQ(dos::FindNext(rec), dos::errNoMoreFiles);
}

// A tree deeper than one host path can spell (4096 bytes) is searched,
// created and removed through the layer like any other.
TEST(DosFind, TreeDeeperThanAHostPath) {
  DriveTree t;
  const std::string name(200, 'D');
  const int levels = 25;  // over 5,000 bytes of path
  ASSERT_TRUE(test_support::MakeDeepDirs(t.P("c"), name, levels, "LEAF.TXT", "12345"));
  std::string deep = "C:";
  for (int i = 0; i < levels; ++i) deep += "\\" + name;
  dos::File f;
  ASSERT_EQ(Code(dos::Create(deep + "\\NEW.TXT", f)), 0);
  std::size_t n = 0;
  ASSERT_EQ(Code(dos::Write(f, "ab", 2, n)), 0);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  ASSERT_EQ(Code(dos::MakeDir(deep + "\\SUB")), 0);
  dos::SearchRec rec;
  std::vector<std::pair<std::string, uint32_t>> found;
  for (std::error_code ec = dos::FindFirst(deep + "\\*.*", dos::faDirectory, rec); !ec; ec = dos::FindNext(rec))
    found.emplace_back(rec.Name, rec.Size);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::pair<std::string, uint32_t>>{
                       {".", 0}, {"..", 0}, {"LEAF.TXT", 5}, {"NEW.TXT", 2}, {"SUB", 0}}));
  EXPECT_EQ(Code(dos::RemoveDir(deep + "\\SUB")), 0);
  EXPECT_EQ(Code(dos::Delete(deep + "\\NEW.TXT")), 0);
  EXPECT_EQ(Code(dos::Delete(deep + "\\LEAF.TXT")), 0);
  for (int i = levels; i > 0; --i) {
    ASSERT_EQ(Code(dos::RemoveDir(deep)), 0) << i;
    deep.resize(deep.size() - name.size() - 1);
  }
  EXPECT_FALSE(t.Exists("c/" + name));
}

// The searched directory is swapped for a link to a directory outside the
// drive between find first and find next: nothing from outside is found.
// A search holds its directory and goes on in it; one beyond the searches
// that hold theirs reaches it again and finds it gone.
TEST(DosFind, DirectorySwappedForALinkDuringTheSearch) {
  DriveTree t;
  for (const char* n : {"A", "B", "C"}) t.File(std::string("outside/") + n, "outside, longer");
  std::vector<dos::SearchRec> others(16);
  for (int held = 0; held <= 1; ++held) {
    SCOPED_TRACE(held ? "held" : "reached again");
    for (const char* n : {"A", "B", "C"}) t.File(std::string("c/V/") + n, "in");
    std::size_t running = 0;
    if (!held) {
      for (std::size_t i = 0; i < others.size(); ++i) {
        t.File("c/OTHER" + std::to_string(i) + "/F");
        ASSERT_EQ(Code(dos::FindFirst("C:\\OTHER" + std::to_string(i) + "\\*.*", 0, others[i])), 0);
        ++running;
      }
    }
    dos::SearchRec rec;
    ASSERT_EQ(Code(dos::FindFirst("C:\\V\\*.*", 0, rec)), 0);
    EXPECT_EQ(rec.Size, 2u);
    fs::rename(t.P("c/V"), t.P("c/V.OLD"));
    t.Link(t.P("outside"), "c/V");
    std::error_code ec;
    int found = 0;
    for (ec = dos::FindNext(rec); !ec; ec = dos::FindNext(rec)) {
      EXPECT_EQ(rec.Size, 2u) << rec.Name;
      ++found;
    }
    EXPECT_EQ(ec, dos::errNoMoreFiles);
    EXPECT_EQ(found, held ? 2 : 0);
    for (std::size_t i = 0; i < running; ++i) others[i] = dos::SearchRec{};
    fs::remove(t.P("c/V"));
    fs::remove_all(t.P("c/V.OLD"));
  }
}

// A deletion while a search runs in the directory acts on what the path
// names now, also once another directory took the searched one's place.
TEST(DosFind, DeletionDuringASearchMeetsAReplacedDirectory) {
  DriveTree t;
  t.File("c/V/F", "old");
  t.File("c/V/G", "old");
  dos::SearchRec rec;
  ASSERT_EQ(Code(dos::FindFirst("C:\\V\\*.*", 0, rec)), 0);
  ASSERT_EQ(Code(dos::Delete("C:\\V\\" + rec.Name)), 0);
  const std::string kept = rec.Name == "F" ? "G" : "F";
  fs::rename(t.P("c/V"), t.P("c/V.OLD"));
  t.File("c/V/F", "new");
  t.File("c/V/G", "new");
  EXPECT_EQ(Code(dos::Delete("C:\\V\\F")), 0);
  EXPECT_EQ(Code(dos::Delete("C:\\V\\G")), 0);
  EXPECT_FALSE(t.Exists("c/V/F"));
  EXPECT_FALSE(t.Exists("c/V/G"));
  EXPECT_EQ(t.Read("c/V.OLD/" + kept), "old");
}

// --------------------------------------------------------------- binary files

TEST(DosFiles, WriteReadRoundTrip) {
  DriveTree t;
  std::string data(100000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\BIN.DAT", f)), 0);
  std::size_t n = 0;
  ASSERT_EQ(Code(dos::Write(f, data.data(), data.size(), n)), 0);
  EXPECT_EQ(n, data.size());
  ASSERT_EQ(Code(dos::Close(f)), 0);
  EXPECT_EQ(t.Read("c/BIN.DAT"), data);

  ASSERT_EQ(Code(dos::OpenRead("C:\\BIN.DAT", f)), 0);
  std::string back(32768, '\0');
  std::string all;
  bool eof = false;
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_FALSE(eof);
  for (;;) {
    ASSERT_EQ(Code(dos::Read(f, back.data(), back.size(), n)), 0);
    if (n == 0) break;
    all.append(back, 0, n);
  }
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(all, data);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  EXPECT_FALSE(f.IsOpen());

  // Create truncates; delete removes.
  ASSERT_EQ(Code(dos::Create("C:\\BIN.DAT", f)), 0);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  EXPECT_EQ(t.Read("c/BIN.DAT"), "");
  ASSERT_EQ(Code(dos::Delete("C:\\BIN.DAT")), 0);
  EXPECT_FALSE(t.Exists("c/BIN.DAT"));
}

// A create over a name whose file has other links replaces the name: the
// other links, inside the drive or outside it, keep their content.
// The end of a file another program grows or cuts while it is open for
// reading: each answer follows the file's size at that moment.
TEST(DosFiles, EndOfFileFollowsAnotherProgramsChanges) {
  DriveTree t;
  t.File("c/GROW.DAT", "0123456789");
  dos::File f;
  ASSERT_EQ(Code(dos::OpenRead("C:\\GROW.DAT", f)), 0);
  char buf[16];
  std::size_t n = 0;
  bool eof = false;
  ASSERT_EQ(Code(dos::Read(f, buf, 10, n)), 0);
  ASSERT_EQ(n, 10u);
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_TRUE(eof);
  { std::ofstream(t.P("c/GROW.DAT"), std::ios::app | std::ios::binary) << "abcde"; }
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_FALSE(eof);
  ASSERT_EQ(Code(dos::Read(f, buf, 3, n)), 0);
  EXPECT_EQ(std::string(buf, n), "abc");
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_FALSE(eof);
  fs::resize_file(t.P("c/GROW.DAT"), 12);  // behind the position (13)
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_TRUE(eof);
  fs::resize_file(t.P("c/GROW.DAT"), 14);
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_FALSE(eof);
  ASSERT_EQ(Code(dos::Read(f, buf, sizeof buf, n)), 0);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_TRUE(eof);
  ASSERT_EQ(Code(dos::Close(f)), 0);
}

TEST(DosFiles, CreateOverAHardLinkedNameReplacesTheName) {
  DriveTree t;
  t.File("outside/SHARED", "outside");
  ASSERT_EQ(link(t.P("outside/SHARED").c_str(), t.P("c/IN").c_str()), 0);
  ASSERT_EQ(link(t.P("outside/SHARED").c_str(), t.P("c/ALSO").c_str()), 0);
  fs::permissions(t.P("c/IN"), fs::perms::owner_exec, fs::perm_options::add);
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\IN", f)), 0);
  std::size_t n = 0;
  ASSERT_EQ(Code(dos::Write(f, "new", 3, n)), 0);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  EXPECT_EQ(t.Read("c/IN"), "new");
  EXPECT_EQ(t.Read("outside/SHARED"), "outside");
  EXPECT_EQ(t.Read("c/ALSO"), "outside");
  EXPECT_EQ(fs::hard_link_count(t.P("c/IN")), 1u);
  EXPECT_NE(fs::status(t.P("c/IN")).permissions() & fs::perms::owner_exec, fs::perms::none);
  // The drive's directory holds nothing else afterwards.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(t.P("c"))) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"ALSO", "IN"}));
  // A read-only one is still refused, its content kept.
  t.ReadOnly("c/ALSO");
  EXPECT_EQ(dos::Create("C:\\ALSO", f), dos::errAccessDenied);
  EXPECT_EQ(t.Read("outside/SHARED"), "outside");
}

// Gives directory dir a default ACL (the minimal one: owner, group, others)
// whose owner entry has ownerPerms; false where the host takes none.
bool SetDefaultAcl(const std::string& dir, uint16_t ownerPerms) {
  struct Entry {
    uint16_t Tag, Perm;
    uint32_t Id;
  };
  struct {
    uint32_t Version = 2;
    Entry Entries[3];
  } acl{2, {{0x01, ownerPerms, 0xFFFFFFFFu}, {0x04, 7, 0xFFFFFFFFu}, {0x20, 7, 0xFFFFFFFFu}}};
  return setxattr(dir.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

// A new file that the host makes without the owner write bit (for the
// umask, or for a default ACL of its directory, which the host takes
// instead of the umask) is refused as a read-only one is; a directory's ACL
// set after its listing was read counts from the next create on.
TEST(DosFiles, NewFileWithoutOwnerWriteIsRefused) {
  struct Row {
    mode_t Umask;
    int AclOwner;  // the default ACL's owner permissions; -1 none
    int Want;
  };
  const Row rows[] = {{022, -1, 0}, {0277, -1, 5}, {022, 05, 5}, {0277, 07, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE("umask " + std::to_string(r.Umask) + ", ACL " + std::to_string(r.AclOwner));
    DriveTree t;
    t.Dir("c/D");
    if (r.AclOwner >= 0 && !SetDefaultAcl(t.P("c/D"), static_cast<uint16_t>(r.AclOwner))) {
      GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    }
    const mode_t old = umask(r.Umask);
    dos::InitDrives();
    for (const char* name : {"C:\\D\\ONE", "C:\\D\\TWO"}) {
      dos::File f;
      EXPECT_EQ(Code(dos::Create(name, f)), r.Want) << name;
      if (f.IsOpen()) {
        EXPECT_EQ(Code(dos::Close(f)), 0);
      }
    }
    if (r.Want == 0 && r.AclOwner < 0 && SetDefaultAcl(t.P("c/D"), 05)) {
      dos::File f;
      EXPECT_EQ(Code(dos::Create("C:\\D\\THREE", f)), 5);
    }
    umask(old);
  }
}

TEST(DosFiles, PipeInTheTreeIsRefusedNotWaitedFor) {
  DriveTree t;
  ASSERT_EQ(mkfifo(t.P("c/PIPE").c_str(), 0666), 0);
  dos::File f;
  EXPECT_EQ(dos::OpenRead("C:\\PIPE", f), dos::errAccessDenied);
  EXPECT_EQ(dos::Create("C:\\PIPE", f), dos::errAccessDenied);
}

// ----------------------------------------------------------------- text files

std::vector<std::string> ReadLines(const std::string& dosPath, bool useEof = true) {
  dos::TextFile text;
  EXPECT_EQ(Code(dos::OpenTextRead(dosPath, text)), 0);
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    bool eof = false;
    EXPECT_EQ(Code(dos::TextEof(text, eof)), 0);
    if (eof || !useEof) break;
    EXPECT_EQ(Code(dos::ReadLine(text, line)), 0);
    lines.push_back(line);
  }
  EXPECT_EQ(Code(dos::CloseText(text)), 0);
  return lines;
}

TEST(DosText, WritesCrLf) {
  DriveTree t;
  dos::TextFile text;
  ASSERT_EQ(Code(dos::CreateText("C:\\OUT.TXT", text)), 0);
  ASSERT_EQ(Code(dos::WriteText(text, "path c:\\dos")), 0);
  ASSERT_EQ(Code(dos::WriteLine(text, ";C:\\VELTAV\\BIN")), 0);
  ASSERT_EQ(Code(dos::WriteLine(text, "")), 0);
  ASSERT_EQ(Code(dos::WriteLine(text, "SET VELTALIB=C:\\VELTAV\\LIB")), 0);
  ASSERT_EQ(Code(dos::CloseText(text)), 0);
  EXPECT_EQ(t.Read("c/OUT.TXT"), "path c:\\dos;C:\\VELTAV\\BIN\r\n\r\nSET VELTALIB=C:\\VELTAV\\LIB\r\n");
}

TEST(DosText, ReadsLineEndsAndCtrlZ) {
  DriveTree t;
  std::string longLine(100003, 'L');
  // The CR of a CR LF pair right at the first buffer's end.
  std::string edge(8191, 'E');
  struct Row {
    const char* What;
    std::string Bytes;
    std::vector<std::string> Lines;
  } rows[] = {
      {"empty", "", {}},
      {"crlf", "A\r\nB\r\n", {"A", "B"}},
      {"lone lf", "A\nB\n", {"A", "B"}},
      {"no end on the last line", "A\r\nB", {"A", "B"}},
      {"empty lines", "\r\n\n\r\n", {"", "", ""}},
      {"ctrl-z ends the file",
       "A\r\nB\x1a"
       "C\r\nD\r\n",
       {"A", "B"}},
      {"ctrl-z at a line start", "A\r\n\x1a\r\nX\r\n", {"A"}},
      {"lone cr stays in the line", "A\rB\r\n", {"A\rB"}},
      {"long line", longLine + "\r\nshort\r\n", {longLine, "short"}},
      {"cr lf across the buffer end", edge + "\r\nNEXT", {edge, "NEXT"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.What);
    t.File("c/IN.TXT", r.Bytes);
    EXPECT_EQ(ReadLines("C:\\IN.TXT"), r.Lines);
  }
  // Reading on at the end gives empty lines.
  t.File("c/IN.TXT", "A");
  dos::TextFile text;
  ASSERT_EQ(Code(dos::OpenTextRead("C:\\IN.TXT", text)), 0);
  std::string line;
  ASSERT_EQ(Code(dos::ReadLine(text, line)), 0);
  EXPECT_EQ(line, "A");
  ASSERT_EQ(Code(dos::ReadLine(text, line)), 0);
  EXPECT_EQ(line, "");
  ASSERT_EQ(Code(dos::CloseText(text)), 0);
}

TEST(DosText, LongLinesRoundTrip) {
  DriveTree t;
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i)
    lines.push_back(std::string(static_cast<std::size_t>(i) * 997, static_cast<char>('a' + i % 26)));
  dos::TextFile text;
  ASSERT_EQ(Code(dos::CreateText("C:\\LONG.TXT", text)), 0);
  for (const auto& l : lines) ASSERT_EQ(Code(dos::WriteLine(text, l)), 0);
  ASSERT_EQ(Code(dos::CloseText(text)), 0);
  EXPECT_EQ(ReadLines("C:\\LONG.TXT"), lines);
}

// ------------------------------------------------------------ fault injection

TEST(DosFaults, NthCallFailsOrComesShort) {
  DriveTree t;
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\F.DAT", f)), 0);
  dos::InjectFault(dos::FaultOp::Write, 2, dos::errWriteFault);
  dos::InjectFault(dos::FaultOp::Write, 3, 0, 2);
  std::size_t n = 0;
  EXPECT_EQ(Code(dos::Write(f, "aaaa", 4, n)), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(dos::Write(f, "bbbb", 4, n), dos::errWriteFault);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Code(dos::Write(f, "cccc", 4, n)), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(Code(dos::Write(f, "dddd", 4, n)), 0);
  EXPECT_EQ(n, 4u);
  dos::InjectFault(dos::FaultOp::Close, 1, dos::errWriteFault);
  EXPECT_EQ(dos::Close(f), dos::errWriteFault);
  EXPECT_FALSE(f.IsOpen());  // closed all the same
  EXPECT_EQ(t.Read("c/F.DAT"), "aaaaccdddd");

  ASSERT_EQ(Code(dos::OpenRead("C:\\F.DAT", f)), 0);
  dos::InjectFault(dos::FaultOp::Read, 1, 0, 3);
  dos::InjectFault(dos::FaultOp::Read, 2, dos::errReadFault);
  char buf[32];
  EXPECT_EQ(Code(dos::Read(f, buf, sizeof buf, n)), 0);
  EXPECT_EQ(std::string(buf, n), "aaa");
  EXPECT_EQ(dos::Read(f, buf, sizeof buf, n), dos::errReadFault);
  EXPECT_EQ(Code(dos::Read(f, buf, sizeof buf, n)), 0);
  EXPECT_EQ(std::string(buf, n), "accdddd");
  EXPECT_EQ(Code(dos::Close(f)), 0);
}

TEST(DosFaults, TextCallsCountAsOneEach) {
  DriveTree t;
  dos::TextFile text;
  ASSERT_EQ(Code(dos::CreateText("C:\\T.TXT", text)), 0);
  dos::InjectFault(dos::FaultOp::Write, 2, 0);
  dos::InjectFault(dos::FaultOp::Write, 3, dos::errAccessDenied);
  EXPECT_EQ(Code(dos::WriteLine(text, "one")), 0);
  EXPECT_EQ(dos::WriteText(text, "two"), rt::reDiskWrite);
  EXPECT_EQ(dos::WriteLine(text, "three"), dos::errAccessDenied);
  EXPECT_EQ(Code(dos::WriteLine(text, "four")), 0);
  ASSERT_EQ(Code(dos::CloseText(text)), 0);
  EXPECT_EQ(t.Read("c/T.TXT"), "one\r\nfour\r\n");

  ASSERT_EQ(Code(dos::OpenTextRead("C:\\T.TXT", text)), 0);
  dos::InjectFault(dos::FaultOp::Read, 1, dos::errReadFault);
  dos::InjectFault(dos::FaultOp::Close, 1, dos::errGeneralFailure);
  std::string line;
  EXPECT_EQ(dos::ReadLine(text, line), dos::errReadFault);
  EXPECT_EQ(Code(dos::ReadLine(text, line)), 0);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(dos::CloseText(text), dos::errGeneralFailure);
  EXPECT_FALSE(text.Handle.IsOpen());
}

TEST(DosFaults, FromTheEnvironment) {
  DriveTree t;
  setenv("DOS_FAULT", "write:2:0:1,close:1:29,bogus:1", 1);
  dos::InitFaultsFromEnvironment();
  unsetenv("DOS_FAULT");
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\E.DAT", f)), 0);
  std::size_t n = 0;
  EXPECT_EQ(Code(dos::Write(f, "xy", 2, n)), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(Code(dos::Write(f, "xy", 2, n)), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(dos::Close(f), dos::errWriteFault);
  EXPECT_EQ(t.Read("c/E.DAT"), "xyx");
}

// Codes go up to 255, the most an exit code can carry.
TEST(DosFaults, CodesUpTo255) {
  struct Row {
    const char* Item;
    bool Taken;
  } rows[] = {{"write:1:255", true}, {"write:1:256", false}, {"write:1:1000", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Item);
    DriveTree t;
    setenv("DOS_FAULT", r.Item, 1);
    testing::internal::CaptureStderr();
    dos::InitFaultsFromEnvironment();
    std::string report = testing::internal::GetCapturedStderr();
    unsetenv("DOS_FAULT");
    EXPECT_EQ(report.find("DOS_FAULT: ignoring") != std::string::npos, !r.Taken) << report;
    dos::File f;
    ASSERT_EQ(Code(dos::Create("C:\\E.DAT", f)), 0);
    std::size_t n = 0;
    EXPECT_EQ(Code(dos::Write(f, "xy", 2, n)), r.Taken ? 255 : 0);
    EXPECT_EQ(Code(dos::Close(f)), 0);
  }
}

// An item that does not read whole as op:nth[:code[:short]] is ignored, not
// taken for a different fault.
TEST(DosFaults, MalformedItemsAreIgnored) {
  for (const char* item : {"write:1x", "write:1x:29", "write:0", "write:1:-5", "write:1:29:abc", "write:1:0:4:9",
                           "write:1:0:-1", "write", "write::29", "write:1:29 ", "Write:1"}) {
    SCOPED_TRACE(item);
    DriveTree t;
    setenv("DOS_FAULT", item, 1);
    testing::internal::CaptureStderr();
    dos::InitFaultsFromEnvironment();
    std::string report = testing::internal::GetCapturedStderr();
    unsetenv("DOS_FAULT");
    EXPECT_NE(report.find("DOS_FAULT: ignoring"), std::string::npos) << report;
    dos::File f;
    ASSERT_EQ(Code(dos::Create("C:\\E.DAT", f)), 0);
    std::size_t n = 0;
    EXPECT_EQ(Code(dos::Write(f, "xy", 2, n)), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Code(dos::Close(f)), 0);
  }
}

}  // namespace
