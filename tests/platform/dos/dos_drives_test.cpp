// Drives, path resolution, names, listings kept current, attributes.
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
class DosStaleness : public UnderEachUpkeep {};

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

// A name the layer has just made (its own create, reported back by the
// change queue later) is removed, made again, replaced by a directory or
// by another spelling by another program before the next call: the next
// call sees what the other program left, in a directory that holds other
// names too.
TEST_P(DosStaleness, OwnNewNameChangedByAnotherBeforeTheNextCall) {
  DriveTree t;
  t.File("c/DIR/OLD.DAT");
  dos::InitDrives();
  enum class Then { Removed, MadeAgain, Directory, OtherSpelling };
  uint8_t attr = 0;
  for (int i = 0; i < 30; ++i) {
    for (const Then then : {Then::Removed, Then::MadeAgain, Then::Directory, Then::OtherSpelling}) {
      SCOPED_TRACE(std::to_string(i) + " " + std::to_string(static_cast<int>(then)));
      const std::string name = "N" + std::to_string(i) + ".DAT";
      ASSERT_EQ(dos::GetAttributes("C:\\DIR\\" + name, attr), dos::errFileNotFound);
      dos::File f;
      ASSERT_EQ(Code(dos::Create("C:\\DIR\\" + name, f)), 0);
      ASSERT_EQ(Code(dos::Close(f)), 0);
      fs::remove(t.P("c/DIR/" + name));
      if (then == Then::MadeAgain) t.File("c/DIR/" + name, "theirs");
      if (then == Then::Directory) t.Dir("c/DIR/" + name);
      if (then == Then::OtherSpelling) t.File("c/DIR/n" + std::to_string(i) + ".dat", "theirs");
      const std::error_code ec = dos::GetAttributes("C:\\DIR\\" + name, attr);
      if (then == Then::Removed) {
        ASSERT_EQ(ec, dos::errFileNotFound);
      } else {
        ASSERT_EQ(Code(ec), 0);
        EXPECT_EQ(attr, then == Then::Directory ? dos::faDirectory : dos::faArchive);
      }
      if (then == Then::OtherSpelling) {
        EXPECT_EQ(Resolved("C:\\DIR\\" + name), t.P("c/DIR/n" + std::to_string(i) + ".dat"));
      }
      std::error_code gone;
      fs::remove_all(t.P("c/DIR/" + name), gone);
      fs::remove(t.P("c/DIR/n" + std::to_string(i) + ".dat"), gone);
      ASSERT_EQ(dos::GetAttributes("C:\\DIR\\" + name, attr), dos::errFileNotFound);
      ASSERT_EQ(Code(dos::GetAttributes("C:\\DIR\\OLD.DAT", attr)), 0);
    }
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

// The same after a rename in the directory above, which makes the layer
// read that directory again while the listing below it stays.
TEST_P(DosStaleness, DirectoryAttributesFollowTheHostAfterARenameAbove) {
  DriveTree t;
  dos::InitDrives();
  t.File("c/TOP/SUB/F");
  t.File("c/TOP/X");
  uint8_t attr = 0;
  ASSERT_EQ(Code(dos::GetAttributes("C:\\TOP\\SUB\\F", attr)), 0);
  ASSERT_EQ(Code(dos::GetAttributes("C:\\TOP\\SUB", attr)), 0);
  EXPECT_EQ(attr, dos::faDirectory);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    fs::rename(t.P(i == 0 ? "c/TOP/X" : "c/TOP/Y"), t.P(i == 0 ? "c/TOP/Y" : "c/TOP/X"));
    ASSERT_EQ(Code(dos::GetAttributes(i == 0 ? "C:\\TOP\\Y" : "C:\\TOP\\X", attr)), 0);
    t.ReadOnly("c/TOP/SUB");
    ASSERT_EQ(Code(dos::GetAttributes("C:\\TOP\\SUB", attr)), 0);
    EXPECT_EQ(attr, dos::faDirectory | dos::faReadOnly);
    ASSERT_EQ(Code(dos::GetAttributes("C:\\TOP\\SUB\\F", attr)), 0);
    fs::permissions(t.P("c/TOP/SUB"), fs::perms::owner_write, fs::perm_options::add);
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
  if (!test_support::OwnMountNamespace() || std::system(make.c_str()) != 0) GTEST_SKIP() << "cannot mount a loop image here";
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

}  // namespace
