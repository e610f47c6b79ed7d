// A drive's medium changing on the host while the program runs, as a
// diskette does between two prompts: the drive's directory replaced by
// another, or its file system unmounted and another mounted in its place.
// Both ways of keeping the listings current are tried.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/platform/dos/drive_fixture.h"

namespace {

// The content of a file read through the layer, or "error N".
std::string ReadDos(const std::string& dosPath) {
  dos::File f;
  if (std::error_code ec = dos::OpenRead(dosPath, f)) return "error " + std::to_string(ec.value());
  std::string all;
  char buf[256];
  std::size_t got = 0;
  while (!dos::Read(f, buf, sizeof buf, got) && got > 0) all.append(buf, got);
  dos::Ignore(dos::Close(f));  // a file only read: its close has nothing to report
  return all;
}

int Attr(const std::string& dosPath, uint8_t& attr) { return dos::GetAttributes(dosPath, attr).value(); }

class DosMedia : public ::testing::TestWithParam<Upkeep> {
 protected:
  // What a test mounts is mounted in a mount namespace of the test's own,
  // entered before the drives are first read, so that the layer watches
  // the mount table the test changes.
  static void SetUpTestSuite() { test_support::OwnMountNamespace(); }
  void SetUp() override { UseUpkeep(GetParam()); }
  void TearDown() override {
    while (!Mounted.empty()) {
      umount2(Mounted.back().c_str(), MNT_DETACH);
      Mounted.pop_back();
    }
    UseUpkeep(Upkeep::Notified);
  }
  // Maps drive A to Host/a.
  void MapA() {
    T.Dir("a");
    setenv("DOS_DRIVE_A", T.P("a").c_str(), 1);
    dos::InitDrives();
  }
  bool MountTmpfs(const std::string& rel) {
    if (!test_support::OwnMountNamespace()) return false;
    if (mount("tmpfs", T.P(rel).c_str(), "tmpfs", 0, "size=1m") != 0) return false;
    Mounted.push_back(T.P(rel));
    return true;
  }
  DriveTree T;
  std::vector<std::string> Mounted;
};

TEST_P(DosMedia, NoDescriptorIsHeldOnADriveBetweenCalls) {
  T.File("c/SUB/F.TXT", "f");
  T.File("d/G.TXT");
  dos::InitDrives();
  uint8_t attr = 0;
  EXPECT_EQ(Attr("C:\\SUB\\F.TXT", attr), 0);
  EXPECT_EQ(Attr("D:\\G.TXT", attr), 0);
  EXPECT_EQ(ReadDos("C:\\SUB\\F.TXT"), "f");
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\SUB\\NEW.TXT", f)), 0);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  ASSERT_EQ(Code(dos::MakeDir("C:\\SUB\\DIR")), 0);
  ASSERT_EQ(Code(dos::RemoveDir("C:\\SUB\\DIR")), 0);
  ASSERT_EQ(Code(dos::Rename("C:\\SUB\\NEW.TXT", "C:\\SUB\\OLD.TXT")), 0);
  ASSERT_EQ(Code(dos::Delete("C:\\SUB\\OLD.TXT")), 0);
  EXPECT_EQ(DescriptorsInto(T.Host), std::vector<std::string>{});
  // An open file, and the directory of a search while it runs, are the
  // descriptors that stay.
  ASSERT_EQ(Code(dos::OpenRead("C:\\SUB\\F.TXT", f)), 0);
  EXPECT_EQ(DescriptorsInto(T.Host), std::vector<std::string>{T.P("c/SUB/F.TXT")});
  ASSERT_EQ(Code(dos::Close(f)), 0);
  dos::SearchRec rec;
  ASSERT_EQ(Code(dos::FindFirst("C:\\SUB\\*.*", dos::faDirectory, rec)), 0);
  EXPECT_EQ(DescriptorsInto(T.Host), std::vector<std::string>{T.P("c/SUB")});
  std::error_code ec;
  while (!(ec = dos::FindNext(rec))) {
  }
  EXPECT_EQ(ec, dos::errNoMoreFiles);
  EXPECT_EQ(DescriptorsInto(T.Host), std::vector<std::string>{});
}

TEST_P(DosMedia, DirectoryReplacedBetweenTwoPrompts) {
  T.File("a/VELTA.1", "one");
  T.Dir("a/SUB");
  MapA();
  uint8_t attr = 0;
  EXPECT_EQ(ReadDos("A:VELTA.1"), "one");
  EXPECT_EQ(ReadDos("A:VELTA.2"), "error 2");
  EXPECT_EQ(Attr("A:\\SUB", attr), 0);
  // The diskette comes out: its directory goes aside. No medium, no drive.
  fs::rename(T.P("a"), T.P("a.old"));
  EXPECT_EQ(ReadDos("A:VELTA.2"), "error 15");
  EXPECT_EQ(Attr("A:\\SUB", attr), 15);
  // The next one goes in.
  T.File("a/VELTA.2", "two");
  T.Dir("a/NEW");
  EXPECT_EQ(ReadDos("A:VELTA.2"), "two");
  EXPECT_EQ(ReadDos("A:VELTA.1"), "error 2");
  EXPECT_EQ(Attr("A:\\SUB", attr), 2);
  ASSERT_EQ(Attr("A:\\NEW", attr), 0);
  EXPECT_EQ(attr, dos::faDirectory);
  // Straight from one to the next, without a call in between.
  fs::rename(T.P("a"), T.P("a.two"));
  T.File("a/VELTA.3", "three");
  EXPECT_EQ(Attr("A:\\NEW", attr), 2);
  EXPECT_EQ(ReadDos("A:VELTA.3"), "three");
}

// Another program (a shell, say) still has the old directory as its working
// directory when it is removed: the kernel reports that directory's own end
// only once it lets go.
TEST_P(DosMedia, DirectoryRemovedWhileAnotherProgramHoldsIt) {
  T.File("a/VELTA.1", "one");
  T.Dir("a/SUB");
  MapA();
  uint8_t attr = 0;
  EXPECT_EQ(ReadDos("A:VELTA.1"), "one");
  EXPECT_EQ(Attr("A:\\SUB", attr), 0);
  int held = open(T.P("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  fs::remove_all(T.P("a"));
  T.Dir("a/OTHER");
  T.File("a/VELTA.2", "two");
  EXPECT_EQ(Attr("A:\\OTHER", attr), 0);
  EXPECT_EQ(Attr("A:\\SUB", attr), 2);
  EXPECT_EQ(ReadDos("A:VELTA.2"), "two");
  close(held);
}

TEST_P(DosMedia, FileSystemUnmountedAndAnotherMounted) {
  T.Dir("a");
  if (!MountTmpfs("a")) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  MapA();
  T.File("a/VELTA.1", "one");
  T.Dir("a/SUB");
  uint8_t attr = 0;
  EXPECT_EQ(ReadDos("A:VELTA.1"), "one");
  EXPECT_EQ(Attr("A:\\SUB", attr), 0);
  EXPECT_EQ(Attr("A:\\SUB\\X", attr), 2);
  // The drive lets go of its medium: a plain unmount succeeds.
  ASSERT_EQ(umount2(T.P("a").c_str(), 0), 0) << std::strerror(errno);
  Mounted.pop_back();
  ASSERT_TRUE(MountTmpfs("a"));
  T.File("a/VELTA.2", "two");
  EXPECT_EQ(ReadDos("A:VELTA.2"), "two");
  EXPECT_EQ(ReadDos("A:VELTA.1"), "error 2");
  EXPECT_EQ(Attr("A:\\SUB", attr), 2);
  // Another file system mounted over the drive's, without an unmount, right
  // after a change of the program's own.
  T.Dir("a/SUB");
  EXPECT_EQ(Attr("A:\\SUB", attr), 0);
  dos::File f;
  ASSERT_EQ(Code(dos::Create("A:\\SUB\\OWN.TXT", f)), 0);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  ASSERT_TRUE(MountTmpfs("a"));
  T.Dir("a/THIRD");
  EXPECT_EQ(Attr("A:\\THIRD", attr), 0);
  EXPECT_EQ(Attr("A:\\SUB", attr), 2);
  EXPECT_EQ(ReadDos("A:VELTA.2"), "error 2");
}

INSTANTIATE_TEST_SUITE_P(Listings, DosMedia,
                         ::testing::Values(Upkeep::Notified, Upkeep::NotifiedPolled, Upkeep::StatusChecked), UpkeepName);

}  // namespace
