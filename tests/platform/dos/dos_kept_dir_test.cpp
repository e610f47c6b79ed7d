// The directory of a program's creates, kept open between them while the
// program holds the drive (LockDrive): what another program does to the way
// there between two creates is met by the second one, nothing is made
// outside the drive, and nothing is held that keeps a file system mounted
// once the lock is let go. Every way of keeping the listings current is
// tried (with the status checks alone nothing is kept).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/platform/dos/drive_fixture.h"

namespace {

int CreateFile(const std::string& dosPath, const std::string& content = "x") {
  dos::File f;
  if (std::error_code ec = dos::Create(dosPath, f)) return ec.value();
  std::size_t written = 0;
  if (std::error_code ec = dos::Write(f, content.data(), content.size(), written)) return ec.value();
  return dos::Close(f).value();
}

class DosKeptDir : public ::testing::TestWithParam<Upkeep> {
 protected:
  void SetUp() override {
    // Mounts of this test's own, where it may: the layer must watch the
    // mount table of the namespace they are made in.
    (void)test_support::OwnMountNamespace();
    UseUpkeep(GetParam());
    dos::InitDrives();
  }
  void TearDown() override {
    dos::InitDrives();  // lets go of the lock
    while (!Mounted.empty()) {
      umount2(Mounted.back().c_str(), MNT_DETACH);
      Mounted.pop_back();
    }
    UseUpkeep(Upkeep::Notified);
  }
  bool MountTmpfs(const std::string& rel) {
    if (!test_support::OwnMountNamespace() || mount("tmpfs", T.P(rel).c_str(), "tmpfs", 0, "size=1m") != 0) {
      return false;
    }
    Mounted.push_back(T.P(rel));
    return true;
  }
  DriveTree T;
  std::vector<std::string> Mounted;
};

// Between two creates in C:\A\B, another program changes the way there.
TEST_P(DosKeptDir, ChangesOnTheWayBetweenTwoCreatesAreMet) {
  struct Row {
    const char* What;
    void (*Change)(DriveTree&);
    int Code;           // of the second create
    const char* Lands;  // where its file is then, below Host
  } rows[] = {
      {"the directory moved out of the drive", [](DriveTree& t) { fs::rename(t.P("c/A/B"), t.P("outside/B")); }, 3, nullptr},
      {"the directory moved aside and another made in its place",
       [](DriveTree& t) {
         fs::rename(t.P("c/A/B"), t.P("c/A/OLD"));
         t.Dir("c/A/B");
       },
       0, "c/A/B/TWO.TXT"},
      {"the directory replaced by a link out of the drive",
       [](DriveTree& t) {
         fs::rename(t.P("c/A/B"), t.P("outside/B"));
         t.Link(t.P("outside/B"), "c/A/B");
       },
       3, nullptr},
      {"the directory above it replaced by a link out of the drive",
       [](DriveTree& t) {
         fs::rename(t.P("c/A"), t.P("outside/A"));
         t.Link(t.P("outside/A"), "c/A");
       },
       3, nullptr},
      {"the directory above it replaced by another with the same names",
       [](DriveTree& t) {
         fs::rename(t.P("c/A"), t.P("outside/A"));
         t.Dir("c/A/B");
       },
       0, "c/A/B/TWO.TXT"},
      {"the drive's directory replaced by another with the same names",
       [](DriveTree& t) {
         fs::rename(t.P("c"), t.P("outside/c"));
         t.Dir("c/A/B");
       },
       0, "c/A/B/TWO.TXT"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.What);
    T.Dir("c/A/B");
    ASSERT_EQ(Code(dos::LockDrive('C')), 0);
    ASSERT_EQ(CreateFile("C:\\A\\B\\ONE.TXT", "one"), 0);
    r.Change(T);
    EXPECT_EQ(CreateFile("C:\\A\\B\\TWO.TXT", "two"), r.Code);
    if (r.Lands != nullptr) {
      EXPECT_EQ(T.Read(r.Lands), "two");
    }
    // Nothing new outside the drive, nor in the directory moved aside.
    for (const char* away : {"outside/B/TWO.TXT", "outside/A/B/TWO.TXT", "outside/c/A/B/TWO.TXT", "c/A/OLD/TWO.TXT"})
      EXPECT_FALSE(T.Exists(away)) << away;
    // A third create, with nothing changed since, goes to the same place.
    EXPECT_EQ(CreateFile("C:\\A\\B\\THREE.TXT", "three"), r.Code);
    if (r.Lands != nullptr) {
      EXPECT_EQ(T.Read("c/A/B/THREE.TXT"), "three");
    }
    dos::InitDrives();
    for (const char* rel : {"c", "outside"}) {
      fs::remove_all(T.P(rel));
      T.Dir(rel);
    }
  }
}

// The kept directory is a descriptor of the program's, below the drive's
// lock: none is held without the lock, and none once the lock is let go.
TEST_P(DosKeptDir, HeldOnlyWithTheLock) {
  T.Dir("c/A/B");
  ASSERT_EQ(CreateFile("C:\\A\\B\\ONE.TXT"), 0);
  EXPECT_EQ(DescriptorsInto(T.Host), std::vector<std::string>{});
  ASSERT_EQ(Code(dos::LockDrive('C')), 0);
  ASSERT_EQ(CreateFile("C:\\A\\B\\TWO.TXT"), 0);
  std::vector<std::string> held{T.P("c")};
  if (GetParam() != Upkeep::StatusChecked) held.push_back(T.P("c/A/B"));
  EXPECT_EQ(DescriptorsInto(T.Host), held);
  // A create elsewhere lets go of the directory before.
  ASSERT_EQ(CreateFile("C:\\A\\THREE.TXT"), 0);
  held = {T.P("c")};
  if (GetParam() != Upkeep::StatusChecked) held.push_back(T.P("c/A"));
  EXPECT_EQ(DescriptorsInto(T.Host), held);
  // Another program changes the attributes of a directory on the way (the
  // right to pass it): the next call lets go of the directory below it.
  for (const char* rel : {"c/A", "c"}) {
    SCOPED_TRACE(rel);
    ASSERT_EQ(CreateFile("C:\\A\\B\\FOUR.TXT"), 0);
    fs::permissions(T.P(rel), fs::perms::others_exec, fs::perm_options::remove);
    uint8_t attr = 0;
    ASSERT_EQ(Code(dos::GetAttributes("C:\\A\\B\\FOUR.TXT", attr)), 0);
    EXPECT_EQ(DescriptorsInto(T.Host), std::vector<std::string>{T.P("c")});
    fs::permissions(T.P(rel), fs::perms::others_exec, fs::perm_options::add);
    fs::remove(T.P("c/A/B/FOUR.TXT"));
  }
  // Reading the drives again lets go of the lock, and of the directory.
  dos::InitDrives();
  EXPECT_EQ(DescriptorsInto(T.Host), std::vector<std::string>{});
}

// The drive on a file system of its own: held by the lock while the
// program writes to it, free to be unmounted once the lock is let go. A
// file system mounted inside the drive is never held.
TEST_P(DosKeptDir, FileSystemsUnmountedOnceTheLockIsLetGo) {
  if (!MountTmpfs("c")) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  T.Dir("c/SUB");
  T.Dir("c/INNER");
  if (!MountTmpfs("c/INNER")) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  dos::InitDrives();
  ASSERT_EQ(Code(dos::LockDrive('C')), 0);
  for (const char* name : {"C:\\INNER\\ONE.TXT", "C:\\INNER\\TWO.TXT"}) ASSERT_EQ(CreateFile(name), 0);
  ASSERT_EQ(umount2(T.P("c/INNER").c_str(), 0), 0) << std::strerror(errno);
  Mounted.pop_back();
  for (const char* name : {"C:\\SUB\\ONE.TXT", "C:\\SUB\\TWO.TXT"}) ASSERT_EQ(CreateFile(name), 0);
  EXPECT_EQ(umount2(T.P("c").c_str(), 0), -1);  // the lock holds it
  EXPECT_EQ(errno, EBUSY);
  dos::InitDrives();
  ASSERT_EQ(umount2(T.P("c").c_str(), 0), 0) << std::strerror(errno);
  Mounted.pop_back();
  // The drive's directory as it is now: the one below the mount.
  EXPECT_EQ(CreateFile("C:\\SUB\\THREE.TXT"), 3);
  EXPECT_EQ(CreateFile("C:\\FOUR.TXT"), 0);
  EXPECT_TRUE(T.Exists("c/FOUR.TXT"));
}

// Another file system mounted over the kept directory between two creates:
// the second create goes to the new one.
TEST_P(DosKeptDir, FileSystemMountedOverTheDirectoryBetweenTwoCreates) {
  T.Dir("c/SUB");
  ASSERT_EQ(Code(dos::LockDrive('C')), 0);
  ASSERT_EQ(CreateFile("C:\\SUB\\ONE.TXT", "one"), 0);
  if (!MountTmpfs("c/SUB")) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  ASSERT_EQ(CreateFile("C:\\SUB\\TWO.TXT", "two"), 0);
  EXPECT_EQ(T.Read("c/SUB/TWO.TXT"), "two");
  EXPECT_FALSE(T.Exists("c/SUB/ONE.TXT"));
  umount2(T.P("c/SUB").c_str(), MNT_DETACH);
  Mounted.pop_back();
  EXPECT_EQ(T.Read("c/SUB/ONE.TXT"), "one");
  EXPECT_FALSE(T.Exists("c/SUB/TWO.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Listings, DosKeptDir,
                         ::testing::Values(Upkeep::Notified, Upkeep::NotifiedPolled, Upkeep::StatusChecked), UpkeepName);

}  // namespace
