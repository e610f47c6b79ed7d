// Handing what was written to the disk: the layer records the drives that
// its services change, and SyncWrites flushes each one's host file system
// once (two drives on one file system once in all), reports a failed flush
// with the drive it failed on, and covers a drive whose directory is gone.
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "tests/platform/dos/drive_fixture.h"

namespace {

// Every service that changes a drive marks it once its path leads onto the
// drive, whatever comes of it then; those that only look, and a path onto
// no drive, leave the marks as they were.
TEST(Flush, RecordsTheDrivesThatTheServicesChange) {
  DriveTree t;
  struct Case {
    const char* Service;
    std::function<std::error_code()> Call;
    const char* Written;
  };
  const std::vector<Case> cases = {
      {"create",
       [] {
         dos::File f;
         return dos::Create("D:\\NEW.TXT", f);
       },
       "D"},
      {"create refused (read-only file)",
       [] {
         dos::File f;
         return dos::Create("C:\\RO.TXT", f);
       },
       "C"},
      {"rename", [] { return dos::Rename("C:\\A.TXT", "C:\\B.TXT"); }, "C"},
      {"delete", [] { return dos::Delete("D:\\D.TXT"); }, "D"},
      {"make directory", [] { return dos::MakeDir("C:\\SUB"); }, "C"},
      {"remove directory", [] { return dos::RemoveDir("D:\\EMPTY"); }, "D"},
      {"a path without a drive: the current one", [] { return dos::MakeDir("NEWDIR"); }, "C"},
      {"open and read",
       [] {
         dos::File f;
         std::size_t got = 0;
         char buf[4];
         if (auto ec = dos::OpenRead("C:\\A.TXT", f)) return ec;
         return dos::Read(f, buf, sizeof buf, got);
       },
       ""},
      {"attributes",
       [] {
         uint8_t a = 0;
         return dos::GetAttributes("D:\\D.TXT", a);
       },
       ""},
      {"find",
       [] {
         dos::SearchRec r;
         return dos::FindFirst("C:\\*.*", dos::faDirectory, r);
       },
       ""},
      {"an invalid drive", [] { return dos::MakeDir("Q:\\X"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Service);
    t.File("c/A.TXT", "a");
    t.File("c/RO.TXT", "ro");
    t.ReadOnly("c/RO.TXT");
    t.File("d/D.TXT", "d");
    t.Dir("d/EMPTY");
    dos::InitDrives();
    EXPECT_EQ(dos::WrittenDrives(), "");
    dos::Ignore(c.Call());
    EXPECT_EQ(dos::WrittenDrives(), c.Written);
    char failed = '?';
    EXPECT_EQ(Code(dos::SyncWrites(failed)), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(dos::WrittenDrives(), "");
    fs::permissions(t.P("c/RO.TXT"), fs::perms::owner_write, fs::perm_options::add);
    for (const char* rel : {"c/A.TXT", "c/B.TXT", "c/RO.TXT", "c/SUB", "c/NEWDIR", "d/NEW.TXT", "d/D.TXT", "d/EMPTY"})
      fs::remove(t.P(rel));
  }
}

// A file created before a flush and written after it marks its drive again,
// binary and text alike.
TEST(Flush, AWriteAfterAFlushMarksTheDriveAgain) {
  DriveTree t;
  dos::File f;
  dos::TextFile text;
  ASSERT_EQ(Code(dos::Create("D:\\DATA.BIN", f)), 0);
  ASSERT_EQ(Code(dos::CreateText("C:\\NOTES.TXT", text)), 0);
  char failed = 0;
  ASSERT_EQ(Code(dos::SyncWrites(failed)), 0);
  ASSERT_EQ(dos::WrittenDrives(), "");
  std::size_t written = 0;
  ASSERT_EQ(Code(dos::Write(f, "data", 4, written)), 0);
  EXPECT_EQ(dos::WrittenDrives(), "D");
  ASSERT_EQ(Code(dos::WriteLine(text, "line")), 0);
  ASSERT_EQ(Code(dos::CloseText(text)), 0);  // the line reaches the host here
  EXPECT_EQ(dos::WrittenDrives(), "CD");
  EXPECT_EQ(Code(dos::Close(f)), 0);
  EXPECT_EQ(Code(dos::SyncWrites(failed)), 0);
  EXPECT_EQ(dos::WrittenDrives(), "");
}

// The flushes counted by a fault on the nth: C and D lie on one file system
// here (the same temporary folder), which takes one flush; a failed one is a
// write fault on the drive it failed on, whose mark stays for the next try.
TEST(Flush, OneFlushPerFileSystemAndAFailureNamesItsDrive) {
  DriveTree t;
  struct stat c {
  }, d{};
  ASSERT_EQ(stat(t.P("c").c_str(), &c), 0);
  ASSERT_EQ(stat(t.P("d").c_str(), &d), 0);
  ASSERT_EQ(c.st_dev, d.st_dev);
  auto writeBoth = [] {
    ASSERT_EQ(Code(dos::MakeDir("C:\\X")), 0);
    ASSERT_EQ(Code(dos::MakeDir("D:\\X")), 0);
    ASSERT_EQ(dos::WrittenDrives(), "CD");
  };
  char failed = 0;
  writeBoth();
  dos::InjectFault(dos::FaultOp::Sync, 2, 29);
  EXPECT_EQ(Code(dos::SyncWrites(failed)), 0);  // no second flush came
  EXPECT_EQ(dos::WrittenDrives(), "");
  dos::ClearFaults();

  ASSERT_EQ(Code(dos::RemoveDir("C:\\X")), 0);
  ASSERT_EQ(Code(dos::RemoveDir("D:\\X")), 0);
  writeBoth();
  dos::InjectFault(dos::FaultOp::Sync, 1, 0);  // no code: the write fault
  EXPECT_EQ(Code(dos::SyncWrites(failed)), 29);
  EXPECT_EQ(failed, 'C');
  EXPECT_EQ(dos::WrittenDrives(), "CD");
  EXPECT_EQ(Code(dos::SyncWrites(failed)), 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(dos::WrittenDrives(), "");
}

// Drives on two file systems (D on the memory file system /dev/shm, where
// there is one) take a flush each: a fault on the second hits D.
TEST(Flush, EachFileSystemOfItsOwn) {
  DriveTree t;
  char shm[] = "/dev/shm/velta-flush-XXXXXX";
  struct stat c {
  }, s{};
  if (mkdtemp(shm) == nullptr || stat(t.P("c").c_str(), &c) != 0 || stat(shm, &s) != 0 || c.st_dev == s.st_dev) {
    GTEST_SKIP() << "no second file system beside the temporary folder";
  }
  setenv("DOS_DRIVE_D", shm, 1);
  dos::InitDrives();
  ASSERT_EQ(Code(dos::MakeDir("C:\\X")), 0);
  ASSERT_EQ(Code(dos::MakeDir("D:\\X")), 0);
  dos::InjectFault(dos::FaultOp::Sync, 2, 29);
  char failed = 0;
  EXPECT_EQ(Code(dos::SyncWrites(failed)), 29);
  EXPECT_EQ(failed, 'D');
  EXPECT_EQ(dos::WrittenDrives(), "D");
  test_support::RemoveHostTree(shm);
}

// A drive that the program holds (LockDrive) is flushed through the lock's
// descriptor; D beside it, on the same file system, takes no flush of its own.
TEST(Flush, ADriveHeldByItsLock) {
  DriveTree t;
  ASSERT_EQ(Code(dos::LockDrive('C')), 0);
  ASSERT_EQ(Code(dos::MakeDir("C:\\X")), 0);
  ASSERT_EQ(Code(dos::MakeDir("D:\\X")), 0);
  dos::InjectFault(dos::FaultOp::Sync, 2, 29);
  char failed = 0;
  EXPECT_EQ(Code(dos::SyncWrites(failed)), 0);
  EXPECT_EQ(dos::WrittenDrives(), "");
  dos::InitDrives();  // lets go of the lock
}

// A drive whose directory went away since it was written (moved aside, its
// medium taken out): every file system is flushed instead, and nothing fails.
TEST(Flush, ADriveWhoseDirectoryIsGone) {
  DriveTree t;
  ASSERT_EQ(Code(dos::MakeDir("D:\\X")), 0);
  fs::rename(t.P("d"), t.P("d.old"));
  char failed = 0;
  EXPECT_EQ(Code(dos::SyncWrites(failed)), 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(dos::WrittenDrives(), "");
}

}  // namespace
